// Benchmark of the camera program on a 1920x1080 H.264 clip at 10 frames/s (the bundled clip
// scaled up and encoded again, in the scratch folder) through the real inference server (small
// configuration) and a recording control server on loopback:
//  0. the program's start-up processor time: a start that ends at once (the libraries it
//     loads, their initialisation) and a start until its first log line;
//  1. the camera program's own processor time per frame (capture, decode, frame block,
//     decision, sending; the recognition itself runs in the inference server's process),
//     measured on the real program, over the whole run and in the steady state after
//     start-up, with its minor page faults per frame and the machine's load: on the clip as a
//     file, on the clip served over RTSP through the program's own pipeline (whose converter
//     passes the decoder's I420 through to the sink), and, for comparison, through that
//     pipeline with I420 asked for in the pipeline text;
//  2. the whole latency per frame from capture to the result's arrival at the receiver,
//     measured in process with the program's own client, decision and sender.
//   tessaly_bench [--program <folder>] [--only start-up|frames] [scratch folder]
// --program runs the Tessaly found in <folder> (with the libraries beside it) in place of the
// one built with the bench, for a before/after comparison against an older build; --only
// start-up stops after part 0, --only frames runs parts 0 and 1 on the clip as a file.
#include <fcntl.h>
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
#include "common/testing/server_process.h"
#include "stream/camera/data_sender.h"
#include "stream/camera/gst_pipeline.h"
#include "stream/camera/recognition_client.h"
#include "stream/camera/testing/camera_harness.h"
#include "stream/camera/testing/data_input_receiver.h"
#include "stream/camera/testing/rtsp_test_server.h"
#include "stream/camera/video_source.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tessaly;

// The bundled clip the 1920x1080 one is made from.
const std::string kBundledClip = std::string(TESSALY_SOURCE_DIR) + "/data/clips/clip01.mkv";
// The 1920x1080 clip at 10 frames/s (makeClip).
std::string kClip;
// The folder of the program to measure (--program); empty: the program built with the bench.
fs::path programUnderTest;

// Puts the program to measure into a camera's folder, over the one the harness put there.
void placeProgram(const fs::path& dir) {
  if (programUnderTest.empty()) return;
  for (const char* file : {"Tessaly", "libzorvikCPU.so", "libtessaly_videoio.so"}) {
    if (fs::exists(programUnderTest / file))
      fs::copy_file(programUnderTest / file, dir / file, fs::copy_options::overwrite_existing);
  }
}

// Encodes the bundled clip again at 1920x1080 and 10 frames/s, as a camera sends it (H.264,
// a key frame every 2 s), into `path`; false when GStreamer could not.
bool makeClip(const fs::path& path) {
  const std::string text =
      "filesrc location=" + kBundledClip +
      " ! matroskademux ! h264parse ! avdec_h264 ! videoscale ! videorate ! videoconvert"
      " ! video/x-raw,format=I420,width=1920,height=1080,framerate=10/1"
      " ! x264enc speed-preset=veryfast tune=zerolatency key-int-max=20 bitrate=4000"
      " ! h264parse ! matroskamux ! filesink location=" +
      path.string();
  const qoks::Status made = runPipelineToEnd(text);
  if (!made.ok()) std::fprintf(stderr, "%s\n", made.toString().c_str());
  return made.ok();
}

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

// One run of the program: its source, and when the bench ends it. A file source ends by
// itself (the program exits 4 once the clip is over); a live stream is stopped with SIGTERM
// after `seconds`.
struct ProgramRun {
  const char* label;
  const char* folder;
  std::string source;
  bool recognition = true;
  double seconds = 0.0;  // 0: run until the program ends
};

// How long a live stream is read: the steady state after start-up is what counts.
constexpr double kLiveSeconds = 13.0;

