#include "common/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "common/platform/process.h"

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
  platform::SpawnOptions options;
  options.nullStdio = true;
  const auto pid = platform::spawnProcess(
      "/usr/bin/Xvfb",
      {"-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"}, options);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    error_ = "cannot start Xvfb: " + pid.status().toString();
    return;
  }
  server_ = *pid;
  std::string number;
  char c = 0;
  pollfd pfd{fds[0], POLLIN, 0};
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

Xvfb::~Xvfb() {
  if (server_ <= 0) return;
  ::kill(server_, SIGTERM);
  if (!platform::waitForProcess(server_, kStopLimitMs).finished) {
    platform::terminateProcess(server_);
    platform::waitForProcess(server_, -1);
  }
}

}  // namespace qoks::testing
