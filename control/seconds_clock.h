#pragma once
// The wall clock of the journal retention, the monthly database files and the report loop:
// whole seconds since 1970 (UTC). Tests hand in their own.
#include <cstdint>
#include <ctime>
#include <functional>

namespace qoks {

using SecondsClock = std::function<int64_t()>;

inline int64_t systemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace qoks
