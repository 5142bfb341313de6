// The camera program with its video window under a private X server, driven by real input
// events (xdotool): the window takes the stream's size and writes it back, an editor saves
// through the window's mouse and keys, a moved window opens where it was after a restart,
// and a close request ends the program with 0.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/config/config_store.h"
#include "common/keys.h"
#include "common/platform/message_endpoint.h"
#include "common/stream_commands.h"
#include "common/testing/server_process.h"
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
using namespace std::chrono_literals;
using qoks::testing::waitUntil;

const std::string kGreySource =
    "GSTREAMER://videotestsrc is-live=true pattern=solid-color foreground-color=0xFF808080 ! "
    "video/x-raw,width=640,height=360,framerate=10/1 ! videoconvert ! appsink";
const cv::Vec3b kGrey(128, 128, 128);
const cv::Vec3b kPatch(122, 94, 38);  // a menu button over the grey
constexpr const char* kXdotool = "/usr/bin/xdotool";

// Runs xdotool with `args`; true when it ended with 0.
bool xdotool(const std::vector<std::string>& args) {
  static int runs = 0;
  const fs::path out = qoks::testing::scratchDir() / ("xdotool" + std::to_string(runs++));
  fs::create_directories(out);
  qoks::testing::ServerProcess process(kXdotool, args, out);
  return process.wait(20000) == 0;
}

qoks::CameraCommon commonOf(const fs::path& document) {
  qoks::ConfigStore store;
  EXPECT_TRUE(store.loadCamera(document.string()));
  return store.cameraCommon;
}

