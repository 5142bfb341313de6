#include "common/testing/test_support.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

namespace qoks::testing {

std::filesystem::path scratchDir() {
  const char* dir = std::getenv("QOKS_TEST_SCRATCH");
  return dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
}

std::filesystem::path testScratchDir() {
  return scratchDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

bool waitForFile(const std::filesystem::path& path, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qoks::testing
