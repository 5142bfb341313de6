#include "engine/tracker/tracker.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A clock the test moves by hand.
struct ManualClock {
  int64_t ns = 0;
  TrackerClock clock() {
    return [this] { return ns; };
  }
  void setMs(int64_t ms) { ns = ms * 1000000; }
};

PlateResult plate(std::vector<std::string> strings, int32_t x, int32_t y, int32_t width = 100,
                  int32_t height = 20) {
  PlateResult p;
  p.x = x;
  p.y = y;
  p.width = width;
  p.height = height;
  p.templates.assign(strings.size(), "tpl");
  p.zones.assign(strings.size(), "ru");
  p.confidence.assign(strings.size(), 0.9f);
  p.strings = std::move(strings);
  p.score = 0.8f;
  return p;
}

PlateResult plate(const std::string& text, int32_t x, int32_t y) {
  return plate(std::vector<std::string>{text}, x, y);
}

std::vector<int32_t> sampleWeights(const Track& track) {
  std::vector<int32_t> weights;
  for (const PositionSample& s : track.history) weights.push_back(s.weight);
  return weights;
}

// A track made by hand for the matching stages.
Track handTrack(const std::string& strNumber, int32_t x, int32_t y, int32_t timeMs) {
  Track track;
  TrackPoint point;
  point.plate = plate(strNumber, x, y);
  point.timeMs = timeMs;
  track.points.push_back(point);
  track.history.push_back(PositionSample{x, y, 1, timeMs});
  track.strNumber = strNumber;
  return track;
}

TEST(TrackerTest, FirstSightingIsNotReportedUntilSeenAgain) {
  ManualClock clock;
  Trajectory tracker(1080, 1920, 5000, 25, 0, clock.clock());

  tracker.matchTracks({plate("A123BC77", 100, 100)}, {});
  ASSERT_EQ(tracker.tracks.size(), 1u);
  EXPECT_EQ(tracker.tracks[0].ID, 0);
  EXPECT_EQ(tracker.tracks[0].weights, 0);
  tracker.refreshTracks();
  EXPECT_EQ(tracker.tracks[0].weights, 1);
  EXPECT_TRUE(tracker.getTrajectories().empty());

  // A later sighting far away joins by its text and makes the track worth reporting.
  clock.setMs(40);
  tracker.updateTrajectory({plate("A123BC77", 900, 600)}, {});
  ASSERT_EQ(tracker.tracks.size(), 1u);
  const auto reported = tracker.getTrajectories();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].ID, 0);
  EXPECT_EQ(reported[0].strNumber, "A123BC77");
  EXPECT_EQ(reported[0].templateNumber, "tpl");
  EXPECT_EQ(reported[0].zone, "ru");
  EXPECT_EQ(reported[0].weights, 2);
  ASSERT_EQ(reported[0].points.size(), 2u);
  EXPECT_EQ(reported[0].points[1].x, 900);
  EXPECT_EQ(reported[0].points[1].y, 600);
  EXPECT_EQ(reported[0].points[1].weight, 1);
  EXPECT_EQ(reported[0].points[1].timeMs, 40);
}

TEST(TrackerTest, MergesOverlappingRepeatsFromTheSecondPointOn) {
  // Horizontal shift of the third box against the second (width 100): the overlap must be more
  // than 90 % of the width to merge.
  struct Case {
    int32_t shift;
    std::size_t points;
    std::vector<int32_t> weights;
  };
  for (const Case& c :
       {Case{0, 2, {1, 2}}, Case{9, 2, {1, 2}}, Case{10, 3, {1, 1, 1}}, Case{-10, 3, {1, 1, 1}}}) {
    SCOPED_TRACE(c.shift);
    ManualClock clock;
    Trajectory tracker(1080, 1920, 5000, 25, 0, clock.clock());
    for (int frame = 0; frame < 3; ++frame) {
      clock.setMs(frame * 40);
      tracker.updateTrajectory({plate("A123BC77", 200 + (frame == 2 ? c.shift : 0), 300)}, {});
    }
    ASSERT_EQ(tracker.tracks.size(), 1u);
    const Track& track = tracker.tracks[0];
    EXPECT_EQ(track.points.size(), c.points);
    EXPECT_EQ(sampleWeights(track), c.weights);
    EXPECT_EQ(track.weights, 3);
    if (c.points == 2) {
      // The merged point carries the time of the latest observation.
      EXPECT_EQ(track.points[1].frame, 2);
      EXPECT_EQ(track.history[1].timeMs, 80);
    }
  }
}

