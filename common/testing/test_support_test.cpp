/*
 * Checks the Xvfb report against a real server, and the thread counters against a thread made to
 * wait for a file lock.
 */
#include "common/testing/test_support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "common/testing/wait_until.h"
#include "common/testing/xvfb.h"

namespace qoks::testing {
namespace {

TEST(Xvfb, ReportSaysWhetherTheServerRunsAndWhatItWrote) {
  const Xvfb xvfb("320x200x24");
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  const std::string report = xvfb.report();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(report.rfind("Xvfb on " + xvfb.display() + " is running; it wrote:\n", 0), 0u)
      << report;
}

TEST(ThreadsBlockedIn, CountsAThreadWhileItWaitsInTheCall) {
  const std::string path = (scratchDir() / "lock").string();
  const int holder = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  // Opened anew and not duplicated: a flock lock belongs to the open file description, so a second
  // open conflicts with the first even within one process.
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(threadsBlockedIn(SYS_flock), 0);

  const int threadsBefore = threadCount();
  std::thread waiter([&] { (void)::flock(other, LOCK_EX); });
  EXPECT_EQ(threadCount(), threadsBefore + 1);
  // Kept for later instead of asserted here: leaving the test before the join would destroy a
  // joinable thread and end the process.
  const ::testing::AssertionResult blocked =
      waitUntil([] { return threadsBlockedIn(SYS_flock) == 1; });
  ASSERT_EQ(::flock(holder, LOCK_UN), 0);
  waiter.join();
  // A joined thread leaves the list a moment after the join returns.
  EXPECT_TRUE(waitUntil([&] { return threadCount() == threadsBefore; }));
  EXPECT_TRUE(blocked);
  EXPECT_EQ(threadsBlockedIn(SYS_flock), 0);
  ::close(other);
  ::close(holder);
}

}  // namespace
}  // namespace qoks::testing
