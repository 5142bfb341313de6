#include "tools/models/plate_accuracy.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "common/testing/test_support.h"

namespace qoks::models {
namespace {

TEST(PlateAccuracy, ComparableTextMapsLookAlikesAndDropsMarkers) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"A123BC77", "A123BC77"},
      {"a123bc[77]", "A123BC77"},
      {"\xD0\x90\xD0\x92\xD0\x95\xD0\x9A\xD0\x9C\xD0\x9D\xD0\x9E\xD0\xA0\xD0\xA1\xD0\xA2\xD0\xA3"
       "\xD0\xA5",
       "ABEKMH0PCTYX"},                           // Cyrillic capitals that look Latin
      {"\xD0\xBE\xD1\x80", "0P"},                 // lower-case Cyrillic
      {"O001OO77", "00010077"},                   // letter O and digit 0 are one class
      {"12*AB#[34]", "12AB34"},                   // markers
      {"\xD0\x91 \xD0\xB3", "\xD0\x91\xD0\x93"},  // Be and Ghe stay Cyrillic (upper-cased)
      {"1?2", "1?2"},                             // an unread position stays a mismatch
  };
  for (const auto& c : cases) EXPECT_EQ(comparableText(c.in), c.out) << c.in;
  // kept apart: Latin and Cyrillic O are the letter O
  EXPECT_EQ(comparableText("O001\xD0\x9E\xD0\xBE"
                           "77",
                           LetterO::kKept),
            "O001OO77");
}

// O and 0 are one class of the networks: a plate whose template wrote the other one counts as read
// exactly, and apart as mixed up.
TEST(PlateAccuracy, LetterOAndDigitZeroMixedUpCountApart) {
  AccuracyTotals t;
  const std::vector<PlateLabel> labels = {{"019ODA03", {0, 0, 100, 30}, true, "kz"},
                                          {"\xD0\x9E"
                                           "595AH197",
                                           {0, 100, 100, 30},
                                           true,
                                           "ru"},
                                          {"100AB01", {0, 200, 100, 30}, true, "kz"}};
  const std::vector<ReadPlate> read = {{{0, 0, 100, 30}, "0190DA03"},
                                       {{0, 100, 100, 30}, "O595AH197"},
                                       {{0, 200, 100, 30}, "1O0AB01"}};
  addImage(t, labels, read, 1.0);
  EXPECT_EQ(t.exactReads, 3);
  EXPECT_EQ(t.letterOMixedUp, 2);
  const std::string report = formatTotals(t);
  EXPECT_NE(report.find("O and 0 mixed up     2"), std::string::npos) << report;
}

TEST(PlateAccuracy, MatchedSymbolsCountsCodePointsNotBytes) {
  EXPECT_EQ(matchedSymbols("A123BC77", "A123BC77"), 8);
  EXPECT_EQ(matchedSymbols("A123BC7", "A123BC77"), 7);    // one missing
  EXPECT_EQ(matchedSymbols("A128BC77", "A123BC77"), 7);   // one wrong
  EXPECT_EQ(matchedSymbols("XA123BC77", "A123BC77"), 7);  // one extra
  EXPECT_EQ(matchedSymbols("", "A1"), 0);
  EXPECT_EQ(matchedSymbols("ZZZZZZ", "A1"), 0);  // never below zero
  EXPECT_EQ(matchedSymbols("\xD0\x91"
                           "1",
                           "\xD0\x93"
                           "1"),
            1);  // two-byte letters count once
}

