// The tracker through the shared library's exported functions, as the camera program uses it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/exports/zorvik.h"

namespace {

// One reading with one entry in each of the four lists, which PlateResult requires to be equally
// long. The box is always 120 by 30, so tests vary only text and position.
PlateResult plate(const std::string& text, int32_t x, int32_t y) {
  PlateResult p;
  p.x = x;
  p.y = y;
  p.width = 120;
  p.height = 30;
  p.strings = {text};
  p.templates = {"ru1"};
  p.zones = {"ru"};
  p.confidence = {0.9f};
  p.score = 0.8f;
  return p;
}

// A NumberResult document of one image with one plate, as the inference server writes it.
std::string numberResult(const std::string& text, int32_t x, int32_t y) {
  return R"({"images":[[{"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
         R"(,"width":120,"height":30,"strings":[")" + text +
         R"("],"templates":["ru1"],"zones":["ru"],"confidence":[0.950000],"score":0.900000}]]})";
}

// The box spans x 50 to 450 and y 40 to 340, around the plate at (100, 200); imagenum 0 links it
// to the first plate of the image.
const char* const kObjects =
    R"({"images":[[{"x":50,"y":40,"width":400,"height":300,"score":0.800000,"classid":2,"imagenum":0}]]})";

// Works for documents up to 65535 bytes; a longer one gives 14 and fails the check. The returned
// string ends at the first zero byte.
std::string resultJSON(Trajectory* tracker) {
  std::vector<char> buffer(1 << 16, '\0');
  EXPECT_EQ(
      ZorvikTrajectoryGetResultJSON(tracker, buffer.data(), static_cast<int32_t>(buffer.size())),
      0);
  return buffer.data();
}

TEST(TrackerExportsTest, NullTrackerIsRefused) {
  EXPECT_FALSE(ZorvikTrajectoryRelease(nullptr));
  EXPECT_FALSE(ZorvikTrajectoryProcess(nullptr, {plate("A123BC77", 1, 1)}, {}));
  EXPECT_FALSE(ZorvikTrajectoryProcessJSON(nullptr, "", ""));
  EXPECT_TRUE(ZorvikTrajectoryGetResult(nullptr).empty());
  // Known content shows that a refused call writes nothing, not even a terminating zero.
  char buffer[8] = "keep";
  EXPECT_EQ(ZorvikTrajectoryGetResultJSON(nullptr, buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "keep");
  // The lines y = 0 and y = 10 are parallel and would be accepted, so the -1 can come only from
  // the null tracker.
  EXPECT_EQ(ZorvikCreateLineIntersection(nullptr, 0, 0, 100, 0, 0, 10, 100, 10), -1);
  EXPECT_EQ(ZorvikGetLineIntersection(nullptr, 0), -1);
}

TEST(TrackerExportsTest, RecordsReportATrackFromItsSecondSighting) {
  Trajectory* tracker = ZorvikTrajectory(1080, 1920, 60000, 25, 0);
  ASSERT_NE(tracker, nullptr);
  ObjectBox car{50, 40, 400, 300, 0.8f, 2, 0};
  ASSERT_TRUE(ZorvikTrajectoryProcess(tracker, {plate("A123BC77", 100, 100)}, {car}));
  // One sighting is not reported yet; the second one, 40 pixels to the right, makes the track
  // visible with both points.
  EXPECT_TRUE(ZorvikTrajectoryGetResult(tracker).empty());
  ASSERT_TRUE(ZorvikTrajectoryProcess(tracker, {plate("A123BC77", 140, 100)}, {}));
  const auto reported = ZorvikTrajectoryGetResult(tracker);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].strNumber, "A123BC77");
  EXPECT_EQ(reported[0].templateNumber, "ru1");
  EXPECT_EQ(reported[0].zone, "ru");
  EXPECT_EQ(reported[0].weights, 2);
  EXPECT_EQ(reported[0].ID, 0);
  ASSERT_EQ(reported[0].points.size(), 2u);
  EXPECT_EQ(reported[0].points[1].x, 140);
  EXPECT_TRUE(ZorvikTrajectoryRelease(tracker));
}