TEST(TrackerTest, MergedPointTakesTheVehicleOfTheLaterObservation) {
  ManualClock clock;
  Trajectory tracker(1080, 1920, 5000, 25, 0, clock.clock());
  ObjectBox car{150, 250, 400, 300, 0.7f, 2, 0};
  tracker.updateTrajectory({plate("A123BC77", 200, 300)}, {});
  tracker.updateTrajectory({plate("A123BC77", 200, 300)}, {});
  tracker.updateTrajectory({plate("A123BC77", 200, 300)}, {car});
  ASSERT_EQ(tracker.tracks[0].points.size(), 2u);
  const TrackPoint& merged = tracker.tracks[0].points[1];
  EXPECT_EQ(merged.vehicle.classid, 2);
  EXPECT_EQ(merged.vehicle.x, 150);
  EXPECT_EQ(merged.vehicle.width, 400);
  EXPECT_FLOAT_EQ(merged.vehicle.score, 0.7f);
}

TEST(TrackerTest, PlatesOfOneFrameWithTheSameTextShareATrack) {
  Trajectory tracker(1080, 1920, 5000, 25, 0);
  tracker.updateTrajectory({plate("A123BC77", 100, 100), plate("A123BC77", 1000, 700)}, {});
  ASSERT_EQ(tracker.tracks.size(), 1u);
  EXPECT_EQ(tracker.tracks[0].points.size(), 2u);
  EXPECT_EQ(tracker.getTrajectories().size(), 1u);
}

TEST(TrackerTest, TextStageWinsOverPositionAndPicksTheLastTrackThatReadTheText) {
  ManualClock clock;
  Trajectory tracker(1080, 1920, 5000, 25, 0, clock.clock());
  // Track A reads X near (100, 100), track B reads Y far away.
  tracker.tracks.push_back(handTrack("XXXXXXXX", 100, 100, 0));
  tracker.tracks.push_back(handTrack("YYYYYYYY", 1500, 900, 0));
  tracker.tracks[0].velocityValid = true;

  TrackPoint point;
  point.plate = plate(std::vector<std::string>{"ZZZZZZZZ", "YYYYYYYY"}, 100, 100);
  EXPECT_EQ(tracker.findTrack(point), 1);

  // Both tracks read one of the plate's texts: the last one is taken, not the heavier one.
  tracker.tracks[0].points[0].weight = 50;
  point.plate = plate(std::vector<std::string>{"XXXXXXXX", "YYYYYYYY"}, 100, 100);
  EXPECT_EQ(tracker.findTrack(point), 1);
}

