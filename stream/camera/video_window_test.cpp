// The video window under a private X server: what it shows (letterbox, overlay, menu), the
// editors driven through the window's input, and the size and position it writes back.
#include "stream/camera/video_window.h"

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "common/config/config_store.h"
#include "common/testing/test_support.h"
#include "common/testing/wait_until.h"
#include "common/testing/xvfb.h"
#include "stream/camera/testing/camera_harness.h"
#include "stream/camera/testing/data_input_receiver.h"
#include "stream/camera/testing/screen_grab.h"
#include "stream/camera/testing/scripted_inference.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::areaIs;

const std::string kKey = "0123456789abcdef";
const std::string kGreySource =
    "GSTREAMER://videotestsrc is-live=true pattern=solid-color foreground-color=0xFF808080 ! "
    "video/x-raw,width=640,height=360,framerate=10/1 ! videoconvert ! appsink";
const cv::Vec3b kGrey(128, 128, 128);
const cv::Vec3b kBlack(0, 0, 0);
const cv::Vec3b kWhite(255, 255, 255);
const cv::Vec3b kPatch(122, 94, 38);  // a button over grey
// Where the window's content sits on the screen (no window manager: exactly as asked).
const cv::Point kWindowAt(40, 30);
// The 640 x 360 frame letterboxed into the 640 x 640 window: image rows 140..499.
constexpr int kImageTop = 140;

// A frame pixel's place on the screen.
cv::Point onScreen(cv::Point frame) { return kWindowAt + cv::Point(frame.x, frame.y + kImageTop); }
cv::Rect onScreen(cv::Rect frame) { return {onScreen(frame.tl()), frame.size()}; }
// A frame pixel's place in the window (what the input callbacks take).
cv::Point inWindow(cv::Point frame) { return {frame.x, frame.y + kImageTop}; }

class VideoWindowOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mesa's software driver is unloaded again when the window system closes; kept loaded,
    // the leak check can still name what it keeps until exit.
    static void* const driver = dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                       RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    (void)driver;
  }

  // The stream and its window for a camera document with the test's settings.
  void open(const std::function<void(testing::CameraDocument&)>& change,
            std::vector<std::string> answers) {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    inference_ = std::make_unique<testing::ScriptedInference>(std::move(answers), kKey);
    testing::CameraDocument doc =
        testing::cameraDocument(kGreySource, inference_->port(), control_.port());
    doc.common.widthWindow = 640;
    doc.common.heightWindow = 640;
    doc.common.xWindow = kWindowAt.x;
    doc.common.yWindow = kWindowAt.y;
    doc.common.aspect = true;
    doc.common.drawOptionsButtons = true;
    doc.common.showConsole = false;
    doc.recognition.minConf = 0.3f;
    change(doc);
    documentPath_ = qoks::testing::scratchDir() / "qz_stream0.json";
    testing::writeCameraDocument(documentPath_, doc);
    ASSERT_TRUE(readConfig(settings_, documentPath_.string()).ok());
    settings_.plateTemplatesPath = std::string(TESSALY_SOURCE_DIR) + "/data/platetemplates.json";
    console_ = std::make_shared<ConsolePrint>(false, qoks::testing::scratchDir() / "log.txt");
    stream_ = std::make_unique<VideoStream>(settings_, console_,
                                            cameraParts(settings_, console_, kKey), "fonts");
    window_ = std::make_unique<VideoWindow>(settings_, documentPath_.string(), console_, *stream_);
    ASSERT_TRUE(window_->hasVideoWindow()) << log();
    stream_->start();
  }

  void TearDown() override {
    if (window_) {
      stream_->stop();
      window_.reset();
    }
    stream_.reset();
  }

  std::string log() {
    return qoks::testing::readFileBytes(qoks::testing::scratchDir() / "log.txt");
  }

  // Runs the display loop until `frames` more frames were drawn.
  void pump(int frames) {
    const int64_t until = window_->framesDrawn() + frames;
    LoopEnd end;
    bool stepped = true;
    (void)qoks::testing::waitUntil([&] {
      stepped = window_->step(end);
      return !stepped || window_->framesDrawn() >= until;
    });
    ASSERT_TRUE(stepped);
    ASSERT_GE(window_->framesDrawn(), until) << log();
  }

  cv::Mat shot() { return testing::grabScreen(xvfb_.display()); }

  void click(cv::Point frame) {
    const cv::Point at = inWindow(frame);
    window_->onCursor(at.x, at.y);
    window_->onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, at.x, at.y);
    window_->onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, at.x, at.y);
  }

  void dragWith(cv::Point from, cv::Point to) {
    const cv::Point a = inWindow(from);
    const cv::Point b = inWindow(to);
    window_->onCursor(a.x, a.y);
    window_->onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, a.x, a.y);
    window_->onCursor((a.x + b.x) / 2.0, (a.y + b.y) / 2.0);
    window_->onCursor(b.x, b.y);
    window_->onMouseButton(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, b.x, b.y);
  }

  qoks::CameraRecognition recognition() {
    qoks::ConfigStore store;
    EXPECT_TRUE(store.loadCamera(documentPath_.string()));
    return store.cameraRecognition;
  }

  qoks::testing::Xvfb xvfb_;
  testing::DataInputReceiver control_;
  std::unique_ptr<testing::ScriptedInference> inference_;
  fs::path documentPath_;
  StreamSettings settings_;
  std::shared_ptr<ConsolePrint> console_;
  std::unique_ptr<VideoStream> stream_;
  std::unique_ptr<VideoWindow> window_;
};

