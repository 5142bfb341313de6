#pragma once
// The result sender: results are queued by the capture thread and posted one by one to the
// control server's "/DataInput" by a thread of their own, skipping a plate text sent within
// the duplicate window and dropping results when the queue runs too far behind.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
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

// Plate texts whose send ended within the duplicate window.
class RecentSends {
 public:
  explicit RecentSends(float windowMs) : windowMs_(windowMs) {}
  // True when the same text (byte for byte) ended a send at most windowMs before `now`; an
  // older entry for it is forgotten.
  bool wasSentRecently(const std::string& text, SteadyTime now);
  void add(std::string text, SteadyTime now) { recent_.emplace_back(std::move(text), now); }
  // Forgets every entry older than the window.
  void prune(SteadyTime now);
  size_t size() const { return recent_.size(); }

 private:
  double ageMs(SteadyTime then, SteadyTime now) const;
  float windowMs_;
  std::vector<std::pair<std::string, SteadyTime>> recent_;
};

// The queue between the capture thread and the sender thread.
class PendingResults {
 public:
  // Appends; beyond what could still be sent the oldest is dropped at once.
  void push(ResultPtr result);
  // The next result to send, dropping every one taken while more than 300 wait behind it;
  // null when the queue is empty.
  ResultPtr next();
  size_t size() const { return queue_.size(); }

 private:
  std::deque<ResultPtr> queue_;
};

class DataSender : public ResultSink {
 public:
  DataSender(int32_t port, float delaySendSameMs, std::shared_ptr<ConsolePrint> console,
             std::string resultKey, std::string host = "localhost");
  ~DataSender() override;  // stops the thread
  DataSender(const DataSender&) = delete;
  DataSender& operator=(const DataSender&) = delete;

  // Queues the result while running; drops it otherwise.
  void push(ResultPtr result) override;
  // Starts the sender thread unless it runs.
  void start() override;
  // Stops and joins the thread; queued results stay for the next start.
  void stop() override;
  bool running() const { return running_.load(); }

  // Posts one result; true when any HTTP response came back.
  bool send(const CResultRecog& result);

 private:
  void threadSend();

  int32_t port_;
  std::shared_ptr<ConsolePrint> console_;
  std::string resultKey_;
  std::string host_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  qoks::Mutex queueMutex_;
  qoks::CondVar queueSignal_{&queueMutex_};
  PendingResults pending_ QOKS_GUARDED_BY(queueMutex_);
  RecentSends recent_;  // sender thread only
};

}  // namespace tessaly
