#include "common/platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "common/platform/program_dir.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"

namespace qoks::platform {
namespace {

const std::filesystem::path kChild = programDir() / "platform_test_child";

std::vector<std::string> fileLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Process, ArgumentsReachTheChildLiterally) {
  const auto dir = qoks::testing::scratchDir();
  const auto out = dir / "args.txt";
  const std::vector<std::string> args = {"args", out.string(), "a b", "$(id)", "*", "x;y", ""};
  SpawnOptions options;
  options.workingDir = dir;
  options.nullStdio = true;
  const auto pid = spawnProcess(kChild, args, options);
  ASSERT_TRUE(pid);
  const WaitOutcome outcome = waitForProcess(*pid, -1);
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.exitCode, 0);
  const auto got = fileLines(out);
  const std::vector<std::string> expected = {
      std::filesystem::canonical(dir).string(), "/dev/null", "a b", "$(id)", "*", "x;y", ""};
  EXPECT_EQ(got, expected);
}

// Descriptors the caller holds without close-on-exec (a file, a socket pair, one given as the
// child's output) never reach the child: it starts with the standard streams only.
TEST(Process, ChildGetsOnlyTheStandardStreams) {
  const auto dir = qoks::testing::scratchDir();
  const int file = ::open((dir / "held.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int output = ::open((dir / "output.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(output, 0);
  struct Case {
    const char* name;
    bool nullStdio;
    int outputFd;
    std::vector<int> passed;
  };
  const Case cases[] = {{"inherited stdio", false, -1, {}},
                        {"null stdio", true, -1, {}},
                        {"output descriptor", false, output, {}},
                        {"one passed on purpose", true, -1, {pair[1]}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto listed = dir / (std::string(c.name) + ".txt");
    SpawnOptions options;
    options.nullStdio = c.nullStdio;
    options.outputFd = c.outputFd;
    options.passDescriptors = c.passed;
    const auto pid = spawnProcess(kChild, {"fds", listed.string()}, options);
    ASSERT_TRUE(pid);
    EXPECT_EQ(waitForProcess(*pid, -1).exitCode, 0);
    std::vector<std::string> expected = {"0", "1", "2"};
    for (const int fd : c.passed) expected.push_back(std::to_string(fd));
    EXPECT_EQ(fileLines(listed), expected);
  }
  for (const int fd : {file, pair[0], pair[1], output}) ::close(fd);
}

TEST(Process, ExitCodesTimeOutAndTermination) {
  for (int code : {0, 1, 7}) {
    const auto pid = spawnProcess(kChild, {"exit", std::to_string(code)});
    ASSERT_TRUE(pid);
    const WaitOutcome outcome = waitForProcess(*pid, -1);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, code);
  }
  const auto pid = spawnProcess(kChild, {"sleep", "600000"});
  ASSERT_TRUE(pid);
  EXPECT_TRUE(isProcessRunning(*pid));
  EXPECT_FALSE(waitForProcess(*pid, 0).finished);
  EXPECT_FALSE(waitForProcess(*pid, 50).finished);
  EXPECT_TRUE(terminateProcess(*pid));
  const WaitOutcome killed = waitForProcess(*pid, -1);
  EXPECT_TRUE(killed.finished);
  EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
  EXPECT_FALSE(isProcessRunning(*pid));
}

// The session id of a process: field 6 of /proc/<pid>/stat.
pid_t sessionOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  fields >> state >> parent >> group >> session;
  return session;
}

TEST(Process, NewSessionDetachesTheChild) {
  for (const bool newSession : {false, true}) {
    SpawnOptions options;
    options.newSession = newSession;
    const auto pid = spawnProcess(kChild, {"sleep", "600000"}, options);
    ASSERT_TRUE(pid);
    if (newSession) {
      EXPECT_EQ(sessionOf(*pid), *pid);
    } else {
      EXPECT_EQ(sessionOf(*pid), ::getsid(0));
    }
    EXPECT_TRUE(terminateProcess(*pid));
    EXPECT_TRUE(waitForProcess(*pid, -1).finished);
  }
}

TEST(Process, MissingProgramIsAnError) {
  const auto missing = spawnProcess(qoks::testing::scratchDir() / "nothing-here", {});
  EXPECT_TRUE(missing.status().is(Status::Code::notFound)) << missing.status().toString();
  // A folder is no program.
  const auto folder = spawnProcess(qoks::testing::scratchDir(), {});
  EXPECT_TRUE(folder.status().is(Status::Code::ioError)) << folder.status().toString();
}

// Ends a child when the test leaves early, so a failed check does not leave it running.
struct ChildGuard {
  pid_t pid;
  ~ChildGuard() {
    if (pid > 0 && isProcessRunning(pid)) terminateProcess(pid);
    if (pid > 0) waitForProcess(pid, -1);
  }
};

TEST(Process, ScanFindsChildrenAndSkipsZombies) {
  const auto sleeper = spawnProcess(kChild, {"sleep", "600000", "--marker"});
  ASSERT_TRUE(sleeper);
  ChildGuard guard{*sleeper};
  const auto ended = spawnProcess(kChild, {"exit", "0"});
  ASSERT_TRUE(ended);
  // Not reaped yet: the ended child stays a zombie until waited for.
  ASSERT_TRUE(qoks::testing::waitUntil([&] { return !isProcessRunning(*ended); }));

  const auto list = listProcesses();
  const auto find = [&](pid_t pid) {
    return std::find_if(list.begin(), list.end(),
                        [pid](const ProcessInfo& p) { return p.pid == pid; });
  };
  const auto it = find(*sleeper);
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->comm, "platform_test_c");  // the kernel keeps 15 characters
  EXPECT_EQ(it->exe, std::filesystem::canonical(kChild));
  EXPECT_EQ(it->cmdline,
            (std::vector<std::string>{kChild.string(), "sleep", "600000", "--marker"}));
  EXPECT_EQ(find(*ended), list.end());
  EXPECT_NE(find(getpid()), list.end());

  EXPECT_EQ(waitForProcess(*ended, -1).exitCode, 0);
}

