/*
 * Formats each message once into a fixed buffer and hands the same text to standard output and to
 * the log, either of which may be absent.
 */
#include "stream/camera/console_print.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>

namespace tessaly {

namespace {
// The formatted message's buffer, terminating zero included.
constexpr size_t kMessageBuffer = 1024;
}  // namespace

ConsolePrint::ConsolePrint(bool toConsole, const std::filesystem::path& logPath)
    : toConsole_(toConsole), log_(std::make_unique<qoks::LogBuffer>(logPath)) {
  log_->setLevel(kCameraLogLevel);
  log_->redirect(std::cerr);
}

ConsolePrint::ConsolePrint(bool toConsole) : toConsole_(toConsole) {}

ConsolePrint::~ConsolePrint() = default;

void ConsolePrint::print(int level, const char* format, ...) {
  char buffer[kMessageBuffer];
  va_list args;
  va_start(args, format);
  // Longer text is cut to fit, and the result is still zero-terminated.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (toConsole_.load()) {
    // fputs takes the text literally, so a percent sign in it is not formatted again.
    std::fputs(buffer, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (log_) log_->writeLog(level, buffer);
}

}  // namespace tessaly
