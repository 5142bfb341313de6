// What a pipeline leaves behind once it is released: nothing. Each attempt's pipeline owns a
// bus (a socket pair), its elements' sockets and files; one kept alive by a stray reference
// shows as descriptors that grow with the number of attempts.
#include "stream/camera/pipeline_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/free_port.h"
#include "stream/camera/video_source.h"

namespace tessaly {
namespace {

int openDescriptors() {
  int count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::end(it); it.increment(ec)) {
    ++count;
  }
  return count;
}

// A pipeline kept alive holds at least its bus's socket pair: ten of them are twenty
// descriptors. The margin is for the libraries' own lazily opened files.
constexpr int kRounds = 10;
constexpr int kMargin = 4;

TEST(PipelineCapture, ReleasedPipelinesLeaveNoDescriptorsBehind) {
  const int refusingPort = qoks::testing::freeLoopbackPort();
  ASSERT_GT(refusingPort, 0);
  const qoks::testing::SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  const std::string tail = " ! videoconvert ! appsink";
  const struct {
    const char* name;
    std::string text;
    bool opens;
  } cases[] = {
      {"a refused camera",
       "rtspsrc location=rtsp://127.0.0.1:" + std::to_string(refusingPort) +
           "/h264 ! queue ! rtph264depay ! h264parse ! avdec_h264" + tail,
       false},
      // Abandoned at the deadline while the camera's element still waits for an answer.
      {"a camera that never answers",
       "rtspsrc location=rtsp://127.0.0.1:" + std::to_string(silent.port()) +
           "/h264 ! queue ! rtph264depay ! h264parse ! avdec_h264" + tail,
       false},
      {"a missing file", "filesrc location=/nonexistent/clip.mkv ! decodebin" + tail, false},
      {"a stream that was read",
       "videotestsrc ! video/x-raw,width=64,height=48,framerate=100/1" + tail, true},
  };
  constexpr std::chrono::milliseconds kTimeout{500};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto attempt = [&] {
      PipelineCapture capture;
      const qoks::Status opened = capture.open(c.text, kTimeout);
      EXPECT_EQ(opened.ok(), c.opens) << opened.toString();
      if (opened.ok()) {
        cv::Mat frame;
        EXPECT_TRUE(capture.read(frame, kTimeout).ok());
        EXPECT_FALSE(frame.empty());
      }
      EXPECT_EQ(capture.isOpened(), c.opens);
    };
    attempt();  // the elements' one-time set-up
    const int before = openDescriptors();
    for (int i = 0; i < kRounds; ++i) attempt();
    EXPECT_LE(openDescriptors(), before + kMargin);
  }
}

// The description probe asks a camera that refuses, and one that never answers, again and
// again: each probe is taken down with nothing left.
TEST(RtspDescription, ProbesLeaveNoDescriptorsBehind) {
  const int refusingPort = qoks::testing::freeLoopbackPort();
  ASSERT_GT(refusingPort, 0);
  const qoks::testing::SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  for (const int port : {refusingPort, silent.port()}) {
    const std::string address = "rtsp://127.0.0.1:" + std::to_string(port) + "/h264";
    SCOPED_TRACE(address);
    const auto probe = [&] {
      const RtspDescription description(address, std::chrono::milliseconds(300));
      EXPECT_EQ(description.codec(), RtspCodec::unknown);
    };
    probe();
    const int before = openDescriptors();
    for (int i = 0; i < kRounds; ++i) probe();
    EXPECT_LE(openDescriptors(), before + kMargin);
  }
}

}  // namespace
}  // namespace tessaly
