#pragma once
// The camera program's printer: each message goes to standard output (while the console
// shows) and into the log with its level. Shared by every component of the program.
#include <atomic>
#include <filesystem>
#include <memory>

#include "common/log_buffer.h"

namespace tessaly {

class ConsolePrint {
 public:
  // Opens the log at `logPath` (archiving the previous one), sets its threshold to DEBUG and
  // puts it behind the error stream until destruction.
  ConsolePrint(bool toConsole, const std::filesystem::path& logPath);
  // A printer without a log file (tests): standard output only when asked.
  explicit ConsolePrint(bool toConsole);
  ~ConsolePrint();
  ConsolePrint(const ConsolePrint&) = delete;
  ConsolePrint& operator=(const ConsolePrint&) = delete;

  // printf-style; the text is cut at 1023 characters. Outside text (addresses, messages of
  // peers) always goes in as a "%s" argument, never as the format.
  void print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Stops the console output (the console was detached).
  void detachConsole() { toConsole_.store(false); }
  bool toConsole() const { return toConsole_.load(); }
  qoks::LogBuffer* log() { return log_.get(); }

 private:
  std::atomic<bool> toConsole_;
  std::unique_ptr<qoks::LogBuffer> log_;
};

// Level at and above which the camera program logs.
inline constexpr int kCameraLogLevel = qoks::kLogDebug;

}  // namespace tessaly
