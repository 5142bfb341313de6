#include "control/result_intake.h"

#include <algorithm>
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

void refuseAsBusy(httplib::Response& res) {
  res.status = 503;
  res.set_content("BUSY", "text/plain");
  writeErrorLine("Too many requests! Rejected!");
}

}  // namespace

int defaultDecodesAtOnce() {
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

bool DecodeSlots::acquire(std::chrono::milliseconds wait) {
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
                           ResultQueue& queue, std::string resultKey, Process process,
                           StartTask startTask, Clock now, int decodesAtOnce,
                           std::chrono::milliseconds decodeWait)
    : store_(store),
      cameraConfigMutex_(cameraConfigMutex),
      tables_(tables),
      queue_(queue),
      resultKey_(std::move(resultKey)),
      process_(std::move(process)),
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
  bool busy = false;
  {
    MutexLock lock(stateMutex_);
    busy = inProcessing_ >= kMaxResultsInProcessing || !accepting_;
  }
  if (busy) {
    refuseAsBusy(res);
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
    refuseAsBusy(res);
    return;
  }
  bool decoded = false;
  {
    const ScopeEnd freeSlot([this] { decodeSlots_.release(); });
    decoded = decodeDataInput(record, image->content, values, resultKey_);
  }
  if (!decoded) {
    res.set_content("FALSE", "text/plain");
    return;
  }
  const int64_t ticks = now_();
  const int64_t seconds = ticks / kTicksPerSecond;

  std::vector<ControlSignal> signals;
  {
    MutexLock lock(cameraConfigMutex_);
    const auto found = tables_.cameraIndexById.find(record.cameraId);
    if (found == tables_.cameraIndexById.end()) {
      res.set_content("OK", "text/plain");
      return;
    }
    signals = tables_.cameraSignals[static_cast<std::size_t>(found->second)];
  }
  std::vector<ControlSignal> fired = firedSignals(store_, signals, record.number, seconds);

  // The task and the queued result share the decoded pixels: nothing writes them (the journal
  // scales a copy, the forwarder crops or encodes), so a frame is decoded once and never copied.
  ResultRecord own = record;
  {
    // Counted before it is queued: a stop that comes later waits for it.
    MutexLock lock(stateMutex_);
    busy = !accepting_;
    if (!busy) ++inProcessing_;
  }
  if (busy) {
    refuseAsBusy(res);
    return;
  }
  queue_.push({true, std::move(record), ticks, fired});
  startTask_([this, own = std::move(own), fired = std::move(fired), ticks] {
    threadData(own, fired, ticks);
  });
  res.set_content("OK", "text/plain");
}

void ResultIntake::threadData(const ResultRecord& record, const std::vector<ControlSignal>& signals,
                              int64_t arrivalTicks) {
  const ScopeEnd done([this] {
    MutexLock lock(stateMutex_);
    --inProcessing_;
    processed_.signalAll();
  });
  try {
    const int64_t seconds = arrivalTicks / kTicksPerSecond;
    process_(record, firedSignals(store_, signals, record.number, seconds), seconds);
  } catch (...) {
    writeErrorLine("threadData exception!");
  }
}

int ResultIntake::resultsInProcessing() const {
  MutexLock lock(stateMutex_);
  return inProcessing_;
}

void ResultIntake::stopAccepting() {
  MutexLock lock(stateMutex_);
  accepting_ = false;
}

bool ResultIntake::waitUntilProcessed(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(stateMutex_);
  while (inProcessing_ > 0) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    (void)processed_.waitFor(left);
  }
  return inProcessing_ == 0;
}

void forwardQueued(ResultQueue& queue, const CameraTables& tables, bool sanitizePlates,
                   ResultSender& sender) {
  while (std::optional<QueuedResult> item = queue.tryPop()) {
    if (queue.size() > kQueueDropThreshold) continue;
    if (!item->valid || item->fired.empty()) continue;
    if (tables.cameraIndexById.find(item->record.cameraId) == tables.cameraIndexById.end())
      continue;
    if (sanitizePlates) item->record.number = sanitizeFileName(item->record.number);
    sender.push(item->record, item->fired, item->arrivalTicks);
  }
}

}  // namespace qoks
