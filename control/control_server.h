#pragma once
// The control server: its process state (configuration, camera tables, journal, database,
// forwarder), the start-up order, the reload on request, the HTTP routes, result intake and
// the background loops.
//
// Locks, outermost first: reloadMutex_ (one reload at a time) -> cameraConfigMutex_ (camera
// tables) -> the queue's and the database's own locks. The forwarder's locks are taken without
// cameraConfigMutex_; the store's white-list lock is taken alone. The main document is published as
// a whole snapshot that readers keep for as long as they use it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "common/config/config_store.h"
#include "common/http_guard.h"
#include "common/log_buffer.h"
#include "common/platform/mutex.h"
#include "common/platform/status.h"
#include "control/journal.h"
#include "control/journal_db.h"
#include "control/reports.h"
#include "control/result_intake.h"
#include "control/result_queue.h"
#include "control/result_sender.h"

namespace qoks {

// Exit codes of the program.
inline constexpr int kHarbrinExitOk = 0;
inline constexpr int kHarbrinExitAlreadyRunning = 1;

// The dispatcher's pause between drains of the queue.
inline constexpr int kDispatchPauseMs = 1;
// "/GenerateReport" waits this long for the report before it answers (well inside the request
// deadline); a report still being written then is answered with kReportFailedPrefix and the
// wait, a failure to write it later only logged.
inline constexpr int kReportAnswerWaitMs = 20000;
// The answer of "/GenerateReport" when the report could not be written: this prefix, then what
// failed ("ERROR: Cann't create file: <path>").
inline constexpr const char* kReportFailedPrefix = "ERROR: ";
// The white-list watcher wakes every second and looks at the files on every second wake.
inline constexpr int kWatcherWakeMs = 1000;
inline constexpr int kWatcherWakesPerCheck = 2;
// After "/StopServer", running requests get this long to send their answers.
inline constexpr int kStopGraceMs = 500;
// After "/StopServer", the pictures of results already answered "OK" get this long to be saved;
// those still waiting are then dropped with a log line naming each. Their journal lines and
// rows were written before the answer, and the database is closed right after: all of it
// within the manager's one second between "/StopServer" and its kill.
inline constexpr int kStopPictureDrainMs = 600;
// A bound on the wait for lines and rows being written at the stop (each takes well under a
// millisecond; it is reached only when the disk hangs).
inline constexpr int kStopDrainMs = 5000;

// Tells whether white-list files changed since the previous look (by their last-write times).
class WhiteListWatcher {
 public:
  explicit WhiteListWatcher(std::string configFolder) : configFolder_(std::move(configFolder)) {}

  // Looks at every named file: one that cannot be read counts as changed (its time is not
  // remembered); a first sight is no change; a time different from the remembered one is a
  // change and is remembered. True when any file changed.
  bool isWhiteListChanged(const std::vector<std::string>& fileNames);

 private:
  const std::string configFolder_;
  std::map<std::string, std::filesystem::file_time_type> lastWrite_;
};

class ControlServer {
 public:
  // `programFolder` is the folder of the program file (code page 1251 text).
  explicit ControlServer(std::string programFolder);
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Start-up up to the HTTP server: documents, log, journal, white lists, database, camera
  // tables, forwarder and the background loops. A corruption error after a configuration
  // error, with the line for the standard output ("[Harbrin] global config error ..."); no log
  // is opened then.
  Status start();
  // Serves until "/StopServer" (or until the port cannot be bound); then gives running
  // requests up to kStopGraceMs and pictures up to kStopPictureDrainMs, waits for lines and rows
  // being written (up to kStopDrainMs), closes the database file and writes "End Control HTTP".
  void serve();
  // The log once start() opened it (null before).
  LogBuffer* log() const { return log_.get(); }

  // The current copy of the main document.
  std::shared_ptr<const MainConfig> mainConfig() const;

  // --- reload ---
  // Main document, camera tables, white lists and journal settings, in this order; one
  // reload at a time.
  void reload();
  void loadGlobalConfig();
  void loadControlConfig();

  // --- routes ---
  // Registers the routes, the error page and (with httpLogger) the request logger, binds
  // "localhost" at `port` and serves until stopHTTP(). An I/O error when the port cannot be
  // bound ("Cannot listen on localhost:<port>").
  Status runHTTP(int32_t port, bool httpLogger);
  void handleUpdateConfig(const httplib::Request& req, httplib::Response& res);
  void handleGenerateReport(const httplib::Request& req, httplib::Response& res);
  void handleStopServer(const httplib::Request& req, httplib::Response& res);

  // --- loops ---
  void threadForward();
  void threadTimer1s();
  // The file names of the store's white lists.
  std::vector<std::string> whiteListFiles();
  // One pass of the dispatcher over the queue.
  void forwardQueued();
  // Journal line and database row of one accepted result; a failure is logged.
  void storeResult(const ResultRecord& record, const std::vector<ControlSignal>& fired,
                   int64_t seconds);
  // The journal picture of one accepted result; a failure is logged.
  void savePicture(const ResultRecord& record, int64_t seconds);

 private:
  const std::string programFolder_;
  ConfigStore store_;
  std::string resultKey_;
  ControlSrvConfig control_;  // taken once at start-up, never reloaded
  std::unique_ptr<LogBuffer> log_;
  std::unique_ptr<RecognitionJournal> journal_;
  std::unique_ptr<JournalDB> db_;
  std::unique_ptr<ResultSender> sender_;
  std::unique_ptr<ReportTimer> reportTimer_;
  std::unique_ptr<WhiteListWatcher> watcher_;

  Mutex reloadMutex_ QOKS_ACQUIRED_BEFORE(cameraConfigMutex_);  // serialises reloads

  mutable Mutex mainMutex_;  // guards main_
  std::shared_ptr<const MainConfig> main_ QOKS_GUARDED_BY(mainMutex_);

  Mutex cameraConfigMutex_;  // guards tables_
  CameraTables tables_ QOKS_GUARDED_BY(cameraConfigMutex_);

  ResultQueue queue_;
  std::unique_ptr<ResultIntake> intake_;

  GuardedHttpServer http_;
  Mutex stopMutex_;  // guards stopRequested_ and httpEnded_
  CondVar stopSignal_{&stopMutex_};
  bool stopRequested_ QOKS_GUARDED_BY(stopMutex_) = false;
  bool httpEnded_ QOKS_GUARDED_BY(stopMutex_) = false;
};

// The whole program after the single-instance check: builds the server in `programFolder`,
// runs it and returns the exit code.
int runControlServer(const std::string& programFolder);

}  // namespace qoks
