/*
 * Each test makes a forked child crash on purpose and then checks, from the parent, how the child
 * ended and what it left behind. crashChild opens the log, sets the dump path and installs the
 * handlers in the child only, so the test process keeps its own signal handling. The parent waits
 * for the child, then reads the log, while the tests read the report themselves. The cases cover
 * fatal signals, std::terminate and a dump folder that does not exist.
 */
#include "common/crash_dump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <stdexcept>

#include "common/log_buffer.h"
#include "common/testing/test_support.h"

namespace qoks {
namespace {

namespace fs = std::filesystem;
using qoks::testing::readFileBytes;

// An exitCode of -1 means that the fork or the wait failed, or that a signal killed the child
// before a handler could call _exit.
struct CrashResult {
  int exitCode = -1;
  pid_t pid = 0;
  std::string log;
};

// Runs `crash` in a child process that has a log and the crash handlers, as a program has.
CrashResult crashChild(const fs::path& dumpFile, const std::function<void()>& crash) {
  const fs::path logFile = qoks::testing::scratchDir() / "TestLog.txt";
  // Text still buffered at the fork would be copied into the child and could be written twice.
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    auto* log = new LogBuffer(logFile);  // kept for the life of the process, as programs do
    log->redirect(std::cerr);
    setDumpPath(dumpFile.string());
    installCrashHandlers();
    crash();
    _exit(50);  // not reached when the crash is caught
  }
  CrashResult result;
  result.pid = pid;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  // Read only after waitpid, when the child can no longer add lines.
  result.log = readFileBytes(logFile);
  return result;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Recursion that overflows the stack long before it could end.
int recurse(std::size_t depth) {
  if (depth == SIZE_MAX) return 0;
  // The volatile array and the addition after the call keep each frame on the stack. At 512 bytes
  // or more a frame, an 8 MiB stack is used up within 16384 calls.
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];
}

// An exception that leaves a noexcept function ends in std::terminate.
void (*volatile gThrower)() = [] { throw std::runtime_error("unhandled"); };
void terminateThroughNoexcept() noexcept { gThrower(); }

TEST(CrashDump, SignalsLeaveAReportAndExitOne) {
  const fs::path dumps = qoks::testing::scratchDir() / "dumps";
  fs::create_directories(dumps);
  const struct {
    const char* name;
    int signal;
    std::function<void()> crash;
  } cases[] = {
      {"abort", SIGABRT, [] { std::abort(); }},
      {"access violation", SIGSEGV,
       [] {
         // PROT_NONE forbids every access, so the write faults at a valid, mapped address.
         auto* p = static_cast<volatile char*>(
             ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
         p[0] = 1;
       }},
      {"bus error", SIGBUS,
       [] {
         // Touching a mapped page beyond the end of its file.
         const fs::path file = qoks::testing::scratchDir() / "short";
         const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
         ::ftruncate(fd, 1);
         // With 4096-byte pages, the 1-byte file backs only the first page. Offset 4096 lies in
         // the second and raises SIGBUS, whereas offset 1 would land in the zero-filled rest of
         // the first page.
         const long page = sysconf(_SC_PAGESIZE);
         auto* p = static_cast<volatile char*>(::mmap(nullptr, static_cast<std::size_t>(page) * 2,
                                                      PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
         p[page] = 1;
       }},
      {"fpe", SIGFPE, [] { raise(SIGFPE); }},
      {"stack overflow", SIGSEGV, [] { recurse(0); }},
      {"ill", SIGILL, [] { raise(SIGILL); }},
  };
  for (const auto& c : cases) {
    const fs::path dump = dumps / "QuildenDump.dmp";
    const CrashResult r = crashChild(dump, c.crash);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    const std::string signalLine = "] Signal " + std::to_string(c.signal) + " received!\n";
    // The trailing bracket requires another time-stamped line directly after the signal line.
    EXPECT_TRUE(contains(r.log, signalLine + "[")) << c.name << "\n" << r.log;
    EXPECT_TRUE(contains(r.log, "] Creating dump without exception context (terminate handler)\n"))
        << r.log;
    EXPECT_FALSE(contains(r.log, "dump-file error")) << r.log;
    const std::string report = readFileBytes(dump);
    // All cases share one dump path, so the pid shows that the report comes from this child and
    // not from an earlier case.
    EXPECT_TRUE(contains(report, "pid: " + std::to_string(r.pid) + "\n")) << c.name;
    EXPECT_TRUE(contains(report, "signal: " + std::to_string(c.signal) + "\n")) << c.name;
    EXPECT_TRUE(contains(report, "backtrace:\n")) << c.name;
    EXPECT_TRUE(contains(report, "memory map:\n")) << c.name;
    EXPECT_TRUE(contains(report, "[stack]")) << c.name;  // from /proc/self/maps
  }
  // Each crash replaced the previous report: one file remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(dumps), fs::directory_iterator()), 1);
}

TEST(CrashDump, TerminateHandler) {
  const fs::path dumps = qoks::testing::scratchDir() / "dumps";
  fs::create_directories(dumps);
  const CrashResult r = crashChild(dumps / "HarbrinDump.dmp", [] { terminateThroughNoexcept(); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.log, "] Terminate handler called! nullptr dump\n")) << r.log;
  EXPECT_TRUE(contains(r.log, "] Creating dump without exception context (terminate handler)\n"));
  // The terminate handler leaves through _exit, so no SIGABRT follows to start the signal handler.
  EXPECT_FALSE(contains(r.log, "Signal "));
  const std::string report = readFileBytes(dumps / "HarbrinDump.dmp");
  EXPECT_TRUE(contains(report, "pid: " + std::to_string(r.pid) + "\n"));
  // The terminate handler passes a null info, for which writeReport leaves out the signal fields.
  EXPECT_FALSE(contains(report, "signal: "));
}

TEST(CrashDump, MissingDumpsFolderIsReportedAndStillExitsOne) {
  // The folder is deliberately left out: O_CREAT makes a file but no directories, so the open
  // fails and the handler goes on to _exit(1).
  const fs::path dump = qoks::testing::scratchDir() / "dumps" / "TessalyDump.dmp";
  const CrashResult r = crashChild(dump, [] { std::abort(); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(contains(r.log, "] Creating dump-file error: " + dump.string() + "\n")) << r.log;
  EXPECT_FALSE(fs::exists(dump.parent_path()));  // the folder is not created
}

}  // namespace
}  // namespace qoks
