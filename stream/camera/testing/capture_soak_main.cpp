// Soak of failed connections, run by hand (not in CI): the camera program retries a source
// that cannot be opened, for ever and at once, and its open descriptors, threads and resident
// memory are read from /proc after the first attempts and again after many more. They stay
// flat when no attempt leaves anything behind. At the end, the time a stop signal takes.
//   tessaly_capture_soak [attempts (1000)] [rtsp|file] [scratch folder]
// rtsp: a loopback port where nothing listens (every attempt is refused); file: a file no
// demuxer takes. Build it in a Release folder: the sanitizers' own allocator grows by itself.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "common/testing/free_port.h"
#include "stream/camera/testing/camera_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaly;

// Attempts before the first reading: the libraries' one-time set-up (plug-in registry, type
// system, thread pools) is over by then.
constexpr int kWarmUpAttempts = 20;
// Readings between the first and the last.
constexpr int kReadings = 4;
// How long the log may show no new attempt before the soak gives up on the program.
constexpr std::chrono::seconds kStallLimit{120};

struct Reading {
  int attempts = 0;
  int descriptors = 0;
  int threads = 0;
  long residentKb = 0;
};

Reading readProcess(pid_t pid, int attempts) {
  Reading r;
  r.attempts = attempts;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    ++r.descriptors;
  }
  std::ifstream status(proc / "status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) r.threads = std::stoi(line.substr(8));
    if (line.rfind("VmRSS:", 0) == 0) r.residentKb = std::stol(line.substr(6));
  }
  return r;
}

void print(const char* label, const Reading& r) {
  std::printf("%-6s after %5d failed attempts: %4d descriptors, %3d threads, %7.1f MB resident\n",
              label, r.attempts, r.descriptors, r.threads, r.residentKb / 1024.0);
  std::fflush(stdout);
}

// Waits until the log shows `attempts` failed connections; false when the program ended or
// stalled.
bool waitForAttempts(testing::CameraRun& run, int attempts) {
  const std::string line = "[ERROR]Error attempting connect to video stream";
  int seen = -1;
  auto lastProgress = std::chrono::steady_clock::now();
  for (;;) {
    const int now = testing::countOf(run.log(), line);
    if (now >= attempts) return true;
    if (now != seen) {
      seen = now;
      lastProgress = std::chrono::steady_clock::now();
    }
    if (!run.process().running() || std::chrono::steady_clock::now() - lastProgress > kStallLimit) {
      std::fprintf(stderr, "the program stopped at %d attempts\n", now);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int attempts = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::string kind = argc > 2 ? argv[2] : "rtsp";
  const fs::path scratch =
      argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "tessaly_capture_soak";
  fs::remove_all(scratch);
  fs::create_directories(scratch / "run");
  setenv("QOKS_RUNTIME_DIR", (scratch / "run").c_str(), 1);

  std::string source;
  if (kind == "file") {
    const fs::path corrupt = scratch / "corrupt.mkv";
    std::ofstream out(corrupt, std::ios::binary);
    std::mt19937 random(7);
    for (int i = 0; i < 64 * 1024; ++i) out.put(static_cast<char>(random() & 0xff));
    source = corrupt.string();
  } else {
    source = "rtsp://127.0.0.1:" + std::to_string(qoks::testing::freeLoopbackPort()) + "/h264";
  }
  testing::CameraDocument document = testing::cameraDocument(source, 1, 1);
  document.common.reconnect = true;
  document.common.attempts = 0;  // for ever
  document.common.secondsToReconnect = 0;
  document.common.onlyVideoStream = true;
  document.common.showConsole = false;
  testing::CameraRun run(scratch / "cam", document);
  run.start();
  std::printf("source %s, %d failed attempts after %d to warm up\n", source.c_str(), attempts,
              kWarmUpAttempts);

  if (!waitForAttempts(run, kWarmUpAttempts)) return 1;
  const Reading first = readProcess(run.process().pid(), kWarmUpAttempts);
  print("start", first);
  Reading last = first;
  for (int k = 1; k <= kReadings; ++k) {
    const int target = kWarmUpAttempts + attempts * k / kReadings;
    if (!waitForAttempts(run, target)) return 1;
    last = readProcess(run.process().pid(), target);
    print(k == kReadings ? "end" : "", last);
  }
  std::printf("growth: %+d descriptors, %+d threads, %+.1f MB\n",
              last.descriptors - first.descriptors, last.threads - first.threads,
              (last.residentKb - first.residentKb) / 1024.0);

  const auto stopped = std::chrono::steady_clock::now();
  const int code = run.terminate();
  std::printf("stop signal while retrying: exit code %d after %.2f s\n", code,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
  return code == 0 ? 0 : 1;
}
