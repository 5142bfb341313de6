/*
 * Takes one posted result from form to answer: gate checks, decoding in a limited slot, matching
 * against the camera's rules, recording, then queueing and an optional picture task. Requests,
 * picture tasks and a stopping caller meet in the state under stateMutex_, where each accepted
 * result holds a ticket until finish erases it. Call stopAccepting before the waits, or new
 * tickets may keep appearing. The two free functions at the end drain the queue for forwarding.
 */
#include "control/result_intake.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "common/http_form.h"
#include "common/text.h"
#include "control/error_line.h"
#include "control/result_decoding.h"
#include "control/signal_matching.h"

namespace qoks {
namespace {

// The first part of a name (a repeated name keeps its first part).
const httplib::MultipartFormData* firstPart(const httplib::MultipartFormDataMap& parts,
                                            const char* name) {
  // The map is ordered and keeps equal names in insertion order, so lower_bound lands on the
  // first; for an absent name it lands on the next greater one, hence the name check.
  const auto found = parts.lower_bound(name);
  if (found == parts.end() || found->first != name) return nullptr;
  return &found->second;
}

// Runs `done` when the scope ends, however it ends.
class ScopeEnd {
 public:
  explicit ScopeEnd(std::function<void()> done) : done_(std::move(done)) {}
  ~ScopeEnd() { done_(); }
  ScopeEnd(const ScopeEnd&) = delete;
  ScopeEnd& operator=(const ScopeEnd&) = delete;

