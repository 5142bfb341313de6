// The result decision: recognition region, plate filter, votes, tracked plates and the
// counting lines.
#include "stream/camera/result_decision.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// The default box clears the border margins of the 640 x 360 frame used below and covers 3600 /
// 230400, about 0.016 of it, so a test changes only the property it is about. The given template
// goes to the first reading; later readings get other values, which would show if the wrong one
// were taken.
PlateResult plate(std::vector<std::string> texts, int x = 100, int y = 100, int w = 120, int h = 30,
                  float confidence = 0.9f, std::string templateName = "base_1") {
  PlateResult p;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.strings = texts;
  for (size_t i = 0; i < texts.size(); ++i) {
    p.templates.push_back(i == 0 ? templateName : "t2");
    p.zones.push_back(i == 0 ? "rus" : "z2");
    p.confidence.push_back(confidence);
  }
  p.score = 0.8f;
  return p;
}

TEST(CropRegion, ZoneInsideOrWholeFrame) {
  // The zone reaching past the right edge is x 320 plus width 384, which is 704 and above 640. The
  // narrow one is 0.64 pixels wide and truncates to 0. A zone covering the full frame comes back
  // as a real rectangle, not as the whole-frame marker.
  const struct {
    bool useZone;
    float x, y, w, h;
    CropRegion expected;
  } cases[] = {
      {false, 0.1f, 0.1f, 0.5f, 0.5f, {}},
      {true, 0.25f, 0.5f, 0.5f, 0.25f, {160, 180, 320, 90}},
      {true, 0.0f, 0.0f, 1.0f, 1.0f, {0, 0, 640, 360}},
      {true, 0.5f, 0.0f, 0.6f, 1.0f, {}},    // reaches past the right edge
      {true, 0.5f, 0.5f, 0.001f, 0.5f, {}},  // truncates to no width
      {true, 0.9f, 0.0f, -0.5f, 1.0f, {}},   // negative width
      {true, -0.1f, 0.0f, 0.5f, 0.5f, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(computeCropRegion(640, 360, c.useZone, c.x, c.y, c.w, c.h), c.expected)
        << c.x << " " << c.y << " " << c.w << " " << c.h;
  }
}

TEST(FilterPlates, BoundariesOfEachRule) {
  // Each filter switches on a single rule, so a failing row points to the rule that broke.
  PlateFilter none;
  PlateFilter border;
  border.deleteBorderNumbers = true;
  PlateFilter conf;
  conf.minConf = 0.5f;
  PlateFilter square;
  square.Square = true;
  square.minSquare = 0.01f;
  square.maxSquare = 0.02f;
  PlateFilter noTemplate;
  noTemplate.deleteNumbersWidthoutTemplate = true;
  // Border rows sit on both sides of the margin: x 517 leaves 640 - 517 - 120 = 3 pixels and
  // stays, 518 leaves 2 and goes. In the zone starting at x 100, a plate at 102 is 2 pixels in and
  // goes though it is far from the frame's edge. For the area, 63 x 36 is about 0.0098 and 128 x
  // 37 about 0.0206, just outside 0.01 to 0.02.
  const struct {
    const char* name;
    PlateFilter filter;
    PlateResult p;
    CropRegion region;
    bool kept;
  } cases[] = {
      {"no filter", none, plate({"A"}, 0, 0), {}, true},
      {"border x 3 stays", border, plate({"A"}, 3, 100), {}, true},
      {"border x 2 goes", border, plate({"A"}, 2, 100), {}, false},
      {"border right 3 stays", border, plate({"A"}, 640 - 120 - 3, 100), {}, true},
      {"border right 2 goes", border, plate({"A"}, 640 - 120 - 2, 100), {}, false},
      {"border bottom 2 goes", border, plate({"A"}, 100, 360 - 30 - 2), {}, false},
      {"border of the zone", border, plate({"A"}, 102, 150), {100, 100, 300, 200}, false},
      {"inside the zone", border, plate({"A"}, 103, 150), {100, 100, 300, 200}, true},
      {"confidence equal stays", conf, plate({"A"}, 100, 100, 120, 30, 0.5f), {}, true},
      {"confidence below goes", conf, plate({"A"}, 100, 100, 120, 30, 0.49f), {}, false},
      // 64x36 of 640x360 is 0.01 of the frame: inside the bounds, computed in floating point.
      {"area at the floor stays", square, plate({"A"}, 100, 100, 64, 36), {}, true},
      {"area below goes", square, plate({"A"}, 100, 100, 63, 36), {}, false},
      {"area above goes", square, plate({"A"}, 100, 100, 128, 37), {}, false},
      {"template none goes", noTemplate, plate({"A"}, 100, 100, 120, 30, 0.9f, "none"), {}, false},
      {"template kept", noTemplate, plate({"A"}), {}, true},
  };
  for (const auto& c : cases) {
    PlateLists plates{{c.p}};
    ObjectLists objects;
    // A copy, because filterPlates may write the frame's rectangle into the region.
    CropRegion region = c.region;
    filterPlates(plates, objects, c.filter, 640, 360, region);
    // Works as a test for one plate because filterPlates clears the outer list once its first list
    // is empty.
    EXPECT_EQ(!plates.empty(), c.kept) << c.name;
  }
}

TEST(FilterPlates, WholeFrameRegionIsStoredAndObjectsFollowTheirPlates) {
  PlateFilter filter;
  filter.minConf = 0.5f;
  filter.deleteBorderNumbers = true;
  // Only A falls, by its confidence of 0.2 against 0.5. B and C move down to indices 0 and 1.
  PlateLists plates{{plate({"A"}, 100, 100, 120, 30, 0.2f), plate({"B"}), plate({"C"}, 200, 200)}};
  ObjectBox toA, toB, toC, unlinked;
  toA.imagenum = 0;
  toB.imagenum = 1;
  toC.imagenum = 2;
  unlinked.imagenum = -1;
  ObjectLists objects{{toA, toB, toC, unlinked}};
  CropRegion region;
  filterPlates(plates, objects, filter, 640, 360, region);
  ASSERT_EQ(plates.size(), 1u);
  ASSERT_EQ(plates[0].size(), 2u);
  EXPECT_EQ(plates[0][0].strings[0], "B");
  EXPECT_EQ(region, (CropRegion{0, 0, 640, 360}));
  std::vector<int32_t> indices;
  for (const ObjectBox& o : objects[0]) indices.push_back(o.imagenum);
  // In object order: A's object loses its plate, B's goes from 1 to 0, C's from 2 to 1, and the
  // unlinked one stays at -1.
  EXPECT_EQ(indices, (std::vector<int32_t>{-1, 0, 1, -1}));
}

std::vector<std::string> texts(const VoteLists& votes) {
  std::vector<std::string> out;
  // voteText gives no groups at all for an empty history, so votes[0] must not be read before this
  // check.
  if (votes.empty()) return out;
  for (const VotedPlate& v : votes[0]) out.push_back(v.text);
  return out;
}

TEST(VoteText, MethodsConfirmAfterTheirRepeats) {
  using Frame = std::vector<std::vector<std::string>>;  // readings of each plate of a frame
  // Each row lists the texts expected after every push, which also checks that votes expire. With
  // 2 repeats in 2 frames, A1 is confirmed after the second push and lost after the third, when
  // only one sighting is left in the window. With 3 in 4, sightings in frames 1, 2 and 4 reach
  // three at the fourth push, while frame 1 is still held.
  const struct {
    const char* name;
    int32_t repeats, frames;
    std::vector<Frame> history;
    std::vector<std::vector<std::string>> confirmedAfterEach;
  } cases[] = {
      {"method 0 confirms at once", 1, 1, {{{"A1"}}, {{"B2"}}}, {{"A1"}, {"B2"}}},
      {"method 1 needs two frames", 2, 2, {{{"A1"}}, {{"A1"}}, {}}, {{}, {"A1"}, {}}},
      {"method 1 once then not", 2, 2, {{{"A1"}}, {}, {}}, {{}, {}, {}}},
      {"method 2 frames 1 2 4", 3, 4, {{{"A1"}}, {{"A1"}}, {}, {{"A1"}}}, {{}, {}, {}, {"A1"}}},
      {"second reading votes for a candidate", 2, 2, {{{"A1", "B2"}}, {{"B2"}}}, {{}, {"B2"}}},
      {"second reading makes no candidate", 1, 1, {{{"A1", "B2"}}}, {{"A1"}}},
      {"order of first appearance",
       1,
       2,
       {{{"C3"}, {"A1"}}, {{"B2"}, {"C3"}}},
       {{"C3", "A1"}, {"C3", "A1", "B2"}}},
      {"empty first reading is no candidate", 1, 1, {{{""}}}, {{}}},
  };
  for (const auto& c : cases) {
    VoteHistory history(c.repeats, c.frames);
    for (size_t f = 0; f < c.history.size(); ++f) {
      // Starts with one empty image, so frame[0] exists even for a frame without plates.
      PlateLists frame{{}};
      for (const auto& readings : c.history[f]) frame[0].push_back(plate(readings));
      history.push(frame);
      EXPECT_EQ(texts(history.voteText()), c.confirmedAfterEach[f]) << c.name << " frame " << f;
    }
  }
}

TEST(VoteText, TemplateAndZoneOfTheFirstSighting) {
  VoteHistory history(2, 2);
  // The box and confidence are given only to reach the template argument; voting does not look at
  // them.
  history.push({{plate({"A1"}, 0, 0, 1, 1, 0.9f, "first")}});
  history.push({{plate({"A1"}, 0, 0, 1, 1, 0.9f, "second")}});
  const VoteLists votes = history.voteText();
  ASSERT_EQ(votes.size(), 1u);
  ASSERT_EQ(votes[0].size(), 1u);
  EXPECT_EQ(votes[0][0], (VotedPlate{"A1", "first", "rus"}));
  // Before any push the outer list itself is empty, rather than holding one empty group.
  EXPECT_TRUE(VoteHistory(1, 1).voteText().empty());
}

TEST(FindPlateByText, FirstReadingThenSecond) {
  // A1 is the second reading of plate 0 and the first reading of plate 1. The expected index 1
  // shows that first readings are searched through the whole list before second ones.
  const PlateLists plates{{plate({"X", "A1"}), plate({"A1"}), plate({"Y", "B2"})}};
  const struct {
    const char* text;
    int kind, index;
  } cases[] = {{"A1", 0, 1}, {"B2", 1, 2}, {"X", 0, 0}, {"Z", -1, -1}};
  for (const auto& c : cases) {
    const FoundPlate found = findPlateByText(plates, c.text);
    EXPECT_EQ(found.kind, c.kind) << c.text;
    EXPECT_EQ(found.index, c.index) << c.text;
  }
  EXPECT_EQ(findPlateByText({}, "A1").kind, -1);
}

// Confidence and score are fixed at 0.5, so a test can tell whether update replaced them.
TrackedPlate tracked(std::vector<std::string> texts, int32_t frame = 0, int x = 0) {
  TrackedPlate t;
  t.texts = std::move(texts);
  t.frameNumber = frame;
  t.box = {x, 0, 10, 10};
  t.confidences = {0.5f};
  t.score = 0.5f;
  return t;
}

TEST(TrackedPlates, UpdateKeepsFirstSightingAndDropsOldestAtCapacity) {
  TrackedPlates plates(3);
  plates.update(tracked({"A1"}, 1, 10));
  // The same first reading with everything else changed, to separate the fields update refreshes
  // from those it keeps.
  TrackedPlate again = tracked({"A1", "B2"}, 5, 20);
  again.confidences = {0.99f};
  again.score = 0.99f;
  again.hasCar = true;
  again.carBox = {1, 2, 3, 4};
  plates.update(again);
  ASSERT_EQ(plates.entries().size(), 1u);
  const TrackedPlate& e = plates.entries()[0];
  EXPECT_EQ(e.box.x, 20);
  EXPECT_TRUE(e.hasCar);
  EXPECT_EQ(e.carBox, (Box{1, 2, 3, 4}));
  // The new second reading B2 is not taken over, so a lookup by second reading would not find this
  // entry under it.
  EXPECT_EQ(e.texts, std::vector<std::string>{"A1"});
  EXPECT_EQ(e.confidences, std::vector<float>{0.5f});
  EXPECT_EQ(e.score, 0.5f);
  EXPECT_EQ(e.frameNumber, 1);

  // B and C fill the three places beside A1. D then pushes A1 out and lands at index 2.
  plates.update(tracked({"B"}));
  plates.update(tracked({"C"}));
  plates.update(tracked({"D"}));
  EXPECT_EQ(plates.findExact("A1"), -1);
  EXPECT_EQ(plates.findExact("D"), 2);
}

TEST(TrackedPlates, FindForTrackOrder) {
  TrackedPlates plates;
  // The first readings all differ, so each update appends and the numbers in the comments are the
  // entries' indices.
  plates.update(tracked({"A123BC77"}));              // 0
  plates.update(tracked({"Q000QQ00", "K555KK55"}));  // 1
  plates.update(tracked({"A123BC78"}));              // 2: as similar as 0 to "A123BC79"
  plates.update(tracked({"K555KK55"}));              // 3
  // "A123BC79" shares 7 of 8 characters with entries 0 and 2, a tie at 0.875 that goes to the
  // earlier one. "A12" reaches only 3/8 = 0.375, below the floor of 0.66.
  const struct {
    const char* text;
    int index;
  } cases[] = {
      {"A123BC77", 0},  // exact first reading
      {"K555KK55", 3},  // exact first reading wins over a second reading
      {"A123BC79", 0},  // 7 of 8 alike: the first of equals wins
      {"A123BC7", 0},   // 7 of the longer 8
      {"A12", -1},      // 3 of 8
      {"ZZZZZZZZ", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(plates.findForTrack(c.text), c.index) << c.text;

  // Here no entry has the text as its first reading, and the two readings share no character, so
  // only the second-reading step can return 0.
  TrackedPlates second;
  second.update(tracked({"Q000QQ00", "K555KK55"}));
  EXPECT_EQ(second.findForTrack("K555KK55"), 0);
  EXPECT_DOUBLE_EQ(textSimilarity("", ""), 100.0);
  EXPECT_DOUBLE_EQ(textSimilarity("AB", "AC"), 0.5);
}

TEST(TrackedPlates, PruneForgetsOldEntriesNoTrackNames) {
  TrackedPlates plates;
  plates.update(tracked({"OLD"}, 0));
  plates.update(tracked({"X", "NAMED2"}, 0));
  plates.update(tracked({"NAMED"}, 0));
  plates.update(tracked({"NEW"}, 5));
  TrajectoryResult t1, t2;
  t1.strNumber = "NAMED";
  t2.strNumber = "NAMED2";
  // At frame 11 the first three entries are 11 frames old and need a track. OLD has none, X is
  // held by its second reading and NAMED by its first. NEW is 6 frames old and needs no track.
  plates.prune({t1, t2}, 11);
  std::vector<std::string> left;
  for (const auto& e : plates.entries()) left.push_back(e.texts[0]);
  EXPECT_EQ(left, (std::vector<std::string>{"X", "NAMED", "NEW"}));
  plates.prune({}, 10);  // |10 - 0| is not above 10
  EXPECT_EQ(plates.entries().size(), 3u);
  // NEW, added at frame 5, is now 11 frames old as well, and without tracks nothing is held back.
  plates.prune({}, 16);
  EXPECT_TRUE(plates.entries().empty());
}

TEST(MakeTrackedPlates, CarLinkedByPlateIndex) {
  const PlateLists plates{{plate({"A1"}), plate({"B2"})}};
  // The person is linked to plate 0 and the car to plate 1. Plate 0 must end without a car
  // although it has a linked object.
  ObjectBox person, car;
  person.classid = 1;
  person.imagenum = 0;
  car.classid = kCarClass;
  car.imagenum = 1;
  car.x = 7;
  const cv::Mat frame(10, 10, CV_8UC3);
  const auto entries = makeTrackedPlates(plates, {{person, car}}, frame, 4);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[0].hasCar);
  EXPECT_TRUE(entries[1].hasCar);
  EXPECT_EQ(entries[1].carBox.x, 7);
  EXPECT_EQ(entries[1].frameNumber, 4);
  // Equal data pointers show that the entry shares the frame's pixels instead of copying them,
  // which is why the frame needs no content here.
  EXPECT_EQ(entries[1].image.data, frame.data);
}

TEST(CrossingLines, GeometryAndStatus) {
  // At angle 0 the offset is half of height times distance: 1080 * 0.1 / 2 = 54 gives rows 540 -
  // 54 = 486 and 540 + 54 = 594, and a height of 360 gives 180 - 18 = 162 and 180 + 18 = 198. At
  // 80 degrees the slope is about 5.67, above the limit of 3. Rejected lines keep their zero
  // points, hence the zero rows.
  const struct {
    int w, h;
    float linesY, alfa, dist;
    int status;
    int ay, by;
  } cases[] = {
      {1920, 1080, 0.5f, 0.0f, 0.1f, 0, 486, 594}, {640, 360, 0.5f, 0.0f, 0.1f, 0, 162, 198},
      {1920, 1080, 0.5f, 0.0f, 0.0f, 0, 540, 540},  // both lines on one row
      {1920, 1080, 0.5f, 80.0f, 0.1f, 1, 0, 0},     // steeper than 3
      {0, 1080, 0.5f, 0.0f, 0.1f, 1, 0, 0},
  };
  for (const auto& c : cases) {
    const CrossingLines lines = computeCrossingLines(c.w, c.h, c.linesY, c.alfa, c.dist);
    EXPECT_EQ(lines.status, c.status) << c.w << "x" << c.h << " " << c.alfa;
    EXPECT_EQ(lines.a1.y, c.ay);
    EXPECT_EQ(lines.a2.y, c.ay);
    EXPECT_EQ(lines.b1.y, c.by);
    // A rejected result must leave a2.x at 0, since crossDirection recognises unset lines by it.
    EXPECT_EQ(lines.a2.x, c.status == 0 ? c.w : 0);
  }
  // Line A runs from row 361 on the left to row 537 on the right, as a positive angle tilts it
  // downwards to the right.
  const CrossingLines tilted = computeCrossingLines(1000, 1000, 0.5f, 10.0f, 0.1f);
  EXPECT_EQ(tilted.status, 0);
  EXPECT_LT(tilted.a1.y, tilted.a2.y);
}

TEST(CrossDirection, NeedsBothSides) {
  const CrossingLines lines = computeCrossingLines(640, 360, 0.5f, 0.0f, 0.1f);  // rows 162 and 198
  auto track = [](std::vector<int> ys) {
    TrajectoryResult t;
    // The column can stay at 100 because the lines are level; only the row matters.
    for (int y : ys) t.points.push_back({100, y, 1, 0});
    return t;
  };
  // For rows 100, 250, 180 the value goes to 2, then 1, and the point in the band leaves it at 1.
  // Rows 162 and 198 lie exactly on the lines, and the strict comparisons count them as neither
  // above nor below.
  const struct {
    std::vector<int> ys;
    int direction;
  } cases[] = {
      {{100, 150, 180, 250}, 1},  // down: ended below
      {{250, 180, 100}, 2},       // up: ended above
      {{100, 250, 180}, 1},       // last point outside the band decides
      {{170, 180, 190}, 0},       // stays in the band
      {{100, 120, 180}, 0},       // only above
      {{162, 198}, 0},            // on the lines is inside
      {{}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(crossDirection(lines, track(c.ys)), c.direction);
  // Unset lines give 0 even for a track that would cross real ones.
  EXPECT_EQ(crossDirection(CrossingLines{}, track({100, 250})), 0);
}

}  // namespace
}  // namespace tessaly
