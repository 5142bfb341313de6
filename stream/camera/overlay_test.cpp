// The overlay: flags by mode, labels, boxes, plate pictures, the frame number and the
// counting lines, on frames of every size.
#include "stream/camera/overlay.h"

#include <gtest/gtest.h>

#include "stream/camera/stream_settings.h"

namespace tessaly {
namespace {

// Every pixel of greyFrame() has this value, so a pixel still equal to it was not drawn on.
const cv::Vec3b kGrey(128, 128, 128);
const cv::Vec3b kRedPixel(0, 0, 255);

// Takes columns first, while cv::Mat takes rows first: greyFrame(640, 360) has 360 rows.
cv::Mat greyFrame(int cols, int rows) { return cv::Mat(rows, cols, CV_8UC3, cv::Scalar::all(128)); }

// The confidence 0.987654 tells cutting from rounding: a label shows 0.98 where rounding would
// give 0.99.
PlateResult plate(int x, int y, int w, int h, const std::string& text) {
  PlateResult p;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.strings = {text};
  p.templates = {"base"};
  p.zones = {"rus"};
  p.confidence = {0.987654f};
  p.score = 0.912345f;
  return p;
}

// A maker that records its calls and returns a white picture L + 4 rows high.
struct PictureCalls {
  // In call order, so a test can check both which pictures were asked for and their sequence.
  std::vector<std::string> texts;
  // The maker keeps a pointer to this object, which must outlive each drawing that uses it.
  PlatePictureMaker maker() {
    return [this](const std::string& text, const std::string&, int32_t L, int32_t) {
      texts.push_back(text);
      return cv::Mat(L + 4, 60, CV_8UC3, cv::Scalar::all(255));
    };
  }
};

// Whether any pixel of `rows` x [x0, x1) is pure red.
bool redIn(const cv::Mat& image, cv::Range rows, cv::Range cols) {
  // A view, not a copy; both ranges exclude their end and must lie inside the image.
  const cv::Mat area = image(rows, cols);
  cv::Mat red;
  // Bounds are inclusive and leave a little tolerance; the grey background, 128 in each channel,
  // stays outside them.
  cv::inRange(area, cv::Scalar(0, 0, 250), cv::Scalar(5, 5, 255), red);
  return cv::countNonZero(red) > 0;
}

TEST(Overlay, FlagsAndTexts) {
  const struct {
    int32_t method;
    bool debug;
    int32_t flags;
  } cases[] = {{kMethodTracks, true, 109},
               {kMethodCrossing, false, 64},
               {kMethodVoteOne, true, 43},
               {kMethodVoteThree, false, 2},
               {7, true, 0},
               {-1, false, 0}};
  // 109 is 64 + 1 + 4 + 8 + 32 and 43 is 2 + 1 + 8 + 32: debug mode adds boxes, objects and the
  // frame number to both, track paths to tracking alone. Method 7 shows that debug mode by itself
  // draws nothing.
  for (const auto& c : cases) EXPECT_EQ(overlayFlagsFor(c.method, c.debug), c.flags) << c.method;

  EXPECT_EQ(shortNumber(0.912345f), "0.91");
  EXPECT_EQ(shortNumber(0.5f), "0.50");
  EXPECT_EQ(shortNumber(12.25f), "12.25");
  EXPECT_EQ(plateLabel(plate(0, 0, 1, 1, "A123BC77")), "0.91|A123BC77:0.98base");
  // Without a confidence or template the label still keeps its colon after the reading.
  PlateResult bare;
  bare.strings = {"X"};
  EXPECT_EQ(plateLabel(bare), "0.00|X:");
}

TEST(Overlay, PlateBoxesAndLabelsInDebugMode) {
  FrameResults results;
  results.plates = {{plate(100, 100, 120, 30, "A123BC77"), plate(300, 60, 100, 25, "B1")}};
  // The overlay has the frame's own size, so result coordinates are output pixels without scaling.
  const OverlayParams params{640, 360, false, overlayFlagsFor(kMethodVoteOne, true)};
  const cv::Mat frame = greyFrame(640, 360);
  // Flags 43 include vote pictures, but these results hold no votes, so the empty maker, which
  // would throw if called, is not needed.
  const cv::Mat out = drawResults(frame, params, results, {});
  EXPECT_EQ(frame.at<cv::Vec3b>(100, 100), kGrey) << "drawn on a copy";
  // at() takes the row first: (115, 100) is halfway down the left edge of a box that starts at
  // column 100, row 100.
  EXPECT_EQ(out.at<cv::Vec3b>(115, 100), kRedPixel) << "left edge of the box";
  EXPECT_EQ(out.at<cv::Vec3b>(100, 160), kRedPixel) << "top edge";
  EXPECT_EQ(out.at<cv::Vec3b>(115, 160), kGrey) << "inside the box";
  // Top at 100: the label's baseline 20 rows above; top at 60: 20 rows under the box.
  EXPECT_TRUE(redIn(out, {60, 82}, {100, 300}));
  EXPECT_FALSE(redIn(out, {131, 150}, {100, 220}));
  // The second box ends near row 85, so red from row 90 on belongs to its label.
  EXPECT_TRUE(redIn(out, {90, 107}, {300, 500}));
  EXPECT_FALSE(redIn(out, {20, 58}, {300, 500}));
  // The frame number box darkens the bottom-left corner (S = 12, box of 14 rows).
  EXPECT_LT(out.at<cv::Vec3b>(359, 1)[2], 128);
  // 360 - 14 = 346 is the box's first row, so row 345 is still untouched.
  EXPECT_EQ(out.at<cv::Vec3b>(345, 1), kGrey);

  // A label that would run past the right edge ends at it.
  FrameResults right;
  right.plates = {{plate(600, 200, 30, 20, "LONGPLATE123")}};
  const cv::Mat moved = drawResults(frame, params, right, {});
  // The plate starts at column 600; red to the left of it can only come from the shifted label.
  EXPECT_TRUE(redIn(moved, {160, 182}, {300, 600}));
}

TEST(Overlay, PlatePicturesStackAndFit) {
  // Vote pictures from the top-left, L + 4 rows apart (L = 360 / 12).
  FrameResults votes;
  votes.votes = {{{"A1", "t", "z"}, {"B2", "t", "z"}}};
  PictureCalls calls;
  const cv::Mat out = drawResults(greyFrame(640, 360), {640, 360, false, kOverlayVotePictures},
                                  votes, calls.maker());
  EXPECT_EQ(calls.texts, (std::vector<std::string>{"A1", "B2"}));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  // With L = 30 the pictures take rows 0-33 and 34-67, columns 0-59; row 68 and column 60 are the
  // first ones outside.
  EXPECT_EQ(out.at<cv::Vec3b>(67, 59), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(68, 10), kGrey);
  EXPECT_EQ(out.at<cv::Vec3b>(10, 60), kGrey);

  // At most 11 track pictures on 1080 rows (11 x 94 = 1034).
  FrameResults tracks;
  tracks.tracks.resize(14);
  PictureCalls trackCalls;
  (void)drawResults(greyFrame(1920, 1080), {1920, 1080, false, kOverlayTrackPictures}, tracks,
                    trackCalls.maker());
  // L = 1080 / 12 = 90 gives 94 rows each; a twelfth picture would end at row 1128, past the
  // frame.
  EXPECT_EQ(trackCalls.texts.size(), 11u);

  // Frames below 100 x 50 get nothing.
  const cv::Mat small = greyFrame(99, 200);
  PictureCalls none;
  // One column short is enough, however many rows there are. A largest difference of 0 means that
  // no pixel changed.
  EXPECT_EQ(
      cv::norm(drawResults(small, {99, 200, false, 127}, votes, none.maker()), small, cv::NORM_INF),
      0.0);
  EXPECT_TRUE(none.texts.empty());
}

TEST(Overlay, LabelsAreClippedToTheFrame) {
  const cv::Mat label = drawLabel("A123BC77", "", 30, 640);
  ASSERT_FALSE(label.empty());
  EXPECT_EQ(label.rows, 34);
  EXPECT_EQ(label.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0)) << "framed";
  EXPECT_EQ(label.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 255, 255));
  EXPECT_LE(drawLabel("A VERY LONG PLATE TEXT INDEED", "", 30, 40).cols, 40);
  EXPECT_GT(drawLabel("A1", "second", 30, 640).cols, drawLabel("A1", "", 30, 640).cols);

