// The camera program against cameras and files that fail, several programs side by side: a
// port that refuses, a listener that never answers, a server that goes down and comes back, a
// corrupt file. None may hang: the program gives up with 4 after its attempts when it may not
// reconnect, connects again when the server is back, and a stop ("quit", SIGTERM or the
// window's close) ends it in every state. No failed attempt leaves a pipeline behind that GStreamer
// complains about.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <random>
#include <thread>

#include "common/platform/runtime_dir.h"
#include "common/stream_commands.h"
#include "common/testing/free_port.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "common/testing/xvfb.h"
#include "stream/camera/exit_codes.h"
#include "stream/camera/recognition_client.h"
#include "stream/camera/testing/camera_harness.h"
#include "stream/camera/testing/rtsp_test_fixture.h"
#include "stream/camera/testing/screen_grab.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CameraRun;
using testing::countOf;

// Bounds a broken run only (a hang); a sound one ends in a fraction of it even on a busy
// machine.
constexpr int kEndLimitMs = 90000;
// Programs of each giving-up case run at the same time.
constexpr int kCopies = 2;
// Between failed attempts the reconnection time would be waited if it were: an hour, so that
// a program that waits it never ends within the limit.
constexpr int32_t kHourToReconnect = 3600;

fs::path scratch() { return qoks::testing::scratchDir(); }

// What GStreamer writes when an element is dropped while it still runs.
bool gstreamerComplained(const std::string& errors) {
  return errors.find("GStreamer-CRITICAL") != std::string::npos ||
         errors.find("in PLAYING instead of the NULL state") != std::string::npos;
}

// Bytes that no demuxer takes; with `validHead`, a real clip's first kilobytes in front.
void writeCorruptFile(const fs::path& path, bool validHead) {
  std::ofstream out(path, std::ios::binary);
  if (validHead) {
    std::ifstream clip(std::string(TESSALY_SOURCE_DIR) + "/data/clips/clip01.mkv",
                       std::ios::binary);
    std::vector<char> head(16 * 1024);
    clip.read(head.data(), static_cast<std::streamsize>(head.size()));
    out.write(head.data(), clip.gcount());
  }
  std::mt19937 random(7);
  for (int i = 0; i < 64 * 1024; ++i) out.put(static_cast<char>(random() & 0xff));
}

// The project's RTSP test server on loopback, in this test's scratch folder.
class RtspServer : public testing::RtspTestServer {
 public:
  RtspServer() : RtspTestServer(scratch()) {}
  std::string url() const { return RtspTestServer::url("/h264"); }
};

std::string refusingAddress() {
  return "rtsp://127.0.0.1:" + std::to_string(qoks::testing::freeLoopbackPort()) + "/h264";
}

