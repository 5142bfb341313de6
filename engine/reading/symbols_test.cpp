#include "engine/reading/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace zorvik {
namespace {

SymbolBox box(int32_t x, int32_t y, int32_t w, int32_t h) {
  SymbolBox s;
  s.x = x;
  s.y = y;
  s.width = w;
  s.height = h;
  s.right = x + w;
  s.bottom = y + h;
  s.aspect = static_cast<float>(w) / static_cast<float>(h);
  s.score = 0.9f;
  return s;
}

std::vector<int32_t> xs(const std::vector<SymbolBox>& symbols) {
  std::vector<int32_t> out;
  for (const SymbolBox& s : symbols) out.push_back(s.x);
  return out;
}

TEST(Symbols, LetterboxOffsets) {
  struct Case {
    int rows;
    int32_t offset;
  } cases[] = {{100, 110}, {320, 0}, {321, -1}, {330, -5}, {1, 159}};
  for (const Case& c : cases) {
    cv::Mat plate(c.rows, 320, CV_8UC3, cv::Scalar(200, 200, 200));
    plate.row(0).setTo(cv::Scalar(7, 7, 7));
    int32_t offset = 99;
    const cv::Mat canvas = letterboxPlate(plate, 320, offset);
    EXPECT_EQ(offset, c.offset) << c.rows;
    EXPECT_EQ(canvas.size(), cv::Size(320, 320));
    if (c.offset >= 0) {
      EXPECT_EQ(canvas.at<cv::Vec3b>(c.offset, 5)[0], 7);
      if (c.offset > 0) {
        EXPECT_EQ(canvas.at<cv::Vec3b>(c.offset - 1, 5)[0], 0);
      }
    } else {
      EXPECT_EQ(canvas.at<cv::Vec3b>(0, 5)[0], 200);  // the canvas starts at plate row -offset
    }
  }
  // A plate wider than the canvas is cut, never passed out of bounds.
  int32_t offset = 0;
  EXPECT_EQ(letterboxPlate(cv::Mat(50, 400, CV_8UC3), 320, offset).size(), cv::Size(320, 320));
  EXPECT_EQ(letterboxPlate(cv::Mat(400, 200, CV_8UC3), 320, offset).size(), cv::Size(320, 320));
}

TEST(Symbols, BandOfTheCanvas) {
  struct Case {
    int32_t offset, rows, S;
    bool freeHeight;
    int32_t margin;
    CanvasBand band;
  } cases[] = {
      {88, 48, 224, false, 16, {0, 224}},   // fixed-height detector: the whole canvas
      {88, 48, 224, true, 0, {64, 96}},     // a one-line plate, rounded out to the grid
      {88, 48, 224, true, 16, {64, 96}},    // margin inside the same cells
      {88, 48, 224, true, 24, {64, 96}},    // last margin still inside them
      {88, 48, 224, true, 32, {32, 160}},   // one more cell above and below
      {64, 96, 224, true, 0, {64, 96}},     // a plate on the grid lines
      {72, 80, 224, true, 16, {32, 160}},   // a two-line plate
      {8, 208, 224, true, 16, {0, 224}},    // the margin would reach past both edges
      {0, 224, 224, true, 16, {0, 224}},    // a plate as tall as the canvas
      {-1, 225, 224, true, 16, {0, 224}},   // one row taller (letterboxed at -1)
      {-20, 264, 224, true, 16, {0, 224}},  // taller still: cropped to the canvas
      {112, 0, 224, true, 0, {0, 224}},     // nothing of the plate on the canvas
      {90, 20, 200, true, 16, {0, 200}},    // a canvas off the grid of cells
      {140, 40, 320, true, 16, {96, 128}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(symbolBand(c.offset, c.rows, c.S, c.freeHeight, c.margin), c.band)
        << c.offset << " " << c.rows << " " << c.S << " " << c.margin;
  }
  EXPECT_EQ(symbolBand(88, 48, 224, true), symbolBand(88, 48, 224, true, kSymbolBandMargin));
}

// A free-height detector runs on the plate's band and gives the boxes the same network gives on
// the whole canvas, in plate pixels.
TEST(Symbols, BandFindsWhatTheWholeCanvasFinds) {
  cv::Mat plate(40, 320, CV_8UC3, cv::Scalar(0, 0, 0));
  // Canvas rows 144..160 (offset 140), the stride-16 cell (4, 9): the fixtures' one symbol.
  plate(cv::Rect(64, 4, 16, 16)).setTo(cv::Scalar(255, 255, 255));
  struct Case {
    const char* model;
    int32_t canvasRows;
  } cases[] = {{"symbol_detector_bright.onnx", 320}, {"symbol_detector_free_height.onnx", 128}};
  for (const Case& c : cases) {
    SymbolDetector detector(std::string(ZORVIK_SOURCE_DIR) + "/engine/testdata/" + c.model, 0);
    ASSERT_EQ(detector.status, 0) << c.model;
    const auto sets = detector.detectSymbols({{plate}});
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(detector.canvases.size(), 1u);
    EXPECT_EQ(detector.canvases[0].rows, c.canvasRows) << c.model;
    ASSERT_EQ(sets[0].symbols.size(), 1u) << c.model;
    const SymbolBox& s = sets[0].symbols[0];
    EXPECT_EQ(s.x, 66) << c.model;  // 12 x 16 about the cell's centre (72, 12)
    EXPECT_EQ(s.y, 4) << c.model;
    EXPECT_EQ(s.width, 12) << c.model;
    EXPECT_EQ(s.height, 16) << c.model;
  }
}

TEST(Symbols, SplitsDetectionsByRemappedClass) {
  const std::vector<PlateDetection> d = {
      {0.9f, 10, 130, 12, 20, 0},   // symbol
      {0.9f, 30, 130, 12, 20, 7},   // flagged symbol (remapped 3)
      {0.1f, 0, 120, 100, 40, 1},   // block box: 0.1f promoted is above 0.1
      {0.09f, 0, 120, 100, 40, 1},  // block box too weak
      {0.8f, 0, 105, 20, 20, 6},    // feature (remapped 2)
      {0.7f, 0, 105, 20, 20, 6},    // feature too weak
      {0.6f, 0, 105, 20, 20, 8},    // weak mark (remapped 4)
      {0.9f, 0, 105, 20, 20, 14},   // no such class
  };
  const SymbolDetections s = splitSymbolDetections(d);
  ASSERT_EQ(s.symbols.size(), 2u);
  EXPECT_EQ(s.symbols[1].flagged, 1);
  EXPECT_FLOAT_EQ(s.symbols[0].aspect, 0.6f);
  EXPECT_EQ(s.lineBoxes.size(), 1u);
  ASSERT_EQ(s.marks.size(), 2u);
  EXPECT_EQ(s.marks[0].classid, 2);
  EXPECT_TRUE(s.marks[0].primary);
  EXPECT_EQ(s.marks[1].classid, 4);
  EXPECT_FALSE(s.marks[1].primary);
}

TEST(Symbols, AssemblyShiftsAndClipsToThePlate) {
  const cv::Mat grey(100, 320, CV_8UC1, cv::Scalar(200));
  SymbolDetections d;
  d.symbols = {box(40, 130, 12, 20), box(60, 130, 12, 20), box(-8, 130, 14, 20),
               box(316, 130, 12, 20)};
  d.marks = {{5, 10, 105, 20, 20, 0.9f, true}};
  const SymbolSet set = assembleSymbolSet(110, grey, d);
  // Canvas y 130 lands at plate y 20; the box 4 pixels wide after clipping is dropped.
  ASSERT_EQ(set.symbols.size(), 3u);
  EXPECT_EQ(set.symbols[0].width, 6);
  EXPECT_EQ(xs(set.symbols), (std::vector<int32_t>{0, 40, 60}));
  EXPECT_EQ(set.symbols[1].y, 20);
  EXPECT_EQ(set.symbols[1].bottom, 40);
  EXPECT_EQ(set.lineCount, 1);
  // Mark at canvas y 105 -> plate y -5 -> clipped to 0 with its height cut by 5.
  ASSERT_EQ(set.marks.size(), 1u);
  EXPECT_EQ(set.marks[0].y, 0);
  EXPECT_EQ(set.marks[0].height, 15);
}

TEST(Symbols, LineGrouping) {
  struct Case {
    const char* name;
    std::vector<SymbolBox> symbols;
    int32_t lines;
    std::vector<int32_t> order;  // x order after assembly
  };
  std::vector<SymbolBox> row, stacked, sideBySide;
  for (int i = 0; i < 8; ++i) row.push_back(box(10 + 30 * i, 20 + (i % 2), 20, 40));
  for (int i = 0; i < 4; ++i) {
    stacked.push_back(box(10 + 30 * i, 60, 20, 30));
    stacked.push_back(box(20 + 30 * i, 10, 20, 30));
  }
  // A short row wholly right of the other: one line.
  for (int i = 0; i < 3; ++i) sideBySide.push_back(box(10 + 30 * i, 10, 20, 30));
  for (int i = 0; i < 2; ++i) sideBySide.push_back(box(200 + 30 * i, 60, 20, 30));
  // Two rows of a plate seen tilted: each row's last symbol stands 18 pixels (over 0.8 of its
  // height) from the row's first, but 6 from its left neighbour.
  std::vector<SymbolBox> tilted;
  for (int i = 0; i < 4; ++i) {
    tilted.push_back(box(10 + 30 * i, 2 + 6 * i, 20, 20));
    tilted.push_back(box(20 + 30 * i, 50 + 6 * i, 20, 20));
  }
  const Case cases[] = {
      {"row", row, 1, {10, 40, 70, 100, 130, 160, 190, 220}},
      {"stacked", stacked, 2, {20, 50, 80, 110, 10, 40, 70, 100}},
      {"side by side", sideBySide, 1, {10, 40, 70, 200, 230}},
      {"tilted rows", tilted, 2, {10, 40, 70, 100, 20, 50, 80, 110}},
  };
  const cv::Mat grey(100, 320, CV_8UC1, cv::Scalar(200));
  for (const Case& c : cases) {
    SymbolDetections d;
    d.symbols = c.symbols;
    const SymbolSet set = assembleSymbolSet(0, grey, d);
    EXPECT_EQ(set.lineCount, c.lines) << c.name;
    EXPECT_EQ(xs(set.symbols), c.order) << c.name;
  }
  // Two lines: the upper line is line 0, the lower line 1.
  SymbolDetections d;
  d.symbols = stacked;
  const SymbolSet set = assembleSymbolSet(0, grey, d);
  EXPECT_EQ(set.symbols.front().line, 0);
  EXPECT_EQ(set.symbols.back().line, 1);

  // Three rows in separate runs count as one line but keep their own keys.
  std::vector<SymbolBox> runs = {box(10, 10, 20, 20), box(40, 10, 20, 20), box(100, 50, 20, 20),
                                 box(130, 50, 20, 20), box(200, 90, 20, 20)};
  EXPECT_EQ(groupSymbolLines(runs), 1);
  EXPECT_NE(runs[0].lineKey, runs[2].lineKey);
}

TEST(Symbols, OverlapRemovalOnOneLine) {
  // Six symbols; 3 and 4 overlap by half a width; 3 is taller than its neighbours, so it goes.
  std::vector<SymbolBox> s = {box(0, 10, 20, 40), box(30, 10, 20, 40),  box(60, 10, 20, 40),
                              box(90, 5, 20, 48), box(100, 10, 20, 40), box(130, 10, 20, 40)};
  removeOverlappingSymbols(s);
  EXPECT_EQ(xs(s), (std::vector<int32_t>{0, 30, 60, 100, 130}));
  // The same pair with the right one taller: the right one goes.
  s = {box(0, 10, 20, 40),  box(30, 10, 20, 40), box(60, 10, 20, 40),
       box(90, 10, 20, 40), box(100, 5, 20, 48), box(130, 10, 20, 40)};
  removeOverlappingSymbols(s);
  EXPECT_EQ(xs(s), (std::vector<int32_t>{0, 30, 60, 90, 130}));
  // Without partners the costs are 0 and the second of the pair goes.
  s = {box(0, 10, 20, 40), box(5, 10, 20, 40)};
  removeOverlappingSymbols(s);
  EXPECT_EQ(xs(s), (std::vector<int32_t>{0}));
}

TEST(Symbols, LightOnDark) {
  std::vector<SymbolBox> s = {box(10, 10, 10, 30), box(30, 10, 10, 30), box(50, 10, 10, 30)};
  for (SymbolBox& b : s) b.lineKey = 25;
  cv::Mat darkOnLight(50, 100, CV_8UC1, cv::Scalar(220));
  cv::Mat lightOnDark(50, 100, CV_8UC1, cv::Scalar(30));
  for (const SymbolBox& b : s) {
    darkOnLight(cv::Rect(b.x, b.y, b.width, b.height)).setTo(20);
    lightOnDark(cv::Rect(b.x, b.y, b.width, b.height)).setTo(240);
  }
  EXPECT_EQ(isLightOnDark(s, darkOnLight), 0);
  EXPECT_EQ(isLightOnDark(s, lightOnDark), 1);
  EXPECT_EQ(isLightOnDark({s[0]}, lightOnDark), 0);  // one symbol only
  std::vector<SymbolBox> touching = {box(10, 10, 10, 30), box(21, 10, 10, 30)};
  EXPECT_EQ(isLightOnDark(touching, lightOnDark), 0);  // no gap measured
}

TEST(Symbols, ClassifierCanvasGeometry) {
  // Light with a dark stripe across the middle: after normalisation only the stripe is 0.
  cv::Mat grey(60, 200, CV_8UC1, cv::Scalar(230));
  grey(cv::Rect(0, 28, 200, 4)).setTo(0);
  struct Case {
    float aspect;
    int left, width;
  } cases[] = {{0.5f, 8, 12}, {1.0f, 6, 16}, {0.05f, 13, 2}};
  for (const Case& c : cases) {
    SymbolBox s = box(45, 5, 30, 50);
    s.aspect = c.aspect;
    const cv::Mat canvas = makeSymbolCanvas(grey, s, 1);
    ASSERT_EQ(canvas.size(), cv::Size(28, 28));
    cv::Mat nonZero;
    cv::findNonZero(canvas, nonZero);
    const cv::Rect used = cv::boundingRect(nonZero);
    EXPECT_EQ(used.x, c.left) << c.aspect;
    EXPECT_EQ(used.width, c.width) << c.aspect;
    EXPECT_EQ(used.y, 3);
    EXPECT_EQ(used.height, 22);
  }
  // Dark symbols are inverted (light on the canvas); light symbols are not.
  grey.setTo(230);
  grey(cv::Rect(50, 10, 20, 40)).setTo(10);
  SymbolBox s = box(45, 5, 30, 50);
  const cv::Mat inverted = makeSymbolCanvas(grey, s, 0);
  const cv::Mat kept = makeSymbolCanvas(grey, s, 1);
  EXPECT_EQ(inverted.at<uchar>(14, 14), 255);
  EXPECT_EQ(kept.at<uchar>(14, 14), 0);
}

TEST(Symbols, ScoreRules) {
  auto scores = [](int best, float p) {
    std::vector<float> v(37, (1.0f - p) / 36.0f);
    v[static_cast<std::size_t>(best)] = p;
    return v;
  };
  struct Case {
    int best;  // class index: 3 "1", 9 "7", 20 "I"
    float aspect, detection, p;
    bool kept;
    float combined;
  } cases[] = {
      {9, 0.15f, 0.9f, 0.9f, false, 0.0f},   // narrow "7": rejected
      {3, 0.15f, 0.9f, 0.9f, true, 0.81f},   // narrow "1": kept
      {20, 0.15f, 0.9f, 0.9f, true, 0.81f},  // narrow "I": kept
      {9, 0.2f, 0.9f, 0.9f, true, 0.81f},    // 0.2f promoted is above 0.2: not narrow
      {9, 0.5f, 0.4f, 0.1f, false, 0.0f},    // combined 0.04: rejected
  };
  for (const Case& c : cases) {
    SymbolRef ref{0, 0, 0, c.aspect, c.detection};
    const auto out = scoreSymbol(scores(c.best, c.p), ref);
    EXPECT_EQ(!out.empty(), c.kept) << c.best << " " << c.aspect;
    if (c.kept) {
      EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(c.best)], c.combined);
    }
  }
}

