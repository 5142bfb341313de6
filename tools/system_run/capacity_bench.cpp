// Capacity of one machine: how many cameras one inference server carries with every frame
// recognised in time.
//
// A local RTSP server plays the bundled 1920x1080 H.264 clip (data/clips/clip01.mkv) in a loop
// at 10 frames/s on loopback; one inference server and one control server run in a program
// folder laid out as the system runner lays it out; then N camera programs run headless on
// that one stream, for N = 1, 2, 4, 8, 12, 16, 20, ... until the system falls behind. For each N:
//   - frames recognised: the inference server's "/FPS" (the images taken in its windows of about
//     a second), asked ten times a second, against the N x 10 frames/s the cameras were given (plus
//     the probe's);
//   - latency: a probe beside the cameras (this program) reads the same stream through the
//     camera program's own pipeline and recognition client, a few frames a second, and times
//     each frame from the moment it is taken from the decoder to the recognition's answer;
//   - processor time: each camera program's, the inference server's and the control server's,
//     from /proc/<pid>/stat over the measuring window, in % of one core, and each program's
//     share per camera (the servers' time divided by N), which is what a machine of a given
//     size is planned by;
//   - the machine's load average at the time (the figures are only as good as the machine is
//     quiet).
// It prints one table and the largest N that kept up.
//
//   capacity_bench [--engines E] [--seconds S] [--max N] [--counts N,N,...] [--camera-fps F]
//                  [--keep-going] [--tcp] [--work DIR]
// --counts measures only the given camera counts, each whether or not the one before kept up.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/videoio.hpp>

#include "common/json_number.h"
#include "common/keys.h"
#include "common/platform/mutex.h"
#include "common/platform/process.h"
#include "common/testing/server_process.h"
#include "stream/camera/console_print.h"
#include "stream/camera/recognition_client.h"
#include "stream/camera/testing/rtsp_test_server.h"
#include "stream/camera/video_source.h"
#include "tools/system_run/system_scenario.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qoks::testing::ServerProcess;

// Frames a second each camera is given (the stream's rate and the cameras' setting).
constexpr double kCameraRate = 10.0;
// Share of the asked frames that counts as keeping up: the server's one-second windows are
// counted at the edges by ±1 image, so a system that keeps up reads a hair under 1.
constexpr double kKeepsUpShare = 0.97;
// The latency probe recognises every fifth frame of the stream (2 a second): enough for a
// percentile in a short window, little beside the cameras.
constexpr int kProbeEvery = 5;
// Camera id of the probe's frame block (no camera of the run has it).
constexpr int32_t kProbeId = 999;
// How often the inference server's "/FPS" is asked: the rate is known to about this much
// over the measuring window.
constexpr auto kFpsPoll = std::chrono::milliseconds(100);
// Time for the cameras to connect, fill their pipelines and reach their pace before the
// measurement starts.
constexpr auto kSettle = std::chrono::seconds(6);

struct Options {
  int engines = 4;
  int seconds = 20;
  int maxCameras = 32;
  bool tcp = false;
  // The cameras' own pace. By default none: each camera takes every frame as the stream gives
  // it, so a camera misses a frame only when it falls behind. With 10 the program also sleeps
  // out each frame's period, and any oversleep of a loaded machine costs a frame now and then.
  float cameraFps = 0.0f;
  bool keepGoing = false;   // every N up to the largest, also after one fell behind
  std::vector<int> counts;  // the camera counts to measure; empty: the usual steps up to the max
  fs::path work = fs::temp_directory_path() / "qoks-capacity-bench";
};

struct Step {
  int cameras = 0;
  double asked = 0;          // frames a second asked of the inference server
  double recognised = 0;     // frames a second it took
  double share = 0;          // recognised / asked
  double latencyMedian = 0;  // ms
  double latencyP99 = 0;     // ms
  double latencyMax = 0;     // ms
  size_t probeFrames = 0;
  double cameraCpuMean = 0;  // % of one core
  double cameraCpuMax = 0;
  double quildenCpu = 0;
  double harbrinCpu = 0;
  double serverCpu = 0;  // the RTSP server
  std::string load;      // /proc/loadavg at the end of the window
  int stillRunning = 0;  // camera programs alive at the end
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

std::string loadAverage() {
  std::string text = qoks::testing::readFileBytes("/proc/loadavg");
  const size_t third = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
  return third == std::string::npos ? text : text.substr(0, third);
}

double processorSeconds(pid_t pid) {
  const qoks::Result<double> seconds = qoks::platform::processorSeconds(pid);
  return seconds.ok() ? seconds.value() : 0.0;
}

// The inference server's "/FPS": images taken in its last closed window of about a second
// (then set back to 0, so a read between two windows gives 0).
int askFps(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(1));
  client.set_read_timeout(std::chrono::seconds(2));
  auto answer = client.Post("/FPS");
  if (!answer || answer->status != 200) return -1;
  try {
    return qoks::jsonGetChecked<int>(nlohmann::json::parse(answer->body).at("fps"));
  } catch (const std::exception&) {
    return -1;
  }
}