TEST(TessalyFailingSources, GivesUpAfterItsAttemptsWithoutHanging) {
  const fs::path corrupt = scratch() / "corrupt.mkv";
  writeCorruptFile(corrupt, false);
  const fs::path damaged = scratch() / "damaged.mkv";
  writeCorruptFile(damaged, true);
  struct GiveUpCase {
    const char* name;
    std::string source;
    bool tcp;
    bool reconnect;
    uint32_t attempts;
    int failures;  // failed connections the log shows; -1: any (a damaged file may play a bit)
    // Attempts whose camera was silent to the description: each is then tried with one
    // pipeline within the attempt's one deadline.
    int silentAttempts = 0;
  };
  static const qoks::testing::SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  const std::string silentAddress = "rtsp://127.0.0.1:" + std::to_string(silent.port()) + "/h264";
  const GiveUpCase cases[] = {
      {"refusing port, udp, no reconnection", refusingAddress(), false, false, 0, 1},
      {"refusing port, tcp, three attempts", refusingAddress(), true, true, 3, 3},
      {"refusing port, udp, five attempts", refusingAddress(), false, true, 5, 5},
      {"corrupt file, no reconnection", corrupt.string(), false, false, 0, 1},
      {"corrupt file, three attempts", corrupt.string(), false, true, 3, 3},
      {"damaged file, no reconnection", damaged.string(), false, false, 0, -1},
      {"silent camera, tcp, two attempts", silentAddress, true, true, 2, 2, 2},
      {"silent camera, udp, no reconnection", silentAddress, false, false, 2, 1, 1},
  };
  struct Run {
    const GiveUpCase* c;
    std::unique_ptr<CameraRun> run;
  };
  std::vector<Run> runs;
  int serial = 0;
  for (const auto& c : cases) {
    for (int copy = 0; copy < kCopies; ++copy) {
      testing::CameraDocument document = testing::cameraDocument(c.source, 1, 1);
      document.common.ID = 100 + serial;  // one process per camera id
      document.common.tcp = c.tcp;
      document.common.reconnect = c.reconnect;
      document.common.attempts = c.attempts;
      document.common.secondsToReconnect = kHourToReconnect;  // never waited between attempts
      auto run =
          std::make_unique<CameraRun>(scratch() / ("giveup" + std::to_string(serial++)), document);
      run->start();
      runs.push_back({&c, std::move(run)});
    }
  }
  for (Run& r : runs) {
    SCOPED_TRACE(r.c->name);
    EXPECT_EQ(r.run->process().wait(kEndLimitMs), kExitGaveUp) << r.run->log();
    const std::string log = r.run->log();
    if (r.c->failures >= 0) {
      EXPECT_EQ(countOf(log, "[ERROR]Error attempting connect to video stream"), r.c->failures)
          << log;
      EXPECT_EQ(countOf(log, "[INFO]Disconnected to stream."), 0) << "never connected\n" << log;
    }
    if (r.c->failures > 0) {
      EXPECT_EQ(countOf(log, "[ERROR]Error connect to videostream"), 1) << log;
    }
    if (r.c->silentAttempts > 0) {
      // The description's silence used its 5 s of the attempt's 10 s; the one pipeline tried
      // had what was left, and no second pipeline was tried.
      EXPECT_EQ(countOf(log, "The camera did not describe its streams within 5000 ms"),
                r.c->silentAttempts)
          << log;
      EXPECT_EQ(countOf(log, "Opening the capture with "), r.c->silentAttempts) << log;
      EXPECT_EQ(countOf(log, "Opening the capture with 10000 ms"), 0) << log;
      EXPECT_EQ(countOf(log, "Second attempte."), 0) << log;
    }
    EXPECT_FALSE(gstreamerComplained(r.run->process().errors())) << r.run->process().errors();
  }
}

// The server goes away while the program reads it, refuses a few attempts and comes back on
// the same port: the program connects again, and each connection's end is logged once.
TEST(TessalyFailingSources, ConnectsAgainWhenTheServerComesBack) {
  const struct {
    const char* name;
    bool tcp;
  } cases[] = {{"udp", false}, {"tcp", true}};
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RtspServer rtsp;
    testing::CameraDocument document = testing::cameraDocument(rtsp.url(), 1, 1);
    document.common.tcp = c.tcp;
    document.common.reconnect = true;
    document.common.attempts = 0;  // for ever
    document.common.secondsToReconnect = 0;
    document.common.onlyVideoStream = true;
    CameraRun run(scratch() / ("comeback" + std::to_string(serial++)), document);
    run.start();
    ASSERT_TRUE(run.waitForLog("[INFO]Connected to stream.")) << run.log();
    const int port = rtsp.port();
    rtsp.stop();
    ASSERT_TRUE(run.waitForLog("[ERROR]Error get frame")) << run.log();
    // Refused again and again while the server is down (the hang came after a few of these).
    ASSERT_TRUE(run.waitForLog("[ERROR]Error attempting connect to video stream", 6)) << run.log();
    rtsp.start(port);
    ASSERT_TRUE(run.waitForLog("[INFO]Connected to stream.", 2)) << run.log();
    EXPECT_EQ(run.terminate(), kExitOk) << run.log();
    const std::string log = run.log();
    EXPECT_EQ(countOf(log, "[INFO]Disconnected to stream."), 2) << log;
    EXPECT_EQ(countOf(log, "[ERROR]Error connect to videostream"), 0) << log;
    EXPECT_FALSE(gstreamerComplained(run.process().errors())) << run.process().errors();
  }
}

enum class StopBy { signal, quitCommand, windowClose };
enum class Scene {
  silentCamera,
  refusingCamera,
  streaming,
  frozenCamera,
  goneCamera,
  reconnectWait,
  fileEnded,
  paused
};

// How long a stop may take here. On a Release build every stop takes well under a second
// (measured with this test's printed times, the 2 s of a quit is judged there); a sanitizer
// build adds seconds of its own at the program's exit (the leak check reads the whole heap),
// more on a busy machine. A stop that waits on the camera's 10 s deadlines, or on anything
// unbounded, exceeds it.
constexpr double kStopLimitSeconds = 30.0;

