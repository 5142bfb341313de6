#pragma once
// Whole files as bytes, for tests, their fixtures, benchmarks and the system runner.
#include <filesystem>
#include <string>

namespace qoks::testing {

// Reads a whole file as bytes; empty when it cannot be opened.
std::string readFileBytes(const std::filesystem::path& path);

// Writes bytes to a file, creating or truncating it.
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace qoks::testing
