/*
 * Starts Xvfb, learns its display number through a pipe and publishes it in DISPLAY. The
 * constructor blocks until the number has come or the start has failed; on failure display_ stays
 * empty and error_ holds the reason. server_ is set as soon as the process exists, so the
 * destructor also ends a server that never reported a display.
 */
#include "common/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "common/platform/process.h"
#include "common/testing/files.h"
#include "common/testing/test_support.h"

namespace qoks::testing {

namespace {
// Only keeps a hung server from hanging the test.
constexpr int kStartLimitMs = 60000;
constexpr int kStopLimitMs = 20000;
}  // namespace

Xvfb::Xvfb(const std::string& screen) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  ::fcntl(fds[1], F_SETFD, 0);  // the server writes its display number here
  // Each server of a test process writes its own file.
  static std::atomic<int> servers{0};
  logPath_ = (scratchDir() / ("xvfb-" + std::to_string(++servers) + ".log")).string();
  const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  platform::SpawnOptions options;
  options.nullStdio = true;
  options.outputFd = log;
  options.passDescriptors = {fds[1]};
  const auto pid = platform::spawnProcess(
      "/usr/bin/Xvfb",
      {"-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"}, options);
  ::close(fds[1]);
  if (log >= 0) ::close(log);
  if (!pid) {
    ::close(fds[0]);
    error_ = "cannot start Xvfb: " + pid.status().toString();
    return;
  }
  server_ = *pid;
  std::string number;
  char c = 0;
  pollfd pfd{fds[0], POLLIN, 0};
  // With this process's write end closed above, a server that dies ends the pipe and read returns
  // 0, which stops the loop. The limit applies to each byte, not to the whole number.
  while (::poll(&pfd, 1, kStartLimitMs) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
    number += c;
  ::close(fds[0]);
  if (number.empty()) {
    error_ = "Xvfb did not report a display";
    return;
  }
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
}

std::string Xvfb::report() const {
  // Signal 0 only asks whether the process exists; the test for > 0 comes first because kill with
  // 0 addresses the whole process group.
  const bool running = server_ > 0 && ::kill(server_, 0) == 0;
  return std::string("Xvfb on ") + (display_.empty() ? "no display" : display_) +
         (running ? " is running" : " is not running") + "; it wrote:\n" + readFileBytes(logPath_);
}

Xvfb::~Xvfb() {
  if (server_ <= 0) return;
  ::kill(server_, SIGTERM);
  // SIGTERM gives the server time to end by itself; terminateProcess follows only when it has not
  // finished in time.
  if (!platform::waitForProcess(server_, kStopLimitMs).finished) {
    platform::terminateProcess(server_);
    platform::waitForProcess(server_, -1);
  }
}

}  // namespace qoks::testing
