#include "common/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

extern char** environ;

namespace qoks::platform {
namespace {

int pidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

// The whole of a /proc file, or what was read before an error. A process can end
// while it is being read (read() then fails with ESRCH), so no error throws here.
std::string readSmallFile(const std::string& path) {
  std::string content;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return content;
}

// The fields of /proc/<pid>/stat after the command name, from the state letter on (field 3);
// empty when unreadable.
std::string statFields(pid_t pid) {
  const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos || close + 2 >= stat.size()) return {};
  return stat.substr(close + 2);
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie); 0 when unreadable.
char processState(pid_t pid) {
  const std::string fields = statFields(pid);
  return fields.empty() ? 0 : fields[0];
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<pid_t> spawnProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const SpawnOptions& options) {
  std::vector<std::string> argvStore;
  argvStore.reserve(args.size() + 1);
  argvStore.push_back(program.string());
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.outputFd >= 0) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, options.outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, options.outputFd, 2);
  } else if (options.nullStdio) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Only the standard streams and the descriptors asked for pass to the child: one the caller
  // opened without close-on-exec (a library's, or one opened by another thread just now) stays
  // behind. Closing a number that is not open is no error.
  std::vector<int> passed = options.passDescriptors;
  std::sort(passed.begin(), passed.end());
  int firstClosed = STDERR_FILENO + 1;
  for (const int fd : passed) {
    if (fd < firstClosed) continue;
    for (int gap = firstClosed; gap < fd; ++gap) posix_spawn_file_actions_addclose(&actions, gap);
    firstClosed = fd + 1;
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, firstClosed);
  if (!options.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty signal mask.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Status::fromErrno("start " + program.string(), rc);
  return pid;
}

WaitOutcome waitForProcess(pid_t pid, int timeoutMs) {
  WaitOutcome outcome;
  if (pid <= 0) return outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const int pidfd = pidfdOpen(pid);
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      outcome.finished = true;
      outcome.exitCode = exitCodeOf(status);
      break;
    }
    if (r < 0 && errno == ECHILD && !isProcessRunning(pid)) {
      outcome.finished = true;  // not our child: it ended, its exit code is not ours to read
      break;
    }
    if (r < 0 && errno != ECHILD && errno != EINTR) break;
    int waitMs = 50;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      waitMs = static_cast<int>(std::min<long long>(left, 50));
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, waitMs);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(waitMs, 5)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return outcome;
}

bool terminateProcess(pid_t pid) {
  if (pid <= 0) return false;
  const int pidfd = pidfdOpen(pid);
  if (pidfd < 0) return ::kill(pid, SIGKILL) == 0;
#ifdef SYS_pidfd_send_signal
  const bool sent = ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
#else
  const bool sent = ::kill(pid, SIGKILL) == 0;
#endif
  ::close(pidfd);
  return sent;
}

bool isProcessRunning(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  const char state = processState(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

std::vector<ProcessInfo> listProcesses() {
  std::vector<ProcessInfo> list;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return list;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const char state = processState(static_cast<pid_t>(pid));
    if (state == 0 || state == 'Z' || state == 'X') continue;
    ProcessInfo info;
    info.pid = static_cast<pid_t>(pid);
    const std::string base = "/proc/" + std::to_string(pid);
    info.comm = readSmallFile(base + "/comm");
    if (!info.comm.empty() && info.comm.back() == '\n') info.comm.pop_back();
    std::error_code ec;
    info.exe = std::filesystem::read_symlink(base + "/exe", ec);
    if (ec) info.exe.clear();
    const std::string cmdline = readSmallFile(base + "/cmdline");
    std::size_t start = 0;
    while (start < cmdline.size()) {
      const auto zero = cmdline.find('\0', start);
      const auto stop = zero == std::string::npos ? cmdline.size() : zero;
      info.cmdline.push_back(cmdline.substr(start, stop - start));
      start = stop + 1;
    }
    list.push_back(std::move(info));
  }
  ::closedir(dir);
  return list;
}

Result<double> processorSeconds(pid_t pid) {
  const std::string fields = statFields(pid);
  // utime and stime are fields 14 and 15 of the record; the state letter is field 3.
  std::istringstream in(fields);
  std::string skipped;
  for (int field = 3; field < 14 && in >> skipped; ++field) {
  }
  unsigned long long user = 0;
  unsigned long long system = 0;
  if (!(in >> user >> system))
    return Status::notFound("no processor times for process " + std::to_string(pid));
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return Status::fromErrno("sysconf(_SC_CLK_TCK)", errno);
  return static_cast<double>(user + system) / static_cast<double>(ticks);
}

}  // namespace qoks::platform