TEST(Symbols, ShiftedBoxesStayOnThePlate) {
  const cv::Size plate(100, 40);
  struct Case {
    const char* name;
    SymbolBox symbol;
    std::vector<std::pair<int32_t, int32_t>> expected;  // x, y of each moved box
  } cases[] = {
      {"inside", box(20, 5, 10, 20), {{19, 5}, {21, 5}, {20, 4}, {20, 6}}},
      {"at the left and top edges", box(0, 0, 10, 20), {{1, 0}, {0, 1}}},
      {"at the right edge, the plate's height", box(90, 0, 10, 40), {{89, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SymbolBox> moved = shiftedSymbolBoxes(c.symbol, plate);
    ASSERT_EQ(moved.size(), c.expected.size());
    for (std::size_t i = 0; i < moved.size(); ++i) {
      EXPECT_EQ(std::make_pair(moved[i].x, moved[i].y), c.expected[i]);
      EXPECT_EQ(moved[i].right - moved[i].x, c.symbol.width);
      EXPECT_EQ(moved[i].bottom - moved[i].y, c.symbol.height);
    }
  }
}

// A symbol read unsurely takes the mean of its canvas's and its shifted boxes' probabilities; a
// sure one keeps its own. Sets without symbols or without their plate image give no canvases, so
// the symbols after them must still find their own scores.
TEST(Symbols, UnsureSymbolsReadAgainFromShiftedBoxes) {
  SymbolClassifier classifier(
      std::string(ZORVIK_SOURCE_DIR) + "/data/models/symbol_classifier.onnx", 0);
  ASSERT_EQ(classifier.status, 0);
  cv::Mat plate(40, 120, CV_8UC3, cv::Scalar(235, 235, 235));
  cv::putText(plate, "7", cv::Point(10, 33), cv::FONT_HERSHEY_SIMPLEX, 1.1, cv::Scalar(20, 20, 20),
              3);
  // The second box holds the right half of a "0": no symbol the classifier knows.
  cv::putText(plate, "0", cv::Point(60, 33), cv::FONT_HERSHEY_SIMPLEX, 1.1, cv::Scalar(20, 20, 20),
              3);
  SymbolSet empty;
  SymbolSet missing;  // its plate image is not given
  missing.imageIndex = 5;
  missing.symbols = {box(10, 5, 20, 30)};
  SymbolSet set;
  set.imageIndex = 1;
  set.symbols = {box(10, 5, 22, 30), box(72, 5, 22, 30)};
  const std::vector<std::vector<cv::Mat>> images = {{}, {plate}};
  const std::vector<SymbolSet> sets = {empty, missing, set};

  cv::Mat grey;
  cv::cvtColor(plate, grey, cv::COLOR_BGR2GRAY);
  const auto probabilities = [&](const SymbolBox& symbol, bool withShifted) {
    std::vector<cv::Mat> canvases = {makeSymbolCanvas(grey, symbol, 0)};
    if (withShifted)
      for (const SymbolBox& moved : shiftedSymbolBoxes(symbol, grey.size()))
        canvases.push_back(makeSymbolCanvas(grey, moved, 0));
    std::vector<std::vector<float>> scores;
    EXPECT_TRUE(classifier.model.classify(canvases, scores).ok());
    std::vector<float> mean(scores[0].size(), 0.0f);
    for (const auto& one : scores)
      for (std::size_t j = 0; j < mean.size(); ++j)
        mean[j] += one[j] / static_cast<float>(scores.size());
    return mean;
  };
  const std::vector<float> sure = probabilities(set.symbols[0], false);
  const std::vector<float> unsure = probabilities(set.symbols[1], false);
  ASSERT_GE(*std::max_element(sure.begin(), sure.end()), kUnsureSymbolProbability);
  ASSERT_LT(*std::max_element(unsure.begin(), unsure.end()), kUnsureSymbolProbability);

  const ClassifiedSymbols classified = classifier.classifySymbols(images, sets);
  ASSERT_EQ(classified.symbolRefs.size(), 2u);
  ASSERT_EQ(classified.probabilities.size(), 2u);
  const std::vector<float> expected[] = {
      scoreSymbol(sure, classified.symbolRefs[0]),
      scoreSymbol(probabilities(set.symbols[1], true), classified.symbolRefs[1])};
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(classified.probabilities[k].size(), expected[k].size());
    for (std::size_t j = 0; j < expected[k].size(); ++j)
      EXPECT_NEAR(classified.probabilities[k][j], expected[k][j], 1e-5);
  }
}

TEST(Symbols, FailedNetworkGivesOneEmptySetPerPlate) {
  SymbolDetector detector(std::string(ZORVIK_SOURCE_DIR) + "/engine/testdata/symbol_detector.onnx",
                          0);
  ASSERT_EQ(detector.status, 0);
  const cv::Mat plate(80, 320, CV_8UC3, cv::Scalar(255, 255, 255));
  auto sets = detector.detectSymbols({{plate}, {}, {plate, plate}});
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].symbols.size(), 8u);  // the fixture's row of eight
  EXPECT_EQ(sets[2].imageIndex, 2);
  EXPECT_EQ(sets[2].plateIndex, 1);
  detector.status = 3;  // a failed inference step is final
  sets = detector.detectSymbols({{plate}, {plate}});
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_TRUE(sets[0].symbols.empty());
  EXPECT_EQ(sets[1].imageIndex, 1);
}

TEST(Symbols, FlaggedSymbolsMoveOut) {
  SymbolSet set;
  set.symbols = {box(0, 0, 10, 20), box(20, 0, 10, 20), box(40, 0, 10, 20)};
  set.symbols[0].flagged = 1;
  set.flaggedSymbols = {box(90, 0, 10, 20)};
  std::vector<SymbolSet> sets = {set};
  separateFlaggedSymbols(sets);
  EXPECT_EQ(xs(sets[0].symbols), (std::vector<int32_t>{20, 40}));
  EXPECT_EQ(xs(sets[0].flaggedSymbols), (std::vector<int32_t>{90, 0}));
}

}  // namespace
}  // namespace zorvik