TEST(PlateAccuracy, ReadLabelsGroupsRowsByFileAndResolvesPaths) {
  const auto dir = qoks::testing::scratchDir();
  qoks::testing::writeFileBytes(dir / "labels.csv",
                                "file,plate_text,x,y,w,h,zone\n"
                                "a.png,A123BC77,10,20,100,30,ru\n"
                                "b.png,,5,6,7,8,\n"
                                "a.png,\"X,1\",1,2,3,4,kz\n"
                                "/abs/c.png,777,,,,,ru\r\n");
  qoks::testing::writeFileBytes(dir / "folds.csv",
                                "file,plate_text,config\n"
                                "a.png,A123BC77,fold1/small.json\n"
                                "a.png,B123BC77,fold1/small.json\n"
                                "b.png,C123BC77,/abs/fold2.json\n"
                                "c.png,E123BC77,\n");
  const auto folds = readLabels((dir / "folds.csv").string());
  ASSERT_EQ(folds.size(), 3u);
  EXPECT_EQ(folds[0].config, (dir / "fold1/small.json").string());
  EXPECT_EQ(folds[0].plates.size(), 2u);
  EXPECT_EQ(folds[1].config, "/abs/fold2.json");
  EXPECT_TRUE(folds[2].config.empty());  // the benchmark's own configuration
  const auto images = readLabels((dir / "labels.csv").string());
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].path, (dir / "a.png").string());
  ASSERT_EQ(images[0].plates.size(), 2u);
  EXPECT_EQ(images[0].plates[0].text, "A123BC77");
  EXPECT_EQ(images[0].plates[0].box, cv::Rect(10, 20, 100, 30));
  EXPECT_TRUE(images[0].plates[0].hasBox);
  EXPECT_EQ(images[0].plates[1].text, "X,1");
  EXPECT_EQ(images[0].plates[1].group, "kz");
  EXPECT_TRUE(images[1].plates[0].text.empty());
  EXPECT_EQ(images[2].path, "/abs/c.png");
  EXPECT_FALSE(images[2].plates[0].hasBox);
  for (const auto& image : images) EXPECT_TRUE(image.config.empty());
}

TEST(PlateAccuracy, ReadLabelsRejectsBrokenFiles) {
  const auto dir = qoks::testing::scratchDir();
  qoks::testing::writeFileBytes(dir / "nofile.csv", "name,text\na,b\n");
  EXPECT_THROW(readLabels((dir / "nofile.csv").string()), std::runtime_error);
  qoks::testing::writeFileBytes(dir / "badnum.csv", "file,x,y,w,h\na.png,1,2,three,4\n");
  EXPECT_THROW(readLabels((dir / "badnum.csv").string()), std::runtime_error);
  qoks::testing::writeFileBytes(dir / "short.csv", "file,plate_text,x,y,w,h\na.png,T\n");
  EXPECT_THROW(readLabels((dir / "short.csv").string()), std::runtime_error);
  EXPECT_THROW(readLabels((dir / "missing.csv").string()), std::runtime_error);
}

TEST(PlateAccuracy, BoxesMatchOncePerPlateAndCountFalsePositives) {
  AccuracyTotals t;
  std::vector<PlateLabel> labels = {{"A123BC77", {100, 100, 100, 30}, true, "ru"},
                                    {"B456CE99", {400, 100, 100, 30}, true, "ru"}};
  // the first plate read twice (the duplicate is a false positive), the second missed,
  // one plate far away from any label
  std::vector<ReadPlate> read = {{{102, 101, 100, 30}, "A123BC77"},
                                 {{95, 98, 110, 34}, "A123BC77"},
                                 {{800, 500, 90, 25}, "K000KK00"}};
  addImage(t, labels, read, 12.0);
  EXPECT_EQ(t.images, 1);
  EXPECT_EQ(t.platesFound, 3);
  EXPECT_EQ(t.boxLabels, 2);
  EXPECT_EQ(t.truePositives, 1);
  EXPECT_EQ(t.falsePositives, 2);
  EXPECT_EQ(t.labelledPlates, 2);
  EXPECT_EQ(t.exactReads, 1);
  EXPECT_EQ(t.expectedSymbols, 16);
  EXPECT_EQ(t.matchedSymbols, 8);
  EXPECT_EQ(t.byGroup["ru"].first, 1);
  EXPECT_EQ(t.byGroup["ru"].second, 2);
}

