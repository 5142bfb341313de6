// Source kinds and the capture texts built for them, character for character.
#include "stream/camera/video_source.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaly {
namespace {

TEST(SourceKind, ByCaseSensitivePrefix) {
  const struct {
    const char* address;
    SourceKind kind;
  } cases[] = {
      {"", kSourceEmpty},
      {"/video/cam1.mp4", kSourceFile},
      {"C:/video/cam1.mp4", kSourceFile},
      {"RTSP://10.0.0.1/stream", kSourceFile},  // capitals are a file path
      {"rtsp://10.0.0.1/stream", kSourceRtsp},
      {"http://cam/mjpg", kSourceHttp},
      {"https://cam/mjpg", kSourceHttp},
      {"FFMPEG://rtsp://cam/1", kSourceFfmpeg},
      {"GSTREAMER://videotestsrc ! appsink", kSourceGstreamer},
      {"gstreamer://videotestsrc", kSourceFile},
      {"webcamera:1", kSourceWebCamera},
  };
  for (const auto& c : cases) EXPECT_EQ(getSourceKind(c.address), c.kind) << c.address;
}

// A probe that knows only the listed elements.
ElementProbe only(std::set<std::string> present) {
  return [present](std::string_view e) { return present.contains(std::string(e)); };
}

TEST(CaptureText, RtspAttemptsAndDecoders) {
  const std::string tail =
      "! videoconvert ! videoscale ! video/x-raw,pixel-aspect-ratio=1/1 ! appsink max-buffers=1 "
      "drop=1";
  const struct {
    bool tcp, nvidia, directX;
    std::set<std::string> present;
    int attempt;
    std::string expected;
    bool fellBack;
  } cases[] = {
      {false,
       false,
       false,
       {},
       0,
       "rtspsrc location=rtsp://cam/1 latency=100 ! queue ! rtph264depay ! h264parse ! "
       "avdec_h264 " +
           tail,
       false},
      {true,
       false,
       false,
       {},
       1,
       "rtspsrc location=rtsp://cam/1 latency=100 protocols=tcp ! queue ! rtph265depay ! h265parse "
       "! avdec_h265 " +
           tail,
       false},
      {true,
       true,
       false,
       {"nvh264dec", "nvh265dec"},
       0,
       "rtspsrc location=rtsp://cam/1 latency=100 protocols=tcp ! queue ! rtph264depay ! h264parse "
       "! nvh264dec " +
           tail,
       false},
      {true,
       true,
       true,
       {"nvh264dec", "nvh265dec", "vah265dec"},
       1,
       "rtspsrc location=rtsp://cam/1 latency=100 protocols=tcp ! queue ! rtph265depay ! h265parse "
       "! nvh265dec " +
           tail,
       false},
      {false,
       false,
       true,
       {"vah264dec"},
       0,
       "rtspsrc location=rtsp://cam/1 latency=100 ! queue ! rtph264depay ! h264parse ! vah264dec " +
           tail,
       false},
      // Hardware decoders missing here: the software decoder, and the caller is told.
      {false,
       true,
       false,
       {},
       0,
       "rtspsrc location=rtsp://cam/1 latency=100 ! queue ! rtph264depay ! h264parse ! "
       "avdec_h264 " +
           tail,
       true},
      {false,
       false,
       true,
       {},
       1,
       "rtspsrc location=rtsp://cam/1 latency=100 ! queue ! rtph265depay ! h265parse ! "
       "avdec_h265 " +
           tail,
       true},
  };
  for (const auto& c : cases) {
    CaptureRequest request{"rtsp://cam/1", 640, c.tcp, c.nvidia, c.directX};
    std::string text;
    DecoderChoice decoder;
    EXPECT_EQ(makeCaptureString(request, c.attempt, text, only(c.present), &decoder), kSourceRtsp);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(decoder.fellBack, c.fellBack) << c.expected;
  }
}

TEST(CaptureText, FileHttpAndVerbatimKinds) {
  const struct {
    std::string source;
    int width;
    SourceKind kind;
    std::string expected;
  } cases[] = {
      {"/video/cam1.mp4", 0, kSourceFile,
       "filesrc location=/video/cam1.mp4 ! decodebin ! videoconvert ! "
       "video/x-raw,pixel-aspect-ratio=1/1 ! appsink"},
      {"/video/cam1.mp4", 640, kSourceFile,
       "filesrc location=/video/cam1.mp4 ! decodebin ! videoconvert ! videoscale ! "
       "video/x-raw,width=640,pixel-aspect-ratio=1/1 ! appsink"},
      // Blanks and pipeline syntax are quoted, so such a path still opens.
      {"/video/my cam.avi", 0, kSourceFile,
       "filesrc location=\"/video/my cam.avi\" ! decodebin ! videoconvert ! "
       "video/x-raw,pixel-aspect-ratio=1/1 ! appsink"},
      {"/v/a\"b!c", 0, kSourceFile,
       "filesrc location=\"/v/a\\\"b!c\" ! decodebin ! videoconvert ! "
       "video/x-raw,pixel-aspect-ratio=1/1 ! appsink"},
      {"http://cam/mjpg", 0, kSourceHttp,
       "souphttpsrc location=http://cam/mjpg ! multipartdemux ! image/jpeg ! jpegparse ! jpegdec ! "
       "videoconvert ! "
       "appsink max-buffers=1 drop=1"},
      {"https://cam/mjpg", 640, kSourceHttp,
       "souphttpsrc location=https://cam/mjpg ! multipartdemux ! image/jpeg ! jpegparse ! jpegdec "
       "! videoconvert ! "
       "videoscale ! video/x-raw,width=640,pixel-aspect-ratio=1/1 ! appsink max-buffers=1 drop=1"},
      {"GSTREAMER://videotestsrc ! appsink", 640, kSourceGstreamer, "videotestsrc ! appsink"},
      {"FFMPEG://rtsp://cam//1", 0, kSourceFfmpeg, "rtsp://cam//1"},
      {"webcamera:1", 0, kSourceWebCamera, "1"},
      {"", 0, kSourceEmpty, ""},
  };
  for (const auto& c : cases) {
    for (int attempt : {0, 1}) {  // only RTSP differs between the attempts
      std::string text = "left over";
      EXPECT_EQ(makeCaptureString({c.source, c.width}, attempt, text, only({})), c.kind)
          << c.source;
      EXPECT_EQ(text, c.expected);
    }
  }
}

TEST(CaptureText, PasswordsAreMaskedForLogs) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"rtspsrc location=rtsp://admin:secret@10.0.0.1:554/h264 latency=100",
       "rtspsrc location=rtsp://admin:***@10.0.0.1:554/h264 latency=100"},
      {"rtsp://user@cam/1", "rtsp://user@cam/1"},
      {"rtsp://cam/a:b@c", "rtsp://cam/a:b@c"},  // '@' in the path is no user part
      {"http://a:%s%n@cam/ ! x http://b:pw@cam2", "http://a:***@cam/ ! x http://b:***@cam2"},
      {"/video/cam1.mp4", "/video/cam1.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskCredentials(c.text), c.masked);
}

TEST(CaptureText, CameraIndexIsANumberOrRefused) {
  const struct {
    const char* text;
    bool ok;
    int index;
  } cases[] = {
      {"1", true, 1}, {"07", true, 7}, {"abc", false, 0}, {"", false, 0}, {"1x", false, 0}};
  for (const auto& c : cases) {
    int index = 0;
    EXPECT_EQ(parseCameraIndex(c.text, index), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(index, c.index);
  }
}

TEST(CaptureText, RtspAttemptsOpenedForTheAnnouncedCodec) {
  const struct {
    RtspCodec codec;
    bool first;   // attempt 0, the H.264 pipeline
    bool second;  // attempt 1, the H.265 pipeline
  } cases[] = {
      {RtspCodec::unknown, true, true},
      {RtspCodec::h264, true, false},
      {RtspCodec::h265, false, true},
      {RtspCodec::other, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rtspAttemptCanTake(0, c.codec), c.first) << static_cast<int>(c.codec);
    EXPECT_EQ(rtspAttemptCanTake(1, c.codec), c.second) << static_cast<int>(c.codec);
  }
}

}  // namespace
}  // namespace tessaly
