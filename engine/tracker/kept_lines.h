#pragma once
// For tests: a log sink that keeps its lines, to read what an engine wrote.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/mutex.h"
#include "engine/tracker/logger.h"

namespace zorvik {

class KeptLines : public Logger {
 public:
  void log(std::string_view line) override {
    qoks::MutexLock lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() const {
    qoks::MutexLock lock(mutex_);
    return lines_;
  }
  // Whether a line holds `part`.
  bool holds(std::string_view part) const {
    const std::vector<std::string> all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  }
  // The lines, each ended.
  std::string text() const {
    std::string all;
    for (const std::string& line : lines()) all += line + "\n";
    return all;
  }

 private:
  mutable qoks::Mutex mutex_;
  std::vector<std::string> lines_ QOKS_GUARDED_BY(mutex_);
};

}  // namespace zorvik