TEST(TrackerExportsTest, JsonFormsFeedAndReportTheTracker) {
  Trajectory* tracker = ZorvikTrajectory(1080, 1920, 60000, 25, 1);
  ASSERT_NE(tracker, nullptr);
  // An empty or missing text stands for an empty list.
  ASSERT_TRUE(ZorvikTrajectoryProcessJSON(tracker, "", ""));
  // These empty updates must not use up an ID: the track created afterwards is still expected to
  // have ID 0.
  ASSERT_TRUE(ZorvikTrajectoryProcessJSON(tracker, nullptr, nullptr));
  ASSERT_TRUE(ZorvikTrajectoryProcessJSON(tracker, numberResult("\\u0411123BC77", 100, 200).c_str(),
                                          kObjects));
  // With nothing to report the text is empty, not a document with an empty list.
  EXPECT_EQ(resultJSON(tracker), "");
  ASSERT_TRUE(
      ZorvikTrajectoryProcessJSON(tracker, numberResult("\\u0411123BC77", 300, 200).c_str(), ""));
  const std::string document = resultJSON(tracker);
  // Sample times are milliseconds of a real clock: check the document around them.
  const std::string head = R"({"trajectories":[{"points":[[100,200,1,)";
  ASSERT_EQ(document.substr(0, head.size()), head) << document;
  const auto second = document.find("],[300,200,1,");
  ASSERT_NE(second, std::string::npos) << document;
  const std::string tail =
      "]],\"strNumber\":\"\xD0\x91"
      "123BC77\",\"templateNumber\":\"ru1\","
      "\"zone\":\"ru\",\"weights\":2,\"ID\":0}]}";
  // Without this check a shorter document would make the subtraction below wrap around, and substr
  // would throw.
  ASSERT_GE(document.size(), tail.size());
  EXPECT_EQ(document.substr(document.size() - tail.size()), tail) << document;

  // The buffer rule: length + 1 is enough, one byte less gives 14 and leaves the buffer alone.
  std::vector<char> exact(document.size() + 1, 'x');
  EXPECT_EQ(
      ZorvikTrajectoryGetResultJSON(tracker, exact.data(), static_cast<int32_t>(exact.size())), 0);
  EXPECT_EQ(std::string(exact.data()), document);
  std::vector<char> small(document.size(), 'x');
  EXPECT_EQ(
      ZorvikTrajectoryGetResultJSON(tracker, small.data(), static_cast<int32_t>(small.size())), 14);
  EXPECT_EQ(std::string(small.begin(), small.end()), std::string(document.size(), 'x'));
  // A negative size and a null buffer count as a buffer that is too small, not as an internal
  // error.
  EXPECT_EQ(ZorvikTrajectoryGetResultJSON(tracker, small.data(), -1), 14);
  EXPECT_EQ(ZorvikTrajectoryGetResultJSON(tracker, nullptr, 100), 14);
  EXPECT_TRUE(ZorvikTrajectoryRelease(tracker));
}

TEST(TrackerExportsTest, EmptyReportNeedsOnlyTheTerminatingZero) {
  Trajectory* tracker = ZorvikTrajectory(1080, 1920, 60000, 25, 0);
  char one = 'x';
  // The empty text has length 0, so a size of 0 + 1 is enough, while size 0 is refused.
  EXPECT_EQ(ZorvikTrajectoryGetResultJSON(tracker, &one, 1), 0);
  EXPECT_EQ(one, '\0');
  EXPECT_EQ(ZorvikTrajectoryGetResultJSON(tracker, &one, 0), 14);
  ZorvikTrajectoryRelease(tracker);
}

