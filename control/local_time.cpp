#include "control/local_time.h"

#include <vector>

namespace qoks {

std::tm localTimeOf(int64_t seconds) {
  std::tm out{};
  const std::time_t t = static_cast<std::time_t>(seconds);
  if (localtime_r(&t, &out) == nullptr) out = std::tm{};
  return out;
}

std::optional<int64_t> secondsOfLocal(std::tm& time) {
  // mktime gives -1 both for a failure and for 1969-12-31 23:59:59 UTC; the latter is never a
  // journal time, so -1 counts as a failure.
  const std::time_t t = std::mktime(&time);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::string formatTime(const std::tm& time, const std::string& pattern) {
  if (pattern.empty()) return {};
  // strftime returns 0 both for a buffer that is too small and for an empty result: grow a
  // few times, then take the empty result.
  for (std::size_t size = 64 + pattern.size() * 8; size <= (1u << 20); size *= 4) {
    std::vector<char> buffer(size);
    const std::size_t n = std::strftime(buffer.data(), buffer.size(), pattern.c_str(), &time);
    if (n > 0) return std::string(buffer.data(), n);
  }
  return {};
}

std::optional<int64_t> secondsOfDateTime(const DateTime& time) {
  std::tm t = tmOfDateTime(time);
  return secondsOfLocal(t);
}

}  // namespace qoks