// Reads the stream as a camera program does and times the recognition of a few frames a
// second.
class LatencyProbe {
 public:
  LatencyProbe(const std::string& source, bool tcp, int inferencePort, const std::string& key)
      : client_(std::make_shared<tessaly::ConsolePrint>(false), kProbeId, inferencePort, 10.0f, key,
                "127.0.0.1") {
    const tessaly::CaptureRequest request{source, 0, tcp, false, false};
    (void)tessaly::makeCaptureString(request, 0, pipeline_, tessaly::gstreamerElementExists,
                                     nullptr);
    thread_ = std::thread([this] { run(); });
  }
  ~LatencyProbe() {
    running_ = false;
    thread_.join();
  }
  void startWindow() {
    qoks::MutexLock lock(mutex_);
    latencies_.clear();
    measuring_ = true;
  }
  std::vector<double> latencies() {
    qoks::MutexLock lock(mutex_);
    return latencies_;
  }
  bool opened() const { return opened_; }

 private:
  void run() {
    cv::VideoCapture capture(pipeline_, cv::CAP_GSTREAMER);
    opened_ = capture.isOpened();
    cv::Mat frame;
    for (int64_t index = 0; running_ && capture.isOpened(); ++index) {
      // The appsink keeps only the newest frame: reading every one keeps it fresh.
      if (!capture.read(frame) || frame.empty()) break;
      const auto taken = Clock::now();
      if (index % kProbeEvery != 0) continue;
      tessaly::PlateLists plates;
      tessaly::ObjectLists objects;
      const tessaly::RecognitionOutcome outcome = client_.recognize(frame, plates, objects);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - taken).count();
      if (outcome == tessaly::RecognitionOutcome::noAnswer) continue;
      qoks::MutexLock lock(mutex_);
      if (measuring_) latencies_.push_back(ms);
    }
  }

  tessaly::RecognitionClient client_;
  std::string pipeline_;
  std::atomic<bool> running_{true};
  std::atomic<bool> opened_{false};
  qoks::Mutex mutex_;  // guards measuring_ and latencies_
  bool measuring_ QOKS_GUARDED_BY(mutex_) = false;
  std::vector<double> latencies_ QOKS_GUARDED_BY(mutex_);
  std::thread thread_;
};

