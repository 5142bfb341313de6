/*
 * Tests the console functions in forked children, because both change state of the whole process
 * that the test runner must keep. The child's body returns an exit code that tells which step
 * failed, and the parent compares it and the captured output.
 */
#include "common/platform/console.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace qoks::platform {
namespace {

// Runs `body` in a child whose standard output and error are one pipe; returns what the
// pipe received and the child's exit code.
template <typename Body>
std::pair<std::string, int> runWithCapturedConsole(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return {"", -1};
  // Text still buffered here would be copied into the child and come out a second time through the
  // pipe.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    // _exit skips the exit handlers and stdio flushing, so a body must flush what it prints.
    _exit(body());
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  // The read ends only when every write end is closed, the parent's own copy included.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal, such as SIGPIPE, gives -1.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(Console, DetachDropsLaterOutput) {
  const auto [out, code] = runWithCapturedConsole([] {
    std::printf("before\n");
    std::fflush(stdout);
    if (!detachConsole().ok()) return 2;
    std::printf("after\n");
    std::fflush(stdout);
    ::write(2, "error\n", 6);
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "before\n");
}

TEST(Console, BrokenPipeIsAnErrorNotASignal) {
  const auto [out, code] = runWithCapturedConsole([] {
    ignoreBrokenPipes();
    int fds[2];
    if (pipe(fds) != 0) return 2;
    ::close(fds[0]);
    const bool failed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
    return failed ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qoks::platform
