// The camera program's settings from its document, and its rewrites of the document.
#include "stream/camera/stream_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/config/config_store.h"
#include "common/testing/test_support.h"

namespace tessaly {
namespace {

TEST(StreamSettings, DerivedFields) {
  // Method 7 is outside the enum and is expected to behave like 3 and 4, with no frame memory.
  const struct {
    int32_t method;
    bool useMemory;
    int32_t frames, repeats;
  } cases[] = {{0, true, 1, 1},  {1, true, 2, 2},  {2, true, 4, 3},
               {3, false, 0, 0}, {4, false, 0, 0}, {7, false, 0, 0}};
  for (const auto& c : cases) {
    qoks::CameraCommon common;
    qoks::CameraRecognition recognition;
    qoks::CameraControl control;
    recognition.method = c.method;
    recognition.delaySendSame = 1500;
    // Each doubled backslash is one character in the string, so the path holds two to turn into
    // "/".
    common.videoPath = "C:\\video\\cam1.mp4";
    common.unShowVideo = true;
    common.showConsole = true;
    control.ControlPortServer = 1300;
    StreamSettings s;
    fillSettings(s, common, recognition, control);
    EXPECT_EQ(s.useMemory, c.useMemory) << c.method;
    // The zeros in the table for methods without memory are fillers: frames and repeats are
    // compared only where useMemory is expected.
    if (c.useMemory) {
      EXPECT_EQ(s.memoryFrames, c.frames);
      EXPECT_EQ(s.memoryRepeats, c.repeats);
    }
    EXPECT_EQ(s.captureSource, "C:/video/cam1.mp4");
    EXPECT_EQ(s.delaySendSame, 1500.0f);
    // Both flags are stored inverted: unShowVideo true gives showVideo false, and showConsole true
    // gives hideConsole false.
    EXPECT_FALSE(s.showVideo);
    EXPECT_FALSE(s.hideConsole);
    EXPECT_EQ(s.ControlPortServer, 1300);
  }
  EXPECT_EQ(toCaptureSource("rtsp://cam/1"), "rtsp://cam/1");
}

TEST(StreamSettings, ReadDefaultsAndRewriteKeepsPorts) {
  const auto path = qoks::testing::scratchDir() / "qz_stream0.json";
  StreamSettings untouched;
  // Differs from the default 0, so a failed read that reset the settings would show.
  untouched.ID = 9;
  EXPECT_FALSE(readConfig(untouched, path.string()).ok());  // no document yet
  EXPECT_EQ(untouched.ID, 9);
  qoks::ConfigStore store;
  qoks::CameraRecognition recognition;
  recognition.portServer = 4321;
  store.setCurrentCamera({}, recognition, {});
  // 4321 and 1300 differ from the defaults 1234 and 1235, so a port lost on the way cannot pass
  // for a kept one.
  store.recogSrv.port = 4321;
  store.controlSrv.port = 1300;
  ASSERT_TRUE(store.saveCamera(path.string()).ok());

  StreamSettings s;
  ASSERT_TRUE(readConfig(s, path.string()).ok());
  EXPECT_EQ(s.portServer, 4321);
  EXPECT_EQ(s.ControlPortServer, 1300);

  ASSERT_TRUE(saveWindowPosition(path.string(), 15, 25).ok());
  // The second rewrite starts from the result of the first, so the position checked below must
  // survive it.
  ASSERT_TRUE(saveWindowSize(path.string(), 640, 480).ok());
  // Also the reference for the failed save at the end.
  const auto doc = nlohmann::json::parse(qoks::testing::readFileBytes(path));
  EXPECT_EQ(doc["Common"]["xWindow"], 15);
  EXPECT_EQ(doc["Common"]["yWindow"], 25);
  EXPECT_EQ(doc["Common"]["widthWindow"], 640);
  EXPECT_EQ(doc["Common"]["heightWindow"], 480);
  EXPECT_EQ(doc["Recognition"]["portServer"], 4321);
  EXPECT_EQ(doc["ControlPortServer"], 1300);
  EXPECT_FALSE(saveWindowSize((qoks::testing::scratchDir() / "missing.json").string(), 1, 1).ok());

  // A document that cannot be written is reported, and the old one stays whole.
  std::filesystem::create_directory(path.string() + ".saving");
  // 800x600 differs from the stored 640x480, so a write that got through would change the
  // comparison below.
  EXPECT_FALSE(saveWindowSize(path.string(), 800, 600).ok());
  EXPECT_EQ(nlohmann::json::parse(qoks::testing::readFileBytes(path)), doc);
}

}  // namespace
}  // namespace tessaly
