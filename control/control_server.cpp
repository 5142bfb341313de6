#include "control/control_server.h"

#include <algorithm>
#include <iostream>
#include <system_error>
#include <thread>

#include "common/keys.h"
#include "common/platform/console.h"
#include "common/text.h"
#include "control/detached_tasks.h"
#include "control/error_line.h"
#include "control/result_decoding.h"
#include "control/signal_matching.h"

namespace qoks {
namespace {

constexpr const char* kLogTag = "[Harbrin]";
constexpr const char* kLogFileName = "HarbrinLog.txt";

ReportSettings reportSettingsOf(const CameraCommon& common, const CameraControl& control) {
  ReportSettings settings;
  settings.dailyReport = control.dailyReport;
  settings.timeDailyReport = control.timeDailyReport.hour * 3600 +
                             control.timeDailyReport.minute * 60 + control.timeDailyReport.second;
  settings.cameraId = static_cast<int32_t>(common.ID);
  settings.timeMinStop = control.timeMinStop;
  settings.timeMinBetweenSimilarCar = control.timeMinBetweenSimilarCar;
  settings.timeReportStart = control.timeReportStart;
  settings.timeReportEnd = control.timeReportEnd;
  settings.notDelMoveGroup = control.notDelMoveGroup;
  settings.notDelMoveGroupQualThresh = control.notDelMoveGroupQualThresh;
  return settings;
}

// A document reader that returns false, or throws (a file-system error while writing the
// defaults), failed: `failure` says which document it was.
template <class Read>
Status readDocument(Read&& read, const char* failure) {
  try {
    if (read()) return {};
  } catch (const std::exception&) {
  }
  return Status::corruption(std::string(kLogTag) + " " + failure);
}

constexpr const char* kGlobalConfigError = "global config error ...";
constexpr const char* kControlConfigError = "control config error ...";

}  // namespace

// ---------------------------------------------------------------------------------------------
// White-list watcher

bool WhiteListWatcher::isWhiteListChanged(const std::vector<std::string>& fileNames) {
  bool changed = false;
  for (const std::string& name : fileNames) {
    std::error_code error;
    const auto time =
        std::filesystem::last_write_time(nativePath(configFolder_ + "/" + name), error);
    if (error) {
      changed = true;
      continue;
    }
    const auto [known, inserted] = lastWrite_.emplace(name, time);
    if (!inserted && known->second != time) {
      known->second = time;
      changed = true;
    }
  }
  return changed;
}

// ---------------------------------------------------------------------------------------------
// Start-up and reload

ControlServer::ControlServer(std::string programFolder)
    : programFolder_(std::move(programFolder)) {}

Status ControlServer::start() {
  store_.configFolder = programFolder_ + "/configs";
  std::error_code ignored;
  std::filesystem::create_directories(nativePath(store_.configFolder), ignored);

  if (Status read =
          readDocument([this] { return store_.loadConfig(programFolder_); }, kGlobalConfigError);
      !read.ok()) {
    return read;
  }
  if (Status read =
          readDocument([this] { return store_.loadControlGlobal(); }, kControlConfigError);
      !read.ok()) {
    return read;
  }
  loadGlobalConfig();

  const std::shared_ptr<const MainConfig> main = mainConfig();
  const std::string& logFolder = main->systemLogPath;
  std::filesystem::create_directories(nativePath(logFolder), ignored);
  // The reports' folder is made like the log's (a report also makes it when it is missing).
  std::filesystem::create_directories(nativePath(main->reportsPath), ignored);
  log_ = std::make_unique<LogBuffer>(nativePath(logFolder + "/" + kLogFileName));
  log_->redirect(std::cerr);
  log_->setLevel(std::clamp(main->systemLevel, 0, 5));

  control_ = store_.controlSrv;
  resultKey_ = loadCipherKeys(nativePath(store_.configFolder)).resultKey;
  if (resultKey_.empty()) writeErrorLine("No usable result key: every result will be refused");

  journal_ = std::make_unique<RecognitionJournal>();
  journal_->setJournalSettings(main->recogLogPath, main->recogFormat, main->dataTimeFormat,
                               main->saveImage, main->sizeImage, main->divideLogRecog,
                               main->timeLife, control_.notReturnServSymb);

  if (!control_.httpLogger) {
    std::cout.flush();
    (void)platform::detachConsole();  // without /dev/null the console simply stays
  }

  store_.loadAllWhiteLists();
  if (control_.modeDB != 0) db_ = std::make_unique<JournalDB>(main->recogLogPath, control_.modeDB);
  loadControlConfig();
  sender_ = std::make_unique<ResultSender>();
  {
    // The intake keeps a reference to the tables, which it reads under the same lock.
    MutexLock lock(cameraConfigMutex_);
    ResultIntake::Work work;
    work.record = [this](const ResultRecord& record, const std::vector<ControlSignal>& fired,
                         int64_t seconds) { storeResult(record, fired, seconds); };
    work.picture = [this](const ResultRecord& record, const std::vector<ControlSignal>&,
                          int64_t seconds) { savePicture(record, seconds); };
    work.wantsPicture = [this] { return journal_->savesPictures(); };
    intake_ = std::make_unique<ResultIntake>(
        store_, cameraConfigMutex_, tables_, queue_, resultKey_, std::move(work),
        [](std::function<void()> task) { runDetached("threadData", std::move(task)); });
  }
  watcher_ = std::make_unique<WhiteListWatcher>(store_.configFolder);

  ReportTimerContext context;
  context.cameraConfigMutex = &cameraConfigMutex_;
  context.reportSettings = &tables_.reportSettings;
  context.cameraIndexById = &tables_.cameraIndexById;
  context.modeDB = control_.modeDB;
  context.reportsPath = [this] { return mainConfig()->reportsPath; };
  context.journal = journal_.get();
  context.db = db_.get();
  context.log = log_.get();
  reportTimer_ = std::make_unique<ReportTimer>(std::move(context));

  std::thread([this] { threadForward(); }).detach();
  std::thread([this] { reportTimer_->threadTimer(); }).detach();
  std::thread([this] { threadTimer1s(); }).detach();
  return {};
}

std::shared_ptr<const MainConfig> ControlServer::mainConfig() const {
  MutexLock lock(mainMutex_);
  return main_;
}

void ControlServer::loadGlobalConfig() {
  if (const Status read =
          readDocument([this] { return store_.loadConfig(programFolder_); }, kGlobalConfigError);
      !read.ok()) {
    writeErrorLine(read.message());
  }
  // An emptied folder would put the log, the journal or the reports at the file system's
  // root: it stands for the program's default folder instead.
  MainConfig read = store_.mainConfig;
  if (read.systemLogPath.empty()) read.systemLogPath = store_.defaultSystemLogPath;
  if (read.recogLogPath.empty()) read.recogLogPath = store_.defaultRecogLogPath;
  if (read.reportsPath.empty()) read.reportsPath = store_.defaultReportsPath;
  auto copy = std::make_shared<const MainConfig>(std::move(read));
  MutexLock lock(mainMutex_);
  main_ = std::move(copy);
}

void ControlServer::loadControlConfig() {
  const std::shared_ptr<const MainConfig> main = mainConfig();
  MutexLock lock(cameraConfigMutex_);
  tables_ = CameraTables{};
  for (const std::string& name : main->videoStreams) {
    // Every camera starts from the defaults, so nothing of the camera read before leaks in.
    store_.setCurrentCamera(CameraCommon{}, CameraRecognition{}, CameraControl{});
    if (!store_.loadCamera(name)) continue;
    const int32_t index = static_cast<int32_t>(tables_.reportSettings.size());
    const int32_t id = static_cast<int32_t>(store_.cameraCommon.ID);
    tables_.reportSettings.push_back(reportSettingsOf(store_.cameraCommon, store_.cameraControl));
    if (control_.modeDB != 0 && db_) db_->registerCamera(id);
    std::vector<ControlSignal> enabled;
    for (const ControlSignal& signal : store_.cameraControl.signals)
      if (signal.on) enabled.push_back(signal);
    tables_.cameraSignals.push_back(std::move(enabled));
    tables_.cameraIndexById.emplace(id, index);  // a repeated id keeps its first index
  }
}

void ControlServer::reload() {
  MutexLock lock(reloadMutex_);
  loadGlobalConfig();
  loadControlConfig();
  store_.loadAllWhiteLists();
  const std::shared_ptr<const MainConfig> main = mainConfig();
  journal_->setJournalSettings(main->recogLogPath, main->recogFormat, main->dataTimeFormat,
                               main->saveImage, main->sizeImage, main->divideLogRecog,
                               main->timeLife, control_.notReturnServSymb);
}

// ---------------------------------------------------------------------------------------------
// Serving and stopping

void ControlServer::serve() {
  log_->writeLog(kLogTrace, "runHTTP start");
  std::thread http([this] {
    try {
      if (const Status served = runHTTP(control_.port, control_.httpLogger); !served.ok())
        writeErrorLine(served.message());
    } catch (...) {
      log_->writeLog(kLogCritical, "runHTTP exception");
    }
    MutexLock lock(stopMutex_);
    httpEnded_ = true;
    stopSignal_.signalAll();
  });

  {
    MutexLock lock(stopMutex_);
    while (!httpEnded_ && !stopRequested_) stopSignal_.wait();
  }
  // Stopped on request: running requests get a bounded grace period (a connection kept open
  // by a client must not hold the process), results answered "OK" a longer one.
  const auto stopped = std::chrono::steady_clock::now();
  const auto deadline = stopped + std::chrono::milliseconds(kStopGraceMs);
  bool ended = false;
  {
    MutexLock lock(stopMutex_);
    while (!httpEnded_) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      stopSignal_.waitFor(left);
    }
    ended = httpEnded_;
  }
  intake_->stopAccepting();  // nothing more is answered "OK" from here on
  // Lines and rows were written before each "OK"; pictures get what is left of the stop's time.
  if (!intake_->waitUntilProcessed(stopped + std::chrono::milliseconds(kStopPictureDrainMs))) {
    for (const UnsavedPicture& unsaved : intake_->abandonPictures())
      writeErrorLine("Picture not saved before the stop: " +
                     journal_->picturePath(unsaved.record, unsaved.seconds));
  }
  if (!intake_->waitUntilRecorded(stopped + std::chrono::milliseconds(kStopDrainMs))) {
    writeErrorLine("Stopped with accepted results not yet journalled");
  }
  // The file alone then holds every row (nothing is left in its write-ahead log).
  if (db_) db_->close();
  if (ended) {
    http.join();
  } else {
    http.detach();
  }
  writeErrorLine("End Control HTTP");
}

