/*
 * Gives tests their scratch folder and, through /proc, a view of this process's own threads.
 * scratchDir reads the environment on each call, and testScratchDir builds on it. The thread
 * counts are snapshots that can be outdated on return, so a test that expects a change polls them
 * with waitUntil.
 */
#include "common/testing/test_support.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "common/testing/wait_until.h"

namespace qoks::testing {

std::filesystem::path scratchDir() {
  const char* dir = std::getenv("QOKS_TEST_SCRATCH");
  return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

std::filesystem::path testScratchDir() {
  // current_test_info() is null outside a running test, so call this only from within one.
  return scratchDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

::testing::AssertionResult waitForFile(const std::filesystem::path& path, int timeoutMs) {
  ::testing::AssertionResult appeared = waitUntil([&] { return std::filesystem::exists(path); },
                                                  std::chrono::milliseconds(timeoutMs));
  if (!appeared) appeared << " (" << path.string() << " did not appear)";
  return appeared;
}

int threadsBlockedIn(long number) {
  // Each thread's "syscall" file starts with the number of the call it is blocked in, or
  // "running"; the asking thread reads its own as the read in progress.
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  int blocked = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == std::to_string(self)) continue;
    std::ifstream in(task.path() / "syscall");
    long call = -1;
    // The word for a running thread is no number and fails the extraction, which leaves 0 in call;
    // testing the stream first keeps that from matching system call 0.
    if (in >> call && call == number) ++blocked;
  }
  return blocked;
}

int threadCount() {
  int threads = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++threads;
  }
  return threads;
}

}  // namespace qoks::testing