TEST(TrackerTest, PositionStageComparesEachTrackWithThePreviousOne) {
  // Plate "ABCDEF" at (500, 300), width 100. Text scores: "ABXXEF" d 2 -> 2, "ABCDEX" d 1 -> 3,
  // "AXXXEF" d 3 -> 1; the moving track predicted at the plate's corner adds 4 (-> 5), one
  // predicted 30 px off adds 1.5.
  ManualClock clock;
  auto score2 = handTrack("ABXXEF", 100, 100, 0);
  auto score3 = handTrack("ABCDEX", 100, 100, 0);
  auto score5 = handTrack("AXXXEF", 490, 300, 90);
  score5.velocityValid = true;
  score5.velocityX = 1.0;  // 10 ms later at x 500
  auto score2_5 = score5;
  score2_5.history.back().x = 460;                 // predicted at 470: 30 px off
  auto score0 = handTrack("WXYZEF", 500, 300, 0);  // d 4: no text score, no velocity
  // d 4 and predicted right at the plate: another vehicle on the same path, no position score.
  auto otherPlateOnThePath = score5;
  otherPlateOnThePath.strNumber = "WXYZEF";
  otherPlateOnThePath.points[0].plate.strings = {"WXYZEF"};

  struct Case {
    std::vector<Track> tracks;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {{score2, score5, score3}, 1},
      {{score5, score2, score3}, 2},
      {{score3, score2_5}, 0},
      {{score2, score2_5}, 1},
      {{score0}, -1},
      {{otherPlateOnThePath}, -1},
      {{score2, otherPlateOnThePath}, 0},
      {{}, -1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Trajectory tracker(1080, 1920, 5000, 25, 0, clock.clock());
    tracker.elapsedMs = 100;
    tracker.tracks = cases[i].tracks;
    TrackPoint point;
    point.plate = plate("ABCDEF", 500, 300);
    EXPECT_EQ(tracker.findTrack(point), cases[i].expected);
  }
}

// Vehicles queued back to back: each plate appears where the one before was heading, in the
// very next frame. Every plate becomes a track of its own and each is reported with its own
// text; a plate misread by one symbol on the way stays on its track, and one misread badly in a
// frame (or in two frames as two different texts) is never reported.
TEST(TrackerTest, PlatesBackToBackOnOnePathAreTracksOfTheirOwn) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;  // one a frame, 20 px further each frame
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"two plates",
       {"A123BC77", "A123BC77", "A123BC77", "K987MX150", "K987MX150", "K987MX150"},
       {"A123BC77", "K987MX150"}},
      {"three plates, two frames each",
       {"A123BC77", "A123BC77", "K987MX150", "K987MX150", "E555OP99", "E555OP99"},
       {"A123BC77", "K987MX150", "E555OP99"}},
      {"one plate misread once",
       {"A123BC77", "A123BC77", "A123BC77", "A128BC77", "A123BC77", "A123BC77"},
       {"A123BC77"}},
      // "AI23B" is 4 edits from the plate, "AI2XBX" 2 from that misread and 5 from the plate.
      {"one plate misread badly once, then a misread of that misread",
       {"A123BC77", "A123BC77", "A123BC77", "AI23B", "A123BC77", "AI2XBX", "A123BC77"},
       {"A123BC77"}},
      {"one plate misread badly in its last frame",
       {"A123BC77", "A123BC77", "A123BC77", "AI23B"},
       {"A123BC77"}},
      // "A988BX77" is 4 edits from the plate but 2 from "A128BX77", which the track read.
      {"misreads drifting from one another",
       {"A123BC77", "A123BC77", "A123BC77", "A128BX77", "A988BX77", "A988BX77", "A123BC77"},
       {"A123BC77"}},
      {"a second plate read once, the first plate again",
       {"A123BC77", "A123BC77", "K987MX150", "A123BC77", "A123BC77"},
       {"A123BC77"}},
      // Readings one symbol apart (one dropped, one taken for another) confirm a plate on
      // probation in two frames; it is reported with its most voted reading (ties: the first).
      {"a second plate read with one symbol flickering",
       {"A123BC77", "A123BC77", "A123BC77", "K987MX150", "K987MX15", "K987MK150"},
       {"A123BC77", "K987MX150"}},
      {"a second plate read one symbol apart in its only two frames",
       {"A123BC77", "A123BC77", "K987MK150", "K987MX150"},
       {"A123BC77", "K987MK150"}},
      {"a second plate read two symbols apart in its only two frames",
       {"A123BC77", "A123BC77", "K987MK150", "K987MX15"},
       {"A123BC77"}},
      {"a second plate read two symbols apart, then one of its readings again",
       {"A123BC77", "A123BC77", "K987MK150", "K987MX15", "K987MX15"},
       {"A123BC77", "K987MX15"}},
      // Two bad misreads that happen to be one symbol apart read as a plate of their own: the
      // price of taking a plate's flicker for a reading.
      {"one plate misread badly twice, one symbol apart",
       {"A123BC77", "A123BC77", "A123BC77", "AI23B", "A123BC77", "AI23BX", "A123BC77"},
       {"A123BC77", "AI23B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    Trajectory tracker(1080, 1920, 5000, 25, 1, clock.clock());
    for (std::size_t k = 0; k < c.texts.size(); ++k) {
      clock.setMs(static_cast<int64_t>(k) * 100);
      tracker.updateTrajectory({plate(c.texts[k], 800, 300 + 20 * static_cast<int32_t>(k))}, {});
    }
    std::vector<std::string> reported;
    for (const TrajectoryResult& t : tracker.getTrajectories()) reported.push_back(t.strNumber);
    EXPECT_EQ(reported, c.reported);
  }
}