// Runs the program in `scene`, stops it as `stopBy` says and checks how it ended; prints the
// time the stop took. `display` (empty: none) is the X server the window opens on.
void stopInScene(const char* name, Scene scene, StopBy stopBy, const std::string& display,
                 int serial) {
  SCOPED_TRACE(name);
  static const qoks::testing::SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  std::unique_ptr<RtspServer> rtsp;
  std::string source = "rtsp://127.0.0.1:" + std::to_string(silent.port()) + "/h264";
  if (scene == Scene::refusingCamera) source = refusingAddress();
  if (scene == Scene::fileEnded) {
    const fs::path clip = scratch() / ("clip" + std::to_string(serial) + ".avi");
    ASSERT_TRUE(testing::writeSquareClip(clip, 5));
    source = clip.string();
  } else if (scene != Scene::silentCamera && scene != Scene::refusingCamera) {
    rtsp = std::make_unique<RtspServer>();
    source = rtsp->url();
  }
  testing::CameraDocument document = testing::cameraDocument(source, 1, 1);
  document.common.videoName = "stop" + std::to_string(serial);
  document.common.tcp = true;
  document.common.reconnect = true;
  document.common.attempts = 0;
  document.common.secondsToReconnect =
      scene == Scene::reconnectWait || scene == Scene::fileEnded ? kHourToReconnect : 0;
  document.common.onlyVideoStream = true;
  CameraRun run(scratch() / ("stop" + std::to_string(serial)), document);
  if (display.empty()) {
    run.start();
  } else {
    testing::startWithWindow(run);
  }
  switch (scene) {
    case Scene::silentCamera:
      ASSERT_TRUE(run.waitForLog("Starting of the process of connecting to the stream."))
          << run.log();
      break;
    case Scene::refusingCamera:
      ASSERT_TRUE(run.waitForLog("[ERROR]Error attempting connect to video stream", 3))
          << run.log();
      break;
    case Scene::streaming:
      ASSERT_TRUE(run.waitForLog("[INFO]Connected to stream.")) << run.log();
      break;
    case Scene::frozenCamera:
      ASSERT_TRUE(run.waitForLog("[INFO]Connected to stream.")) << run.log();
      rtsp->freeze();
      break;
    case Scene::goneCamera:
    case Scene::reconnectWait:
      ASSERT_TRUE(run.waitForLog("[INFO]Connected to stream.")) << run.log();
      rtsp->stop();
      ASSERT_TRUE(run.waitForLog("[ERROR]Error get frame")) << run.log();
      break;
    case Scene::fileEnded:
      ASSERT_TRUE(run.waitForLog("[INFO]The stream ended.")) << run.log();
      break;
    case Scene::paused: {
      ASSERT_TRUE(run.waitForLog("[INFO]Connected to stream.")) << run.log();
      const auto window = qoks::platform::findWindowByTitle(document.common.videoName);
      ASSERT_TRUE(qoks::sendCommandText(window, "pausevideo", qoks::testing::kWaitLimitMs));
      break;
    }
  }
  const auto stopped = std::chrono::steady_clock::now();
  int expected = kExitOk;
  switch (stopBy) {
    case StopBy::signal:
      (void)run.process().signal(SIGTERM);
      break;
    case StopBy::quitCommand: {
      const auto window = qoks::platform::findWindowByTitle(document.common.videoName);
      ASSERT_TRUE(qoks::sendCommandText(window, "quit", qoks::testing::kWaitLimitMs)) << run.log();
      expected = kExitQuitOrDuplicate;
      break;
    }
    case StopBy::windowClose:
      ASSERT_TRUE(testing::requestClose(display, document.common.videoName)) << run.log();
      break;
  }
  const int code = run.process().wait(kEndLimitMs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count();
  if (rtsp) rtsp->thaw();
  EXPECT_EQ(code, expected) << run.log();
  std::printf("[ stop ] %s: %.2f s\n", name, seconds);
  std::fflush(stdout);
  EXPECT_LT(seconds, kStopLimitSeconds) << run.log();
  EXPECT_EQ(countOf(run.log(), "[ERROR]Error connect to videostream"), 0) << run.log();
  EXPECT_FALSE(gstreamerComplained(run.process().errors())) << run.process().errors();
}

// A stop ends the program in every state: also while it waits on a camera that does not
// answer, retries one that refuses, reads one that stopped sending or waits to reconnect. One
// test per state, so that the states run side by side; each tries the stops its row names.
struct StopCase {
  const char* state;  // as the trace and the printed times name it
  const char* label;  // the row's name in the test list
  Scene scene;
  bool bySignal;
  bool byQuit;
  bool byWindowClose;
};

constexpr StopCase kStopCases[] = {
    {"waiting on a camera that never answers", "SilentCamera", Scene::silentCamera, true, true,
     true},
    {"retrying a refusing camera", "RefusingCamera", Scene::refusingCamera, true, true, true},
    {"reading", "Reading", Scene::streaming, true, true, true},
    {"reading a camera that stopped sending", "FrozenCamera", Scene::frozenCamera, true, true,
     true},
    {"reconnecting to a camera that went away", "GoneCamera", Scene::goneCamera, true, false,
     false},
    {"waiting to reconnect", "ReconnectWait", Scene::reconnectWait, true, true, true},
    {"at the end of a file", "FileEnded", Scene::fileEnded, true, true, true},
    {"paused", "Paused", Scene::paused, false, true, false},
};

// The test list and CTest name each row by its label.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.label; }

std::vector<StopCase> stopCasesWhere(bool StopCase::*tried) {
  std::vector<StopCase> out;
  for (const StopCase& c : kStopCases) {
    if (c.*tried) out.push_back(c);
  }
  return out;
}

class TessalyStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(TessalyStop, SignalOrQuitEndsTheProgram) {
  const StopCase& c = GetParam();
  const std::string state = c.state;
  int serial = 0;
  if (c.bySignal) stopInScene((state + ", SIGTERM").c_str(), c.scene, StopBy::signal, "", serial++);
  if (c.byQuit) stopInScene((state + ", quit").c_str(), c.scene, StopBy::quitCommand, "", serial++);
}

// Every row is stopped by a signal, a quit or both.
INSTANTIATE_TEST_SUITE_P(EveryState, TessalyStop, ::testing::ValuesIn(kStopCases));

// The same with the video window on a display, closed by the window system's close request.
class TessalyWindowStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(TessalyWindowStop, WindowCloseEndsTheProgram) {
  qoks::testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  const StopCase& c = GetParam();
  stopInScene((std::string(c.state) + ", window closed").c_str(), c.scene, StopBy::windowClose,
              xvfb.display(), 100);
}

INSTANTIATE_TEST_SUITE_P(EveryState, TessalyWindowStop,
                         ::testing::ValuesIn(stopCasesWhere(&StopCase::byWindowClose)));

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// An inference server that takes the connection and never answers, with the longest time-out
// a camera document gives it: a stop cuts the recognition request under way instead of
// waiting for its answer.
TEST(TessalyFailingSources, StopCutsARecognitionRequestThatGetsNoAnswer) {
  const qoks::testing::SilentListener silentInference;
  ASSERT_GT(silentInference.port(), 0);
  const struct {
    const char* name;
    StopBy stopBy;
  } cases[] = {{"SIGTERM", StopBy::signal}, {"quit", StopBy::quitCommand}};
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CameraDocument document = testing::cameraDocument(
        "GSTREAMER://videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=10/1 "
        "! videoconvert ! appsink",
        silentInference.port(), 1);
    document.common.ID = 300 + serial;
    document.common.videoName = "silentinference" + std::to_string(serial);
    document.recognition.timeoutServerRecog = 10.0f;
    CameraRun run(scratch() / ("silentinference" + std::to_string(serial++)), document);
    run.start();
    // The frame block is made for the first frame's request, just before it is posted.
    ASSERT_TRUE(qoks::testing::waitForFile(
        qoks::platform::runtimeDir() / frameBlockName(document.common.ID), 60000))
        << run.log();
    const auto stopped = std::chrono::steady_clock::now();
    int expected = kExitOk;
    if (c.stopBy == StopBy::signal) {
      (void)run.process().signal(SIGTERM);
    } else {
      const auto window = qoks::platform::findWindowByTitle(document.common.videoName);
      ASSERT_TRUE(qoks::sendCommandText(window, "quit", qoks::testing::kWaitLimitMs)) << run.log();
      expected = kExitQuitOrDuplicate;
    }
    EXPECT_EQ(run.process().wait(kEndLimitMs), expected) << run.log();
    std::printf("[ stop ] a recognition request without an answer under way, %s: %.2f s\n", c.name,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
    std::fflush(stdout);
    // The first frame's request was under way (no answer comes for 10 s): the stop cut it.
    EXPECT_EQ(countOf(run.log(), "[INFO]The recognition request was cut short: the stream stops."),
              1)
        << run.log();
  }
}

}  // namespace
}  // namespace tessaly
