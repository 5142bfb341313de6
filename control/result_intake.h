#pragma once
// Result intake: "/DataInput" decoded, matched against the camera's signal rules, journalled
// and stored (the line and the database row are written before the answer "OK"), queued for
// the forwarder, and handed to a task that saves its picture.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "common/config/config_store.h"
#include "common/platform/mutex.h"
#include "control/reports.h"
#include "control/result_queue.h"
#include "control/result_record.h"
#include "control/result_sender.h"

namespace qoks {

// Largest body of "/DataInput": a camera's result with its frame as an image (a 4K frame as
// BMP is 25 MB) and the few text fields beside it.
inline constexpr std::size_t kMaxResultRequestBytes = 40'000'000;

// Results being journalled at once before intake refuses more with 503.
inline constexpr int kMaxResultsInProcessing = 32;

// Image decodes that may run at once (a large picture costs hundreds of MB while it decodes):
// one per core. A result that finds them all taken waits up to kDecodeWaitMs, then is refused
// with 503 like one beyond kMaxResultsInProcessing.
int defaultDecodesAtOnce();
inline constexpr int kDecodeWaitMs = 2000;

// A counting gate: at most `slots` holders at once.
class DecodeSlots {
 public:
  explicit DecodeSlots(int slots) : free_(slots) {}
  // Takes a slot, waiting up to `wait` for one; false when none came free.
  [[nodiscard]] bool acquire(std::chrono::milliseconds wait);
  void release();

 private:
  Mutex mutex_;  // guards free_
  CondVar freed_{&mutex_};
  int free_ QOKS_GUARDED_BY(mutex_);
};

// The server's camera tables, rebuilt by each reload; guarded by the server's
// cameraConfigMutex.
struct CameraTables {
  std::map<int32_t, int32_t> cameraIndexById;             // camera id -> index of the lists below
  std::vector<std::vector<ControlSignal>> cameraSignals;  // enabled rules per camera, in order
  std::vector<ReportSettings> reportSettings;
};

// The dispatcher drops what it pops while more than this many results still wait.
inline constexpr std::size_t kQueueDropThreshold = 1000;

// One pass of the dispatcher: takes every queued result; one popped while more than
// kQueueDropThreshold still wait is dropped; those of a camera still configured, with fired
// rules, are returned for the forwarder (their plates without "*[]|" when `sanitizePlates`).
// The caller holds the camera tables' lock.
std::vector<QueuedResult> takeForwardable(ResultQueue& queue, const CameraTables& tables,
                                          bool sanitizePlates);
// takeForwardable, then each one pushed to the forwarder (which encodes its pictures: the
// server calls it without the tables' lock, tests as they like).
void forwardQueued(ResultQueue& queue, const CameraTables& tables, bool sanitizePlates,
                   ResultSender& sender);

// Why a result was refused with 503; each reason has its own log line.
enum class Refusal { tooMany, stopped, noDecodeSlot };
// The log line of a refusal ("Too many requests! Rejected!" for tooMany).
const char* refusalLine(Refusal reason);

// A result whose picture was not saved: what names it in the log.
struct UnsavedPicture {
  ResultRecord record;  // without its image
  int64_t seconds = 0;
};

class ResultIntake {
 public:
  // Work on one accepted result, with the rules that fire for it at its arrival second.
  using Process = std::function<void(const ResultRecord& record,
                                     const std::vector<ControlSignal>& fired, int64_t seconds)>;
  // What is done with an accepted result: `record` before it is answered "OK" (the journal
  // line and the database row: an answer "OK" means they are written), `picture` in a task
  // after the answer, only while `wantsPicture` says so (empty: always; no task otherwise).
  struct Work {
    Process record;
    Process picture;
    std::function<bool()> wantsPicture;
  };
  // Starts a task that nobody waits for.
  using StartTask = std::function<void(std::function<void()>)>;
  using Clock = std::function<int64_t()>;  // ticks

