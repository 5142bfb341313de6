// Benchmark (not in CI) of both servers behind connections that never send a byte: the time of
// "/CheckRun" on a new connection with none open, right behind 2,000 just opened (the server
// accepts them first) and once they are all accepted, and the server's threads before, with
// them, and after they closed. Each server runs in its own program folder on a free loopback
// port, Quilden with the stub engine.
//
//   idle_connections_bench [--quilden <binary>] [--harbrin <binary>] [--idle <count>]
//                          [--requests <per figure>]
//
// --quilden and --harbrin run other builds of the servers (an earlier one, to compare).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/testing/connection_load.h"
#include "common/testing/free_port.h"
#include "common/testing/server_process.h"
#include "control/testing/harbrin_fixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Longest a figure waits: far beyond what the servers take now; the old accept path took up
// to half a minute behind 2,000 connections.
constexpr auto kPatience = std::chrono::minutes(3);

struct Options {
  fs::path quilden = QUILDEN_BINARY;
  fs::path harbrin = HARBRIN_BINARY;
  size_t idle = 2000;
  int requests = 20;
};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// "/CheckRun" on a new connection, as a camera program that starts asks; its time in ms, or
// -1 when it got no "OK".
double checkRunMs(int port) {
  const auto start = Clock::now();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(kPatience);
  client.set_read_timeout(kPatience);
  const auto answer = client.Post("/CheckRun");
  return answer && answer->body == "OK" ? msSince(start) : -1;
}

struct Figures {
  double median = 0;
  double worst = 0;
};

Figures checkRuns(int port, int requests) {
  std::vector<double> times;
  for (int i = 0; i < requests; ++i) times.push_back(checkRunMs(port));
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.back()};
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void measure(const char* name, int port, pid_t pid, const Options& options) {
  const Figures none = checkRuns(port, options.requests);
  const size_t threadsBefore = qoks::testing::threadCount(pid);

  qoks::testing::IdleConnections idle(port, options.idle);
  const size_t opened = idle.opened();
  const double behind = checkRunMs(port);
  const auto accepting = Clock::now();
  const bool allAccepted =
      waitFor([&] { return qoks::testing::acceptedConnections(port) >= static_cast<int>(opened); },
              kPatience);
  const double acceptedMs = msSince(accepting);
  const Figures held = checkRuns(port, options.requests);
  const size_t threadsHeld = qoks::testing::threadCount(pid);

  idle.close();
  const auto closing = Clock::now();
  (void)waitFor([&] { return qoks::testing::acceptedConnections(port) == 0; }, kPatience);
  // Threads that end do so within seconds; the wait ends early when they are back.
  (void)waitFor([&] { return qoks::testing::threadCount(pid) <= threadsBefore; },
                std::chrono::seconds(40));
  const double closedMs = msSince(closing);
  const size_t threadsAfter = qoks::testing::threadCount(pid);

  std::printf("%s\n", name);
  std::printf("  /CheckRun, no idle connection:          median %9.2f ms, worst %9.2f ms\n",
              none.median, none.worst);
  std::printf("  /CheckRun right behind %zu new ones:   %9.2f ms\n", idle.opened(), behind);
  std::printf("  all %zu accepted after                  %9.2f ms%s\n", options.idle, acceptedMs,
              allAccepted ? "" : " (not all)");
  std::printf("  /CheckRun with them open:               median %9.2f ms, worst %9.2f ms\n",
              held.median, held.worst);
  std::printf("  threads: %zu before, %zu with them open, %zu %.1f s after they closed\n",
              threadsBefore, threadsHeld, threadsAfter, closedMs / 1000.0);
}

int runQuilden(const Options& options, const fs::path& scratch) {
  const fs::path folder = scratch / "quilden";
  fs::create_directories(folder / "configs");
  fs::create_directories(folder / "dumps");
  fs::copy_file(options.quilden, folder / "Quilden", fs::copy_options::overwrite_existing);
  fs::copy_file(QUILDEN_STUB_ENGINE, folder / "libzorvikCPU.so",
                fs::copy_options::overwrite_existing);
  std::ofstream(folder / "stub.json") << "{}";
  const int port = qoks::testing::freeLoopbackPort();
  const nlohmann::json document = {{"versionKVS", 1},
                                   {"maxImagesInQueue", 10},
                                   {"gpuObjects", 1},
                                   {"mode", 2},
                                   {"port", port},
                                   {"pathToConfigForLibrary", (folder / "stub.json").string()},
                                   {"plateTemplates", {"ru"}}};
  std::ofstream(folder / "configs" / "qz_recog_config_srv.json") << document.dump();
  qoks::testing::ServerProcess server(folder / "Quilden",
                                      {(folder / "configs" / "qz_recog_config_srv.json").string(),
                                       (folder / "QuildenLog.txt").string()},
                                      folder, folder);
  if (!server.waitUntilServing(port)) {
    std::fprintf(stderr, "Quilden did not start\n%s", server.errors().c_str());
    return 1;
  }
  measure("Quilden", port, server.pid(), options);
  httplib::Client("127.0.0.1", port).Post("/StopServer");
  return server.wait(10000) == 0 ? 0 : 1;
}

int runHarbrin(const Options& options, const fs::path& scratch) {
  qoks::testing::HarbrinFolder folder(scratch / "harbrin");
  fs::copy_file(options.harbrin, folder.dir / "Harbrin", fs::copy_options::overwrite_existing);
  auto server = folder.start();
  if (!server) {
    std::fprintf(stderr, "Harbrin did not start\n");
    return 1;
  }
  measure("Harbrin", folder.port, server->pid(), options);
  return folder.stop(*server) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--quilden") {
      options.quilden = fs::absolute(argv[i + 1]);
    } else if (flag == "--harbrin") {
      options.harbrin = fs::absolute(argv[i + 1]);
    } else if (flag == "--idle") {
      options.idle = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
    } else if (flag == "--requests") {
      options.requests = std::max(1, std::atoi(argv[i + 1]));
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  // This process's connections and the server's (it inherits the limit).
  if (!qoks::testing::allowOpenFiles(2 * options.idle + 1024)) {
    std::cerr << "cannot open " << 2 * options.idle + 1024 << " files\n";
    return 2;
  }
  // Own runtime and scratch folders, so that a running server is not disturbed.
  const fs::path scratch = qoks::testing::ownScratchFolder("idle-bench");
  if (scratch.empty()) return 2;
  std::printf("%zu idle connections, %d requests per figure, load %s\n", options.idle,
              options.requests, [] {
                static std::string one;
                std::ifstream("/proc/loadavg") >> one;
                return one.c_str();
              }());
  const int quilden = runQuilden(options, scratch);
  const int harbrin = runHarbrin(options, scratch);
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return quilden != 0 || harbrin != 0 ? 1 : 0;
}
