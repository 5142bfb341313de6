#pragma once
// Helpers for tests: the scratch folder of this test process.
#include <filesystem>
#include <string>

#include "common/testing/files.h"

namespace qoks::testing {

// A fresh folder that belongs to this test process alone (removed when it ends).
std::filesystem::path scratchDir();

// The scratch folder's sub-folder named after the running test (not yet created).
std::filesystem::path testScratchDir();

// Waits until `path` exists, at most timeoutMs; true when it appeared. For files another
// process creates to announce a state (the limit only ends a broken test).
bool waitForFile(const std::filesystem::path& path, int timeoutMs = 30000);

}  // namespace qoks::testing
