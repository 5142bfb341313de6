#pragma once
// Helpers for tests: the scratch folder of this test process.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/testing/files.h"

namespace qoks::testing {

// A fresh folder that belongs to this test process alone (removed when it ends).
std::filesystem::path scratchDir();

// The scratch folder's sub-folder named after the running test (not yet created).
std::filesystem::path testScratchDir();

// Waits until `path` exists, at most timeoutMs (waitUntil's answer). For files another
// process creates to announce a state.
::testing::AssertionResult waitForFile(const std::filesystem::path& path, int timeoutMs = 30000);

// How many threads of this process are blocked in the system call `number` (SYS_flock,
// SYS_futex, ...) at this moment: what a test waits on to know that another thread has reached
// a blocking wait, instead of sleeping and hoping it has. The thread that asks is not counted.
int threadsBlockedIn(long number);

// How many threads this process has at this moment (a thread that was just joined may still
// be counted for a moment: wait for the count).
int threadCount();

}  // namespace qoks::testing