TEST_F(VideoWindowOnXvfb, LetterboxPlatePictureAndMenu) {
  open([](testing::CameraDocument&) {}, {testing::plateAnswer(testing::samplePlate(200, 150))});
  pump(5);
  const cv::Mat screen = shot();
  ASSERT_FALSE(screen.empty());
  // Black margins above and below, the grey image on rows 140..499.
  EXPECT_TRUE(areaIs(screen, {kWindowAt.x, kWindowAt.y, 640, 139}, kBlack));
  EXPECT_TRUE(areaIs(screen, {kWindowAt.x, kWindowAt.y + 501, 640, 139}, kBlack));
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(100, 200, 300, 100)), kGrey));
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(0, 359, 500, 1)), kGrey));
  // Vote mode: the plate's white label (34 rows) at the image's top-left, framed in black.
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(1, 1, 20, 1)), kWhite));
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(0, 0, 1, 30)), kBlack));
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(0, 35, 60, 5)), kGrey));
  // No plate box without the debug mode.
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(199, 149, 3, 30)), kGrey));
  // "Настройки" at (512, 327), 120 x 25, blended over the grey; the other buttons hidden.
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(513, 328, 30, 1)), kPatch));
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(511, 328, 1, 20)), kGrey));
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(257, 328, 30, 1)), kGrey));

  // Frames the stream composed before the click still wait in the display queue: the window
  // is pumped until the open menu shows.
  click({520, 335});
  const auto menuShown = [](const cv::Mat& screen) {
    for (const int x : {256, 384, 512})
      if (!areaIs(screen, onScreen(cv::Rect(x + 1, 328, 30, 1)), kPatch)) return false;
    return true;
  };
  cv::Mat open;
  (void)qoks::testing::waitUntil([&] {
    pump(1);
    open = shot();
    return ::testing::Test::HasFatalFailure() || menuShown(open);
  });
  for (const int x : {256, 384, 512}) {
    EXPECT_TRUE(areaIs(open, onScreen(cv::Rect(x + 1, 328, 30, 1)), kPatch)) << x;
  }
  EXPECT_EQ(stream_->menu().state(), kMenuOpen);
}

TEST_F(VideoWindowOnXvfb, PlateBoxAndLabelInDebugMode) {
  open([](testing::CameraDocument& d) { d.recognition.debugModeRecog = true; },
       {testing::plateAnswer(testing::samplePlate(200, 150))});
  pump(5);
  const cv::Mat screen = shot();
  const cv::Vec3b red(0, 0, 255);
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(200, 155, 1, 20)), red)) << "left edge";
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(210, 150, 100, 1)), red)) << "top edge";
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(205, 156, 100, 15)), kGrey)) << "inside";
  // The label's baseline 20 rows above the box: red ink in the rows above it only.
  const cv::Mat label = screen(onScreen(cv::Rect(200, 108, 250, 24)));
  cv::Mat ink;
  cv::inRange(label, cv::Scalar(0, 0, 240), cv::Scalar(20, 20, 255), ink);
  EXPECT_GT(cv::countNonZero(ink), 50);
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(200, 182, 250, 30)), kGrey)) << "none below";
}

TEST_F(VideoWindowOnXvfb, CountingLinesAndCrossingText) {
  std::vector<std::string> answers;
  for (int y = 60; y <= 300; y += 12)
    answers.push_back(testing::plateAnswer(testing::samplePlate(260, y)));
  open(
      [](testing::CameraDocument& d) {
        d.recognition.method = 4;
        d.recognition.linesY = 0.5f;
        d.recognition.lineDist = 0.1f;
        d.recognition.lineAlfa = 0.0f;
      },
      answers);
  pump(30);
  const cv::Mat screen = shot();
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(20, 162, 150, 1)), {255, 0, 0})) << "line A";
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(20, 198, 150, 1)), {0, 255, 0})) << "line B";
  EXPECT_TRUE(areaIs(screen, onScreen(cv::Rect(20, 180, 150, 1)), kGrey));
  const cv::Mat text = screen(onScreen(cv::Rect(0, 300, 400, 30)));
  cv::Mat ink;
  cv::inRange(text, cv::Scalar(0, 0, 240), cv::Scalar(20, 20, 255), ink);
  EXPECT_GT(cv::countNonZero(ink), 50) << "\"A123BC77:up->down;\" at 0.9 of the rows\n" << log();
}

