// The camera program as a process: its exit codes, every kind of source it reads (served on
// loopback by the test), reconnection, and the whole road through the real inference server.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <thread>

#include <httplib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "common/cipher.h"
#include "common/keys.h"
#include "common/platform/message_endpoint.h"
#include "common/stream_commands.h"
#include "common/testing/free_port.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "inference/testing/free_port.h"
#include "stream/camera/exit_codes.h"
#include "stream/camera/testing/camera_harness.h"
#include "stream/camera/testing/data_input_receiver.h"
#include "stream/camera/testing/rtsp_test_fixture.h"
#include "stream/camera/video_source.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CameraRun;
using testing::countOf;
using testing::DataInputReceiver;
using testing::partOf;
using testing::ServerProcess;

const std::string kPattern =
    "GSTREAMER://videotestsrc is-live=true ! video/x-raw,width=160,height=120,framerate=10/1 ! "
    "videoconvert ! appsink";

fs::path scratch() { return qoks::testing::scratchDir(); }

TEST(TessalyProgram, ExitCodesBeforeTheStream) {
  CameraRun run(scratch() / "cam", testing::cameraDocument(kPattern, 1, 1));
  run.start({run.documentPath().string(), "video"});
  EXPECT_EQ(run.process().wait(), kExitMissingArguments);
  EXPECT_EQ(run.process().output(), "Required parameters missing.\n");
  EXPECT_FALSE(fs::exists(run.logPath()));

  run.start({(scratch() / "missing.json").string(), "video", run.logPath().string()});
  EXPECT_EQ(run.process().wait(), kExitUnreadableDocument);
  EXPECT_EQ(run.process().output(), "Error read configurations dates.\n");
  EXPECT_FALSE(fs::exists(run.logPath()));
}

TEST(TessalyProgram, SecondInstanceLeavesTheFirstAloneAndStopSignalEndsWithZero) {
  testing::CameraDocument document = testing::cameraDocument(kPattern, 1, 1);
  document.common.videoName = "\xCA\xE0\xEC\xE5\xF0\xE0 1";  // "Камера 1" in code page 1251
  CameraRun first(scratch() / "first", document);
  first.start();
  ASSERT_TRUE(first.waitForLog("Connected to stream.")) << first.log();
  // Commands find the program by its camera's name, in UTF-8, and the manager by its id.
  const qoks::platform::WindowHandle window = qoks::platform::findWindowByTitle("Камера 1");
  EXPECT_NE(window, 0u);
  EXPECT_EQ(qoks::platform::findWindowByKey(qoks::cameraWindowKey(document.common.ID)), window);

  CameraRun second(scratch() / "second", testing::cameraDocument(kPattern, 1, 1));
  second.start({second.documentPath().string(), "video", first.logPath().string()});
  EXPECT_EQ(second.process().wait(), kExitQuitOrDuplicate);
  EXPECT_EQ(second.process().output(), "Exist this process.\n");
  // The running camera's log was neither archived nor cut.
  EXPECT_FALSE(fs::exists(first.folder() / "systemlogsarj"));
  EXPECT_EQ(countOf(first.log(), "]Start\n"), 1) << first.log();
  EXPECT_TRUE(first.waitForLog("Connected to stream."));

  EXPECT_EQ(first.terminate(), kExitOk);
  const std::string log = first.log();
  EXPECT_NE(log.find("[INFO]Close"), std::string::npos) << log;
  EXPECT_NE(log.find("[INFO]Disconnected to stream."), std::string::npos) << log;
}

// A source that cannot be opened, or ends, makes the program give up with 4 when it may not
// reconnect, and after `attempts` failures in a row when it may: tried again at once, the
// reconnection time is not waited between failed connections. The end of a connection is
// logged once, and not at all when there was none.
TEST(TessalyProgram, GivingUpEndsWithFour) {
  const fs::path clip = scratch() / "short clip.avi";
  ASSERT_TRUE(testing::writeSquareClip(clip, 5));
  const struct {
    std::string source;
    bool reconnect;
    uint32_t attempts;
    int failures;
  } cases[] = {
      {(scratch() / "missing.avi").string(), false, 0, 1},
      {(scratch() / "missing.avi").string(), true, 2, 2},
      {"webcamera:7", false, 0, 1},
      {"webcamera:abc", false, 0, 1},
      {"", false, 0, 1},
      {clip.string(), false, 0, 0},  // the end of a file is giving up too
  };
  int index = 0;
  for (const auto& c : cases) {
    testing::CameraDocument document = testing::cameraDocument(c.source, 1, 1);
    document.common.reconnect = c.reconnect;
    document.common.attempts = c.attempts;
    // An hour: a program that waited it between failed attempts would not end within the limit.
    document.common.secondsToReconnect = 3600;
    CameraRun run(scratch() / ("run" + std::to_string(index++)), document);
    {
      // Probing for camera devices goes through plug-ins that leak in modules they unload
      // again, where no leak suppression can name them: the leak check is off for those runs.
      const char* sanitizer = std::getenv("ASAN_OPTIONS");
      const std::string saved = sanitizer ? sanitizer : "";
      if (c.source.starts_with("webcamera:"))
        setenv("ASAN_OPTIONS", (saved + ":detect_leaks=0").c_str(), 1);
      run.start();
      if (sanitizer) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
      } else {
        unsetenv("ASAN_OPTIONS");
      }
    }
    EXPECT_EQ(run.process().wait(), kExitGaveUp) << c.source << "\n" << run.log();
    const std::string log = run.log();
    EXPECT_EQ(countOf(log, "[ERROR]Error attempting connect to video stream"), c.failures)
        << c.source;
    EXPECT_EQ(countOf(log, "[ERROR]Error connect to videostream"), c.failures > 0 ? 1 : 0)
        << c.source;
    if (c.failures == 0) {
      // A clip's end is its normal end, not a failure.
      EXPECT_EQ(countOf(log, "[INFO]The stream ended."), 1) << log;
      EXPECT_EQ(countOf(log, "Error get frame"), 0) << log;
    }
    EXPECT_EQ(countOf(log, "[INFO]Disconnected to stream."), c.failures == 0 ? 1 : 0) << log;
  }
}

