// The video window's geometry: the letterbox, the mapping back to frame pixels, the cursors.
#include "stream/camera/display_geometry.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Each row gives a frame, a window and the rectangle worked out by hand. For 1920x1080 in 300x300
// with proportions kept, r is 0.5625, so h is 168.75 cut to 168 and the top margin is (300 - 168)
// / 2 = 66. The 1280x720 row has equal ratios and so covers the branch that computes the width.
TEST(DisplayGeometry, FitsTheFrameIntoTheWindow) {
  const struct {
    const char* name;
    int32_t cols, rows, width, height;
    bool aspect;
    cv::Rect target;
  } cases[] = {
      {"stretched", 1920, 1080, 300, 300, false, {0, 0, 300, 300}},
      {"wide frame, letterboxed top and bottom", 1920, 1080, 300, 300, true, {0, 66, 300, 168}},
      {"640x360 in 640x640: image rows 140..499", 640, 360, 640, 640, true, {0, 140, 640, 360}},
      {"tall frame, margins left and right", 360, 640, 640, 640, true, {140, 0, 360, 640}},
      {"same proportions", 640, 360, 1280, 720, true, {0, 0, 1280, 720}},
      {"wider window than frame", 640, 480, 1000, 480, true, {180, 0, 640, 480}},
      {"no frame", 0, 0, 300, 200, true, {0, 0, 300, 200}},
  };
  for (const auto& c : cases) {
    const FrameFit fit = fitFrame(c.cols, c.rows, c.width, c.height, c.aspect);
    EXPECT_EQ(fit.target, c.target) << c.name;
    EXPECT_EQ(fit.offsetX, c.target.x) << c.name;
    EXPECT_EQ(fit.offsetY, c.target.y) << c.name;
  }
  // Stretching scales each axis on its own: 1920 / 300 and 1080 / 300.
  const FrameFit stretched = fitFrame(1920, 1080, 300, 300, false);
  EXPECT_FLOAT_EQ(stretched.scaleX, 6.4f);
  EXPECT_FLOAT_EQ(stretched.scaleY, 3.6f);
  // The vertical scale comes from the truncated height of 168, not 168.75, so it is about 6.43 and
  // differs slightly from the horizontal 6.4.
  const FrameFit boxed = fitFrame(1920, 1080, 300, 300, true);
  EXPECT_FLOAT_EQ(boxed.scaleX, 6.4f);
  EXPECT_FLOAT_EQ(boxed.scaleY, 1080.0f / 168.0f);
}

TEST(DisplayGeometry, MapsWindowPixelsToFramePixels) {
  const FrameFit boxed = fitFrame(1920, 1080, 300, 300, true);
  // Results are cut toward zero, not rounded: 299.5 * 6.4 = 1916.8 gives 1916, and six rows above
  // the picture, -6 * 6.43 = -38.6, gives -38.
  const struct {
    double x, y;
    cv::Point frame;
  } cases[] = {
      {0.0, 66.0, {0, 0}},
      {150.0, 150.0, {960, 539}},  // 84 rows times the single-precision 1080 / 168
      {299.5, 233.9, {1916, 1079}},
      {10.0, 60.0, {64, -38}},  // in the margin: above the frame
  };
  for (const auto& c : cases)
    EXPECT_EQ(windowToFrame(boxed, c.x, c.y), c.frame) << c.x << "," << c.y;
}

TEST(DisplayGeometry, CursorOfEachCode) {
  using S = CursorShape;
  // The position in this array is the cursor code, so an entry inserted in the middle shifts the
  // expectation of each later code. The last two entries, 17 and 18, lie just past the highest
  // code with a cursor.
  const S expected[] = {S::resizeEastWest,
                        S::resizeNorthSouth,
                        S::resizeEastWest,
                        S::resizeNorthSouth,
                        S::resizeNorthWestSouthEast,
                        S::resizeNorthEastSouthWest,
                        S::resizeNorthEastSouthWest,
                        S::resizeNorthWestSouthEast,
                        S::resizeAll,
                        S::pointingHand,
                        S::pointingHand,
                        S::arrow,
                        S::resizeEastWest,
                        S::resizeNorthSouth,
                        S::resizeEastWest,
                        S::resizeNorthSouth,
                        S::resizeNorthSouth,
                        S::unchanged,
                        S::unchanged};
  for (int code = 0; code < static_cast<int>(std::size(expected)); ++code) {
    EXPECT_EQ(cursorShapeOf(code), expected[code]) << code;
  }
  EXPECT_EQ(cursorShapeOf(1000), S::unchanged);
}

}  // namespace
}  // namespace tessaly