// A plate on another track's path that reads otherwise is on probation until its reading was
// read in two frames: two sightings in one frame are not enough, a later frame is.
TEST(TrackerTest, AnotherPlateOnATracksPathIsReportedOnceReadInTwoFrames) {
  ManualClock clock;
  Trajectory tracker(1080, 1920, 5000, 25, 1, clock.clock());
  tracker.updateTrajectory({plate("A123BC77", 800, 300)}, {});
  tracker.updateTrajectory({plate("A123BC77", 800, 320)}, {});
  // Where the track is heading, and far off it: the same reading twice in one frame.
  tracker.updateTrajectory({plate("K987MX150", 800, 340), plate("K987MX150", 100, 900)}, {});
  ASSERT_EQ(tracker.tracks.size(), 2u);
  EXPECT_TRUE(tracker.tracks[1].onProbation);
  EXPECT_EQ(tracker.tracks[1].weights, 2);
  ASSERT_EQ(tracker.getTrajectories().size(), 1u);
  EXPECT_EQ(tracker.getTrajectories()[0].strNumber, "A123BC77");

  tracker.updateTrajectory({plate("K987MX150", 800, 360)}, {});
  EXPECT_FALSE(tracker.tracks[1].onProbation);
  const auto reported = tracker.getTrajectories();
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[1].strNumber, "K987MX150");
  EXPECT_EQ(reported[1].ID, 1);
  EXPECT_EQ(reported[1].points.size(), 3u);  // every sighting of its probation kept
}

// A plate seen once has no heading yet: a bad misread at its place in the next frame goes on
// probation all the same, and a misread two symbols from that misread does not make it
// reported.
TEST(TrackerTest, ABadMisreadWhereAPlateWasJustSeenIsNotReported) {
  ManualClock clock;
  Trajectory tracker(1080, 1920, 5000, 25, 1, clock.clock());
  for (const char* text : {"A123BC77", "AI23B", "AI2XBX", "A123BC77", "A123BC77"}) {
    tracker.updateTrajectory({plate(text, 800, 300)}, {});
  }
  std::vector<std::string> reported;
  for (const TrajectoryResult& t : tracker.getTrajectories()) reported.push_back(t.strNumber);
  EXPECT_EQ(reported, std::vector<std::string>{"A123BC77"});
  ASSERT_EQ(tracker.tracks.size(), 2u);
  EXPECT_TRUE(tracker.tracks[1].onProbation);
}

TEST(TrackerTest, AgesTracksStrictlyBeyondTheLimits) {
  struct Case {
    bool byTime;
    int64_t step;  // how far past the observation the checking update happens
    bool kept;
  };
  for (const Case& c : {Case{true, 1000, true}, Case{true, 1001, false}, Case{false, 3, true},
                        Case{false, 4, false}}) {
    SCOPED_TRACE(std::to_string(c.byTime) + " " + std::to_string(c.step));
    ManualClock clock;
    clock.ns = 7'654'321;  // a creation time that is not a whole millisecond
    // Limits: 1000 ms by time (frames unlimited), 3 frames by count (time unlimited).
    Trajectory tracker(1080, 1920, c.byTime ? 1000 : 1'000'000, c.byTime ? -1 : 3, 0,
                       clock.clock());
    tracker.updateTrajectory({plate("A123BC77", 100, 100)}, {});
    if (c.byTime) {
      clock.ns += c.step * 1000000;
      tracker.updateTrajectory({}, {});
    } else {
      for (int64_t i = 0; i < c.step; ++i) tracker.updateTrajectory({}, {});
    }
    EXPECT_EQ(tracker.tracks.size(), c.kept ? 1u : 0u);
  }
}

