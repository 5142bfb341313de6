#include "engine/networks/plate_detection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zorvik {
namespace {

// A synthetic 64 x 64 detector output (2 classes): every cell scores nothing unless set.
struct Output {
  static constexpr int32_t kSize = 64;
  static constexpr int32_t kClasses = 2;
  std::vector<GridCell> grid = makeGrid(kSize, kSize);
  std::vector<float> values = std::vector<float>(grid.size() * (5 + kClasses), 0.0f);

  // Puts a box (input pixels, top-left and size) into the cell with that stride and index.
  void set(std::size_t cell, float left, float top, float w, float h, float obj,
           std::vector<float> cls) {
    const float s = static_cast<float>(grid[cell].stride);
    float* row = &values[cell * (5 + kClasses)];
    row[0] = (left + 0.5f * w) / s - static_cast<float>(grid[cell].x);
    row[1] = (top + 0.5f * h) / s - static_cast<float>(grid[cell].y);
    row[2] = std::log(w / s);
    row[3] = std::log(h / s);
    row[4] = obj;
    for (std::size_t c = 0; c < cls.size(); ++c) row[5 + c] = cls[c];
  }
  std::vector<PlateDetection> decode(int32_t srcW, int32_t srcH, float threshold) const {
    std::vector<PlateDetection> out{{1.0f, 1, 1, 1, 1, 1}};  // replaced
    decodeDetections(values.data(), out, srcW, srcH, kSize, kSize, threshold, kClasses);
    return out;
  }
};

TEST(Decoder, GridOfThreeStrides) {
  EXPECT_EQ(makeGrid(640, 640).size(), 8400u);
  EXPECT_EQ(makeGrid(320, 320).size(), 2100u);
  const auto grid = makeGrid(64, 32);  // 8x4 + 4x2 + 2x1
  ASSERT_EQ(grid.size(), 42u);
  EXPECT_EQ(grid[1].x, 1);
  EXPECT_EQ(grid[8].y, 1);
  EXPECT_EQ(grid[32].stride, 16);
  EXPECT_EQ(detectorOutputSize(640, 640, 6), 8400u * 11);
}

TEST(Decoder, RoundsHalvesToEvenThenScalesInIntegers) {
  struct Case {
    float left, top, w, h;
    int32_t srcW, srcH;
    PlateDetection expected;
  } cases[] = {
      // -2.5 -> -2, then -2 * 192 / 64 = -6; 10.5 -> 10; 11.5 -> 12.
      {-2.5f, 10.5f, 10.5f, 11.5f, 192, 64, {0, -6, 10, 30, 12, 0}},
      // (32, 32, 6.4, 1.6) of a 64 x 64 input scaled to 192 x 108: 32*3, 32*108/64 = 54, 6*3,
      // 2*108/64 = 3.
      {32.0f, 32.0f, 6.4f, 1.6f, 192, 108, {0, 96, 54, 18, 3, 0}},
  };
  for (const Case& c : cases) {
    Output out;
    out.set(0, c.left, c.top, c.w, c.h, 1.0f, {0.9f, 0.0f});
    const auto result = out.decode(c.srcW, c.srcH, 0.5f);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].x, c.expected.x);
    EXPECT_EQ(result[0].y, c.expected.y);
    EXPECT_EQ(result[0].width, c.expected.width);
    EXPECT_EQ(result[0].height, c.expected.height);
    EXPECT_EQ(result[0].classid, 0);
    EXPECT_FLOAT_EQ(result[0].score, 0.9f);
  }
}

TEST(Decoder, ThresholdIsStrict) {
  Output out;
  out.set(3, 8, 8, 8, 8, 0.5f, {0.5f, 0.0f});  // score 0.25
  EXPECT_TRUE(out.decode(64, 64, 0.25f).empty());
  EXPECT_EQ(out.decode(64, 64, 0.2499f).size(), 1u);
}

TEST(Decoder, SuppressionAcrossClasses) {
  // Two classes of one cell give the same box: only the better one stays.
  Output same;
  same.set(10, 16, 16, 20, 10, 1.0f, {0.6f, 0.8f});
  auto result = same.decode(64, 64, 0.1f);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].classid, 1);

  std::vector<DetectionCandidate> candidates = {
      {0, 0, 10, 10, 0, 0.9f},
      {0, 0, 10, 4.5f, 0, 0.8f},  // IoU exactly 0.45: kept
      {20, 0, 10, 10, 0, 0.7f},
      {20, 0, 10, 4.501f, 1, 0.6f},  // IoU 0.4501 with the third: suppressed
      {40, 40, 0, 10, 0, 0.5f},      // empty box: never overlaps
  };
  std::vector<int> kept;
  nonMaxSuppression(candidates, kept, kNmsThreshold);
  EXPECT_EQ(kept, (std::vector<int>{0, 1, 2, 4}));
}

TEST(Decoder, SortKeepsOrderOfEqualScores) {
  std::vector<DetectionCandidate> c = {
      {1, 0, 1, 1, 0, 0.5f}, {2, 0, 1, 1, 0, 0.7f}, {3, 0, 1, 1, 0, 0.5f}};
  sortByScore(c);
  EXPECT_EQ(c[0].x, 2.0f);
  EXPECT_EQ(c[1].x, 1.0f);
  EXPECT_EQ(c[2].x, 3.0f);
}

TEST(Decoder, GarbageValuesStayInRange) {
  Output out;
  float* row = &out.values[0];
  row[0] = 1e30f;
  row[2] = 200.0f;  // e^200 overflows to infinity
  row[3] = NAN;
  row[4] = 1.0f;
  row[5] = 1.0f;
  const auto result = out.decode(1920, 1080, 0.1f);
  ASSERT_EQ(result.size(), 1u);  // decoded without overflow; rectification rejects such boxes
}

}  // namespace
}  // namespace zorvik
