#pragma once
// Where the engine's log lines go: one sink, chosen when the engine is made (ZorvikObject, the
// model runner's ModelOptions) and handed down to the parts that write lines. The default sink
// writes each line to the standard error stream, as the engine always has; a test or a tool may
// give its own (to keep the lines, or to send them to its own log).
#include <sstream>
#include <string_view>

namespace zorvik {

class Logger {
 public:
  virtual ~Logger() = default;
  // One line, without its line end. May be called from any engine's thread: a sink shared by
  // several engines must be safe for that.
  virtual void log(std::string_view line) = 0;
};

// The default sink: each line on the standard error stream, flushed.
Logger& stderrLogger();

// Writes the parts (anything a stream takes) as one line.
template <typename... Parts>
void logLine(Logger& logger, const Parts&... parts) {
  std::ostringstream line;
  (line << ... << parts);
  logger.log(line.str());
}

}  // namespace zorvik
