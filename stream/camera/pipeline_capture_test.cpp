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
// yellow, its last column blue), at every size, odd ones included (whose last column and row
// the 4:2:0 and paired formats share with the one before). One that cannot link names the
// formats on both sides.
TEST(PipelineCapture, RawFormatsAreReadAsBgr) {
  constexpr std::chrono::milliseconds kTimeout{10000};
  const struct {
    const char* caps;
    int width;
    int height;
  } sizes[] = {
      {"width=160,height=120", 160, 120},
      // Rows GStreamer pads (I420 planes of 4-byte rounded strides).
      {"width=162,height=122", 162, 122},
      {"width=161,height=121", 161, 121},
      {"width=160,height=121", 160, 121},
      {"width=161,height=120", 161, 120},
  };
  // Every raw format the appsink takes.
  for (const char* format : {"I420", "NV12", "YUY2", "BGR", "BGRx", "BGRA", "RGB", "GRAY8"}) {
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(format) + " " + size.caps);
      PipelineCapture capture;
      const qoks::Status opened = capture.open(std::string("videotestsrc ! video/x-raw,format=") +
                                                   format + "," + size.caps + " ! appsink",
                                               kTimeout);
      ASSERT_TRUE(opened.ok()) << opened.toString();
      cv::Mat frame;
      ASSERT_TRUE(capture.read(frame, kTimeout).ok());
      ASSERT_EQ(frame.type(), CV_8UC3);
      EXPECT_EQ(frame.cols, size.width);
      EXPECT_EQ(frame.rows, size.height);
      const int row = frame.rows / 3;
      const cv::Vec3b white = frame.at<cv::Vec3b>(row, 4);
      const cv::Vec3b yellow = frame.at<cv::Vec3b>(row, frame.cols / 7 + 4);
      const cv::Vec3b blue = frame.at<cv::Vec3b>(row, frame.cols - 1);
      for (int channel = 0; channel < 3; ++channel) EXPECT_GT(white[channel], 200) << white;
      if (std::string(format) == "GRAY8") {
        EXPECT_GT(yellow[0], 150) << yellow;  // yellow's brightness
        continue;
      }
      EXPECT_LT(yellow[0], 60) << yellow;  // blue
      EXPECT_GT(yellow[1], 200) << yellow;
      EXPECT_GT(yellow[2], 200) << yellow;
      EXPECT_GT(blue[0], 150) << blue;
      EXPECT_LT(blue[1], 60) << blue;
      EXPECT_LT(blue[2], 60) << blue;
      // The last row continues the one above it (the picture's lower band).
      const cv::Vec3b last = frame.at<cv::Vec3b>(frame.rows - 1, 4);
      const cv::Vec3b above = frame.at<cv::Vec3b>(frame.rows - 2, 4);
      EXPECT_LE(cv::norm(last, above, cv::NORM_INF), 30) << last << " " << above;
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
