#pragma once
// The result sender: results are queued by the capture thread and posted one by one to the
// control server's "/DataInput" by a thread of their own, skipping a plate text sent within
// the duplicate window and dropping results when the queue runs too far behind. Every result
// dropped is counted in the log.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "common/platform/mutex.h"
#include "stream/camera/console_print.h"
#include "stream/camera/result_decision.h"
#include "stream/camera/stream_parts.h"

namespace tessaly {

using SteadyTime = std::chrono::steady_clock::time_point;
// The sender's clock; tests replace it to age the duplicate window without waiting.
using SenderClock = std::function<SteadyTime()>;

// Most results that may wait behind the one taken for sending; the one taken while more
// wait is dropped, so a slow control server sees the newest results.
inline constexpr size_t kMaxWaitingResults = 300;

// The eleven parts of a "/DataInput" message, in order; `number` is the plate text encrypted
// with `resultKey`.
httplib::MultipartFormDataItems makeDataInputItems(const CResultRecog& result,
                                                   const std::string& resultKey);

// A multipart/form-data body of `items` between `boundary` lines, as the HTTP library writes
// one, kept in pieces that refer to the items' contents: written out piece by piece, a
// picture of megabytes is not copied into one body first. The items outlive the body.
class MultipartBody {
 public:
  MultipartBody(const httplib::MultipartFormDataItems& items, const std::string& boundary);
  MultipartBody(const MultipartBody&) = delete;
  MultipartBody& operator=(const MultipartBody&) = delete;

  // "multipart/form-data; boundary=" and the boundary.
  const std::string& contentType() const { return contentType_; }
  size_t size() const { return size_; }
  // Writes the body from byte `offset` to its end; false when the sink takes no more.
  bool writeFrom(size_t offset, httplib::DataSink& sink) const;
  // The whole body in one text.
  std::string joined() const;

 private:
  std::string contentType_;
  std::deque<std::string> framing_;  // boundary lines and part headers (they never move)
  std::vector<std::string_view> pieces_;
  size_t size_ = 0;
};

// A boundary for one message: a fixed prefix and 16 random letters and digits.
std::string makeBoundary();

// Plate texts sent lately. A result repeats one sent when the same text (byte for byte) ended
// its send at most the window before the result is taken, or was queued at most the window
// before it: a result that waited behind its plate while the control server was slow is no
// new sighting of the plate, however long it waited.
class RecentSends {
 public:
  explicit RecentSends(float windowMs) : windowMs_(windowMs) {}
  // Whether a result of `text` queued at `queuedAt` and taken `now` repeats a send; an entry
  // for the text that no later result can repeat any more is forgotten.
  bool wasSentRecently(const std::string& text, SteadyTime queuedAt, SteadyTime now);
  // A send of `text`, queued at `queuedAt`, ended at `sentAt`.
  void add(std::string text, SteadyTime queuedAt, SteadyTime sentAt);
  // Forgets the entries that no result queued at `queuedAt` or later and taken `now` or later
  // can repeat.
  void prune(SteadyTime queuedAt, SteadyTime now);
  size_t size() const { return recent_.size(); }

 private:
  struct Sent {
    std::string text;
    SteadyTime queuedAt;
    SteadyTime sentAt;
  };
  bool repeats(const Sent& sent, SteadyTime queuedAt, SteadyTime now) const;
  double ageMs(SteadyTime then, SteadyTime now) const;
  float windowMs_;
  std::vector<Sent> recent_;
};

// A result waiting to be sent, with the time it was queued.
struct PendingResult {
  ResultPtr result;
  SteadyTime queuedAt;
};

// The queue between the capture thread and the sender thread.
class PendingResults {
 public:
  // Appends; beyond what could still be sent the oldest is dropped at once.
  void push(ResultPtr result, SteadyTime queuedAt);
  // The next result to send, dropping every one taken while more than 300 wait behind it;
  // none when the queue is empty.
  std::optional<PendingResult> next();
  // The results dropped since the last call.
  size_t takeDropped() { return std::exchange(dropped_, size_t{0}); }
  // Empties the queue; the results it held count as dropped.
  void dropAll();
  size_t size() const { return queue_.size(); }

 private:
  std::deque<PendingResult> queue_;
  size_t dropped_ = 0;
};

class DataSender : public ResultSink {
 public:
  DataSender(int32_t port, float delaySendSameMs, std::shared_ptr<ConsolePrint> console,
             std::string resultKey, std::string host = "localhost",
             SenderClock clock = std::chrono::steady_clock::now);
  ~DataSender() override;  // stops the thread
  DataSender(const DataSender&) = delete;
  DataSender& operator=(const DataSender&) = delete;

  // Queues the result while running; drops it otherwise.
  void push(ResultPtr result) override;
  // Starts the sender thread unless it runs.
  void start() override;
  // Stops and joins the thread; queued results stay for the next start.
  void stop() override;
  // Sends what waits for at most `bound` (starting the thread for it when stopped), then cuts
  // the send under way, drops the rest with a log line and stops. Pushes meanwhile are
  // dropped, as while stopped.
  void finish(std::chrono::milliseconds bound) override;
  bool running() const { return running_.load(); }

  // Posts one result; true when any HTTP response came back.
  bool send(const CResultRecog& result);

 private:
  void threadSend();
  // The next result to send, after waiting for one while running; none when the thread is
  // to end. Logs the results dropped meanwhile.
  std::optional<PendingResult> takeNext();
  // Ends the send under way (finish's bound has passed).
  void cutSendUnderWay();

  int32_t port_;
  std::shared_ptr<ConsolePrint> console_;
  std::string resultKey_;
  std::string host_;
  SenderClock clock_;
  std::atomic<bool> running_{false};
  // Set by finish until the thread has ended: no new send starts, the one under way is cut.
  std::atomic<bool> cutOff_{false};
  std::thread thread_;
  // Lock order: queueMutex_, then clientMutex_ (never the other way).
  qoks::Mutex queueMutex_;
  qoks::CondVar queueSignal_{&queueMutex_};  // a push, a stop, the thread's end
  PendingResults pending_ QOKS_GUARDED_BY(queueMutex_);
  bool finishing_ QOKS_GUARDED_BY(queueMutex_) = false;  // send what waits, then end
  bool threadEnded_ QOKS_GUARDED_BY(queueMutex_) = true;
  qoks::Mutex clientMutex_;
  httplib::Client* sendUnderWay_ QOKS_GUARDED_BY(clientMutex_) = nullptr;
  RecentSends recent_;  // sender thread only
};

}  // namespace tessaly
