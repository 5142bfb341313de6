#include "control/result_intake.h"

#include "common/text.h"
#include "control/error_line.h"
#include "control/result_decoding.h"
#include "control/signal_matching.h"

namespace qoks {
namespace {

// The first part of a name (a repeated name keeps its first part).
const httplib::MultipartFormData* firstPart(const httplib::Request& req, const char* name) {
  const auto found = req.files.lower_bound(name);
  if (found == req.files.end() || found->first != name) return nullptr;
  return &found->second;
}

// Decrements a counter when the scope ends, however it ends.
class CountGuard {
 public:
  explicit CountGuard(std::atomic<int>& counter) : counter_(counter) {}
  ~CountGuard() { counter_.fetch_sub(1); }
  CountGuard(const CountGuard&) = delete;
  CountGuard& operator=(const CountGuard&) = delete;

 private:
  std::atomic<int>& counter_;
};

}  // namespace

ResultIntake::ResultIntake(ConfigStore& store, Mutex& cameraConfigMutex, const CameraTables& tables,
                           ResultQueue& queue, std::string resultKey, Process process,
                           StartTask startTask, Clock now)
    : store_(store),
      cameraConfigMutex_(cameraConfigMutex),
      tables_(tables),
      queue_(queue),
      resultKey_(std::move(resultKey)),
      process_(std::move(process)),
      startTask_(std::move(startTask)),
      now_(std::move(now)) {}

void ResultIntake::handleDataInput(const httplib::Request& req, httplib::Response& res) {
  if (inProcessing_.load() >= kMaxResultsInProcessing) {
    res.status = 503;
    res.set_content("BUSY", "text/plain");
    writeErrorLine("Too many requests! Rejected!");
    return;
  }
  const httplib::MultipartFormData* image = firstPart(req, "image");
  if (image == nullptr) return;
  DataInputFields values;
  for (std::size_t i = 0; i < kDataInputFieldNames.size(); ++i) {
    const httplib::MultipartFormData* part = firstPart(req, kDataInputFieldNames[i]);
    if (part == nullptr) return;
    values[i] = part->content;
  }

  ResultRecord record;
  if (!decodeDataInput(record, image->content, values, resultKey_)) {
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

  // The task works on its own pixels; the queued result shares the decoded ones.
  ResultRecord own = record;
  own.image = record.image.clone();
  queue_.push({true, std::move(record), ticks, fired});
  inProcessing_.fetch_add(1);
  startTask_([this, own = std::move(own), fired = std::move(fired), ticks] {
    threadData(own, fired, ticks);
  });
  res.set_content("OK", "text/plain");
}

void ResultIntake::threadData(const ResultRecord& record, const std::vector<ControlSignal>& signals,
                              int64_t arrivalTicks) {
  const CountGuard done(inProcessing_);
  try {
    const int64_t seconds = arrivalTicks / kTicksPerSecond;
    process_(record, firedSignals(store_, signals, record.number, seconds), seconds);
  } catch (...) {
    writeErrorLine("threadData exception!");
  }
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