// ---------------------------------------------------------------------------------------------
// Result intake and dispatch

void ControlServer::storeResult(const ResultRecord& record, const std::vector<ControlSignal>& fired,
                                int64_t seconds) {
  // A result whose journal entry failed is not stored either.
  Status stored = journal_->writeJournalLine(record, fired, seconds);
  if (stored.ok() && control_.modeDB != 0 && db_) stored = db_->insertData(record, fired, seconds);
  if (!stored.ok()) writeErrorLine(stored.message());
}

void ControlServer::savePicture(const ResultRecord& record, int64_t seconds) {
  if (const Status saved = journal_->savePicture(record, record.image, seconds); !saved.ok())
    writeErrorLine(saved.message());
}

void ControlServer::forwardQueued() {
  std::vector<QueuedResult> forwardable;
  {
    MutexLock lock(cameraConfigMutex_);
    forwardable = takeForwardable(queue_, tables_, control_.notReturnServSymb);
  }
  // Pictures are encoded for the sends without the tables' lock: intake never waits for them.
  for (const QueuedResult& item : forwardable)
    sender_->push(item.record, item.fired, item.arrivalTicks, item.steadyArrivalTicks);
}

void ControlServer::threadForward() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kDispatchPauseMs));
    forwardQueued();
  }
}