  // The renderer without a drawer for the template: the label, on the narrowest frame.
  FrameResults votes;
  votes.votes = {{{"A VERY LONG PLATE TEXT INDEED", "unknown", "z"}}};
  const cv::Mat out =
      drawResults(greyFrame(100, 400), {100, 400, true, kOverlayVotePictures}, votes,
                  [](const std::string& text, const std::string& t, int32_t L, int32_t W) {
                    return drawPlateOverlay(nullptr, text, t, L, W, nullptr);
                  });
  EXPECT_EQ(out.size(), cv::Size(100, 400));
  // Pixel (0, 0) would be the label's black frame, so the white is looked for one pixel further
  // in.
  EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 255, 255));
}

TEST(Overlay, ResultsAreLetterboxedIntoTheOverlay) {
  const cv::Mat out = drawResults(greyFrame(640, 360), {640, 640, true, 0}, {}, {});
  ASSERT_EQ(out.size(), cv::Size(640, 640));
  // The picture keeps its 360 rows, leaving (640 - 360) / 2 = 140 black rows above and below: it
  // fills rows 140-499.
  EXPECT_EQ(out.at<cv::Vec3b>(139, 320), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(140, 320), kGrey);
  EXPECT_EQ(out.at<cv::Vec3b>(499, 320), kGrey);
  EXPECT_EQ(out.at<cv::Vec3b>(500, 320), cv::Vec3b(0, 0, 0));
}

