#include "engine/tracker/line_crossing.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/tracker/tracker.h"

namespace {

std::vector<TrajectoryResult> trackThrough(const std::vector<std::pair<int32_t, int32_t>>& xy) {
  TrajectoryResult track;
  for (const auto& [x, y] : xy) track.points.push_back(PositionSample{x, y, 1, 0});
  return {track};
}

TEST(LineCrossingTest, BuildsThePairOnlyForParallelAcceptedLines) {
  struct Case {
    int32_t line[8];
    int32_t status;
  };
  const Case cases[] = {
      {{0, 0, 200, 100, 0, 50, 200, 151}, 0},   // slopes 0.5 and 0.505
      {{0, 0, 100, 50, 0, 50, 100, 102}, 2},    // 0.5 and 0.52
      {{0, 100, 200, 0, 0, 150, 200, 250}, 0},  // falling and rising, same steepness
      {{10, 0, 10, 100, 0, 50, 100, 50}, 1},    // vertical first line
      {{0, 0, 100, 0, 20, 50, 20, 60}, 1},      // vertical second line
      {{0, 0, 10, 31, 0, 100, 10, 131}, 1},     // steeper than 3.0
      {{0, 0, 10, 30, 0, 100, 10, 130}, 0},     // exactly 3.0
      {{0, 0, 100, 0, 0, 10, 100, 311}, 1},     // the second line steeper than 3.0
  };
  for (const Case& c : cases) {
    const int32_t* l = c.line;
    SCOPED_TRACE(::testing::Message() << l[0] << "," << l[1] << " " << l[2] << "," << l[3] << " "
                                      << l[4] << "," << l[5] << " " << l[6] << "," << l[7]);
    const LineIntersection lines =
        zorvik::makeLineIntersection(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7]);
    EXPECT_EQ(lines.status, c.status);
    const int32_t stored[8] = {lines.x1, lines.y1, lines.x2, lines.y2,
                               lines.x3, lines.y3, lines.x4, lines.y4};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(stored[i], c.status == 0 ? l[i] : 0) << i;
  }
}

TEST(LineCrossingTest, TellsTheSideOfTheLastPointOutsideTheBand) {
  // Line 1 is y = 100, line 2 is y = 200.
  Trajectory tracker(1080, 1920, 5000, 25, 0);
  tracker.lineIntersection = std::make_unique<LineIntersection>(
      zorvik::makeLineIntersection(0, 100, 1000, 100, 0, 200, 1000, 200));
  ASSERT_EQ(tracker.lineIntersection->status, 0);

  struct Case {
    std::vector<std::pair<int32_t, int32_t>> points;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {{{300, 50}, {300, 150}, {300, 250}}, 1},
      {{{300, 250}, {300, 150}, {300, 50}}, 2},
      {{{300, 50}, {300, 150}}, 0},
      {{{300, 150}}, 0},
      {{}, 0},
      {{{300, 100}, {300, 200}}, 0},  // on the lines: neither side
      {{{300, 99}, {300, 201}}, 1},
      {{{300, 250}, {300, 50}, {300, 150}}, 2},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(zorvik::crossesLines(tracker, 0, trackThrough(cases[i].points)), cases[i].expected);
  }
}

TEST(LineCrossingTest, APointOnBothSidesOfCrossingLinesCountsAsBelow) {
  // Line 1 is y = 300 - x/2, line 2 is y = x/2: the absolute slopes agree, so the pair is
  // stored, and the lines cross at x 300.
  Trajectory tracker(1080, 1920, 5000, 25, 0);
  tracker.lineIntersection = std::make_unique<LineIntersection>(
      zorvik::makeLineIntersection(0, 300, 600, 0, 0, 0, 600, 300));
  ASSERT_EQ(tracker.lineIntersection->status, 0);
  // At x 500: line 1 at y 50, line 2 at y 250. A point at (500, 20) is above line 1 only; at
  // x 100: line 1 at y 250, line 2 at y 50, so (100, 150) is above line 1 and below line 2.
  EXPECT_EQ(zorvik::crossesLines(tracker, 0, trackThrough({{100, 150}})), 1);
  EXPECT_EQ(zorvik::crossesLines(tracker, 0, trackThrough({{100, 150}, {500, 20}})), 2);
}

TEST(LineCrossingTest, NoPairGivesMinusOneAndAnUnsetPairGivesZero) {
  Trajectory tracker(1080, 1920, 5000, 25, 0);
  const auto track = trackThrough({{300, 50}, {300, 250}});
  EXPECT_EQ(zorvik::crossesLines(tracker, 0, track), -1);
  for (int32_t status : {1, 2}) {
    tracker.lineIntersection = std::make_unique<LineIntersection>();
    tracker.lineIntersection->status = status;
    EXPECT_EQ(zorvik::crossesLines(tracker, 0, track), 0);
  }
}

}  // namespace
