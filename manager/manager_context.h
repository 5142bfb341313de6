#pragma once
// What the manager's threads share: the program and configuration folders, the log, the
// flags of the timer loop, the three server states, and a snapshot of the working records
// that the GUI thread publishes after every change (the timer thread and the workers read
// the snapshot, never the GUI thread's live records).
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/log_buffer.h"
#include "common/platform/mutex.h"
#include "manager/programs.h"

namespace qoks::manager {

// The part of the working records that the timer thread and the workers read.
struct SupervisionView {
  bool startStatus = false;
  std::vector<std::string> videoStreams;  // camera document names, code page 1251
  std::vector<bool> autoRunStreams;
  bool messengersOn = false;
  std::string systemLogPath;  // code page 1251
  std::string videoPath;      // code page 1251
  int recognitionPort = 1234;
  int controlPort = 1235;
  int messengerPort = 1236;
};

class ManagerContext {
 public:
  // programFolder: where the manager and the programs it starts live; configFolder: the
  // configuration folder as code page 1251 text.
  ManagerContext(std::filesystem::path programFolder, std::string configFolder);

  const std::filesystem::path& programFolder() const { return programFolder_; }
  const std::string& configFolder() const { return configFolder_; }

  // The log; null until the main document has been read. A writer keeps the log alive while
  // it writes, so replacing or dropping it is safe from any thread.
  void setLog(std::shared_ptr<LogBuffer> log);
  std::shared_ptr<LogBuffer> log() const;
  // writeLog of the log (code page 1251 text); nothing without a log.
  void writeLog(int level, const std::string& text) const;
  // The log's level threshold; kLogCritical + 1 without a log.
  int logLevel() const;

  void publish(SupervisionView view);
  SupervisionView view() const;

  std::atomic<bool> quitFlag{false};
  std::atomic<bool> tickFlag{false};
  std::atomic<bool> minimised{false};
  std::atomic<int> runState{0};  // restart control: 10 on, 0 off
  // Server states written by the workers: -1 means "Стоп" in the status display.
  std::atomic<int> inferenceFps{-1};
  std::atomic<int> controlStatus{-1};
  std::atomic<int> messengerStatus{-1};
  // Who launches or stops which program just now (one at a time per program).
  LaunchClaims launches;

 private:
  const std::filesystem::path programFolder_;
  const std::string configFolder_;
  mutable Mutex logMutex_;  // guards log_
  std::shared_ptr<LogBuffer> log_ QOKS_GUARDED_BY(logMutex_);
  mutable Mutex viewMutex_;  // guards view_
  SupervisionView view_ QOKS_GUARDED_BY(viewMutex_);
};

// The restart-control value that switches supervision on.
inline constexpr int kRunStateOn = 10;

}  // namespace qoks::manager