TEST(TrackerTest, ElapsedTimeTruncatesBothClockReadings) {
  ManualClock clock;
  clock.ns = 1'999'999;  // 1 ms at creation
  Trajectory tracker(1080, 1920, 5000, 25, 0, clock.clock());
  clock.ns = 42'000'001;  // 42 ms
  tracker.updateTrajectory({}, {});
  EXPECT_EQ(tracker.elapsedMs, 41);
}

TEST(TrackerTest, VelocityCountsInMillisecondsOrFrames) {
  for (int32_t useFrames : {0, 1}) {
    SCOPED_TRACE(useFrames);
    ManualClock clock;
    Trajectory tracker(1080, 1920, 5000, 25, useFrames, clock.clock());
    tracker.updateTrajectory({plate("A123BC77", 100, 200)}, {});
    tracker.updateTrajectory({}, {});
    clock.setMs(40);
    tracker.updateTrajectory({plate("A123BC77", 120, 190)}, {});
    const Track& track = tracker.tracks[0];
    ASSERT_TRUE(track.velocityValid);
    // 20 px over 40 ms, or over 2 frames.
    EXPECT_DOUBLE_EQ(track.velocityX, useFrames ? 10.0 : 0.5);
    EXPECT_DOUBLE_EQ(track.velocityY, useFrames ? -5.0 : -0.25);
  }
}

TEST(TrackerTest, VelocityIsZeroForPointsOfTheSameFrame) {
  Trajectory tracker(1080, 1920, 5000, 25, 1);
  tracker.updateTrajectory({plate("A123BC77", 100, 100), plate("A123BC77", 500, 100)}, {});
  EXPECT_TRUE(tracker.tracks[0].velocityValid);
  EXPECT_EQ(tracker.tracks[0].velocityX, 0.0);
}

TEST(TrackerTest, VoteTakesTheFirstOfEqualTextsAndCountsANewTextOnce) {
  struct Case {
    std::vector<std::pair<std::string, int32_t>> points;  // first text and weight
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"B", 1}, {"A", 1}, {"B", 1}, {"A", 1}, {"C", 1}, {"B", 1}, {"A", 1}}, "B"},
      {{{"C", 1}, {"A", 1}, {"B", 1}, {"A", 1}, {"B", 1}, {"A", 1}, {"B", 1}}, "A"},
      // A new text gets one vote whatever the point's weight.
      {{{"A", 1}, {"B", 5}, {"A", 1}}, "A"},
      {{{"A", 1}, {"B", 5}, {"B", 1}}, "B"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Trajectory tracker(1080, 1920, 5000, 25, 0);
    Track track;
    int32_t x = 0;
    for (const auto& [text, weight] : cases[i].points) {
      TrackPoint point;
      point.plate = plate(text, x += 300, 100);
      point.plate.templates = {"tpl-" + text};
      point.weight = weight;
      track.points.push_back(point);
    }
    tracker.tracks.push_back(track);
    tracker.refreshTracks();
    EXPECT_EQ(tracker.tracks[0].strNumber, cases[i].expected);
    EXPECT_EQ(tracker.tracks[0].templateNumber, "tpl-" + cases[i].expected);
  }
}

TEST(TrackerTest, PlatesWithoutReadingsAreIgnoredAndShortListsReadAsEmpty) {
  Trajectory tracker(1080, 1920, 5000, 25, 0);
  PlateResult unread = plate("X", 10, 10);
  unread.strings.clear();
  PlateResult bare = plate("A123BC77", 300, 300);
  bare.templates.clear();
  bare.zones.clear();
  ObjectBox car{250, 250, 400, 300, 0.6f, 2, 1};
  tracker.updateTrajectory({unread, bare}, {car});
  tracker.updateTrajectory({unread}, {});
  ASSERT_EQ(tracker.tracks.size(), 1u);
  const Track& track = tracker.tracks[0];
  EXPECT_EQ(track.strNumber, "A123BC77");
  EXPECT_EQ(track.templateNumber, "");
  EXPECT_EQ(track.zone, "");
  ASSERT_EQ(track.points.size(), 1u);
  // The vehicle links to the plate by its index in the frame's list.
  EXPECT_EQ(track.points[0].vehicle.classid, 2);
  EXPECT_EQ(track.points[0].vehicle.plateIndex, 1);
}

