#pragma once
// Test support: a program folder holding a copy of the server and an engine library, and the
// server run as a child process with its output captured.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "inference/testing/free_port.h"

namespace quilden::testing {

// Copies the server binary into `dir` and, when `engineLibrary` is not empty, that library
// as `libraryName` beside it. Also creates the "dumps" folder.
void makeProgramFolder(const std::filesystem::path& dir, const std::filesystem::path& engineLibrary,
                       const std::string& libraryName = "libzorvikCPU.so");

class ServerProcess {
 public:
  // Starts `binary` with `args`; standard output and error go to files in `outputDir`.
  ServerProcess(const std::filesystem::path& binary, const std::vector<std::string>& args,
                const std::filesystem::path& outputDir);
  // Kills the process when it still runs.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the end (at most timeoutMs) and returns the exit code; -1 when it did not end.
  int wait(int timeoutMs = 120000);
  bool running();
  // Waits until POST /CheckRun on `port` answers "OK"; false when the process ended first.
  bool waitUntilServing(int port);

  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::filesystem::path stdoutPath_;
  std::filesystem::path stderrPath_;
};

}  // namespace quilden::testing
