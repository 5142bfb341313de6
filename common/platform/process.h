#pragma once
// Child processes (spawned with an argument vector, never through a shell), waits with a
// time-out, termination, and the scan of running processes through /proc.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/platform/status.h"

namespace qoks::platform {

struct SpawnOptions {
  // Working folder of the child; empty keeps the caller's.
  std::filesystem::path workingDir;
  // Standard input, output and error on /dev/null ("without a console window").
  bool nullStdio = false;
  // The child leads a session of its own, so it outlives its parent and the parent's
  // terminal.
  bool newSession = false;
  // When not -1: standard output and standard error both go to this descriptor and standard
  // input reads /dev/null (nullStdio is then ignored).
  int outputFd = -1;
  // Descriptors (above standard error) the child gets under their own numbers, such as a pipe
  // it is told to report on; the caller clears their close-on-exec flag. Every other one is
  // closed in the child.
  std::vector<int> passDescriptors;
};

// Starts `program` (a path; not searched in PATH) with argv[0] = program and then `args`.
// The child gets the standard streams (and options.passDescriptors) only: every other
// descriptor of the caller is closed in it, whether or not it was opened close-on-exec.
// Returns the child's pid; notFound when there is no such program, else the system's ioError
// (not executable, out of processes, ...).
Result<pid_t> spawnProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const SpawnOptions& options = {});

struct WaitOutcome {
  bool finished = false;  // false: still running after the time-out (or the wait failed)
  // Exit code when it exited; 128 + signal number when a signal ended it; -1 when unknown
  // (a process that is not our child).
  int exitCode = -1;
};

// Waits up to timeoutMs (negative: no limit) for `pid` to end and reaps it when it is our
// child. Works for other processes too, without their exit code.
WaitOutcome waitForProcess(pid_t pid, int timeoutMs);

// Kills the process (SIGKILL) through a pidfd where the kernel has them, so a pid reused
// meanwhile is never hit after the pidfd was opened. True when the signal was delivered.
bool terminateProcess(pid_t pid);

// True while the process exists and is not a zombie.
bool isProcessRunning(pid_t pid);

struct ProcessInfo {
  pid_t pid = 0;
  std::string comm;                  // /proc/<pid>/comm (at most 15 characters)
  std::filesystem::path exe;         // /proc/<pid>/exe (empty when unreadable)
  std::vector<std::string> cmdline;  // /proc/<pid>/cmdline, argv[0] first
};

// Every process visible in /proc except zombies; unreadable fields stay empty.
std::vector<ProcessInfo> listProcesses();

// Processor time the process has used so far, user and system together, in seconds
// (/proc/<pid>/stat). Fails when the process is gone or its record cannot be read.
[[nodiscard]] Result<double> processorSeconds(pid_t pid);

}  // namespace qoks::platform