TEST(TrackerTest, PlatesBeyondTheEnginesBoundsAreIgnored) {
  // Two plates of 100,000 characters each would cost an edit distance over the whole texts.
  Trajectory tracker(1080, 1920, 5000, 25, 0);
  const std::string longest(Trajectory::kMaxPlateTextBytes, 'A');
  struct Case {
    const char* what;
    PlateResult plate;
    bool tracked;
  };
  const Case cases[] = {
      {"huge text", plate(std::string(100'000, 'A'), 10, 10), false},
      {"huge second reading",
       plate(std::vector<std::string>{"A123BC77", std::string(100'000, 'B')}, 10, 10), false},
      {"one byte too long", plate(longest + "A", 10, 10), false},
      {"too many readings",
       plate(std::vector<std::string>(Trajectory::kMaxPlateReadings + 1, "A1"), 10, 10), false},
      {"longest text", plate(longest, 10, 10), true},
      {"most readings",
       plate(std::vector<std::string>(Trajectory::kMaxPlateReadings, "A1"), 10, 10), true},
  };
  for (const Case& c : cases) {
    tracker.tracks.clear();
    // The plate is second in its frame: the vehicle's link still counts the ignored ones.
    tracker.updateTrajectory({c.plate, c.plate, plate("K777KK77", 900, 900)},
                             {ObjectBox{850, 850, 300, 200, 0.6f, 2, 2}});
    EXPECT_EQ(tracker.tracks.size(), c.tracked ? 2u : 1u) << c.what;
    EXPECT_EQ(tracker.tracks.back().points[0].vehicle.plateIndex, 2) << c.what;
  }
}

TEST(TrackerTest, DropsNewPlatesWhenAThousandTracksLive) {
  Trajectory tracker(1080, 1920, 5000, 25, 0);
  Track empty;
  empty.points.emplace_back();
  empty.points.back().plate = plate("", 0, 0);
  tracker.tracks.assign(Trajectory::kMaxTracks, empty);
  tracker.nextTrackId = 1000;
  tracker.updateTrajectory({plate("A123BC77", 100, 100)}, {});
  EXPECT_EQ(tracker.tracks.size(), Trajectory::kMaxTracks);
  EXPECT_EQ(tracker.nextTrackId, 1000);

  // Once one ages out, the next plate starts a track with a fresh ID.
  tracker.tracks.pop_back();
  tracker.updateTrajectory({plate("A123BC77", 100, 100)}, {});
  EXPECT_EQ(tracker.tracks.back().ID, 1000);
}

TEST(TrackerTest, IdsAreNeverReused) {
  Trajectory tracker(1080, 1920, 5000, 0, 0);
  tracker.updateTrajectory({plate("AAAAAAAA", 100, 100)}, {});
  tracker.updateTrajectory({}, {});
  tracker.updateTrajectory({}, {});  // the first track is gone
  ASSERT_TRUE(tracker.tracks.empty());
  tracker.updateTrajectory({plate("AAAAAAAA", 100, 100)}, {});
  EXPECT_EQ(tracker.tracks[0].ID, 1);
  EXPECT_EQ(tracker.tracks[0].createdFrame, 3);
}

// A vehicle standing in view with a reading that flickers: the track keeps a fixed bound of
// points however long it stands, and keeps its main reading.
TEST(TrackerTest, StandingVehicleWithFlickeringReadingsStaysBounded) {
  ManualClock clock;
  Trajectory tracker(1080, 1920, 5000, 25, 0, clock.clock());
  std::minstd_rand random(12345);
  const std::vector<std::string> misreads = {"A123BC71", "A128BC77", "?123BC77", "A123B?77"};
  std::size_t largest = 0;
  for (int frame = 0; frame < 20000; ++frame) {
    clock.setMs(frame * 40);
    std::string text = "A123BC77";
    if (random() % 3 == 0) text = misreads[random() % misreads.size()];
    const auto jitter = static_cast<int32_t>(random() % 3) - 1;
    tracker.updateTrajectory({plate(text, 800 + jitter, 600 - jitter)}, {});
    ASSERT_EQ(tracker.tracks.size(), 1u) << frame;
    const Track& track = tracker.tracks[0];
    ASSERT_EQ(track.history.size(), track.points.size());
    largest = std::max(largest, track.points.size());
  }
  EXPECT_LE(largest, Trajectory::kMaxTrackPoints);
  const auto reported = tracker.getTrajectories();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].strNumber, "A123BC77");
  EXPECT_EQ(reported[0].ID, 0);
  int64_t sum = 0;
  for (const PositionSample& s : reported[0].points) sum += s.weight;
  EXPECT_EQ(sum, reported[0].weights);
}

// Rare misreads of a standing vehicle are thinned out of its old points, so the points of the
// main reading merge again and the track stays far below the hard bound.
TEST(TrackerTest, RareMisreadsOfAStandingVehicleAreThinnedOut) {
  Trajectory tracker(1080, 1920, 5000, 25, 0);
  const std::string symbols = "0123456789ABCEHKMOPTXY";
  for (int frame = 0; frame < 10000; ++frame) {
    std::string text = "A123BC77";
    if (frame % 20 == 10) {
      // A new misread each time, in the region's two digits (a misread of the same plate).
      const std::size_t k = static_cast<std::size_t>(frame / 20);
      text = "A123BC" + symbols.substr(k / symbols.size() % symbols.size(), 1) +
             symbols.substr(k % symbols.size(), 1);
      if (text == "A123BC77") text = "A123BC7X";
    }
    tracker.updateTrajectory({plate(text, 800, 600)}, {});
  }
  ASSERT_EQ(tracker.tracks.size(), 1u);
  EXPECT_LE(tracker.tracks[0].points.size(), Trajectory::kThinKeepPoints + 2);
  EXPECT_EQ(tracker.tracks[0].strNumber, "A123BC77");
}

// A track that keeps finding new places keeps its first point and its newest ones.
TEST(TrackerTest, ATrackOfNewPlacesKeepsItsFirstAndNewestPoints) {
  Trajectory tracker(1080, 1920, 5000, 25, 1);
  for (int32_t frame = 0; frame < 300; ++frame) {
    tracker.updateTrajectory({plate("A123BC77", 20 * frame, 500)}, {});
  }
  ASSERT_EQ(tracker.tracks.size(), 1u);
  const Track& track = tracker.tracks[0];
  ASSERT_EQ(track.points.size(), Trajectory::kMaxTrackPoints);
  EXPECT_EQ(track.history.front().x, 0);
  EXPECT_EQ(track.history[1].x, 20 * 101);  // the newest 199 sightings
  EXPECT_EQ(track.history.back().x, 20 * 299);
  EXPECT_EQ(track.weights, 200);
}

TEST(TrackerTest, EditDistanceCountsBytes) {
  struct Case {
    std::string a, b;
    int32_t d;
  };
  for (const Case& c :
       {Case{"", "", 0}, Case{"", "ABC", 3}, Case{"ABC", "ABC", 0}, Case{"A123BC", "A128BC", 1},
        Case{"A123BC", "123BC", 1}, Case{"ABCD", "WXYZ", 4},
        Case{"\xD0\x91"
             "12",
             "\xD0\x93"
             "12",
             1}}) {
    EXPECT_EQ(zorvik::editDistance(c.a, c.b), c.d) << c.a << " / " << c.b;
    EXPECT_EQ(zorvik::editDistance(c.b, c.a), c.d);
  }
}

}  // namespace
