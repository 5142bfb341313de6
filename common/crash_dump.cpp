#include "common/crash_dump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

namespace qoks {
namespace {

// Everything the handlers use is prepared before a crash: they may only make
// async-signal-safe calls (no allocation, no stdio, no iostream, no localtime).
char gDumpPath[4096];
std::atomic<int> gLogFd{-1};
long gUtcOffset = 0;  // local time minus UTC in seconds, taken at installation
std::atomic<long> gCrashingThread{0};

long currentThread() { return static_cast<long>(::syscall(SYS_gettid)); }

// A fixed-size text built without allocation.
class Line {
 public:
  void add(const char* s) {
    while (*s && len_ < kCapacity) buf_[len_++] = *s++;
    buf_[len_] = '\0';
  }
  void addUnsigned(unsigned long long v, int minDigits = 1, unsigned base = 10) {
    char digits[32];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v != 0 && n < 32);
    while (n < minDigits && n < 32) digits[n++] = '0';
    while (n > 0 && len_ < kCapacity) buf_[len_++] = digits[--n];
    buf_[len_] = '\0';
  }
  void addSigned(long long v) {
    if (v < 0) {
      add("-");
      addUnsigned(static_cast<unsigned long long>(-(v + 1)) + 1);
    } else {
      addUnsigned(static_cast<unsigned long long>(v));
    }
  }
  // "[YYYY-mm-dd HH:MM:SS] " in local time, as the log's stream lines begin.
  void addTimePrefix() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long long local = static_cast<long long>(ts.tv_sec) + gUtcOffset;
    long long days = local / 86400;
    long long secs = local % 86400;
    if (secs < 0) {
      secs += 86400;
      --days;
    }
    // Civil date from days since 1970-01-01.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    add("[");
    addUnsigned(static_cast<unsigned long long>(year), 4);
    add("-");
    addUnsigned(static_cast<unsigned long long>(month), 2);
    add("-");
    addUnsigned(static_cast<unsigned long long>(day), 2);
    add(" ");
    addUnsigned(static_cast<unsigned long long>(secs / 3600), 2);
    add(":");
    addUnsigned(static_cast<unsigned long long>(secs / 60 % 60), 2);
    add(":");
    addUnsigned(static_cast<unsigned long long>(secs % 60), 2);
    add("] ");
  }
  // Always terminated with a zero.
  const char* data() const { return buf_; }
  std::size_t size() const { return len_; }

 private:
  static constexpr std::size_t kCapacity = 4607;
  char buf_[kCapacity + 1] = {};
  std::size_t len_ = 0;
};

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// One message line to the log (time-stamped like the error stream's lines), or to standard
// error when no log is open.
void logMessage(const char* text, const char* tail = nullptr) {
  const int fd = gLogFd.load();
  Line line;
  if (fd >= 0) line.addTimePrefix();
  line.add(text);
  if (tail != nullptr) line.add(tail);
  line.add("\n");
  writeAll(fd >= 0 ? fd : STDERR_FILENO, line.data(), line.size());
}

bool writeText(int fd, const Line& line) { return writeAll(fd, line.data(), line.size()); }

bool copyFile(int fd, const char* path) {
  const int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return true;  // nothing to copy is no write failure
  char buf[4096];
  bool ok = true;
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ok = writeAll(fd, buf, static_cast<std::size_t>(n));
  }
  ::close(in);
  return ok;
}

bool writeReport(int fd, const siginfo_t* info) {
  Line head;
  head.add("crash report\nprogram: ");
  char exe[1024];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  head.add(exe);
  head.add("\npid: ");
  head.addSigned(::getpid());
  head.add("\nthread: ");
  head.addSigned(currentThread());
  head.add("\n");
  if (info != nullptr) {
    head.add("signal: ");
    head.addSigned(info->si_signo);
    head.add("\nsi_code: ");
    head.addSigned(info->si_code);
    head.add("\nfault address: 0x");
    head.addUnsigned(reinterpret_cast<std::uintptr_t>(info->si_addr), 16, 16);
    head.add("\n");
  }
  head.add("backtrace:\n");
  if (!writeText(fd, head)) return false;
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
  Line maps;
  maps.add("memory map:\n");
  return writeText(fd, maps) && copyFile(fd, "/proc/self/maps");
}

// The first crashing thread writes the report; another thread that crashes meanwhile waits
// for the process to end, and a crash inside the handler itself ends it at once.
void enterCrash() {
  long expected = 0;
  const long me = currentThread();
  if (gCrashingThread.compare_exchange_strong(expected, me)) return;
  if (expected == me) ::_exit(1);
  while (true) ::pause();
}

}  // namespace

void setDumpPath(const std::string& path) {
  if (path.size() >= sizeof gDumpPath) {
    gDumpPath[0] = '\0';
    return;
  }
  std::memcpy(gDumpPath, path.c_str(), path.size() + 1);
}

const char* dumpPath() { return gDumpPath; }

void setCrashLogDescriptor(int fd) { gLogFd.store(fd); }
int crashLogDescriptor() { return gLogFd.load(); }

void writeCrashDump(const char* path, const siginfo_t* info) {
  logMessage("Creating dump without exception context (terminate handler)");
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    logMessage("Creating dump-file error: ", path);
    return;
  }
  if (!writeReport(fd, info)) {
    Line code;
    code.addUnsigned(static_cast<unsigned>(errno));
    logMessage("MiniDumpWriteDump failed. Error: ", code.data());
  }
  ::close(fd);
}

void crashTerminateHandler() {
  enterCrash();
  logMessage("Terminate handler called! nullptr dump");
  writeCrashDump(gDumpPath, nullptr);
  ::_exit(1);
}

void crashSignalHandler(int signalNumber, siginfo_t* info, void*) {
  enterCrash();
  Line text;
  text.add("Signal ");
  text.addSigned(signalNumber);
  logMessage(text.data(), " received!");
  writeCrashDump(gDumpPath, info);
  ::_exit(1);
}

void installCrashHandlers() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  gUtcOffset = tm.tm_gmtoff;
  void* warmUp[1];
  ::backtrace(warmUp, 1);  // loads the unwinder now, not inside a handler

  // An alternate stack, so that a stack overflow still reaches the handler.
  static void* altStack = nullptr;
  if (altStack == nullptr) {
    constexpr std::size_t kAltStackSize = 256 * 1024;
    altStack = std::malloc(kAltStackSize);
    if (altStack != nullptr) {
      stack_t ss{};
      ss.ss_sp = altStack;
      ss.ss_size = kAltStackSize;
      ::sigaltstack(&ss, nullptr);
    }
  }

  std::set_terminate(crashTerminateHandler);
  struct sigaction sa {};
  sa.sa_sigaction = crashSignalHandler;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGABRT, SIGSEGV, SIGFPE, SIGILL, SIGBUS}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace qoks
