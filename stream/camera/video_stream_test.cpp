// The capture's frames once handed out: the capture reads into its buffer again only when
// nothing holds it, so the last frame, the display's frames and the results' pictures stay
// the frames they were when read.
#include "stream/camera/video_stream.h"

#include <gtest/gtest.h>

#include "common/testing/test_support.h"
#include "stream/camera/testing/camera_harness.h"
#include "stream/camera/testing/data_input_receiver.h"
#include "stream/camera/testing/scripted_inference.h"

namespace tessaly {
namespace {

const std::string kKey = "0123456789abcdef";
// Random pixels in every frame: a frame written over by a later read never matches its copy.
const std::string kSnowSource =
    "GSTREAMER://videotestsrc pattern=snow ! video/x-raw,width=320,height=240,framerate=100/1 ! "
    "videoconvert ! appsink";
constexpr size_t kFrames = 12;

bool sameFrame(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

struct FramesCase {
  const char* name;
  bool onlyVideoStream;
  bool showVideo;  // the display then gets a drawn copy instead of the frame itself
};

TEST(VideoStreamFrames, HandedOutFramesStayAsRead) {
  const FramesCase cases[] = {
      {"display only", true, false},
      {"results and the frame itself displayed", false, false},
      {"results and a drawn copy displayed", false, true},
  };
  for (const FramesCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedInference inference({testing::plateAnswer(testing::samplePlate(100, 100))},
                                         kKey);
    testing::DataInputReceiver receiver;
    // A slow control server: results wait in the sender's queue, holding their frames.
    receiver.answerWith(200, "OK", std::chrono::milliseconds(30));
    testing::CameraDocument doc =
        testing::cameraDocument(kSnowSource, inference.port(), receiver.port());
    doc.common.onlyVideoStream = c.onlyVideoStream;
    doc.common.unShowVideo = !c.showVideo;
    doc.common.showConsole = false;
    doc.common.fps = 1000.0f;  // the display-only gate lets every frame through
    doc.recognition.method = 0;
    doc.recognition.delaySendSame = 0;  // every frame's result is sent
    const auto documentPath = qoks::testing::scratchDir() / "qz_stream0.json";
    testing::writeCameraDocument(documentPath, doc);
    StreamSettings settings;
    ASSERT_TRUE(readConfig(settings, documentPath.string()).ok());
    auto console = std::make_shared<ConsolePrint>(false);
    VideoStream stream(settings, console, cameraParts(settings, console, kKey), "fonts");

    ASSERT_TRUE(stream.step());  // connects
    ASSERT_EQ(stream.state(), StreamState::connectedToStream);
    std::vector<cv::Mat> read;                     // a copy of each frame as read
    std::vector<std::pair<size_t, cv::Mat>> held;  // every other displayed frame, held on to
    for (size_t k = 0; k < kFrames; ++k) {
      ASSERT_TRUE(stream.step());
      read.push_back(stream.lastFrame());
      const cv::Mat shown = stream.popDisplayFrame();
      if (shown.empty()) {
        // The display-only gate skips a frame that came too soon after the one before.
        ASSERT_TRUE(c.onlyVideoStream) << k;
        continue;
      }
      if (c.showVideo) continue;
      EXPECT_TRUE(sameFrame(shown, read.back())) << "the last frame is the frame shown, " << k;
      // The other half is dropped at once, so its buffer is read into again.
      if (k % 2 == 0) held.emplace_back(k, shown);
    }
    for (size_t k = 1; k < read.size(); ++k) {
      EXPECT_FALSE(sameFrame(read[k], read[k - 1])) << "each step reads a new frame, " << k;
    }
    for (const auto& [k, shown] : held) {
      EXPECT_TRUE(sameFrame(shown, read[k])) << "displayed frame " << k;
    }
    if (c.onlyVideoStream) continue;
    ASSERT_TRUE(receiver.waitFor(kFrames, std::chrono::seconds(20)));
    stream.stop();
    const std::vector<testing::ReceivedMessage> messages = receiver.messages();
    ASSERT_EQ(messages.size(), kFrames);
    for (size_t k = 0; k < kFrames; ++k) {
      const cv::Mat picture = testing::decodeImage(testing::partOf(messages[k], "image").content);
      EXPECT_TRUE(sameFrame(picture, read[k])) << "result of frame " << k;
    }
  }
}

}  // namespace
}  // namespace tessaly