// An MJPEG camera on loopback: multipart/x-mixed-replace with one JPEG a part.
class MjpegServer {
 public:
  MjpegServer() {
    cv::Mat picture(120, 160, CV_8UC3, cv::Scalar(30, 60, 90));
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", picture, jpeg);
    jpeg_.assign(jpeg.begin(), jpeg.end());
    server_.Get("/video.mjpg", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "multipart/x-mixed-replace; boundary=frame", [this](size_t, httplib::DataSink& sink) {
            const std::string head = "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                     std::to_string(jpeg_.size()) + "\r\n\r\n";
            std::this_thread::sleep_for(50ms);
            return sink.write(head.data(), head.size()) && sink.write(jpeg_.data(), jpeg_.size()) &&
                   sink.write("\r\n", 2) && !stopping_;
          });
    });
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    (void)qoks::testing::waitUntil([this] { return server_.is_running(); });
  }
  ~MjpegServer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  int port;

 private:
  std::string jpeg_;
  std::atomic<bool> stopping_{false};
  httplib::Server server_;
  std::thread thread_;
};

// The RTSP server in this test's scratch folder.
class RtspServer : public testing::RtspTestServer {
 public:
  explicit RtspServer(int port = 0) : RtspTestServer(scratch(), port) {}
};

// The description is asked for only: no session, no frame. Each probe's own pipeline is down
// once it is let go, also when the camera never answered (the silent listener).
TEST(RtspDescriptionProbe, NamesWhatTheServerAnnounces) {
  RtspServer rtsp;
  qoks::testing::SilentListener silent;
  const std::string closed =
      "rtsp://127.0.0.1:" + std::to_string(qoks::testing::freeLoopbackPort()) + "/h264";
  const struct {
    std::string address;
    std::chrono::milliseconds timeout;
    RtspCodec codec;
  } cases[] = {
      {rtsp.url("/h264"), 10s, RtspCodec::h264},
      {rtsp.url("/h265"), 10s, RtspCodec::h265},
      {rtsp.url("/no-such-mount"), 10s, RtspCodec::unknown},
      {closed, 10s, RtspCodec::unknown},
      {"rtsp://127.0.0.1:" + std::to_string(silent.port()) + "/h264", 300ms, RtspCodec::unknown},
  };
  for (const auto& c : cases) {
    const RtspDescription description(c.address, c.timeout);
    EXPECT_EQ(description.codec(), c.codec) << c.address;
  }
}

// While a description is held, the capture's own connection to the same (shared) stream is
// served: the server keeps the stream it prepared for the description.
TEST(RtspDescriptionProbe, CaptureConnectsWhileTheDescriptionIsHeld) {
  RtspServer rtsp;
  const RtspDescription description(rtsp.url("/h264"), 10s);
  ASSERT_EQ(description.codec(), RtspCodec::h264);
  cv::VideoCapture capture(
      "rtspsrc location=" + rtsp.url("/h264") +
          " latency=100 ! queue ! rtph264depay ! h264parse ! avdec_h264 ! videoconvert ! appsink",
      cv::CAP_GSTREAMER);
  cv::Mat frame;
  EXPECT_TRUE(capture.read(frame) && !frame.empty());
}

