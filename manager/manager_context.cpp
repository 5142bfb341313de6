/*
 * Hands the log and the supervision snapshot from thread to thread, each under its own mutex that
 * is held just while the pointer or the record is copied or moved, so a reader works on its own
 * copy without blocking writers.
 */
#include "manager/manager_context.h"

namespace qoks::manager {

ManagerContext::ManagerContext(std::filesystem::path programFolder, std::string configFolder)
    : programFolder_(std::move(programFolder)), configFolder_(std::move(configFolder)) {}

void ManagerContext::setLog(std::shared_ptr<LogBuffer> log) {
  MutexLock lock(logMutex_);
  log_ = std::move(log);
}

std::shared_ptr<LogBuffer> ManagerContext::log() const {
  MutexLock lock(logMutex_);
  return log_;
}

void ManagerContext::writeLog(int level, const std::string& text) const {
  if (const auto buffer = log()) buffer->writeLog(level, text);
}

int ManagerContext::logLevel() const {
  const auto buffer = log();
  // One above kLogCritical, so without a log even a critical line compares below the threshold.
  return buffer ? buffer->level() : kLogCritical + 1;
}

void ManagerContext::publish(SupervisionView view) {
  MutexLock lock(viewMutex_);
  view_ = std::move(view);
}

SupervisionView ManagerContext::view() const {
  MutexLock lock(viewMutex_);
  return view_;
}

}  // namespace qoks::manager
