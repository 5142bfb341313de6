#pragma once
// Runs a helper program and collects what it writes: standard output and standard error go
// into one pipe that is read while the program runs, so a program that writes more than the
// pipe holds never blocks. A program that outlives its time limit, writes more than allowed
// or is cancelled is killed and reaped; nothing it started is left behind as a zombie.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform/status.h"

namespace qoks::platform {

struct OutputLimits {
  int timeoutMs = 20000;                       // from the start to the end of the output
  std::size_t maxBytes = 16u * 1024u * 1024u;  // more output than this ends the program
  // Polled while the program runs; when it becomes true the program is ended.
  const std::atomic<bool>* cancel = nullptr;
};

struct ProgramOutput {
  enum class End {
    finished,   // the program closed its output and ended
    timedOut,   // killed at the time limit
    tooLarge,   // killed when its output passed maxBytes
    cancelled,  // killed on the cancel flag
  };
  End end = End::finished;
  std::string output;  // everything read, in the order written (at most maxBytes)
  int exitCode = -1;   // as waitForProcess gives it; -1 unless the program ended by itself
};

// Starts `program` (a path, not searched) with `args` in `workingDir` (empty: the caller's),
// standard input on /dev/null. Fails only when the pipe or the program cannot be started.
Result<ProgramOutput> runForOutput(const std::filesystem::path& program,
                                   const std::vector<std::string>& args,
                                   const std::filesystem::path& workingDir,
                                   const OutputLimits& limits);

}  // namespace qoks::platform