TEST(TrackerExportsTest, AFailedReadLeavesTheTrackerAsItWas) {
  // Frames age tracks after 1 frame without a sighting: had a failed call counted as a frame,
  // the track would be gone at the next update.
  Trajectory* tracker = ZorvikTrajectory(1080, 1920, 60000, 1, 1);
  // The same reading stands twice in one image. Both sightings go to one track, at x = 1 and x =
  // 500, so a single call is enough to get it reported.
  const std::string twoPlates =
      R"({"images":[[{"x":1,"y":2,"width":120,"height":30,"strings":["A123BC77"],"templates":["t"],)"
      R"("zones":["ru"],"confidence":[0.9],"score":0.9},{"x":500,"y":2,"width":120,"height":30,)"
      R"("strings":["A123BC77"],"templates":["t"],"zones":["ru"],"confidence":[0.9],"score":0.9}]]})";
  ASSERT_TRUE(ZorvikTrajectoryProcessJSON(tracker, twoPlates.c_str(), ""));
  ASSERT_EQ(ZorvikTrajectoryGetResult(tracker).size(), 1u);

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ZorvikTrajectoryProcessJSON(tracker, "{\"images\":[[", ""));
  // The plates here are valid and are parsed first; only the object, which lacks most of its
  // fields, is faulty. This shows that the plates are held back until both texts are read.
  EXPECT_FALSE(
      ZorvikTrajectoryProcessJSON(tracker, twoPlates.c_str(), R"({"images":[[{"x":1}]]})"));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // Only the fixed start of each message is compared, so the byte position may change.
  EXPECT_NE(errors.find("[ZORVIK] JSON NumberResult parse error at byte "), std::string::npos);
  EXPECT_NE(errors.find("[ZORVIK] JSON ObjectResult parse unknown error "), std::string::npos);

  // The first empty update makes a gap of one frame, which maxFrameGap 1 still allows; the second
  // one below exceeds it and the track goes. Had the two failed calls counted as frames, it would
  // already be missing here.
  ASSERT_TRUE(ZorvikTrajectoryProcessJSON(tracker, "", ""));
  const auto reported = ZorvikTrajectoryGetResult(tracker);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].points.size(), 2u);  // the refused plates were not added
  ASSERT_TRUE(ZorvikTrajectoryProcessJSON(tracker, "", ""));
  EXPECT_TRUE(ZorvikTrajectoryGetResult(tracker).empty());
  ZorvikTrajectoryRelease(tracker);
}

TEST(TrackerExportsTest, PlatesWithoutReadingsFromOutsideAreIgnored) {
  Trajectory* tracker = ZorvikTrajectory(1080, 1920, 60000, 25, 0);
  // The first plate has no readings at all. The second has two readings but empty template, zone
  // and confidence lists, so reading an entry for each reading would run past their ends.
  const char* unread =
      R"({"images":[[{"x":1,"y":2,"width":120,"height":30,"strings":[],"templates":[],)"
      R"("zones":[],"confidence":[],"score":0.9},{"x":1,"y":2,"width":120,"height":30,)"
      R"("strings":["A123BC77","A123BC71"],"templates":[],"zones":[],"confidence":[],"score":0.9}]]})";
  ASSERT_TRUE(ZorvikTrajectoryProcessJSON(tracker, unread, ""));
  ASSERT_TRUE(ZorvikTrajectoryProcessJSON(tracker, unread, ""));
  const auto reported = ZorvikTrajectoryGetResult(tracker);
  // Only the second plate forms a track, seen once in each of the two calls. Its first reading is
  // reported, with empty texts for the missing template and zone.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].strNumber, "A123BC77");
  EXPECT_EQ(reported[0].templateNumber, "");
  EXPECT_EQ(reported[0].zone, "");
  ZorvikTrajectoryRelease(tracker);
}

TEST(TrackerExportsTest, StandingVehicleWithFlickeringReadingsStaysBounded) {
  Trajectory* tracker = ZorvikTrajectory(1080, 1920, 60000, 25, 1);
  // In each cycle of five frames the right number comes three times and each misreading once, so
  // over 5000 frames it leads by 3000 to 1000.
  const char* readings[] = {"A123BC77", "A123BC71", "A123BC77", "A128BC77", "A123BC77"};
  std::size_t largest = 0;
  for (int frame = 0; frame < 5000; ++frame) {
    ASSERT_TRUE(ZorvikTrajectoryProcess(tracker, {plate(readings[frame % 5], 800, 600)}, {}));
    const auto reported = ZorvikTrajectoryGetResult(tracker);
    // After the first frame there is only one sighting, so nothing is reported yet.
    if (frame == 0) continue;
    ASSERT_EQ(reported.size(), 1u);
    // The maximum is taken over all frames, so a list that outgrew the limit and was trimmed later
    // would still be noticed.
    largest = std::max(largest, reported[0].points.size());
  }
  EXPECT_LE(largest, 200u);
  EXPECT_EQ(ZorvikTrajectoryGetResult(tracker)[0].strNumber, "A123BC77");
  ZorvikTrajectoryRelease(tracker);
}