 private:
  std::function<void()> done_;
};

void refuse(httplib::Response& res, Refusal reason) {
  res.status = 503;
  res.set_content("BUSY", "text/plain");
  writeErrorLine(refusalLine(reason));
}

}  // namespace

const char* refusalLine(Refusal reason) {
  switch (reason) {
    case Refusal::tooMany:
      return "Too many requests! Rejected!";
    case Refusal::stopped:
      return "Server is stopping! Rejected!";
    case Refusal::noDecodeSlot:
      return "No free decode slot in time! Rejected!";
  }
  return "Rejected!";
}

int defaultDecodesAtOnce() {
  // hardware_concurrency may return 0 when the count is unknown; one slot is the least that lets
  // work proceed.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

bool DecodeSlots::acquire(std::chrono::milliseconds wait) {
  // One fixed deadline, so wake-ups that find the slot already taken do not restart the wait. A
  // wait of 0 still takes a free slot, but fails at once when there is none.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  MutexLock lock(mutex_);
  while (free_ == 0) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    (void)freed_.waitFor(left);
  }
  --free_;
  return true;
}

void DecodeSlots::release() {
  MutexLock lock(mutex_);
  ++free_;
  freed_.signal();
}

ResultIntake::ResultIntake(ConfigStore& store, Mutex& cameraConfigMutex, const CameraTables& tables,
                           ResultQueue& queue, std::string resultKey, Work work,
                           StartTask startTask, Clock now, int decodesAtOnce,
                           std::chrono::milliseconds decodeWait)
    : store_(store),
      cameraConfigMutex_(cameraConfigMutex),
      tables_(tables),
      queue_(queue),
      resultKey_(std::move(resultKey)),
      work_(std::move(work)),
      startTask_(std::move(startTask)),
      now_(std::move(now)),
      decodeSlots_(std::max(1, decodesAtOnce)),
      decodeWait_(decodeWait) {}

void ResultIntake::handleDataInput(const httplib::Request& req, httplib::Response& res) {
  takeResult(req.files, res);
}

void ResultIntake::handleDataInput(const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& body) {
  FormParts wanted;
  wanted.names.assign(kDataInputFieldNames.begin(), kDataInputFieldNames.end());
  wanted.names.push_back("image");
  wanted.large = "image";
  wanted.bodyLimit = kMaxResultRequestBytes;
  const Result<httplib::MultipartFormDataMap> parts = readFormParts(req, body, wanted);
  if (!parts.ok()) {
    res.status = 400;
    return;
  }
  takeResult(parts.value(), res);
}

void ResultIntake::takeResult(const httplib::MultipartFormDataMap& parts, httplib::Response& res) {
  std::optional<Refusal> refused;
  {
    MutexLock lock(stateMutex_);
    if (!accepting_) {
      refused = Refusal::stopped;
    } else if (inProcessing_.size() >= static_cast<std::size_t>(kMaxResultsInProcessing)) {
      refused = Refusal::tooMany;
    }
  }
  // Answered outside the block, so the log write does not hold stateMutex_.
  if (refused) {
    refuse(res, *refused);
    return;
  }
  const httplib::MultipartFormData* image = firstPart(parts, "image");
  if (image == nullptr) return;
  DataInputFields values;
  for (std::size_t i = 0; i < kDataInputFieldNames.size(); ++i) {
    const httplib::MultipartFormData* part = firstPart(parts, kDataInputFieldNames[i]);
    if (part == nullptr) return;
    values[i] = part->content;
  }

  ResultRecord record;
  if (!decodeSlots_.acquire(decodeWait_)) {
    refuse(res, Refusal::noDecodeSlot);
    return;
  }
  bool decoded = false;
  {
    // Gives the slot back on every way out, including a number field that throws; otherwise each
    // such result would cost a slot for good.
    const ScopeEnd freeSlot([this] { decodeSlots_.release(); });
    decoded = decodeDataInput(record, image->content, values, resultKey_);
  }
  if (!decoded) {
    res.set_content("FALSE", "text/plain");
    return;
  }
  const int64_t ticks = now_();
  const int64_t steady = steadyTicks();
  const int64_t seconds = ticks / kTicksPerSecond;

  std::vector<ControlSignal> signals;
  {
    MutexLock lock(cameraConfigMutex_);
    const auto found = tables_.cameraIndexById.find(record.cameraId);
    if (found == tables_.cameraIndexById.end()) {
      res.set_content("OK", "text/plain");
      return;
    }
    // Copied so that the rules can be evaluated after the lock is released, when a reload may
    // already be replacing the tables.
    signals = tables_.cameraSignals[static_cast<std::size_t>(found->second)];
  }
  std::vector<ControlSignal> fired = firedSignals(store_, signals, record.number, seconds);

  // Asked once and kept: the entry below and the later choice between task and finish must agree,
  // or a ticket could be listed as unsaved with no task to save it.
  const bool picture = work_.picture && (!work_.wantsPicture || work_.wantsPicture());
  uint64_t ticket = 0;
  {
    // Counted before it is recorded: a stop that comes later waits for it.
    MutexLock lock(stateMutex_);
    // Asked again, because a stop may have come while the image was decoding.
    if (accepting_) {
      ticket = nextTicket_++;
      // Creates an empty optional, which still counts as in processing but is passed over by
      // abandonPictures.
      std::optional<UnsavedPicture>& entry = inProcessing_[ticket];
      if (picture) {
        entry.emplace();
        entry->record = record;
        // Drops only this copy's hold on the pixels, so the entry does not keep a whole frame in
        // memory.
        entry->record.image.release();
        entry->record.frameJpeg.reset();
        entry->seconds = seconds;
      }
      ++unrecorded_;
    } else {
      refused = Refusal::stopped;
    }
  }
  if (refused) {
    refuse(res, *refused);
    return;
  }
  // The line and the row are written before the answer: whatever is answered "OK" is in the
  // journal and the database even when the process is stopped or killed right after.
  recordResult(record, fired, seconds);
  {
    MutexLock lock(stateMutex_);
    // Reached even when recording threw, since recordResult swallows the exception;
    // waitUntilRecorded would otherwise run to its deadline.
    --unrecorded_;
    processed_.signalAll();
  }
  if (picture) {
    // The task and the queued result share the decoded pixels: nothing writes them (the
    // journal scales a copy, the forwarder crops or encodes), so a frame is decoded once and
    // never copied.
    startTask_(
        [this, ticket, own = record, fired, seconds] { threadData(ticket, own, fired, seconds); });
  } else {
    finish(ticket);
  }
  // Moved only now, after the task has captured its own copies.
  queue_.push({true, std::move(record), ticks, std::move(fired), steady});
  res.set_content("OK", "text/plain");
}

void ResultIntake::recordResult(const ResultRecord& record, const std::vector<ControlSignal>& fired,
                                int64_t seconds) {
  try {
    if (work_.record) work_.record(record, fired, seconds);
  } catch (...) {
    writeErrorLine("threadData exception!");
  }
}

void ResultIntake::threadData(uint64_t ticket, const ResultRecord& record,
                              const std::vector<ControlSignal>& fired, int64_t seconds) {
  // Declared before the abandoned check so that the early return counts the ticket out too.
  const ScopeEnd done([this, ticket] { finish(ticket); });
  {
    MutexLock lock(stateMutex_);
    if (picturesAbandoned_) return;
  }
  try {
    work_.picture(record, fired, seconds);
  } catch (...) {
    writeErrorLine("threadData exception!");
  }
}

void ResultIntake::finish(uint64_t ticket) {
  MutexLock lock(stateMutex_);
  inProcessing_.erase(ticket);
  // Wakes all, because waiters for recording and for processing share this condition and test
  // different things.
  processed_.signalAll();
}

int ResultIntake::resultsInProcessing() const {
  MutexLock lock(stateMutex_);
  return static_cast<int>(inProcessing_.size());
}

void ResultIntake::stopAccepting() {
  MutexLock lock(stateMutex_);
  accepting_ = false;
}

bool ResultIntake::waitUntilProcessed(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(stateMutex_);
  while (!inProcessing_.empty()) {
    const auto left = deadline - std::chrono::steady_clock::now();
    // A deadline already past makes this a plain poll: the state is tested once and reported.
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    (void)processed_.waitFor(left);
  }
  return inProcessing_.empty();
}

bool ResultIntake::waitUntilRecorded(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(stateMutex_);
  while (unrecorded_ > 0) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    (void)processed_.waitFor(left);
  }
  return unrecorded_ == 0;
}