TEST(TessalyProgram, ReadsEveryKindOfSource) {
  const fs::path clip = scratch() / "clip with blank.avi";
  ASSERT_TRUE(testing::writeSquareClip(clip, 100));
  MjpegServer mjpeg;
  RtspServer rtsp;
  const struct {
    std::string name;
    std::string source;
    bool tcp;
    int attempts;  // connection attempts the log shows
  } cases[] = {
      {"pattern", kPattern, false, 1},
      {"file", clip.string(), false, 1},
      {"ffmpeg file", "FFMPEG://" + clip.string(), false, 1},
      {"http mjpeg", "http://127.0.0.1:" + std::to_string(mjpeg.port) + "/video.mjpg", false, 1},
      {"rtsp h264 udp", rtsp.url("/h264"), false, 1},
      {"rtsp h264 tcp", rtsp.url("/h264"), true, 1},
      {"rtsp h265 tcp (second attempt)", rtsp.url("/h265"), true, 2},
      {"rtsp h265 udp (second attempt)", rtsp.url("/h265"), false, 2},
  };
  int index = 0;
  for (const auto& c : cases) {
    testing::CameraDocument document = testing::cameraDocument(c.source, 1, 1);
    document.common.tcp = c.tcp;
    // Paced at 10 frames/s (no inference server answers), so a file lasts while the test looks.
    document.common.fps = 10.0f;
    CameraRun run(scratch() / ("source" + std::to_string(index++)), document);
    run.start();
    EXPECT_TRUE(run.waitForLog("[INFO]Connected to stream.", 1, 60s)) << c.name << "\n"
                                                                      << run.log();
    EXPECT_EQ(countOf(run.log(), "Second attempte."), c.attempts - 1) << c.name;
    EXPECT_EQ(run.terminate(), kExitOk) << c.name << "\n" << run.log();
    EXPECT_EQ(countOf(run.log(), "Error get frame"), 0) << c.name << "\n" << run.log();
  }
}

TEST(TessalyProgram, ReconnectsAfterTheRtspServerRestarts) {
  RtspServer rtsp;
  testing::CameraDocument document = testing::cameraDocument(rtsp.url("/h264"), 1, 1);
  document.common.tcp = true;
  document.common.reconnect = true;
  document.common.secondsToReconnect = 1;
  document.common.onlyVideoStream = true;
  CameraRun run(scratch() / "cam", document);
  run.start();
  ASSERT_TRUE(run.waitForLog("[INFO]Connected to stream.")) << run.log();
  const int port = rtsp.port();
  rtsp.stop();
  ASSERT_TRUE(run.waitForLog("[ERROR]Error get frame")) << run.log();
  rtsp.start(port);
  ASSERT_TRUE(run.waitForLog("[INFO]Connected to stream.", 2)) << run.log();
  EXPECT_EQ(run.terminate(), kExitOk);
}

// A camera address with a password: the program connects with it, and neither its log nor its
// console ever shows the password.
TEST(TessalyProgram, PasswordOfTheAddressIsMaskedInTheLog) {
  RtspServer rtsp;
  const std::string address =
      "rtsp://viewer:s3cret@127.0.0.1:" + std::to_string(rtsp.port()) + "/h264";
  testing::CameraDocument document = testing::cameraDocument(address, 1, 1);
  document.common.tcp = true;
  document.common.onlyVideoStream = true;
  CameraRun run(scratch() / "password", document);
  run.start();
  ASSERT_TRUE(run.waitForLog("[INFO]Connected to stream.")) << run.log();
  EXPECT_EQ(run.terminate(), kExitOk) << run.process().errors();
  const std::string log = run.log();
  EXPECT_EQ(countOf(log, "location=rtsp://viewer:***@127.0.0.1:"), 1) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_EQ(run.process().output().find("s3cret"), std::string::npos) << run.process().output();
}

// A read that fails says how: a pipeline's error with GStreamer's own message, a camera that
// stops sending (after the read's deadline), a finite pipeline's end.
TEST(TessalyProgram, ReadFailuresLogTheirKind) {
  RtspServer rtsp;
  const std::string tail = " ! video/x-raw,width=160,height=120,framerate=10/1 ! videoconvert";
  const struct {
    const char* name;
    std::string source;
    bool freeze;  // the RTSP server stops sending once connected
    const char* line;
  } cases[] = {
      {"an element's error",
       "GSTREAMER://videotestsrc is-live=true" + tail + " ! identity error-after=3 ! appsink",
       false, "[ERROR]Error get frame: identity0: Failed after iterations as requested."},
      {"a camera that stops sending", rtsp.url("/h264"), true,
       "[ERROR]Error get frame: no frame within 10 s"},
      {"a finite pipeline's end", "GSTREAMER://videotestsrc num-buffers=3" + tail + " ! appsink",
       false, "[INFO]The stream ended."},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CameraDocument document = testing::cameraDocument(c.source, 1, 1);
    document.common.tcp = true;
    document.common.onlyVideoStream = true;
    CameraRun run(scratch() / ("kind" + std::to_string(index++)), document);
    run.start();
    ASSERT_TRUE(run.waitForLog("[INFO]Connected to stream.")) << run.log();
    if (c.freeze) rtsp.freeze();
    EXPECT_EQ(run.process().wait(), kExitGaveUp) << run.log();
    if (c.freeze) rtsp.thaw();
    EXPECT_EQ(countOf(run.log(), c.line), 1) << run.log();
  }
}

}  // namespace
}  // namespace tessaly