Step measure(int cameras, const Options& options, const qoks::system_run::SystemLayout& layout,
             int inferencePort, LatencyProbe& probe, ServerProcess& quilden, ServerProcess& harbrin,
             ServerProcess& rtsp) {
  std::vector<std::unique_ptr<ServerProcess>> programs;
  for (int id = 1; id <= cameras; ++id)
    programs.push_back(qoks::system_run::startCamera(layout, id));
  std::this_thread::sleep_for(kSettle);

  std::vector<double> before;
  for (auto& program : programs) before.push_back(processorSeconds(program->pid()));
  const double quildenBefore = processorSeconds(quilden.pid());
  const double harbrinBefore = processorSeconds(harbrin.pid());
  const double rtspBefore = processorSeconds(rtsp.pid());
  probe.startWindow();
  // Each window of the server closes with the first image after it; asked often, every
  // window is seen once, soon after it closed. The images of the windows after the first
  // seen one, over the time from that one to the last, are the rate.
  (void)askFps(inferencePort);
  const auto start = Clock::now();
  int images = 0;
  std::optional<Clock::time_point> firstWindow;
  Clock::time_point lastWindow;
  while (Clock::now() - start < std::chrono::seconds(options.seconds)) {
    std::this_thread::sleep_for(kFpsPoll);
    const int fps = askFps(inferencePort);
    if (fps <= 0) continue;
    const auto now = Clock::now();
    if (firstWindow) {
      images += fps;
      lastWindow = now;
    } else {
      firstWindow = now;
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  const std::vector<double> latencies = probe.latencies();
  Step step;
  step.cameras = cameras;
  // The probe's frames count as asked as they were answered.
  step.asked = cameras * kCameraRate + static_cast<double>(latencies.size()) / wall;
  const double span =
      firstWindow ? std::chrono::duration<double>(lastWindow - *firstWindow).count() : 0.0;
  step.recognised = span > 0 ? images / span : 0.0;
  step.share = step.recognised / step.asked;
  step.probeFrames = latencies.size();
  step.latencyMedian = percentile(latencies, 0.5);
  step.latencyP99 = percentile(latencies, 0.99);
  step.latencyMax = percentile(latencies, 1.0);
  double cpuSum = 0;
  for (size_t i = 0; i < programs.size(); ++i) {
    const double used = 100.0 * (processorSeconds(programs[i]->pid()) - before[i]) / wall;
    cpuSum += used;
    step.cameraCpuMax = std::max(step.cameraCpuMax, used);
    if (programs[i]->running()) ++step.stillRunning;
  }
  step.cameraCpuMean = cpuSum / cameras;
  step.quildenCpu = 100.0 * (processorSeconds(quilden.pid()) - quildenBefore) / wall;
  step.harbrinCpu = 100.0 * (processorSeconds(harbrin.pid()) - harbrinBefore) / wall;
  step.serverCpu = 100.0 * (processorSeconds(rtsp.pid()) - rtspBefore) / wall;
  step.load = loadAverage();

  for (auto& program : programs) (void)program->signal(SIGTERM);
  for (auto& program : programs) (void)program->wait(10000);
  return step;
}

void printRow(const Step& s) {
  const double perCamera = 1.0 / s.cameras;
  std::printf(
      "%4d  %6.1f  %6.1f  %5.3f  %7.1f  %7.1f  %7.1f  %5zu  %6.1f  %6.1f  %7.1f  %6.1f  %6.1f  "
      "%6.1f  %6.1f  %3d  %s\n",
      s.cameras, s.asked, s.recognised, s.share, s.latencyMedian, s.latencyP99, s.latencyMax,
      s.probeFrames, s.cameraCpuMean, s.cameraCpuMax, s.quildenCpu * perCamera,
      s.harbrinCpu * perCamera, s.quildenCpu, s.harbrinCpu, s.serverCpu, s.stillRunning,
      s.load.c_str());
  std::fflush(stdout);
}

void printHeader() {
  std::printf(
      "   N  asked/s  recog/s  share  lat.med  lat.p99  lat.max  probe  cam%%avg  cam%%max  "
      "Quil%%/cam  Harb%%/cam  Quilden%%  Harbrin%%  rtsp%%  up  load(1/5/15 min)\n");
}

std::vector<int> cameraCounts(int maxCameras) {
  std::vector<int> counts;
  for (int n : {1, 2, 4, 8}) counts.push_back(n);
  for (int n = 12; n <= maxCameras; n += 4) counts.push_back(n);
  while (!counts.empty() && counts.back() > maxCameras) counts.pop_back();
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--engines" && hasValue) {
      options.engines = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && hasValue) {
      options.seconds = std::atoi(argv[++i]);
    } else if (arg == "--max" && hasValue) {
      options.maxCameras = std::atoi(argv[++i]);
    } else if (arg == "--work" && hasValue) {
      options.work = argv[++i];
    } else if (arg == "--counts" && hasValue) {
      std::istringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        const int n = std::atoi(item.c_str());
        if (n > 0) options.counts.push_back(n);
      }
      if (options.counts.empty()) {
        std::cerr << "--counts: no camera count in " << argv[i] << '\n';
        return 2;
      }
      options.maxCameras = *std::max_element(options.counts.begin(), options.counts.end());
      options.keepGoing = true;
    } else if (arg == "--camera-fps" && hasValue) {
      options.cameraFps = static_cast<float>(std::atof(argv[++i]));
    } else if (arg == "--keep-going") {
      options.keepGoing = true;
    } else if (arg == "--tcp") {
      options.tcp = true;
    } else {
      std::cerr << "usage: capacity_bench [--engines E] [--seconds S] [--max N] [--counts N,N,...] "
                   "[--camera-fps F] [--keep-going] [--tcp] [--work DIR]\n";
      return 2;
    }
  }
  const fs::path clip = fs::path(QOKS_SOURCE_DIR) / "data" / "clips" / "clip01.mkv";

  qoks::system_run::ScenarioOptions scenario;
  scenario.programs = QOKS_PROGRAM_DIR;
  scenario.data = fs::path(QOKS_PROGRAM_DIR) / "data";
  scenario.work = options.work;
  scenario.engines = options.engines;
  qoks::system_run::SystemLayout layout;
  if (qoks::Status status = qoks::system_run::layOutSystem(scenario, layout); !status.ok()) {
    std::cerr << status.toString() << '\n';
    return 1;
  }
  setenv("QOKS_RUNTIME_DIR", layout.runtime.c_str(), 1);

  const fs::path streamFolder = options.work / "stream";
  fs::create_directories(streamFolder);
  ServerProcess rtsp(TESSALY_RTSP_SERVER, {"0", clip.string()}, streamFolder);
  const int streamPort = tessaly::testing::rtspTestServerPort(rtsp);
  if (streamPort <= 0) {
    std::cerr << "the RTSP server did not start: " << rtsp.errors() << '\n';
    return 1;
  }
  const std::string source = "rtsp://127.0.0.1:" + std::to_string(streamPort) + "/clip";

  for (int id = 1; id <= options.maxCameras; ++id) {
    qoks::system_run::CameraPlan camera;
    camera.id = id;
    camera.name = "Camera " + std::to_string(id);
    camera.source = source;
    camera.method = 3;  // tracks: the usual setting of a road camera
    camera.tcp = options.tcp;
    camera.fps = options.cameraFps;
    scenario.cameras.push_back(camera);
  }
  const int inferencePort = qoks::testing::freeLoopbackPort();
  const int controlPort = qoks::testing::freeLoopbackPort();
  if (qoks::Status status =
          qoks::system_run::writeSystemDocuments(scenario, layout, inferencePort, controlPort, 0);
      !status.ok()) {
    std::cerr << status.toString() << '\n';
    return 1;
  }
  auto quilden = qoks::system_run::startQuilden(layout);
  if (!quilden->waitUntilServing(inferencePort)) {
    std::cerr << "Quilden did not start: " << quilden->output() << quilden->errors() << '\n';
    return 1;
  }
  auto harbrin = qoks::system_run::startHarbrin(layout);
  if (!harbrin->waitUntilServing(controlPort)) {
    std::cerr << "Harbrin did not start: " << harbrin->output() << harbrin->errors() << '\n';
    return 1;
  }
  const std::string key = qoks::loadCipherKeys(layout.configs).resultKey;
  LatencyProbe probe(source, options.tcp, inferencePort, key);

  std::printf(
      "Capacity: N camera programs on one looping 1920x1080 H.264 RTSP stream at %.0f frames/s "
      "(%s), cameras paced at %.0f frames/s (0: by the stream), one Quilden (%d engines, small "
      "configuration), one Harbrin; %d s per N; %d cores.\n"
      "asked/recog: frames a second asked of / taken by Quilden (cameras at the stream's rate and "
      "the probe's answered frames); "
      "latency (ms): the probe's frame taken from the decoder to the recognition's answer; cpu "
      "in %% of one core (Quil%%/cam, Harb%%/cam: the server's time divided by N); up: camera "
      "programs still running.\n",
      kCameraRate, options.tcp ? "TCP" : "UDP", options.cameraFps, options.engines, options.seconds,
      static_cast<int>(std::thread::hardware_concurrency()));
  printHeader();
  int largest = 0;  // the largest N of the run up to which every N kept up
  bool keptUp = true;
  const std::vector<int> counts =
      options.counts.empty() ? cameraCounts(options.maxCameras) : options.counts;
  for (int n : counts) {
    const Step step = measure(n, options, layout, inferencePort, probe, *quilden, *harbrin, rtsp);
    printRow(step);
    if (step.share < kKeepsUpShare || step.stillRunning < n) {
      keptUp = false;
      if (!options.keepGoing) break;
    }
    if (keptUp) largest = n;
  }
  std::printf("largest N with every frame recognised (share >= %.2f): %d\n", kKeepsUpShare,
              largest);
  if (!probe.opened()) std::printf("(the latency probe could not open the stream)\n");

  httplib::Client(("127.0.0.1"), controlPort).Post("/StopServer");
  (void)harbrin->wait(10000);
  httplib::Client(("127.0.0.1"), inferencePort).Post("/StopServer");
  (void)quilden->wait(10000);
  return 0;
}
