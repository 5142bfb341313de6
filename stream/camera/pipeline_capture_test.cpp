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

// Pipelines that end in a raw format of their own, without a converter: each is read as 8-bit
// BGR with the test picture's colours in place (videotestsrc's first bar is white, its second
// yellow). One that cannot link names the formats on both sides.
TEST(PipelineCapture, RawFormatsAreReadAsBgr) {
  constexpr std::chrono::milliseconds kTimeout{10000};
  // Even sizes, one whose rows GStreamer pads (I420 planes of 4-byte rounded strides) and, for
  // the formats without chroma rows shared by two rows, an odd one.
  for (const char* size :
       {"width=160,height=120", "width=162,height=122", "width=161,height=121"}) {
    for (const char* format : {"I420", "NV12", "YUY2", "BGR", "BGRx", "RGB"}) {
      SCOPED_TRACE(std::string(format) + " " + size);
      const bool odd = std::string(size).find("161") != std::string::npos;
      // NV12 and YUY2 pair columns (and NV12 rows) the converter cannot take at an odd size.
      if (odd && (std::string(format) == "NV12" || std::string(format) == "YUY2")) continue;
      PipelineCapture capture;
      const qoks::Status opened = capture.open(
          std::string("videotestsrc ! video/x-raw,format=") + format + "," + size + " ! appsink",
          kTimeout);
      ASSERT_TRUE(opened.ok()) << opened.toString();
      cv::Mat frame;
      ASSERT_TRUE(capture.read(frame, kTimeout).ok());
      ASSERT_EQ(frame.type(), CV_8UC3);
      EXPECT_EQ(frame.cols, odd                                                  ? 161
                            : std::string(size).find("162") != std::string::npos ? 162
                                                                                 : 160);
      const cv::Vec3b white = frame.at<cv::Vec3b>(frame.rows / 2, 4);
      const cv::Vec3b yellow = frame.at<cv::Vec3b>(frame.rows / 2, frame.cols / 7 + 4);
      for (int channel = 0; channel < 3; ++channel) EXPECT_GT(white[channel], 200) << white;
      EXPECT_LT(yellow[0], 60) << yellow;  // blue
      EXPECT_GT(yellow[1], 200) << yellow;
      EXPECT_GT(yellow[2], 200) << yellow;
    }
  }
  PipelineCapture capture;
  const qoks::Status refused =
      capture.open("videotestsrc ! video/x-raw,format=P010_10LE ! appsink", kTimeout);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("not-negotiated"), std::string::npos) << refused.toString();
  EXPECT_NE(refused.message().find("the appsink takes video/x-raw"), std::string::npos)
      << refused.toString();
  EXPECT_NE(refused.message().find("offered video/x-raw, format=(string)P010_10LE"),
            std::string::npos)
      << refused.toString();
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
