#pragma once
// The project's RTSP test server (tessaly_rtsp_server, rtsp_test_server_main.cpp) run as a
// child process: it prints "port <n>" on its standard output once it listens.

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

}  // namespace tessaly::testing