TEST(Overlay, CountingLinesAndCrossingText) {
  // The middle is row 180 and the gap 0.1 x 360 = 36 rows, which puts the lines at rows 162 and
  // 198.
  const CrossingLines lines = computeCrossingLines(640, 360, 0.5f, 0.0f, 0.1f);
  ASSERT_EQ(lines.status, 0);
  TrajectoryResult down;
  down.strNumber = "A1";
  down.points = {{300, 100, 1, 0}, {300, 250, 1, 40}};
  TrajectoryResult up;
  up.strNumber = "B2";
  up.points = {{300, 250, 1, 0}, {300, 100, 1, 40}};
  TrajectoryResult still;
  still.strNumber = "C3";
  still.points = {{300, 100, 1, 0}};
  // The track from row 100 to 250 passes both lines downwards; the one with a single point crosses
  // nothing and adds no text.
  EXPECT_EQ(crossingText(lines, {down, still, up}), "A1:up->down;B2:down->up;");

  cv::Mat image = greyFrame(640, 360);
  drawCrossingLines(image, lines, {down});
  EXPECT_EQ(image.at<cv::Vec3b>(162, 320), cv::Vec3b(255, 0, 0));
  EXPECT_EQ(image.at<cv::Vec3b>(198, 320), cv::Vec3b(0, 255, 0));
  EXPECT_EQ(image.at<cv::Vec3b>(180, 320), kGrey);
  // The text stands at row 0.9 x 360 = 324, well below both lines.
  EXPECT_TRUE(redIn(image, {300, 330}, {0, 200})) << "the crossing text at 0.9 of the rows";

  cv::Mat none = greyFrame(640, 360);
  CrossingLines rejected = lines;
  // The geometry stays usable and the track still crosses it; the status alone keeps lines and
  // text from being drawn.
  rejected.status = 2;
  drawCrossingLines(none, rejected, {down});
  EXPECT_EQ(cv::norm(none, greyFrame(640, 360), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace tessaly
