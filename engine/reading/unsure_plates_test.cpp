/*
 * Tests the rules for plate boxes scored under the camera's threshold with tables of hand-made
 * boxes and readings, without a detector or an image. The cases cover the threshold handed to the
 * detector, the dropping of unsure boxes that lie over a sure one, the clearing of readings that
 * are not sure enough, and the choice of boxes to read again. Plates and boxes are paired by
 * index, so clearing a reading must leave its entry in the list.
 */
#include "engine/reading/unsure_plates.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvik {
namespace {

constexpr float kCamera = 0.25f;  // the camera's default detection threshold

TEST(UnsurePlates, TheDetectorRunsAtTheFloorUnlessTheCameraIsLower) {
  struct Case {
    float camera, detector;
  };
  // The lower of the two values wins: cameras at 0.25 and 1.0 both give the floor of 0.05, while
  // one at 0.03 keeps its own 0.03 and so loses no boxes to the floor.
  for (const auto& c : {Case{0.25f, kUnsureBoxFloor}, Case{1.0f, kUnsureBoxFloor},
                        Case{kUnsureBoxFloor, kUnsureBoxFloor}, Case{0.03f, 0.03f}})
    EXPECT_FLOAT_EQ(detectorThreshold(c.camera), c.detector) << c.camera;
  EXPECT_TRUE(isSureBox(0.26f, kCamera));
  // The comparison is strict, so a score of exactly 0.25 is still unsure.
  EXPECT_FALSE(isSureBox(kCamera, kCamera)) << "the detector keeps scores over its threshold";
}

// A sure plate box at (100, 100, 100, 30) and a second box of each case beside it.
TEST(UnsurePlates, UnsureBoxesOverASurePlateAreNotRead) {
  // The fields are score, x, y, width, height and class; class 0 is a plate.
  const PlateDetection sure{0.8f, 100, 100, 100, 30, 0};
  struct Case {
    std::string what;
    PlateDetection second;
    bool kept;
  };
  // The overlap is measured against the smaller box, so it does not matter which box surrounds the
  // other: the 60 x 20 box inside shares all its 1200 pixels, and the 120 x 40 box around shares
  // all 3000 of the sure one. Moving a box from x = 150 to 149 makes the overlap 51 x 30 = 1530 of
  // 3000, just over half. An empty box overlaps nothing and stays.
  const Case cases[] = {
      {"unsure, inside the sure box", {0.2f, 120, 105, 60, 20, 0}, false},
      {"unsure, around the sure box", {0.2f, 90, 95, 120, 40, 0}, false},
      // Overlap 50 x 30 = 1500 of the smaller box's 3000: exactly the share, not over it.
      {"unsure, half over the sure box", {0.2f, 150, 100, 100, 30, 0}, true},
      {"unsure, over half", {0.2f, 149, 100, 100, 30, 0}, false},
      {"unsure, elsewhere", {0.2f, 400, 300, 100, 30, 0}, true},
      {"unsure at the threshold, inside", {kCamera, 120, 105, 60, 20, 0}, false},
      {"sure, inside the sure box", {0.3f, 120, 105, 60, 20, 0}, true},
      {"empty box", {0.2f, 120, 105, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    std::vector<PlateDetection> boxes{sure, c.second};
    dropUnsureBoxesOverSure(boxes, kCamera);
    // Stops the test here if the list came back empty, as the next line reads its first box.
    ASSERT_GE(boxes.size(), 1u) << c.what;
    EXPECT_EQ(boxes[0].score, sure.score) << c.what << ": the sure box stays";
    EXPECT_EQ(boxes.size(), c.kept ? 2u : 1u) << c.what;
  }
  // Unsure boxes over each other only are all read: which of them is the plate is the reading's.
  std::vector<PlateDetection> unsure{{0.2f, 100, 100, 100, 30, 0}, {0.15f, 110, 100, 90, 30, 0}};
  // The second box lies wholly inside the first, yet both stay, because neither is scored over
  // 0.25 and only a sure box removes others.
  dropUnsureBoxesOverSure(unsure, kCamera);
  EXPECT_EQ(unsure.size(), 2u);
}

// Builds a reading with one entry in each of its parallel lists. The place and score of the plate
// stay unset, so in these tests both come from the box at the same index.
PlateResult plateReading(std::string text, std::string templateName, float confidence) {
  PlateResult plate;
  plate.strings = {std::move(text)};
  plate.templates = {std::move(templateName)};
  // Looks at the stored template name, since the parameter was moved from on the line above.
  plate.zones = {plate.templates[0] == "none" ? "" : "ru"};
  plate.confidence = {confidence};
  return plate;
}

TEST(UnsurePlates, AnUnsureBoxReportsOnlyASureReading) {
  struct Case {
    std::string what;
    float score;
    PlateResult plate;
    bool reported;
  };
  // An unsure box must pass three conditions at once: a template other than "none", no "?" in the
  // text, and a confidence of at least 0.6, the limit itself included. A sure box is held to none
  // of them and is reported even at 0.3 without a template.
  const Case cases[] = {
      {"sure box, a template's", 0.8f, plateReading("A123BC77", "base_1", 0.9f), true},
      {"sure box, no template", 0.8f, plateReading("A12377", "none", 0.3f), true},
      {"unsure box, a template's, sure", 0.2f, plateReading("A123BC77", "base_1", 0.9f), true},
      {"unsure box, at the confidence", 0.2f,
       plateReading("A123BC77", "base_1", kUnsureBoxConfidence), true},
      {"unsure box, under the confidence", 0.2f, plateReading("A123BC77", "base_1", 0.55f), false},
      {"unsure box, no template", 0.2f, plateReading("A123BC77", "none", 0.9f), false},
      {"unsure box, a place unknown", 0.2f, plateReading("A1?3BC77", "base_1", 0.9f), false},
      {"unsure box, nothing read", 0.2f, PlateResult{}, false},
  };
  for (const auto& c : cases) {
    std::vector<PlateResult> plates{c.plate};
    dropUnsureReadings(plates, {{c.score, 10, 10, 100, 30, 0}}, kCamera);
    ASSERT_EQ(plates.size(), 1u) << c.what << ": every box keeps its entry";
    EXPECT_EQ(!plates[0].strings.empty(), c.reported) << c.what;
    // The lists must be cleared together, or a confidence would be left without its string.
    EXPECT_EQ(plates[0].strings.size(), plates[0].confidence.size()) << c.what;
    EXPECT_EQ(plates[0].strings.size(), plates[0].templates.size()) << c.what;
  }
}

TEST(UnsurePlates, APlateBoxedTwiceUnsurelyIsReportedOnce) {
  // The first box at (536, 766, 130, 22); the second of each case, and what each reports.
  const PlateDetection first{0.17f, 536, 766, 130, 22, 0};
  // Shares x 536 to 653 and y 766 to 788 with the first box: 117 x 22 = 2574 of the smaller box's
  // 2860 pixels, about 0.9, so the two count as one place.
  const PlateDetection samePlace{0.11f, 520, 762, 133, 30, 0};
  struct Case {
    std::string what;
    PlateDetection second;
    PlateResult firstPlate, secondPlate;
    bool firstReported, secondReported;
  };
  // The symbol count decides first and the box's score second: nine symbols beat eight although
  // 0.11 is under 0.17, and at nine each the 0.17 box wins despite its lower confidence of 0.71
  // against 0.76. A reading that is not sure takes no part, so nine symbols at 0.5 do not displace
  // eight at 0.66. A sure box is outside this choice, and both plates are then reported.
  const Case cases[] = {
      {"one place, as many symbols: the higher-scored box", samePlace,
       plateReading("K519YX197", "base_1", 0.71f), plateReading("K5199X197", "sport_26", 0.76f),
       true, false},
      {"one place, the second box holds a symbol more", samePlace,
       plateReading("2608TY75", "base_1", 0.93f), plateReading("2608TY758", "base_1", 0.92f), false,
       true},
      {"one place, the first box holds a symbol more", samePlace,
       plateReading("A966BY77", "base_1", 0.89f), plateReading("A966BY", "base_1", 0.95f), true,
       false},
      {"one place, the second box scored higher",
       {0.2f, 520, 762, 133, 30, 0},
       plateReading("K519YX197", "base_1", 0.76f),
       plateReading("K519YX197", "base_1", 0.72f),
       false,
       true},
      {"one place, the same score: the first",
       {0.17f, 520, 762, 133, 30, 0},
       plateReading("K519YX197", "base_1", 0.7f),
       plateReading("K519YX197", "base_1", 0.7f),
       true,
       false},
      {"one place, the second not sure", samePlace, plateReading("K519YX19", "base_1", 0.66f),
       plateReading("K519YX197", "base_1", 0.5f), true, false},
      {"two places",
       {0.11f, 900, 762, 133, 30, 0},
       plateReading("K519YX197", "base_1", 0.66f),
       plateReading("A123BC77", "base_1", 0.9f),
       true,
       true},
      {"one place, the second box sure",
       {0.3f, 520, 762, 133, 30, 0},
       plateReading("K519YX197", "base_1", 0.66f),
       plateReading("K519YX197", "base_1", 0.9f),
       true,
       true},
  };
  for (const auto& c : cases) {
    std::vector<PlateResult> plates{c.firstPlate, c.secondPlate};
    dropUnsureReadings(plates, {first, c.second}, kCamera);
    ASSERT_EQ(plates.size(), 2u) << c.what;
    EXPECT_EQ(!plates[0].strings.empty(), c.firstReported) << c.what;
    EXPECT_EQ(!plates[1].strings.empty(), c.secondReported) << c.what;
  }
}

TEST(UnsurePlates, AnUnsureBoxIsReadAgainOnlyFromAReadingWithSomeConfidence) {
  struct Case {
    std::string what;
    float score;
    PlateResult plate;
    bool again;
  };
  // Only the confidence counts for an unsure box, from 0.3 inclusive; a reading without a template
  // qualifies too, as another cut may find the symbol it lacks. A sure box is read again even when
  // nothing was read.
  const Case cases[] = {
      {"sure box, nothing read", 0.8f, PlateResult{}, true},
      {"sure box, read unsurely", 0.3f, plateReading("12", "none", 0.01f), true},
      {"unsure box, nothing read", 0.2f, PlateResult{}, false},
      {"unsure box, read unsurely", 0.07f, plateReading("4Y4", "none", 0.1f), false},
      {"unsure box, at the confidence", 0.07f,
       plateReading("A123BC7", "none", kUnsureReadAgainConfidence), true},
      {"unsure box, a plate short of a symbol", 0.07f, plateReading("A123BC7", "none", 0.52f),
       true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readsAgain({c.score, 100, 100, 100, 30, 0}, c.plate, kCamera), c.again) << c.what;
}

}  // namespace
}  // namespace zorvik