TEST(PlateAccuracy, ABoxHoldingATightLabelCountsItsReadingButNotAsFound) {
  // A label drawn round the symbols only (200 x 30) inside the plate, and the box read for it.
  const cv::Rect label{100, 100, 200, 30};
  struct Case {
    const char* what;
    cv::Rect found;
    bool counts;  // its reading is the label's
  };
  const Case cases[] = {
      {"round the whole plate (IoU 0.4, 2.5 times the area)", {80, 80, 240, 63}, true},
      {"round most of the label (80 %) and its right side", {140, 95, 200, 45}, true},
      {"over too little of the label (70 %)", {160, 95, 200, 45}, false},
      {"round the vehicle (over 4 times the area)", {0, 0, 500, 200}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AccuracyTotals t;
    addImage(t, {{"A123BC77", label, true, ""}}, {{c.found, "A123BC77"}}, 1.0);
    EXPECT_EQ(t.exactReads, c.counts ? 1 : 0);
    EXPECT_EQ(t.misreads.notFound, c.counts ? 0 : 1);
    // The detection figures stay those of IoU 0.5.
    EXPECT_EQ(t.truePositives, 0);
    EXPECT_EQ(t.falsePositives, 1);
    EXPECT_EQ(t.coverage.plates, 0);
  }

  // A plate matched at IoU 0.5 stays with its own label; a misread held plate shows its pattern.
  AccuracyTotals t;
  addImage(t, {{"A123BC77", label, true, ""}, {"B123BC77", {100, 90, 240, 50}, true, ""}},
           {{{100, 90, 240, 50}, "B123BC77"}}, 1.0);
  EXPECT_EQ(t.exactReads, 1);
  EXPECT_EQ(t.misreads.notFound, 1);
  AccuracyTotals u;
  addImage(u, {{"A123BC77", label, true, ""}}, {{{80, 80, 240, 63}, "123BC77"}}, 1.0);
  EXPECT_EQ(u.misreads.notFound, 0);
  EXPECT_EQ(u.misreads.leadingLetterDropped, 1);
}

TEST(PlateAccuracy, TextOnlyLabelsTakeTheBestReadingAndBoxlessImagesCountNoFalsePositives) {
  AccuracyTotals t;
  std::vector<PlateLabel> labels = {{"A123BC77", {}, false, ""}};
  std::vector<ReadPlate> read = {{{0, 0, 10, 10}, "K999KK99"}, {{50, 0, 10, 10}, "A123BC7"}};
  addImage(t, labels, read, 5.0);
  EXPECT_EQ(t.exactReads, 0);
  EXPECT_EQ(t.matchedSymbols, 7);  // the closer reading was taken
  EXPECT_EQ(t.falsePositives, 0);
  EXPECT_EQ(t.boxLabels, 0);

  const std::string report = formatTotals(t);
  EXPECT_NE(report.find("exact reads            0 / 1 = 0.00%"), std::string::npos) << report;
  EXPECT_EQ(report.find("detection recall"), std::string::npos) << report;
}

TEST(PlateAccuracy, MisreadsFallIntoTheirPatterns) {
  struct Case {
    const char* read;
    const char* expected;
    bool found;
    int64_t notFound, leading, region, other, confused, extra;
  } cases[] = {
      {"209PT197", "Y209PT197", true, 0, 1, 0, 0, 0, 0},  // the leading letter dropped
      {"C579HP97", "C579HP197", true, 0, 0, 1, 0, 0, 0},  // a region digit lost
      {"A12BC77", "A123BC77", true, 0, 0, 0, 1, 0, 0},    // a middle digit missing
      {"A123BC7", "A123BC77", true, 0, 0, 1, 0, 0, 0},   // a doubled region digit: still the region
      {"A125BC77", "A123BC77", true, 0, 0, 0, 0, 1, 0},  // one confusion
      {"A123BC771", "A123BC77", true, 0, 0, 0, 0, 0, 1},  // an extra symbol
      {"123BC77", "0123BC77", true, 0, 0, 0, 1, 0, 0},    // a leading digit is no letter
      {"", "A123BC77", true, 1, 0, 0, 0, 0, 0},           // found but nothing read
      {"A123BC77", "A123BC77", false, 1, 0, 0, 0, 0, 0},  // not found at all
      {"209PT97", "Y209PT197", true, 0, 1, 1, 0, 0, 0},   // both at once
  };
  for (const auto& c : cases) {
    MisreadPatterns m;
    addMisread(m, c.read, c.expected, c.found);
    EXPECT_EQ(m.notFound, c.notFound) << c.read;
    EXPECT_EQ(m.leadingLetterDropped, c.leading) << c.read;
    EXPECT_EQ(m.regionDigitLost, c.region) << c.read;
    EXPECT_EQ(m.otherSymbolMissing, c.other) << c.read;
    EXPECT_EQ(m.confused, c.confused) << c.read;
    EXPECT_EQ(m.extraSymbol, c.extra) << c.read;
  }
  MisreadPatterns m;
  addMisread(m, "A125BC75", "A123BC77", true);
  addMisread(m, "A1Z3BC77", "A123BC77", true);
  EXPECT_EQ(m.confused, 2);
  EXPECT_EQ(m.confusions["3>5"], 1);
  EXPECT_EQ(m.confusions["7>5"], 1);
  EXPECT_EQ(m.confusions["2>Z"], 1);
}

TEST(PlateAccuracy, ReportCountsMisreadPatternsOfTheSet) {
  AccuracyTotals t;
  std::vector<PlateLabel> labels = {{"Y209PT197", {0, 0, 100, 30}, true, ""},
                                    {"C579HP197", {200, 0, 100, 30}, true, ""},
                                    {"A123BC77", {400, 0, 100, 30}, true, ""}};
  std::vector<ReadPlate> read = {{{0, 0, 100, 30}, "209PT197"}, {{200, 0, 100, 30}, "C579HP97"}};
  addImage(t, labels, read, 1.0);
  EXPECT_EQ(t.misreads.leadingLetterDropped, 1);
  EXPECT_EQ(t.misreads.regionDigitLost, 1);
  EXPECT_EQ(t.misreads.notFound, 1);
  const std::string report = formatTotals(t);
  EXPECT_NE(report.find("leading letter dropped   1 = 33.33%"), std::string::npos) << report;
  EXPECT_NE(report.find("not found / no reading   1 = 33.33%"), std::string::npos) << report;
}

TEST(PlateAccuracy, BoxShortfallMeasuresEachEndOfThePlate) {
  const cv::Rect plate(100, 50, 200, 40);
  struct Case {
    cv::Rect found;
    double left, right;
  } cases[] = {
      {{100, 50, 200, 40}, 0.0, 0.0},    // the plate itself
      {{90, 45, 230, 50}, 0.0, 0.0},     // wider on both sides: nothing short
      {{120, 50, 180, 40}, 0.10, 0.0},   // starts 20 px late: a tenth of the width
      {{100, 50, 170, 40}, 0.0, 0.15},   // stops 30 px early
      {{110, 48, 180, 44}, 0.05, 0.05},  // both ends short, heights play no part
      {{320, 50, 50, 40}, 1.10, 0.0},    // wholly right of the plate: all of it short
  };
  for (const auto& c : cases) {
    const BoxShortfall s = boxShortfall(plate, c.found);
    EXPECT_NEAR(s.left, c.left, 1e-9) << c.found;
    EXPECT_NEAR(s.right, c.right, 1e-9) << c.found;
  }
  EXPECT_EQ(boxShortfall({0, 0, 0, 10}, {5, 0, 10, 10}).left, 0.0);  // an empty label: no share
}

TEST(PlateAccuracy, ShortBoxesShowInCoverageAndInTheMisreadsTheyCause) {
  AccuracyTotals t;
  // Four plates 200 px wide: read whole; right end cut by 16 px (8 %) and the region digit lost;
  // left end cut by 12 px (6 %) and the first letter lost; left end cut by exactly the allowed 5 %
  // (10 px) and read right.
  std::vector<PlateLabel> labels = {{"A123BC77", {0, 0, 200, 40}, true, ""},
                                    {"B123BC77", {300, 0, 200, 40}, true, ""},
                                    {"C123BC77", {600, 0, 200, 40}, true, ""},
                                    {"E123BC77", {900, 0, 200, 40}, true, ""}};
  std::vector<ReadPlate> read = {{{0, 0, 200, 40}, "A123BC77"},
                                 {{300, 0, 184, 40}, "B123BC7"},
                                 {{612, 0, 188, 40}, "123BC77"},
                                 {{910, 0, 190, 40}, "E123BC77"}};
  addImage(t, labels, read, 1.0);
  EXPECT_EQ(t.coverage.plates, 4);
  EXPECT_EQ(t.coverage.shortLeft, 1);
  EXPECT_EQ(t.coverage.shortRight, 1);
  EXPECT_EQ(t.coverage.whole, 2);
  EXPECT_NEAR(t.coverage.leftShortfallSum, 0.06 + 0.05, 1e-9);
  EXPECT_NEAR(t.coverage.rightShortfallSum, 0.08, 1e-9);
  EXPECT_EQ(t.misreads.boxShortRight, 1);
  EXPECT_EQ(t.misreads.regionDigitLost, 1);
  EXPECT_EQ(t.misreads.boxShortLeft, 1);
  EXPECT_EQ(t.misreads.leadingLetterDropped, 1);
  const std::string report = formatTotals(t);
  EXPECT_NE(report.find("box short of plate left  1 = 25.00%"), std::string::npos) << report;
  EXPECT_NE(report.find("box short of plate right 1 = 25.00%"), std::string::npos) << report;
  EXPECT_NE(report.find("left end short by 2.75% of the width on average, right end 2.00%"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("left 1 = 25.00%, right 1 = 25.00%, whole plate 2 = 50.00%"),
            std::string::npos)
      << report;

  // Neither a plate that was not found nor a label without a box has a box to be short.
  AccuracyTotals u;
  addImage(u, {{"A123BC77", {0, 0, 200, 40}, true, ""}, {"B123BC77", {}, false, ""}},
           {{{150, 0, 60, 40}, "K777KK77"}, {{500, 0, 20, 10}, "B123BC7"}}, 1.0);
  EXPECT_EQ(u.coverage.plates, 0);
  EXPECT_EQ(u.misreads.boxShortLeft + u.misreads.boxShortRight, 0);
  EXPECT_EQ(u.misreads.notFound, 1);
  EXPECT_EQ(formatTotals(u).find("box coverage"), std::string::npos);
}

TEST(PlateAccuracy, PlatesBelowTheMinimumSizeCountApart) {
  std::vector<LabelledImage> images = {
      {"a.jpg",
       {{"A123BC77", {0, 0, 49, 20}, true, ""}, {"B123BC77", {0, 0, 50, 12}, true, ""}},
       {}},
      {"b.jpg", {{"C123BC77", {0, 0, 80, 11}, true, ""}, {"E123BC77", {}, false, ""}}, {}}};
  markBelowMinimumSize(images, 50, 12);
  EXPECT_TRUE(images[0].plates[0].belowMinimumSize);   // one pixel too narrow
  EXPECT_FALSE(images[0].plates[1].belowMinimumSize);  // the minimum itself is read
  EXPECT_TRUE(images[1].plates[0].belowMinimumSize);   // too low
  EXPECT_FALSE(images[1].plates[1].belowMinimumSize);  // no box: nothing to tell

  AccuracyTotals t;
  addImage(t, images[0].plates, {{{0, 0, 50, 12}, "B123BC77"}}, 1.0);
  addImage(t, images[1].plates, {}, 1.0);
  EXPECT_EQ(t.misreads.belowMinimumSize, 2);
  EXPECT_EQ(t.misreads.notFound, 1);  // the boxless label
  const std::string report = formatTotals(t);
  EXPECT_NE(report.find("exact reads            1 / 4 = 25.00%"), std::string::npos) << report;
  EXPECT_NE(report.find("of the minimum size  1 / 2 = 50.00% (2 smaller)"), std::string::npos)
      << report;
  EXPECT_NE(report.find("below minimum size       2 = 50.00%"), std::string::npos) << report;
}

TEST(PlateAccuracy, ConfidenceCountsExactReadsTheCameraDropsAndWrongReadsItSends) {
  AccuracyTotals t;
  t.minConfidence = 0.5f;
  // label, read text, confidence: exact over / exact at / exact under the minimum, wrong over /
  // under it, and an unread plate (neither exact nor wrong)
  const std::vector<std::tuple<std::string, std::string, float>> cases = {
      {"A123BC77", "A123BC77", 0.93f}, {"B456EK50", "B456EK50", 0.5f},
      {"C789MH99", "C789MH99", 0.47f}, {"E111OP197", "E111OP19", 0.81f},
      {"K222PC77", "K222PO77", 0.31f}, {"M333TX50", "", 0.0f}};
  for (const auto& [label, text, confidence] : cases) {
    std::vector<ReadPlate> read;
    if (!text.empty()) read.push_back({{0, 0, 100, 30}, text, confidence});
    addImage(t, {{label, {0, 0, 100, 30}, true, ""}}, read, 1.0);
  }
  EXPECT_EQ(t.exactReads, 3);
  EXPECT_EQ(t.exactUnderMinimum, 1);
  EXPECT_EQ(t.wrongReads, 2);
  EXPECT_EQ(t.wrongAtMinimum, 1);
  const std::string report = formatTotals(t);
  EXPECT_NE(report.find("exact reads under 0.50 1 / 3 = 33.33%, wrong reads at or over it 1 / 2 = "
                        "50.00%"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace qoks::models
