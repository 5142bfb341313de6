#include "engine/tracker/logger.h"

#include <iostream>
#include <string>

namespace zorvik {

namespace {

class StderrLogger : public Logger {
 public:
  void log(std::string_view line) override {
    // One write per line, so that the lines of engines side by side do not interleave.
    std::string text(line);
    text += '\n';
    std::cerr << text << std::flush;
  }
};

}  // namespace

Logger& stderrLogger() {
  static StderrLogger logger;
  return logger;
}

}  // namespace zorvik
