#pragma once
// The RTSP test server as a test uses it (GoogleTest reports a server that did not start); the
// benchmarks, which link no test framework, read its port with rtspTestServerPort alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stream/camera/testing/rtsp_test_server.h"

namespace tessaly::testing {

// The server as a test uses it: started in a folder of `scratch` (a new one each start), on
// any free port or again on the port it had, stopped for good or frozen for a while; with a
// `clip`, it serves it on "/clip" too.
class RtspTestServer {
 public:
  explicit RtspTestServer(std::filesystem::path scratch, int port = 0, std::string clip = {})
      : scratch_(std::move(scratch)), clip_(std::move(clip)) {
    start(port);
  }
  void start(int port) {
    // A folder of its own for each start, also across servers of one test process.
    static int runs = 0;
    const std::filesystem::path out = scratch_ / ("rtsp" + std::to_string(runs++));
    std::filesystem::create_directories(out);
    process_ =
        std::make_unique<qoks::testing::ServerProcess>(TESSALY_RTSP_SERVER, arguments(port), out);
    port_ = rtspTestServerPort(*process_);
    if (port_ < 0) ADD_FAILURE() << "the RTSP server did not start: " << process_->errors();
  }
  void stop() {
    thaw();
    if (process_->running()) (void)process_->signal(SIGKILL);
    (void)process_->wait();
  }
  // Stops answering without closing anything, as a camera that hangs; thaw() lets it go on.
  void freeze() { (void)process_->signal(SIGSTOP); }
  void thaw() { (void)process_->signal(SIGCONT); }
  int port() const { return port_; }
  std::string url(const char* mount) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + mount;
  }

 private:
  std::vector<std::string> arguments(int port) const {
    std::vector<std::string> arguments{std::to_string(port)};
    if (!clip_.empty()) arguments.push_back(clip_);
    return arguments;
  }

  std::filesystem::path scratch_;
  std::string clip_;
  int port_ = -1;
  std::unique_ptr<qoks::testing::ServerProcess> process_;
};

}  // namespace tessaly::testing
