/*
 * Checks a pair of lines for steepness and parallelism, then tests a track against the stored pair
 * by putting both lines in the form y = a * x + b and visiting the points in order. The two
 * functions depend on each other: makeLineIntersection refuses equal x values, so crossesLines can
 * divide by the x differences, and a refused pair keeps its zero coordinates, which crossesLines
 * takes as unset.
 */
#include "engine/tracker/line_crossing.h"

#include <cmath>

#include "engine/tracker/tracker.h"

namespace zorvik {

namespace {

// |dy| / |dx| as a 32-bit float; dx is not 0.
float absoluteSlope(int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
  // Widened to 64 bits before subtracting, since two distant int32_t coordinates can differ by
  // more than int32_t holds.
  return static_cast<float>(std::llabs(int64_t{ya} - yb)) /
         static_cast<float>(std::llabs(int64_t{xa} - xb));
}

}  // namespace

LineIntersection makeLineIntersection(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
                                      int32_t y3, int32_t x4, int32_t y4) {
  LineIntersection lines;
  if (x1 == x2 || x3 == x4) {
    lines.status = 1;
    return lines;
  }
  const float slope1 = absoluteSlope(x1, y1, x2, y2);
  const float slope2 = absoluteSlope(x3, y3, x4, y4);
  if (slope1 > kMaxLineSlope || slope2 > kMaxLineSlope) {
    lines.status = 1;
    return lines;
  }
  // Absolute slopes: a rising and a falling line of the same steepness count as parallel.
  if (std::fabs(slope1 - slope2) > kParallelTolerance) {
    lines.status = 2;
    return lines;
  }
  lines = LineIntersection{x1, y1, x2, y2, x3, y3, x4, y4, 0};
  return lines;
}

int32_t crossesLines(const Trajectory& tracker, std::size_t index,
                     const std::vector<TrajectoryResult>& reported) {
  const LineIntersection* lines = tracker.lineIntersection.get();
  if (lines == nullptr) return -1;
  // Equal x values are never accepted, so this matches a refused or default record and returns
  // before 0 / 0 is computed below.
  if (lines->x1 == 0 && lines->x2 == 0) return 0;

  const float a1 = static_cast<float>(int64_t{lines->y1} - lines->y2) /
                   static_cast<float>(int64_t{lines->x1} - lines->x2);
  const float b1 = static_cast<float>(lines->y1) - a1 * static_cast<float>(lines->x1);
  const float a2 = static_cast<float>(int64_t{lines->y3} - lines->y4) /
                   static_cast<float>(int64_t{lines->x3} - lines->x4);
  const float b2 = static_cast<float>(lines->y3) - a2 * static_cast<float>(lines->x3);

  bool aboveFirst = false;
  bool belowSecond = false;
  int32_t result = 0;
  for (const PositionSample& point : reported[index].points) {
    const auto px = static_cast<float>(point.x);
    const auto py = static_cast<float>(point.y);
    if (a1 * px + b1 > py) {
      aboveFirst = true;
      result = 2;
    }
    // Tested second, so a point that is outside both lines leaves 1, not 2. With lines at y = 100
    // and y = 200, the points 50, 150, 250 give 2, no change, then 1.
    if (py > a2 * px + b2) {
      belowSecond = true;
      result = 1;
    }
  }
  return aboveFirst && belowSecond ? result : 0;
}

}  // namespace zorvik
