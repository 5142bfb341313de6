#pragma once
// The project's RTSP test server (tessaly_rtsp_server, rtsp_test_server_main.cpp) run as a
// child process: it prints "port <n>" on its standard output once it listens.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/testing/server_process.h"

namespace tessaly::testing {

// Waits for the server's "port <n>" line, at most 30 s; -1 when it ended first or never said.
inline int rtspTestServerPort(qoks::testing::ServerProcess& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && server.running()) {
    const std::string out = server.output();
    const size_t at = out.find("port ");
    if (at != std::string::npos && out.find('\n', at) != std::string::npos)
      return std::atoi(out.c_str() + at + 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The server as a test uses it: started in a folder of `scratch` (a new one each start), on
// any free port or again on the port it had, stopped for good or frozen for a while.
class RtspTestServer {
 public:
  explicit RtspTestServer(std::filesystem::path scratch, int port = 0)
      : scratch_(std::move(scratch)) {
    start(port);
  }
  void start(int port) {
    // A folder of its own for each start, also across servers of one test process.
    static int runs = 0;
    const std::filesystem::path out = scratch_ / ("rtsp" + std::to_string(runs++));
    std::filesystem::create_directories(out);
    process_ = std::make_unique<qoks::testing::ServerProcess>(
        TESSALY_RTSP_SERVER, std::vector<std::string>{std::to_string(port)}, out);
    port_ = rtspTestServerPort(*process_);
    if (port_ < 0) ADD_FAILURE() << "the RTSP server did not start: " << process_->errors();
  }
  void stop() {
    thaw();
    if (process_->running()) (void)kill(process_->pid(), SIGKILL);
    (void)process_->wait();
  }
  // Stops answering without closing anything, as a camera that hangs; thaw() lets it go on.
  void freeze() { (void)kill(process_->pid(), SIGSTOP); }
  void thaw() { (void)kill(process_->pid(), SIGCONT); }
  int port() const { return port_; }
  std::string url(const char* mount) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + mount;
  }

 private:
  std::filesystem::path scratch_;
  int port_ = -1;
  std::unique_ptr<qoks::testing::ServerProcess> process_;
};

}  // namespace tessaly::testing
