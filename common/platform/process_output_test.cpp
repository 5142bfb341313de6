#include "common/platform/process_output.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"

namespace qoks::platform {
namespace {

using End = ProgramOutput::End;

// True when this process has no child left, running or unreaped.
bool noChildren() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// A limit that a program which hangs after its first line reaches with its line written, even
// on a machine loaded far beyond its cores (it only decides how long such a case takes).
constexpr int kHangLimitMs = 5000;
// Programs that hang sleep far longer than any limit here: a case that ends sooner than this
// was ended by the limit, not by the program.
constexpr int kHangSeconds = 600;

TEST(ProgramOutput, CollectsBothStreamsAndEndsEveryProgram) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int timeoutMs;
    std::size_t maxBytes;
    End end;
    std::size_t outputBytes;
    int exitCode;
  };
  const Case cases[] = {
      {"both streams", {"-c", "echo out; echo err >&2; exit 3"}, 10000, 1000, End::finished, 8, 3},
      // Far more than a pipe holds: read while the program writes.
      {"large", {"-c", "head -c 1000000 /dev/zero"}, 10000, 2000000, End::finished, 1000000, 0},
      {"too large", {"-c", "head -c 1000000 /dev/zero"}, 10000, 1000, End::tooLarge, 1000, -1},
      {"hangs",
       {"-c", "echo started; exec sleep " + std::to_string(kHangSeconds)},
       kHangLimitMs,
       1000,
       End::timedOut,
       8,
       -1},
      {"silent and hangs",
       {"-c", "exec sleep " + std::to_string(kHangSeconds)},
       300,
       1000,
       End::timedOut,
       0,
       -1},
  };
  for (const auto& c : cases) {
    const auto begin = std::chrono::steady_clock::now();
    const auto result = runForOutput("/bin/sh", c.args, {}, {c.timeoutMs, c.maxBytes, nullptr});
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.status().toString();
    EXPECT_EQ(result->end, c.end) << c.name;
    EXPECT_EQ(result->output.size(), c.outputBytes) << c.name;
    EXPECT_EQ(result->exitCode, c.exitCode) << c.name;
    EXPECT_LT(took, std::chrono::seconds(kHangSeconds)) << c.name;
    EXPECT_TRUE(noChildren()) << c.name;
  }
  const auto both = runForOutput("/bin/sh", {"-c", "echo out; echo err >&2"}, {}, {});
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->output, "out\nerr\n");
}

TEST(ProgramOutput, CancelEndsTheProgram) {
  // Cancelled once the program runs (it says so in a file, not in its silent output).
  const auto started = qoks::testing::scratchDir() / "started";
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    (void)qoks::testing::waitForFile(started);
    cancel = true;
  });
  const auto result = runForOutput(
      "/bin/sh",
      {"-c", "echo >'" + started.string() + "'; exec sleep " + std::to_string(kHangSeconds)}, {},
      {qoks::testing::kWaitLimitMs, 1000, &cancel});
  canceller.join();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->end, End::cancelled);
  EXPECT_TRUE(noChildren());
}

TEST(ProgramOutput, WorkingFolderAndMissingProgram) {
  const auto here = runForOutput("/bin/pwd", {}, "/usr", {});
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(here->output, "/usr\n");
  const auto missing = runForOutput("/nonexistent/program", {}, {}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.status().message().find("/nonexistent/program"), std::string::npos);
}

}  // namespace
}  // namespace qoks::platform