// Processes end while the scan reads their /proc files; the scan goes on past them.
TEST(Process, ScanSurvivesProcessesEndingUnderIt) {
  std::atomic<bool> stop = false;
  std::thread churn([&] {
    while (!stop) {
      const auto child = spawnProcess(kChild, {"exit", "0"});
      if (child) waitForProcess(*child, -1);
    }
  });
  // 1000 scans in all, shared by a few scanners at once: the same coverage in less time.
  constexpr int kScanners = 4;
  constexpr int kScansEach = 250;
  std::atomic<int> failures = 0;
  std::vector<std::thread> scanners;
  for (int s = 0; s < kScanners; ++s) {
    scanners.emplace_back([&] {
      for (int i = 0; i < kScansEach && failures == 0; ++i) {
        try {
          if (listProcesses().empty()) ++failures;
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          ++failures;
        }
      }
    });
  }
  for (std::thread& scanner : scanners) scanner.join();
  stop = true;
  churn.join();
  EXPECT_EQ(failures, 0);
}

// The processor time grows with work done and agrees with the process's own count of it
// (within a tick); a process that is gone has none.
TEST(Process, ProcessorTimeOfAProcess) {
  const Result<double> before = processorSeconds(getpid());
  ASSERT_TRUE(before.ok()) << before.status().toString();
  // Busy until this process has used 300 ms of processor time by its own clock, however long
  // a loaded machine keeps it waiting for a core.
  const std::clock_t start = std::clock();
  constexpr double kBusySeconds = 0.3;
  volatile double sink = 0;
  while (static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC < kBusySeconds)
    for (int i = 0; i < 10000; ++i) sink = sink + i * 0.5;
  const double used = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  const Result<double> after = processorSeconds(getpid());
  ASSERT_TRUE(after.ok());
  // The system counts in ticks of 10 ms; other threads of the test program are idle.
  EXPECT_GT(after.value() - before.value(), kBusySeconds - 0.05);
  EXPECT_LT(after.value() - before.value(), used + 0.1);

  const auto child = spawnProcess(kChild, {"exit", "0"});
  ASSERT_TRUE(child);
  EXPECT_EQ(waitForProcess(*child, -1).exitCode, 0);
  EXPECT_FALSE(processorSeconds(*child).ok());
}

}  // namespace
}  // namespace qoks::platform