TEST(TrackerExportsTest, BoundingAStandingVehicleKeepsTheWayItCame) {
  // The vehicle comes down through the lines y = 100 and y = 200, then waits below them with a
  // flickering reading for a long time: the track stays bounded and still tells the crossing.
  Trajectory* tracker = ZorvikTrajectory(1080, 1920, 60000, 25, 1);
  ASSERT_EQ(ZorvikCreateLineIntersection(tracker, 0, 100, 1000, 100, 0, 200, 1000, 200), 0);
  // Gives 29 positions, y = 20, 30, ... 300, the number that the checks below rely on.
  for (int32_t y = 20; y <= 300; y += 10) {
    ASSERT_TRUE(ZorvikTrajectoryProcess(tracker, {plate("A123BC77", 300, y)}, {}));
  }
  const char* readings[] = {"A123BC77", "A123BC71", "A128BC77"};
  for (int frame = 0; frame < 3000; ++frame) {
    // Runs through -1, 0 and 1, so the waiting vehicle shifts by a pixel and its positions are not
    // all identical.
    const int32_t jitter = frame % 3 - 1;
    // Every third frame has the right reading; the others alternate between the two misreadings,
    // as frame 1 takes index 2 and frame 2 takes index 1.
    ASSERT_TRUE(ZorvikTrajectoryProcess(
        tracker, {plate(readings[frame % 3 == 0 ? 0 : frame % 2 + 1], 300 + jitter, 300)}, {}));
  }
  const auto reported = ZorvikTrajectoryGetResult(tracker);
  ASSERT_EQ(reported.size(), 1u);
  const auto& points = reported[0].points;
  EXPECT_LE(points.size(), 200u);
  ASSERT_GE(points.size(), 29u);
  // The first 29 points must be the arrival, unthinned; room may be made only among the points of
  // the long wait.
  for (std::size_t i = 0; i < 29; ++i) EXPECT_EQ(points[i].y, 20 + 10 * static_cast<int32_t>(i));
  // Needs the early points: those from the wait all lie at y = 300, below both lines.
  EXPECT_EQ(ZorvikGetLineIntersection(tracker, 0), 1);
  ZorvikTrajectoryRelease(tracker);
}

TEST(TrackerExportsTest, LinePairCodesAndCrossings) {
  Trajectory* tracker = ZorvikTrajectory(1080, 1920, 60000, 25, 1);
  // Three sightings going down through y = 100 and y = 200.
  for (int32_t y : {50, 150, 250}) {
    ASSERT_TRUE(ZorvikTrajectoryProcess(tracker, {plate("A123BC77", 300, y)}, {}));
  }
  ASSERT_EQ(ZorvikTrajectoryGetResult(tracker).size(), 1u);
  EXPECT_EQ(ZorvikGetLineIntersection(tracker, 0), -1);  // no pair yet

  EXPECT_EQ(ZorvikCreateLineIntersection(tracker, 0, 100, 1000, 100, 0, 200, 1000, 200), 0);
  // The way from y = 50 to y = 250 passes both lines, so the answer is 1. With one track reported,
  // 0 is the only valid index.
  EXPECT_EQ(ZorvikGetLineIntersection(tracker, 0), 1);
  EXPECT_EQ(ZorvikGetLineIntersection(tracker, -1), -1);
  EXPECT_EQ(ZorvikGetLineIntersection(tracker, 1), -1);

  // Slopes 0.5 and 0.52 are not parallel: 0 all the same, but nothing is stored.
  EXPECT_EQ(ZorvikCreateLineIntersection(tracker, 0, 0, 100, 50, 0, 50, 100, 102), 0);
  // The answer is 0 and no longer -1, because an unset pair is now in place; the 1 given by the
  // earlier pair is gone.
  EXPECT_EQ(ZorvikGetLineIntersection(tracker, 0), 0);

  // A rejected pair also discards the stored one.
  EXPECT_EQ(ZorvikCreateLineIntersection(tracker, 0, 100, 1000, 100, 0, 200, 1000, 200), 0);
  // The first line runs from (5, 0) to (5, 100) and is vertical, which gives 18 although the
  // second line is acceptable.
  EXPECT_EQ(ZorvikCreateLineIntersection(tracker, 5, 0, 5, 100, 0, 200, 1000, 200), 18);
  EXPECT_EQ(ZorvikGetLineIntersection(tracker, 0), 0);
  EXPECT_TRUE(ZorvikTrajectoryRelease(tracker));
}

}  // namespace
