#pragma once
// The log file of a program: a stream buffer installed behind the error stream. Text written
// to the stream becomes lines "[YYYY-mm-dd HH:MM:SS] text" (the time of the line's first
// character; the line is written when its end arrives); writeLogLine writes "[time]text" and
// writeLog "[time][LEVEL]message". The file is UTF-8 for every reader: a line that is not
// well-formed UTF-8 is a CP1251 text of the program and is converted (textAsUtf8). Opening makes
// the log's folder when it is missing and archives the previous run's log in "systemlogsarj" beside
// it (at most twenty kept).
#include <atomic>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include "common/platform/mutex.h"

namespace qoks {

enum LogLevel : int {
  kLogTrace = 0,
  kLogDebug = 1,
  kLogInfo = 2,
  kLogWarning = 3,
  kLogError = 4,
  kLogCritical = 5,
};

// "TRACE" .. "CRITICAL" for 0..5, "" for anything else.
const char* logLevelName(int level);

// Moves the log file `path` into "<its folder>/systemlogsarj" as
// "<file name>_<n>_arj.txt", n one above the highest number there (0 when none); when twenty
// or more are there, the lowest is deleted first. Nothing happens when `path` does not exist.
// Throws std::filesystem::filesystem_error on failure.
void archiveLogs(const std::filesystem::path& path);

class LogBuffer : public std::streambuf {
 public:
  // Makes the log's folder when it is missing, archives the previous log (failures are
  // swallowed), opens `path` truncated and writes "Start". When it cannot be opened, "Failed to
  // open log file!" goes to the error stream and later output is dropped. `path` is a file-system
  // path (UTF-8); a CP1251 text goes through nativePath() first.
  explicit LogBuffer(const std::filesystem::path& path);
  // Closes the file; a stream redirected with redirect() gets its old buffer back first.
  ~LogBuffer() override;
  LogBuffer(const LogBuffer&) = delete;
  LogBuffer& operator=(const LogBuffer&) = delete;

  // Makes this the buffer of `stream` (normally std::cerr) until destruction.
  void redirect(std::ostream& stream) QOKS_EXCLUDES(mutex_);

  bool isOpen() const QOKS_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return fileFd_ >= 0;
  }
  const std::filesystem::path& path() const { return path_; }

  // Level threshold (3 at construction): writeLog drops messages below it. Any thread may
  // change it at any time.
  int level() const { return level_.load(std::memory_order_relaxed); }
  void setLevel(int level) { level_.store(level, std::memory_order_relaxed); }

  // "[time]" + text + end of line, as one write.
  void writeLogLine(std::string text) QOKS_EXCLUDES(mutex_);
  // "[time][LEVEL]" + message when level >= threshold.
  void writeLog(int level, const std::string& message);

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize count) override;

 private:
  void putLocked(char ch) QOKS_REQUIRES(mutex_);
  void writeStreamLineLocked() QOKS_REQUIRES(mutex_);
  // The whole of `line`, however many writes it takes; dropped when the file is not open.
  void writeLocked(const std::string& line) QOKS_REQUIRES(mutex_);

  std::filesystem::path path_;
  int crashLogFd_ = -1;
  // Guards the file and the line state: lines of different threads never mix.
  mutable Mutex mutex_;
  // Opened close-on-exec, appending: the programs a process starts never hold its log.
  int fileFd_ QOKS_GUARDED_BY(mutex_) = -1;
  bool lineStart_ QOKS_GUARDED_BY(mutex_) = true;
  std::string lineTime_ QOKS_GUARDED_BY(mutex_);  // of the stream line being gathered
  std::string line_ QOKS_GUARDED_BY(mutex_);
  std::atomic<int> level_{3};
  std::ostream* redirected_ QOKS_GUARDED_BY(mutex_) = nullptr;
  std::streambuf* previous_ QOKS_GUARDED_BY(mutex_) = nullptr;
};

}  // namespace qoks