TEST(TessalyWindow, RealInputSizeAndPositionAcrossARestart) {
  qoks::testing::Xvfb xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  testing::DataInputReceiver control;
  const fs::path dir = qoks::testing::scratchDir() / "cam";
  testing::CameraDocument doc = testing::cameraDocument(kGreySource, 1, control.port());
  doc.common.widthWindow = 0;  // the window takes the stream's size
  doc.common.heightWindow = 0;
  doc.common.xWindow = 60;
  doc.common.yWindow = 70;
  doc.common.drawOptionsButtons = true;
  testing::CameraRun run(dir, doc);
  testing::ScriptedInference inference({R"({"status":1001})"},
                                       qoks::loadCipherKeys(dir / "configs").resultKey);
  doc.recognition.portServer = inference.port();
  testing::writeCameraDocument(run.documentPath(), doc);

  testing::startWithWindow(run);
  ASSERT_TRUE(run.waitForLog("Connected to stream.")) << run.log();
  ASSERT_TRUE(waitUntil([&] { return commonOf(run.documentPath()).widthWindow == 640; }))
      << run.log();
  EXPECT_EQ(commonOf(run.documentPath()).heightWindow, 360u);
  ASSERT_TRUE(waitUntil([&] {
    return testing::areaIs(testing::grabScreen(xvfb.display()), {60 + 100, 70 + 100, 300, 100},
                           kGrey);
  })) << "the frame fills the 640 x 360 window at (60, 70)";

  // The zone editor through the pointer and the keyboard: "Настройки", "Зона", the top-left
  // corner dragged to (100, 50), Enter.
  const auto at = [](int x, int y) {
    return std::vector<std::string>{std::to_string(60 + x), std::to_string(70 + y)};
  };
  const auto move = [&](int x, int y) {
    std::vector<std::string> args{"mousemove", "--sync"};
    for (const std::string& a : at(x, y)) args.push_back(a);
    return xdotool(args);
  };
  // What each step shows on the screen, in the frame's coordinates: the open menu's buttons,
  // and a strip near the top-left corner that the zone editor tints until the corner is
  // dragged past it.
  const auto shows = [&](const cv::Rect& area, const cv::Vec3b& bgr) {
    return testing::areaIs(testing::grabScreen(xvfb.display()), area + cv::Point(60, 70), bgr);
  };
  const auto menuOpen = [&] {
    for (const int x : {256, 384, 512})
      if (!shows({x + 1, 328, 30, 1}, kPatch)) return false;
    return true;
  };
  const cv::Rect cornerStrip(30, 15, 50, 20);
  ASSERT_TRUE(move(520, 335));
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(waitUntil(menuOpen)) << run.log();
  ASSERT_TRUE(move(300, 335));
  ASSERT_TRUE(xdotool({"click", "1"}));
  ASSERT_TRUE(waitUntil([&] { return !shows(cornerStrip, kGrey); })) << "the zone editor";
  ASSERT_TRUE(move(1, 1));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  ASSERT_TRUE(move(50, 25));
  ASSERT_TRUE(move(100, 50));
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  ASSERT_TRUE(waitUntil([&] { return shows(cornerStrip, kGrey); })) << "the corner moved";
  ASSERT_TRUE(xdotool({"key", "Return"}));
  ASSERT_TRUE(waitUntil([&] {
    qoks::ConfigStore store;
    return store.loadCamera(run.documentPath().string()) && store.cameraRecognition.useZone;
  })) << run.log();
  {
    qoks::ConfigStore store;
    ASSERT_TRUE(store.loadCamera(run.documentPath().string()));
    EXPECT_NEAR(store.cameraRecognition.x, 100.0 / 640.0, 1e-6);
    EXPECT_NEAR(store.cameraRecognition.y, 50.0 / 360.0, 1e-6);
  }

  // Moved by the window system: the new place is written back.
  ASSERT_TRUE(
      xdotool({"search", "--name", "camera under test", "windowmove", "--sync", "200", "180"}));
  ASSERT_TRUE(waitUntil([&] { return commonOf(run.documentPath()).xWindow == 200; })) << run.log();
  EXPECT_EQ(commonOf(run.documentPath()).yWindow, 180);

  // A close request ends the program with 0.
  ASSERT_TRUE(testing::requestClose(xvfb.display(), "camera under test"));
  EXPECT_EQ(run.process().wait(30000), 0) << run.log();

  // Started again, the window opens where it was left, with the size written back.
  testing::startWithWindow(run);
  ASSERT_TRUE(waitUntil([&] {
    const cv::Mat screen = testing::grabScreen(xvfb.display());
    // Grey only where the new place does not overlap the old one.
    return testing::areaIs(screen, {200 + 510, 180 + 260, 100, 50}, kGrey) &&
           !testing::areaIs(screen, {60, 70, 130, 100}, kGrey, 20);
  })) << run.log()
      << xvfb.report();
  EXPECT_EQ(commonOf(run.documentPath()).xWindow, 200) << "the position does not creep";
  EXPECT_EQ(commonOf(run.documentPath()).yWindow, 180);

  // The manager's window commands act on the video window: a size below 1 is ignored, a
  // new size is written back, a new place too (through the move it makes), and "quit" ends
  // the program with 1.
  const qoks::platform::WindowHandle camera =
      qoks::platform::findWindowByTitle("camera under test");
  ASSERT_NE(camera, 0u);
  ASSERT_TRUE(qoks::sendCommandText(camera, "resize abc 600", qoks::testing::kWaitLimitMs));
  ASSERT_TRUE(qoks::sendCommandText(camera, "resize 480 320", qoks::testing::kWaitLimitMs));
  ASSERT_TRUE(qoks::sendCommandText(camera, "newposition 300 250", qoks::testing::kWaitLimitMs));
  ASSERT_TRUE(waitUntil([&] { return commonOf(run.documentPath()).xWindow == 300; })) << run.log();
  EXPECT_EQ(commonOf(run.documentPath()).yWindow, 250);
  EXPECT_EQ(commonOf(run.documentPath()).widthWindow, 480u);
  EXPECT_EQ(commonOf(run.documentPath()).heightWindow, 320u);
  ASSERT_TRUE(waitUntil([&] {
    return testing::areaIs(testing::grabScreen(xvfb.display()), {300 + 100, 250 + 100, 200, 100},
                           kGrey);
  }));
  ASSERT_TRUE(qoks::sendCommandText(camera, "hidevideo true", qoks::testing::kWaitLimitMs));
  EXPECT_TRUE(waitUntil([&] {
    return !testing::areaIs(testing::grabScreen(xvfb.display()), {300 + 100, 250 + 100, 200, 100},
                            kGrey, 20);
  }));
  ASSERT_TRUE(qoks::sendCommandText(camera, "quit", qoks::testing::kWaitLimitMs));
  EXPECT_EQ(run.process().wait(30000), 1) << run.log();
}

TEST(TessalyWindow, WithoutADisplayRunsHeadless) {
  ::unsetenv("DISPLAY");
  testing::CameraDocument doc = testing::cameraDocument(kGreySource, 1, 1);
  doc.common.widthWindow = 0;
  doc.common.heightWindow = 0;
  testing::CameraRun run(qoks::testing::scratchDir() / "headless", doc);
  const std::string before = qoks::testing::readFileBytes(run.documentPath());
  run.start();
  ASSERT_TRUE(run.waitForLog("Connected to stream.")) << run.log();
  EXPECT_EQ(testing::countOf(run.log(), "[ERROR]Error init glfw"), 1) << run.log();
  // The window link answers by the camera's name; no window size is written back.
  EXPECT_NE(qoks::platform::findWindowByTitle("camera under test"), 0u);
  EXPECT_EQ(run.terminate(), 0);
  EXPECT_EQ(qoks::testing::readFileBytes(run.documentPath()), before);
}

}  // namespace
}  // namespace tessaly