// Runs the program and prints its processor time: over the whole run (start-up included) and
// in the steady state (sampled while it runs). `frames` is the clip's length for a file source;
// a live stream counts 10 frames a second.
void ownProcessorTime(const fs::path& scratch, int inferencePort, int frames,
                      const ProgramRun& program) {
  testing::DataInputReceiver receiver;
  testing::CameraDocument document =
      testing::cameraDocument(program.source, inferencePort, receiver.port());
  document.common.fps = 10.0f;
  document.common.showConsole = false;
  document.common.onlyVideoStream = !program.recognition;
  document.recognition.method = 3;
  const fs::path dir = scratch / program.folder;
  testing::CameraRun run(dir, document);
  placeProgram(dir);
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
  bool stopped = false;
  std::optional<std::pair<double, Usage>> steadyFrom, steadyTo;
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    const double at = std::chrono::duration<double>(Clock::now() - started).count();
    const std::optional<Usage> now = usageOf(pid);
    if (now && at >= kSteadyFromSeconds && !stopped) {
      if (!steadyFrom) steadyFrom.emplace(at, *now);
      steadyTo.emplace(at, *now);
    }
    if (program.seconds > 0.0 && at >= program.seconds && !stopped) {
      (void)kill(pid, SIGTERM);
      stopped = true;
    }
    std::this_thread::sleep_for(kSamplePeriod);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  if (program.seconds > 0.0) frames = static_cast<int>(program.seconds * kClipFramesPerSecond);
  const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  std::printf(
      "%s: %d frames in %.2f s (%.1f frames/s), processor %.3f s = %.2f ms a frame, %.1f %% of one "
      "core at 10 frames/s, %.0f minor page faults a frame (start-up included); "
      "%zu results received; exit %d; load %s\n",
      program.label, frames, wall, frames / wall, cpu, 1000.0 * cpu / frames,
      100.0 * cpu / frames * 10.0, static_cast<double>(usage.ru_minflt) / frames,
      receiver.messages().size(), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
      loadAverage().c_str());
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

// The program's start-up processor time (user and system, all threads), the median of
// `kStartRuns` starts one after another: started without its arguments it ends at once (what
// the libraries it links cost to load and initialise); started for the clip, until its log
// holds its first line (then stopped).
constexpr int kStartRuns = 7;
// How often the log is looked at while the program starts.
constexpr auto kStartPoll = std::chrono::milliseconds(2);

// The program with its standard output going nowhere (a start without arguments prints its
// usage).
pid_t spawnProgram(std::vector<std::string> argvText) {
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

void startUpProcessorTime(const fs::path& scratch) {
  std::vector<double> bare, firstLine;
  for (int i = 0; i < kStartRuns; ++i) {
    const fs::path dir = scratch / ("start" + std::to_string(i));
    testing::CameraDocument document =
        testing::cameraDocument("GSTREAMER://" + decodePipeline(), 1, 1);
    document.common.showConsole = false;
    document.common.ID = 900 + i;
    testing::CameraRun run(dir, document);
    placeProgram(dir);
    rusage usage{};
    int status = 0;
    const pid_t alone = spawnProgram({(dir / "Tessaly").string()});
    if (alone < 0 || wait4(alone, &status, 0, &usage) != alone) continue;
    bare.push_back(seconds(usage.ru_utime) + seconds(usage.ru_stime));

    const pid_t pid = spawnProgram({(dir / "Tessaly").string(), run.documentPath().string(),
                                    (dir / "video").string(), run.logPath().string()});
    if (pid < 0) continue;
    std::optional<Usage> atFirstLine;
    while (!atFirstLine && waitpid(pid, &status, WNOHANG) == 0) {
      std::error_code error;
      if (fs::file_size(run.logPath(), error) > 0 && !error) atFirstLine = usageOf(pid);
      if (!atFirstLine) std::this_thread::sleep_for(kStartPoll);
    }
    (void)kill(pid, SIGTERM);
    (void)waitpid(pid, &status, 0);
    if (atFirstLine) firstLine.push_back(atFirstLine->cpuSeconds);
  }
  std::printf(
      "start-up processor time (median of %d): %.3f s to load and end at once, %.3f s to the "
      "first log line; load %s\n",
      kStartRuns, percentile(bare, 0.5), percentile(firstLine, 0.5), loadAverage().c_str());
}

// The project's RTSP test server serving the clip, in a loop, on /clip.
class ClipStream {
 public:
  explicit ClipStream(const fs::path& scratch)
      : process_(TESSALY_RTSP_SERVER, {"0", kClip}, scratch),
        port_(testing::rtspTestServerPort(process_)) {}
  bool serving() const { return port_ > 0; }
  std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/clip"; }

 private:
  qoks::testing::ServerProcess process_;
  const int port_;
};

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
  fs::path scratch = fs::temp_directory_path() / "tessaly_bench";
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--program" && i + 1 < argc) {
      programUnderTest = fs::absolute(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      scratch = arg;
    }
  }
  if (!only.empty() && only != "start-up" && only != "frames") {
    std::fprintf(stderr, "--only takes start-up or frames\n");
    return 2;
  }
  if (!programUnderTest.empty()) std::printf("program: %s\n", programUnderTest.c_str());
  fs::create_directories(scratch);
  setenv("QOKS_RUNTIME_DIR", (scratch / "runtime").c_str(), 1);
  kClip = (scratch / "clip1080.mkv").string();
  if (!makeClip(kClip)) {
    std::fprintf(stderr, "the 1920x1080 clip could not be made from %s\n", kBundledClip.c_str());
    return 1;
  }
  startUpProcessorTime(scratch);
  if (only == "start-up") return 0;
  const int frames = countFrames();
  std::printf("clip: %s, %d frames of 1920x1080 H.264\n", kClip.c_str(), frames);
  testing::RealInference inference(scratch / "inference");
  if (!inference.serving()) {
    std::fprintf(stderr, "the inference server did not start:\n%s\n", inference.output().c_str());
    return 1;
  }
  ownProcessorTime(scratch, inference.port(), frames,
                   {"program, display only (capture and decode)", "camera-display-only",
                    "GSTREAMER://" + decodePipeline(), false});
  ownProcessorTime(scratch, inference.port(), frames,
                   {"program with recognition", "camera", "GSTREAMER://" + decodePipeline()});
  if (only == "frames") return 0;
  // The same clip as a camera sends it: the program's own RTSP pipeline. For comparison, that
  // pipeline with I420 asked for in its text (as GStreamer:// text), which the sink then
  // converts to BGR as it does the decoder's own I420.
  const fs::path streamDir = scratch / "rtsp";
  fs::create_directories(streamDir);
  ClipStream stream(streamDir);
  if (!stream.serving()) {
    std::fprintf(stderr, "the RTSP test server did not start\n");
    return 1;
  }
  ownProcessorTime(scratch, inference.port(), frames,
                   {"RTSP camera with recognition (the program's own pipeline)", "camera-rtsp",
                    stream.url(), true, kLiveSeconds});
  CaptureRequest request;
  request.captureSource = stream.url();
  std::string i420 = makeRtspPipeline(request, false, gstreamerElementExists);
  const std::string sinkCaps = "pixel-aspect-ratio=1/1";
  i420.insert(i420.find(sinkCaps) + sinkCaps.size(), ",format=I420");
  ownProcessorTime(scratch, inference.port(), frames,
                   {"for comparison, the same pipeline handing I420 to OpenCV", "camera-rtsp-i420",
                    "GSTREAMER://" + i420, true, kLiveSeconds});
  latency(inference.port());
  return 0;
}