  // `tables` is read only under `cameraConfigMutex`; every object outlives the intake.
  ResultIntake(ConfigStore& store, Mutex& cameraConfigMutex, const CameraTables& tables,
               ResultQueue& queue, std::string resultKey, Work work, StartTask startTask,
               Clock now = systemTicks, int decodesAtOnce = defaultDecodesAtOnce(),
               std::chrono::milliseconds decodeWait = std::chrono::milliseconds(kDecodeWaitMs));
  ResultIntake(const ResultIntake&) = delete;
  ResultIntake& operator=(const ResultIntake&) = delete;

  // Route body of POST "/DataInput": 503 while kMaxResultsInProcessing results are being
  // processed, after a stop, and when no decode slot comes free in time (each with its own log
  // line, refusalLine); no reply without the "image" part or one of the ten field parts; "FALSE"
  // for an unusable result; "OK" for an unknown camera (nothing kept) and for an accepted one
  // (recorded, queued, its picture task started). A number field without a number throws
  // (status 500).
  void handleDataInput(const httplib::Request& req, httplib::Response& res);
  // The same as the route itself runs it: the form is read here first, the first "image" part
  // into one buffer of the body's announced length (at most kMaxResultRequestBytes), so a frame
  // of megabytes is not copied again and again while it grows; parts that the result does not
  // carry are skipped. A body that is not a readable form gets status 400.
  void handleDataInput(const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& body);

  // Accepted results not yet recorded, or whose picture task has not finished.
  int resultsInProcessing() const;
  // The decodes' gate (tests take its slots).
  DecodeSlots& decodeSlots() { return decodeSlots_; }

  // From now on every result is refused with 503, so none is answered "OK" after this call
  // returns; results accepted before it are still processed.
  void stopAccepting();
  // Waits until every accepted result has been processed (recorded and its picture saved), at
  // most until `deadline`. True when none is left.
  [[nodiscard]] bool waitUntilProcessed(std::chrono::steady_clock::time_point deadline);
  // Waits until every result accepted so far is recorded, at most until `deadline`. True when
  // none is left unrecorded.
  [[nodiscard]] bool waitUntilRecorded(std::chrono::steady_clock::time_point deadline);
  // Pictures not saved yet are given up: the tasks that have not begun skip them. Returns
  // those not saved by now (a task already encoding may still finish its own).
  std::vector<UnsavedPicture> abandonPictures();

 private:
  // handleDataInput on the parts of a form that has been read.
  void takeResult(const httplib::MultipartFormDataMap& parts, httplib::Response& res);
  // `record` of the work; an exception is logged as "threadData exception!".
  void recordResult(const ResultRecord& record, const std::vector<ControlSignal>& fired,
                    int64_t seconds);
  // The task body: `picture` of the work unless the pictures were abandoned; an exception is
  // logged as "threadData exception!"; the count falls in every case.
  void threadData(uint64_t ticket, const ResultRecord& record,
                  const std::vector<ControlSignal>& fired, int64_t seconds);
  // Counts the result out of processing.
  void finish(uint64_t ticket);

  ConfigStore& store_;
  Mutex& cameraConfigMutex_;
  const CameraTables& tables_;
  ResultQueue& queue_;
  const std::string resultKey_;
  const Work work_;
  const StartTask startTask_;
  const Clock now_;
  DecodeSlots decodeSlots_;
  const std::chrono::milliseconds decodeWait_;
  mutable Mutex stateMutex_;  // guards everything below
  CondVar processed_{&stateMutex_};
  // Accepted results in processing, by ticket: those whose picture is still due keep what
  // names it.
  std::map<uint64_t, std::optional<UnsavedPicture>> inProcessing_ QOKS_GUARDED_BY(stateMutex_);
  uint64_t nextTicket_ QOKS_GUARDED_BY(stateMutex_) = 0;
  int unrecorded_ QOKS_GUARDED_BY(stateMutex_) = 0;  // accepted, line and row not yet written
  bool accepting_ QOKS_GUARDED_BY(stateMutex_) = true;
  bool picturesAbandoned_ QOKS_GUARDED_BY(stateMutex_) = false;
};

}  // namespace qoks
