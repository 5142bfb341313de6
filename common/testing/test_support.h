#pragma once
// Helpers for tests: the scratch folder of this test process.
#include <filesystem>
#include <string>

namespace qoks::testing {

// A fresh folder that belongs to this test process alone (removed when it ends).
std::filesystem::path scratchDir();

// Reads a whole file as bytes; empty when it cannot be opened.
std::string readFileBytes(const std::filesystem::path& path);

// Writes bytes to a file, creating or truncating it.
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes);

// Waits until `path` exists, at most timeoutMs; true when it appeared. For files another
// process creates to announce a state (the limit only ends a broken test).
bool waitForFile(const std::filesystem::path& path, int timeoutMs = 30000);

}  // namespace qoks::testing
