// Display-only mode: what the recorder gets is what the display shows, the frame with the
// on-video menu, when the menu was drawn on it.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "stream/camera/video_stream.h"

namespace tessaly {
namespace {

// A black picture: whatever is not black in a recorded frame was drawn on it.
const std::string kBlackSource =
    "GSTREAMER://videotestsrc pattern=black ! video/x-raw,width=320,height=240 ! videoconvert ! "
    "appsink";
constexpr int kSteps = 10;

// Keeps the frames it is given.
class CollectingRecorder : public FrameRecorder {
 public:
  explicit CollectingRecorder(std::shared_ptr<std::vector<cv::Mat>> frames)
      : frames_(std::move(frames)) {}
  bool armed() const override { return armed_; }
  void arm() override { armed_ = true; }
  void push(cv::Mat frame, bool, std::vector<ObjectBox>) override {
    frames_->push_back(std::move(frame));
  }
  void stop() override {}

 private:
  std::shared_ptr<std::vector<cv::Mat>> frames_;
  bool armed_ = false;
};

// Whether something was drawn on the black picture (the menu's button is a blue patch).
bool showsDrawing(const cv::Mat& frame) {
  cv::Mat gray;
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
  return cv::countNonZero(gray > 40) > static_cast<int>(frame.total() / 100);
}

TEST(VideoStreamDisplayOnly, RecorderGetsTheFrameWithTheMenu) {
  const struct {
    const char* name;
    bool menuButtons;  // without them the menu draws nothing
  } cases[] = {{"menu buttons", true}, {"no menu buttons", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamSettings settings;
    settings.captureSource = kBlackSource;
    settings.onlyVideoStream = true;
    settings.showVideo = true;
    settings.drawOptionsButtons = c.menuButtons;
    settings.fps = 1000.0f;  // the display-only gate lets every frame through
    settings.writeVideo = true;
    auto console = std::make_shared<ConsolePrint>(false);
    StreamParts parts = cameraParts(settings, console, "0123456789abcdef");
    auto recorded = std::make_shared<std::vector<cv::Mat>>();
    parts.makeRecorder = [recorded](const StreamSettings&) {
      return std::make_unique<CollectingRecorder>(recorded);
    };
    VideoStream stream(settings, console, std::move(parts), "fonts");
    ASSERT_TRUE(stream.step());  // connects
    ASSERT_EQ(stream.state(), StreamState::connectedToStream);
    std::vector<cv::Mat> shown;
    for (int k = 0; k < kSteps; ++k) {
      ASSERT_TRUE(stream.step());
      shown.push_back(stream.popDisplayFrame());
    }
    ASSERT_EQ(recorded->size(), shown.size());
    for (size_t k = 0; k < shown.size(); ++k) {
      ASSERT_FALSE(shown[k].empty()) << k;
      EXPECT_EQ(showsDrawing((*recorded)[k]), c.menuButtons) << k;
      EXPECT_EQ(cv::norm((*recorded)[k], shown[k], cv::NORM_INF), 0.0)
          << "recorded as shown, " << k;
    }
  }
}

}  // namespace
}  // namespace tessaly