// ---------------------------------------------------------------------------------------------
// White-list watch

std::vector<std::string> ControlServer::whiteListFiles() {
  MutexLock lock(store_.whiteListLock);
  std::vector<std::string> files;
  for (const WhiteList& list : store_.whiteLists) files.push_back(list.file);
  return files;
}

void ControlServer::threadTimer1s() {
  // The times of the lists as they were loaded at start-up: a list changed before the first
  // look is then seen as changed instead of being taken as the first sight.
  if (control_.autoUpdateListsInControl) (void)watcher_->isWhiteListChanged(whiteListFiles());
  log_->writeLog(kLogTrace, "threadTimer1s");
  for (int wake = 0;; wake = (wake + 1) % 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatcherWakeMs));
    // Rows stored since the last wake go into the database file itself.
    if (db_) db_->checkpoint();
    if (wake % kWatcherWakesPerCheck != 0 || !control_.autoUpdateListsInControl) continue;
    const std::vector<std::string> files = whiteListFiles();
    if (!files.empty() && watcher_->isWhiteListChanged(files)) {
      log_->writeLog(kLogDebug, "Update White Lists");
      store_.loadAllWhiteLists();
    }
  }
}

// ---------------------------------------------------------------------------------------------

int runControlServer(const std::string& programFolder) {
  // The server outlives every thread it starts: detached loops and pool tasks still use it
  // while the process ends, so it is never destroyed.
  auto* server = new ControlServer(programFolder);
  if (const Status started = server->start(); !started.ok()) {
    // Before the log is opened: the message goes to the console, and the exit code stays the
    // same as that of a normal end.
    std::cout << started.message() << std::endl;
    return kHarbrinExitOk;
  }
  server->serve();
  return kHarbrinExitOk;
}

}  // namespace qoks
