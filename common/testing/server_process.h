#pragma once
// Test support: a server program run as a child process with its output captured.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/files.h"
#include "common/testing/free_port.h"

namespace qoks::testing {

// A new scratch folder under the system's temporary folder ("<prefix>-XXXXXX") with a runtime
// folder of its own, which this process and the servers it starts use from then on: a
// benchmark's servers never meet those of a running system. Empty when it cannot be made.
std::filesystem::path ownScratchFolder(const std::string& prefix);

class ServerProcess {
 public:
  // Starts `binary` with `args` and this process's environment; standard output and error go
  // to files in `outputDir`. A non-empty `workingDir` is the child's working folder (as the
  // manager starts the programs in their program folder).
  ServerProcess(const std::filesystem::path& binary, const std::vector<std::string>& args,
                const std::filesystem::path& outputDir,
                const std::filesystem::path& workingDir = {});
  // Kills the process when it still runs.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits for the end (at most timeoutMs) and returns the exit code; -1 when it did not end.
  int wait(int timeoutMs = 120000);
  bool running();
  // Sends signal `number` to this process; false when it was never started or the signal
  // failed. Send signals only through here: the pid of a process that failed to start is -1,
  // and kill(-1) reaches every process this user may signal (as root: the whole machine).
  bool signal(int number);
  // Waits until this process listens on `port` and POST /CheckRun there answers "OK"; false
  // when the process ended first. The port comes from freeLoopbackPort and is free only until
  // someone binds it: another test's server may take it meanwhile (this process then cannot
  // listen and ends), and that server is never sent anything.
  bool waitUntilServing(int port);

  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
  std::filesystem::path stdoutPath_;
  std::filesystem::path stderrPath_;
};

}  // namespace qoks::testing
