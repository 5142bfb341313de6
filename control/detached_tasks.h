#pragma once
// Fire-and-forget work on the process's task pool (idle threads wait on a condition and cost
// nothing). Nobody waits for these tasks; each one catches whatever its body throws, so one
// failure never cancels the pool's later work.
#include <functional>

namespace qoks {

// Starts `task` on the task pool. An exception out of `task` is logged as
// "<what> failed: <text>" on the error stream and otherwise dropped.
void runDetached(const char* what, std::function<void()> task);

}  // namespace qoks
