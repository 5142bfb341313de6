// Benchmark of the camera program on a 1920x1080 H.264 clip at 10 frames/s through the real
// inference server (small configuration) and a recording control server on loopback:
//  1. the camera program's own processor time per frame (capture, decode, frame block,
//     decision, sending; the recognition itself runs in the inference server's process),
//     measured on the real program, over the whole run and in the steady state after
//     start-up, with its minor page faults per frame and the machine's load;
//  2. the whole latency per frame from capture to the result's arrival at the receiver,
//     measured in process with the program's own client, decision and sender.
//   tessaly_bench [scratch folder]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <opencv2/videoio.hpp>

#include "common/keys.h"
#include "common/platform/mutex.h"
#include "stream/camera/data_sender.h"
#include "stream/camera/recognition_client.h"
#include "stream/camera/testing/camera_harness.h"
#include "stream/camera/testing/data_input_receiver.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tessaly;

const std::string kClip = std::string(TESSALY_SOURCE_DIR) + "/data/clips/clip01.mkv";

std::string decodePipeline() {
  return "filesrc location=" + kClip +
         " ! matroskademux ! h264parse ! avdec_h264 ! videoconvert ! appsink";
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

int countFrames() {
  cv::VideoCapture capture(decodePipeline(), cv::CAP_GSTREAMER);
  int frames = 0;
  cv::Mat frame;
  while (capture.read(frame) && !frame.empty()) ++frames;
  return frames;
}

// What /proc/<pid>/stat says of a running process: processor time (user and system, all
// threads) and minor page faults so far.
struct Usage {
  double cpuSeconds = 0.0;
  double minorFaults = 0.0;
};

std::optional<Usage> usageOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  Usage usage;
  // After the name: the state is field 3, minflt field 10, utime and stime fields 14 and 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 10) usage.minorFaults = std::stod(field);
    if (number >= 14)
      usage.cpuSeconds += std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return usage;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

// The steady state starts this long after the program: start-up (libraries, GStreamer's
// registry, the pipeline's first frames) is over by then.
constexpr double kSteadyFromSeconds = 3.0;
// The clip's own rate: the pipeline's sink paces the program to it.
constexpr double kClipFramesPerSecond = 10.0;
constexpr auto kSamplePeriod = std::chrono::milliseconds(100);

// Runs the program over the clip (paced at 10 frames/s) and returns its processor time: over
// the whole run (start-up included) and in the steady state (sampled while it runs).
void ownProcessorTime(const fs::path& scratch, int inferencePort, int frames, bool recognition) {
  testing::DataInputReceiver receiver;
  testing::CameraDocument document =
      testing::cameraDocument("GSTREAMER://" + decodePipeline(), inferencePort, receiver.port());
  document.common.fps = 10.0f;
  document.common.showConsole = false;
  document.common.onlyVideoStream = !recognition;
  document.recognition.method = 3;
  const fs::path dir = scratch / (recognition ? "camera" : "camera-display-only");
  testing::CameraRun run(dir, document);
  std::vector<std::string> argvText = {(dir / "Tessaly").string(), run.documentPath().string(),
                                       (dir / "video").string(), run.logPath().string()};
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const auto started = Clock::now();
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start the program\n");
    return;
  }
  int status = 0;
  rusage usage{};
  std::optional<std::pair<double, Usage>> steadyFrom, steadyTo;
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    const double at = std::chrono::duration<double>(Clock::now() - started).count();
    const std::optional<Usage> now = usageOf(pid);
    if (now && at >= kSteadyFromSeconds) {
      if (!steadyFrom) steadyFrom.emplace(at, *now);
      steadyTo.emplace(at, *now);
    }
    std::this_thread::sleep_for(kSamplePeriod);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  std::printf(
      "%s: %d frames in %.2f s (%.1f frames/s), processor %.3f s = %.2f ms a frame, %.1f %% of one "
      "core at 10 frames/s, %.0f minor page faults a frame (start-up included); "
      "%zu results received; exit %d; load %s\n",
      recognition ? "program with recognition" : "program, display only (capture and decode)",
      frames, wall, frames / wall, cpu, 1000.0 * cpu / frames, 100.0 * cpu / frames * 10.0,
      static_cast<double>(usage.ru_minflt) / frames, receiver.messages().size(),
      WIFEXITED(status) ? WEXITSTATUS(status) : -1, loadAverage().c_str());
  if (steadyFrom && steadyTo && steadyTo->first > steadyFrom->first) {
    const double steadyFrames = (steadyTo->first - steadyFrom->first) * kClipFramesPerSecond;
    const double steadyCpu = steadyTo->second.cpuSeconds - steadyFrom->second.cpuSeconds;
    std::printf(
        "  steady state (%.1f s to %.1f s, ~%.0f frames): %.2f ms a frame, %.1f %% of one core at "
        "10 frames/s, %.0f minor page faults a frame\n",
        steadyFrom->first, steadyTo->first, steadyFrames, 1000.0 * steadyCpu / steadyFrames,
        100.0 * steadyCpu / steadyFrames * 10.0,
        (steadyTo->second.minorFaults - steadyFrom->second.minorFaults) / steadyFrames);
  }
}

