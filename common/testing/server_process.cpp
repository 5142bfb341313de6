/*
 * Runs a server as a child process and tells when it serves, by matching the kernel's socket
 * tables against the child's own descriptors before any request goes out. pid_ carries the state:
 * positive from a successful spawn until wait() has collected the end, -1 otherwise. Signalling
 * and polling go through it, and running() itself collects a child that has ended.
 * ownScratchFolder changes this process's environment, so call it before starting the servers that
 * should inherit the folder.
 */
#include "common/testing/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <httplib.h>

extern char** environ;

namespace qoks::testing {

std::filesystem::path ownScratchFolder(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::string name = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so name holds the real folder afterwards.
  if (mkdtemp(name.data()) == nullptr) return {};
  const fs::path scratch = name;
  std::error_code error;
  fs::create_directories(scratch / "run", error);
  fs::permissions(scratch / "run", fs::perms::owner_all, fs::perm_options::replace, error);
  // permissions() overwrites the error of create_directories, but it fails in turn on a folder
  // that is missing.
  if (error) return {};
  setenv("QOKS_RUNTIME_DIR", (scratch / "run").c_str(), 1);
  return scratch;
}

namespace fs = std::filesystem;

namespace {

// The "socket:[inode]" names of the TCP sockets listening on `port`, from the kernel's tables.
std::set<std::string> listeningSockets(int port) {
  constexpr const char* kListenState = "0A";
  std::set<std::string> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      const std::size_t colon = local.rfind(':');
      if (!fields || state != kListenState || colon == std::string::npos) continue;
      // The port follows the last colon in hexadecimal: 0100007F:1F90 gives 1F90, which is 8080.
      if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port)
        sockets.insert("socket:[" + inode + "]");
    }
  }
  return sockets;
}

// Whether process `pid` holds one of the sockets listening on `port`.
bool listensOn(pid_t pid, int port) {
  const std::set<std::string> sockets = listeningSockets(port);
  if (sockets.empty()) return false;
  std::error_code ec;
  // An error while listing, as when the process has gone, ends the loop with false.
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code unreadable;  // a descriptor closed meanwhile
    const fs::path target = fs::read_symlink(it->path(), unreadable);
    if (!unreadable && sockets.count(target.string()) > 0) return true;
  }
  return false;
}

}  // namespace

ServerProcess::ServerProcess(const fs::path& binary, const std::vector<std::string>& args,
                             const fs::path& outputDir, const fs::path& workingDir)
    : stdoutPath_(outputDir / "stdout.txt"), stderrPath_(outputDir / "stderr.txt") {
  std::vector<std::string> argvText{binary.string()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argvText, which must not change or go away before the spawn.
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Actions run in the order added: relative output paths are opened from this process's folder,
  // while a relative binary is looked up after the change, in workingDir.
  if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

ServerProcess::~ServerProcess() {
  if (running()) {
    kill(pid_, SIGKILL);
    // Collects the killed child, so that no zombie stays behind.
    wait();
  }
}

int ServerProcess::wait(int timeoutMs) {
  // A child already collected gives its stored code again; one that never started gives -1.
  if (pid_ <= 0) return exitCode_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // An end by signal is told as the shell does, 128 plus its number: SIGKILL, 9, gives 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Once collected, the number may go to an unrelated process, so it must not be signalled
      // again.
      pid_ = -1;
      return exitCode_;
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ServerProcess::signal(int number) { return pid_ > 0 && ::kill(pid_, number) == 0; }

bool ServerProcess::running() {
  if (pid_ <= 0) return false;
  // Even with a limit of 0 waitpid is asked at least once, and a child found ended sets pid_ to
  // -1.
  wait(0);
  return pid_ > 0;
}

bool ServerProcess::waitUntilServing(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(1));
  // Start-up under the sanitizers can be slow; the process's end stops the wait early.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (running() && std::chrono::steady_clock::now() < deadline) {
    // Asked only once the port is this process's own: another test's server that took the
    // port meanwhile is never sent anything.
    if (listensOn(pid_, port)) {
      const auto answer = client.Post("/CheckRun");
      if (answer && answer->status == 200 && answer->body == "OK") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string ServerProcess::output() const { return readFileBytes(stdoutPath_); }

std::string ServerProcess::errors() const { return readFileBytes(stderrPath_); }

}  // namespace qoks::testing