std::vector<UnsavedPicture> ResultIntake::abandonPictures() {
  MutexLock lock(stateMutex_);
  picturesAbandoned_ = true;
  std::vector<UnsavedPicture> unsaved;
  // Entries stay in the map, for their tasks still erase them; map order returns them in the order
  // of acceptance.
  for (const auto& [ticket, entry] : inProcessing_)
    if (entry) unsaved.push_back(*entry);
  return unsaved;
}

std::vector<QueuedResult> takeForwardable(ResultQueue& queue, const CameraTables& tables,
                                          bool sanitizePlates) {
  std::vector<QueuedResult> forwardable;
  while (std::optional<QueuedResult> item = queue.tryPop()) {
    // Measured after the pop: with 1005 waiting, the first four pops leave 1004 to 1001 and are
    // dropped, the fifth leaves 1000 and is kept. The oldest results go first, so the freshest are
    // forwarded.
    if (queue.size() > kQueueDropThreshold) continue;
    if (!item->valid || item->fired.empty()) continue;
    if (tables.cameraIndexById.find(item->record.cameraId) == tables.cameraIndexById.end())
      continue;
    if (sanitizePlates) item->record.number = sanitizeFileName(item->record.number);
    forwardable.push_back(std::move(*item));
  }
  return forwardable;
}

void forwardQueued(ResultQueue& queue, const CameraTables& tables, bool sanitizePlates,
                   ResultSender& sender) {
  for (const QueuedResult& item : takeForwardable(queue, tables, sanitizePlates))
    sender.push(item.record, item.fired, item.arrivalTicks, item.steadyArrivalTicks);
}

}  // namespace qoks
