#pragma once
// A pair of counting lines drawn across the image, and the test whether a reported track went
// from one side of the pair to the other.
#include <cstdint>
#include <vector>

#include "engine/exports/zorvik.h"

struct Trajectory;

// Coordinates are image pixels, y growing downwards. The region above line 1 and the region
// below line 2 are the two sides.
struct LineIntersection {
  // Two points of line 1.
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // Two points of line 2.
  int32_t x3 = 0, y3 = 0, x4 = 0, y4 = 0;
  // 0 stored; 1 rejected (a vertical line or one steeper than 3.0); 2 not parallel.
  // With 1 or 2 all coordinates are 0.
  int32_t status = 0;
};

namespace zorvik {

// Lines steeper than this are refused.
inline constexpr double kMaxLineSlope = 3.0;
// Lines whose absolute slopes differ by more than this are not parallel.
inline constexpr double kParallelTolerance = 0.01;

// Builds the record for the two lines; the coordinates are kept only when the lines are
// accepted and parallel (status 0).
LineIntersection makeLineIntersection(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                                      int32_t y3, int32_t x4, int32_t y4);

// -1 when the tracker holds no line pair; 0 when the pair is unset or the track did not reach
// both sides; else 2 when the last point outside the band lay above line 1, 1 when it lay below
// line 2. `index` must be a valid position in `reported`.
int32_t crossesLines(const Trajectory& tracker, std::size_t index,
                     const std::vector<TrajectoryResult>& reported);

}  // namespace zorvik
