/*
 * Checks the rules for second readings on hand-made symbol boxes, frames and results, with no
 * model involved. One group follows the tightened box: measuring the symbols, judging the cut
 * loose, mapping the box to the source image, choosing the plates and merging the readings. The
 * other follows plates whose first reading is not whole. The list functions take parallel lists
 * indexed by image and then by plate, and kNotReadAgain holds the place of a skipped plate so that
 * the indexes keep matching.
 */
#include "engine/recut.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/plate_strings.h"

namespace zorvik {
namespace {

// The right and bottom edges are exclusive, x + w and y + h, so widths follow by plain
// subtraction.
SymbolBox symbol(int32_t x, int32_t y, int32_t w, int32_t h) {
  return {.x = x, .y = y, .width = w, .height = h, .right = x + w, .bottom = y + h};
}

// A plate image placed at (offsetX, offsetY) of its image at `scale` image pixels per plate pixel.
PlateFrame straightFrame(double scale, double offsetX, double offsetY) {
  PlateFrame frame;
  // Written row by row: plate point (x, y) goes to (scale * x + offsetX, scale * y + offsetY). The
  // last row keeps the homogeneous coordinate at 1, so there is no perspective.
  frame.toImage = cv::Matx33d(scale, 0, offsetX, 0, scale, offsetY, 0, 0, 1);
  return frame;
}

TEST(Recut, SymbolSpanBoundsAndMedianHeight) {
  SymbolSet set;
  set.symbols = {symbol(40, 30, 10, 20), symbol(55, 28, 10, 24), symbol(70, 32, 10, 16)};
  const SymbolSpan span = symbolSpan(set, 100, straightFrame(1, 0, 0));
  ASSERT_TRUE(span.found);
  // The left edge is the least x, 40, and the top the least y, 28. The furthest right edge is 70 +
  // 10 = 80 and the lowest bottom 28 + 24 = 52, which gives 40 by 24.
  EXPECT_EQ(span.bounds, cv::Rect2f(40, 28, 40, 24));
  // The heights come as 20, 24, 16, so the median is right only if they are ordered first.
  EXPECT_FLOAT_EQ(span.medianHeight, 20.0f);
  EXPECT_EQ(span.plateImageHeight, 100);
  // An even count takes the mean of the middle two.
  set.symbols.push_back(symbol(85, 30, 10, 30));
  // Ordered, the heights are now 16, 20, 24, 30, and (20 + 24) / 2 = 22.
  EXPECT_FLOAT_EQ(symbolSpan(set, 100, {}).medianHeight, 22.0f);
  EXPECT_FALSE(symbolSpan(SymbolSet{}, 100, {}).found);
}

// The comparison is strict: 30 of 60 rows does not count as loose. The row without symbols has a
// median height of 0, which is under half, so `found` has to be tested as well as the ratio.
TEST(Recut, LooseCutIsSymbolsUnderHalfThePlateImageHeight) {
  const struct {
    const char* name;
    float medianHeight;
    int32_t plateImageHeight;
    bool found;
    bool loose;
  } cases[] = {
      {"symbols a third of the image (a box loose around the plate)", 20.0f, 60, true, true},
      {"symbols two thirds of the image (a box close to the plate)", 40.0f, 60, true, false},
      {"exactly half", 30.0f, 60, true, false},
      {"no symbols", 0.0f, 60, false, false},
  };
  for (const auto& c : cases) {
    SymbolSpan span;
    span.found = c.found;
    span.medianHeight = c.medianHeight;
    span.plateImageHeight = c.plateImageHeight;
    EXPECT_EQ(isLooseCut(span), c.loose) << c.name;
  }
}

TEST(Recut, TightenedBoxIsTheSymbolsWithMarginsInTheImage) {
  SymbolSpan span;
  span.found = true;
  span.bounds = cv::Rect2f(40, 30, 100, 20);
  span.medianHeight = 20.0f;  // margins: 10 at the ends, 6 above and below
  span.plateImageHeight = 100;
  // Column 30 lands at 300 + 2 * 30 = 360 and row 24 at 200 + 2 * 24 = 248; the 120 by 32 plate
  // pixels become 240 by 64.
  span.frame = straightFrame(2.0, 300, 200);
  // Plate pixels 30..150 x 24..56, twice as large in the image, from (300, 200).
  EXPECT_EQ(tightenedBox(span, 1920, 1080), cv::Rect(360, 248, 240, 64));
  // Clipped at the image's edges.
  EXPECT_EQ(tightenedBox(span, 500, 300), cv::Rect(360, 248, 140, 52));
  // Nothing of it in the image, or a frame that maps nowhere: no box.
  EXPECT_TRUE(tightenedBox(span, 300, 200).empty());
  // A zero matrix makes the homogeneous coordinate 0, so dividing by it gives no usable point.
  span.frame.toImage = cv::Matx33d::zeros();
  EXPECT_TRUE(tightenedBox(span, 1920, 1080).empty());
  // Zero times NaN is NaN too, so all nine entries are NaN. Comparisons with NaN are false, and
  // converting it to an integer is undefined in C++, so it must be caught before the box is
  // rounded.
  span.frame.toImage = cv::Matx33d::eye() * std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(tightenedBox(span, 1920, 1080).empty());
}

// A plate result with one reading.
PlateResult reading(const std::string& text, const std::string& templateName, float confidence) {
  PlateResult r;
  r.strings = {text};
  r.templates = {templateName};
  r.zones = {templateName == "none" ? "" : "kz"};
  r.confidence = {confidence};
  return r;
}

TEST(Recut, OnlyLoosePlatesAreReadAgain) {
  // Rows come first, so the image is 800 wide and 400 high. Its pixels are left unset: the
  // expectations rest on the size alone.
  const cv::Mat image(400, 800, CV_8UC3);
  auto detection = [](int32_t classid, cv::Rect box = {100, 100, 200, 120}) {
    return PlateDetection{0.9f, box.x, box.y, box.width, box.height, classid};
  };
  SymbolSpan loose;  // its tightened box: (130, 154, 160, 32)
  loose.found = true;
  // With margins of 10 at the ends and 6 above and below, this spans 30..190 by 54..86 in the
  // plate image, and the frame adds 100 to both axes.
  loose.bounds = cv::Rect2f(40, 60, 140, 20);
  loose.medianHeight = 20.0f;
  loose.plateImageHeight = 120;
  loose.frame = straightFrame(1.0, 100, 100);
  SymbolSpan close = loose;
  // Half of 30 rows is 15, so the same symbols of height 20 no longer stand small.
  close.plateImageHeight = 30;
  // The areas are 160 * 32 = 5120 and 170 * 35 = 5950, above the 0.8 limit. Against the default
  // box of 200 by 120 the share is only about 0.21.
  const cv::Rect hardlyLarger(125, 150, 170, 35);  // the tightened box is 0.86 of it
  // The two confidences lie on either side of the limit for a sure reading; text and template are
  // equal so that nothing else decides.
  const PlateResult sure = reading("123ABC01", "kz1", 0.9f);
  const PlateResult unsure = reading("123ABC01", "kz1", 0.8f);
  const struct {
    const char* name;
    PlateDetection detection;
    SymbolSpan span;
    PlateResult first;
    bool readAgain;
  } cases[] = {
      {"loose, nothing read", detection(0), loose, {}, true},
      {"symbols standing large", detection(0), close, {}, false},
      {"not a plate", detection(2), loose, {}, false},
      {"read surely, the box much larger than the symbols' box", detection(0), loose, sure, true},
      {"read surely, the box hardly larger", detection(0, hardlyLarger), loose, sure, false},
      {"read unsurely, the box hardly larger", detection(0, hardlyLarger), loose, unsure, true},
      {"read surely but for a template", detection(0, hardlyLarger), loose,
       reading("123ABC01", "none", 0.9f), true},
  };
  // All cases share one image, so the test also shows that entry k of the result belongs to
  // detection k.
  std::vector<std::vector<PlateDetection>> detections(1);
  std::vector<std::vector<PlateResult>> plates(1);
  std::vector<std::vector<SymbolSpan>> spans(1);
  for (const auto& c : cases) {
    detections[0].push_back(c.detection);
    plates[0].push_back(c.first);
    spans[0].push_back(c.span);
  }
  // The reading and span lists are now one shorter than the detections, so their lengths must be
  // checked before they are indexed.
  detections[0].push_back(detection(0));  // a plate without a span or a reading
  const auto recut = platesToRecut(detections, plates, spans, {image});
  ASSERT_EQ(recut.size(), 1u);
  ASSERT_EQ(recut[0].size(), std::size(cases) + 1);
  // A skipped plate is marked in its classid and not removed, which would shift the plates after
  // it.
  for (std::size_t k = 0; k < std::size(cases); ++k)
    EXPECT_EQ(recut[0][k].classid, cases[k].readAgain ? 0 : kNotReadAgain) << cases[k].name;
  EXPECT_EQ(recut[0].back().classid, kNotReadAgain);
  EXPECT_EQ(cv::Rect(recut[0][0].x, recut[0][0].y, recut[0][0].width, recut[0][0].height),
            cv::Rect(130, 154, 160, 32));
  EXPECT_EQ(recut[0][0].score, 0.9f);

  // When no plate at all is to be read again the outer list is empty, so a caller can skip the
  // second pass with one test.
  EXPECT_TRUE(platesToRecut({{detection(0)}}, {{}}, {{close}}, {image}).empty());
}

// A template outweighs confidence: 0.5 with one beats 0.9 without. Confidence decides only when
// both read wholly, and a tie goes to the re-cut. The last case has empty lists, so no first entry
// may be assumed.
TEST(Recut, WhichReadingIsKept) {
  const PlateResult nothing;
  const struct {
    const char* name;
    PlateResult first, recut;
    bool takesRecut;
  } cases[] = {
      {"only the re-cut reads a template", reading("123AB01", "none", 0.9f),
       reading("123ABC01", "kz1", 0.5f), true},
      {"only the first reads a template", reading("123ABC01", "kz1", 0.5f),
       reading("23ABC01", "none", 0.9f), false},
      {"both, the re-cut more confident", reading("128ABC01", "kz1", 0.6f),
       reading("123ABC01", "kz1", 0.7f), true},
      {"both, equally confident", reading("128ABC01", "kz1", 0.6f),
       reading("123ABC01", "kz1", 0.6f), true},
      {"both, the first more confident", reading("123ABC01", "kz1", 0.7f),
       reading("128ABC01", "kz1", 0.6f), false},
      {"neither: the first, which may hold more symbols, stays", reading("E055XCD", "none", 0.4f),
       reading("U0JXC", "none", 0.5f), false},
      {"the re-cut read nothing", reading("12AB01", "none", 0.4f), nothing, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefersRecutReading(c.first, c.recut), c.takesRecut) << c.name;
}

// `plate` read from `box` with the detection score `score`.
PlateResult at(PlateResult plate, const cv::Rect& box, float score) {
  plate.x = box.x;
  plate.y = box.y;
  plate.width = box.width;
  plate.height = box.height;
  plate.score = score;
  return plate;
}

TEST(Recut, TakenReadingKeepsTheDetectedBox) {
  const PlateResult first = at(reading("12AB01", "none", 0.4f), {100, 50, 200, 120}, 0.8f);
  // Box and score differ from the detected ones on purpose, so that copying the whole second
  // result over the plate would show.
  const PlateResult second = at(reading("123ABC01", "kz1", 0.7f), {130, 90, 150, 40}, 1.0f);
  std::vector<std::vector<PlateResult>> plates = {{first, first}};
  const std::vector<std::vector<PlateResult>> again = {{second, second}};
  const std::vector<std::vector<PlateDetection>> detected = {
      {PlateDetection{0.8f, 100, 50, 200, 120, 0}, PlateDetection{0.8f, 100, 50, 200, 120, 0}}};
  // Both plates have the same second reading; only the marker on the second one keeps it from
  // being taken.
  const std::vector<std::vector<PlateDetection>> recut = {
      {PlateDetection{0.8f, 130, 90, 150, 40, 0}, PlateDetection{0.8f, 0, 0, 0, 0, kNotReadAgain}}};
  takeRecutReadings(detected, recut, again, plates);
  EXPECT_EQ(plates[0][0].strings, std::vector<std::string>{"123ABC01"});
  EXPECT_EQ(cv::Rect(plates[0][0].x, plates[0][0].y, plates[0][0].width, plates[0][0].height),
            cv::Rect(100, 50, 200, 120));
  EXPECT_EQ(plates[0][0].score, 0.8f);
  // A plate not read again keeps its first reading.
  EXPECT_EQ(plates[0][1].strings, std::vector<std::string>{"12AB01"});
}

using Strings = std::vector<std::string>;

// A plate result with one reading per (text, template) pair; no pairs: nothing read.
PlateResult result(std::vector<std::pair<std::string, std::string>> readings) {
  PlateResult r;
  for (auto& [text, name] : readings) {
    r.strings.push_back(text);
    r.templates.push_back(name);
    r.zones.push_back(name == "none" ? "" : "ru");
    r.confidence.push_back(0.8f);
  }
  return r;
}

// Both conditions must hold for the same reading: in "Q123BC" without a template beside "?123BC"
// with one, neither is whole.
TEST(SecondReadings, ReadsWholly) {
  const struct {
    const char* name;
    PlateResult plate;
    bool whole;
  } cases[] = {
      {"template reading", result({{"A123BC", "base"}}), true},
      {"template reading with a changed symbol", result({{"A123BC", "base"}, {"A1Z3BC", "none"}}),
       true},
      {"no template", result({{"A123BC", "none"}}), false},
      {"template reading with an unknown place", result({{"Q123BC", "none"}, {"?123BC", "base"}}),
       false},
      {"unknown place in the first reading", result({{"?123BC", "base"}}), false},
      {"nothing read", result({}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(readsWholly(c.plate), c.whole) << c.name;
}

TEST(SecondReadings, SecondReadingOfPlatesThatReadNoTemplate) {
  auto detection = [](int32_t classid) {
    PlateDetection d;
    d.classid = classid;
    return d;
  };
  // Image 0: a plate read wholly, a car, a plate without template, one with an unknown place, one
  // nothing was read from. Image 1: a plate read wholly. Image 2: a plate rectification left out
  // (no entry).
  const std::vector<std::vector<PlateDetection>> detections = {
      {detection(0), detection(2), detection(0), detection(0), detection(0)},
      {detection(0)},
      {detection(0)}};
  std::vector<std::vector<PlateResult>> plates = {
      {result({{"A123BC", "base"}}), result({}), result({{"A12BC", "none"}}),
       result({{"Q123BC", "none"}, {"?123BC", "base"}}), result({})},
      {result({{"B456CE", "base"}})}};
  // The result has an entry for each of the three images although `plates` has two. A missing
  // entry differs from an empty reading: the plate of image 2 is skipped, while the last plate of
  // image 0, which has an empty result, is read again.
  const auto again = platesToReadAgain(detections, plates);
  ASSERT_EQ(again.size(), 3u);
  auto classes = [](const std::vector<PlateDetection>& list) {
    std::vector<int32_t> out;
    for (const PlateDetection& d : list) out.push_back(d.classid);
    return out;
  };
  const int32_t skip = kNotReadAgain;
  EXPECT_EQ(classes(again[0]), (std::vector<int32_t>{skip, skip, 0, 0, 0}));
  EXPECT_EQ(classes(again[1]), (std::vector<int32_t>{skip}));
  EXPECT_EQ(classes(again[2]), (std::vector<int32_t>{skip}));

  // Second readings: only those that read wholly, of plates read again, are taken.
  const std::vector<std::vector<PlateResult>> second = {
      {result({{"E777EE", "base"}}), result({}), result({{"A123BC", "base"}}),
       result({{"Q123BC", "none"}}), result({{"C456BE", "base"}})},
      {result({{"E777EE", "base"}})}};
  // Plate 0 of each image has a whole second reading but is marked as skipped, so it must not
  // change. Plate 3 of image 0 was read again without a template and keeps both first readings.
  // That leaves plates 2 and 4 of image 0, listed in order.
  const std::vector<PlateIndex> taken = takeWholeReadings(again, second, plates);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(std::make_pair(taken[0].image, taken[0].plate), std::make_pair(0ul, 2ul));
  EXPECT_EQ(std::make_pair(taken[1].image, taken[1].plate), std::make_pair(0ul, 4ul));
  EXPECT_EQ(plates[0][0].strings, Strings{"A123BC"});
  EXPECT_TRUE(plates[0][1].strings.empty());
  EXPECT_EQ(plates[0][2].strings, Strings{"A123BC"});
  EXPECT_EQ(plates[0][3].strings, (Strings{"Q123BC", "?123BC"}));
  EXPECT_EQ(plates[0][4].strings, Strings{"C456BE"});
  EXPECT_EQ(plates[1][0].strings, Strings{"B456CE"});

  // Every plate read wholly: nothing to read again.
  EXPECT_TRUE(platesToReadAgain({{detection(0), detection(2)}},
                                {{result({{"A123BC", "base"}}), result({})}})
                  .empty());
}

}  // namespace
}  // namespace zorvik