// Capture to arrival at the receiver, in process, with the program's own parts.
void latency(int inferencePort) {
  testing::DataInputReceiver receiver;
  auto console = std::make_shared<ConsolePrint>(false);
  const std::string key = qoks::loadCipherKeys("configs").resultKey;
  RecognitionClient client(console, 0, inferencePort, 10.0f, key, "127.0.0.1");
  // The program's usual duplicate window: each text goes once a second at most.
  DataSender sender(receiver.port(), 1000.0f, console, key, "127.0.0.1");
  sender.start();
  cv::VideoCapture capture(decodePipeline(), cv::CAP_GSTREAMER);
  std::map<int, Clock::time_point> captured;
  std::vector<double> roundTrips;
  cv::Mat frame;
  VoteHistory votes(1, 1);
  const auto period = std::chrono::milliseconds(100);  // 10 frames/s
  auto next = Clock::now();
  for (int index = 0;; ++index) {
    std::this_thread::sleep_until(next);
    next += period;
    const auto start = Clock::now();
    if (!capture.read(frame) || frame.empty()) break;
    captured[index] = start;
    PlateLists plates;
    ObjectLists objects;
    (void)client.recognize(frame, plates, objects);
    roundTrips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    votes.push(plates);
    const VoteLists confirmed = votes.voteText();
    if (confirmed.empty()) continue;
    for (const VotedPlate& v : confirmed.front()) {
      auto result = std::make_shared<CResultRecog>();
      result->image = frame;
      result->cameraId = index;  // carries the frame's index to the receiver
      result->number = v.text;
      sender.push(result);
    }
  }
  receiver.waitFor(receiver.messages().size() + 1, std::chrono::milliseconds(2000));
  sender.stop();
  std::vector<double> latencies;
  // Arrival times are taken as the receiver records them, in order; each message names its frame.
  const auto arrivals = receiver.arrivals();
  const auto messages = receiver.messages();
  for (size_t i = 0; i < messages.size() && i < arrivals.size(); ++i) {
    const int index = std::stoi(testing::partOf(messages[i], "cameraid").content);
    latencies.push_back(
        std::chrono::duration<double, std::milli>(arrivals[i] - captured[index]).count());
  }
  std::printf(
      "recognition round trip per frame (read, BMP, block, request, answer): median %.1f ms, p95 "
      "%.1f ms, "
      "%zu frames\n",
      percentile(roundTrips, 0.5), percentile(roundTrips, 0.95), roundTrips.size());
  std::printf(
      "capture to arrival at the receiver: median %.1f ms, p95 %.1f ms, max %.1f ms over %zu "
      "results\n",
      percentile(latencies, 0.5), percentile(latencies, 0.95), percentile(latencies, 1.0),
      latencies.size());
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path scratch =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tessaly_bench";
  fs::create_directories(scratch);
  setenv("QOKS_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
  const int frames = countFrames();
  std::printf("clip: %s, %d frames of 1920x1080 H.264\n", kClip.c_str(), frames);
  testing::RealInference inference(scratch / "inference");
  if (!inference.serving()) {
    std::fprintf(stderr, "the inference server did not start:\n%s\n", inference.output().c_str());
    return 1;
  }
  ownProcessorTime(scratch, inference.port(), frames, false);
  ownProcessorTime(scratch, inference.port(), frames, true);
  latency(inference.port());
  return 0;
}