TEST_F(VideoWindowOnXvfb, EditorsSaveOnEnterAndLeaveTheDocumentOnEscape) {
  open([](testing::CameraDocument&) {}, {R"({"status":1001})"});
  pump(3);
  const cv::Point settingsButton(520, 335), zone(300, 335), size(420, 335), lines(560, 335);
  const std::string untouched = qoks::testing::readFileBytes(documentPath_);

  // Zone: the top-left corner dragged, then Escape, then the same with Enter.
  for (const bool enter : {false, true}) {
    click(settingsButton);
    click(zone);
    ASSERT_EQ(stream_->menu().state(), kMenuZoneEditor);
    pump(3);
    dragWith({0, 0}, {100, 50});
    pump(3);
    window_->onKey(enter ? GLFW_KEY_ENTER : GLFW_KEY_ESCAPE, GLFW_PRESS);
    EXPECT_EQ(stream_->menu().state(), kMenuClosed);
    if (!enter) {
      EXPECT_EQ(qoks::testing::readFileBytes(documentPath_), untouched);
    }
  }
  qoks::CameraRecognition r = recognition();
  EXPECT_TRUE(r.useZone);
  // The document keeps six decimals.
  EXPECT_NEAR(r.x, 100.0f / 640.0f, 1e-6);
  EXPECT_NEAR(r.y, 50.0f / 360.0f, 1e-6);
  EXPECT_NEAR(r.width, 540.0f / 640.0f, 1e-6);
  EXPECT_NEAR(r.height, 310.0f / 360.0f, 1e-6);
  // The stream thread takes the edited settings at its next frame.
  EXPECT_TRUE(qoks::testing::waitUntil([&] {
    pump(1);
    return std::abs(stream_->currentSettings().width - 540.0f / 640.0f) < 1e-6f;
  })) << "the stream took it";

  // Size: the larger rectangle's bottom handle (at (320, 358)) moved up to row 300.
  click(settingsButton);
  click(size);
  dragWith({320, 358}, {320, 300});
  window_->onKey(GLFW_KEY_ENTER, GLFW_PRESS);
  r = recognition();
  EXPECT_NEAR(r.maxSquare, (240.0f / 360.0f) * (426.0f / 640.0f), 1e-6);

  // Lines: the centre handle (at (320, 180)) moved up to row 100; Escape first.
  const std::string beforeLines = qoks::testing::readFileBytes(documentPath_);
  for (const bool enter : {false, true}) {
    click(settingsButton);
    click(lines);
    dragWith({320, 180}, {320, 100});
    window_->onKey(enter ? GLFW_KEY_ENTER : GLFW_KEY_ESCAPE, GLFW_PRESS);
    if (!enter) {
      EXPECT_EQ(qoks::testing::readFileBytes(documentPath_), beforeLines);
    }
  }
  EXPECT_NEAR(recognition().linesY, 100.0f / 360.0f, 1e-6);
}

TEST_F(VideoWindowOnXvfb, SizeAndPositionWrittenBack) {
  open([](testing::CameraDocument&) {}, {R"({"status":1001})"});
  pump(2);
  const auto common = [this] {
    qoks::ConfigStore store;
    EXPECT_TRUE(store.loadCamera(documentPath_.string()));
    return store.cameraCommon;
  };
  // The commands act on the window thread; a size below 1 is neither applied nor saved.
  std::thread manager([this] {
    EXPECT_TRUE(window_->runOnWindowThread([this] { window_->resizeWindow(0, 600); }));
    EXPECT_TRUE(window_->runOnWindowThread([this] { window_->resizeWindow(480, 320); }));
    EXPECT_TRUE(window_->runOnWindowThread([this] { window_->moveWindow(200, 100); }));
  });
  LoopEnd end;
  bool stepped = true;
  (void)qoks::testing::waitUntil([&] {
    stepped = window_->step(end);
    return !stepped || common().xWindow == 200;
  });
  manager.join();
  ASSERT_TRUE(stepped);
  EXPECT_EQ(common().widthWindow, 480u);
  EXPECT_EQ(common().heightWindow, 320u);
  EXPECT_EQ(common().xWindow, 200);
  EXPECT_EQ(common().yWindow, 100);
  // A negative position is not stored; a close request ends the loop.
  window_->onWindowPosition(-5, 10);
  EXPECT_EQ(common().xWindow, 200);
  window_->requestQuit();
  EXPECT_EQ(window_->run(), LoopEnd::quit);
  EXPECT_FALSE(window_->runOnWindowThread([] {})) << "nothing runs after the loop";
}

}  // namespace
}  // namespace tessaly
