#pragma once
// Test support: a program folder holding a copy of the server and an engine library; the
// server runs as a child process (ServerProcess).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/server_process.h"
#include "inference/testing/free_port.h"

namespace quilden::testing {

// Copies the server binary into `dir` and, when `engineLibrary` is not empty, that library
// as `libraryName` beside it. Also creates the "dumps" folder.
void makeProgramFolder(const std::filesystem::path& dir, const std::filesystem::path& engineLibrary,
                       const std::string& libraryName = "libzorvikCPU.so");

using qoks::testing::ServerProcess;

}  // namespace quilden::testing
