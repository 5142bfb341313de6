// The case tables of the second-reading rules of recut.h; engine/README.md names each rule's
// tables (rule 1's are in unsure_plates_test.cpp).
#include "engine/reading/recut.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/reading/plate_strings.h"

namespace zorvik {
namespace {

SymbolBox symbol(int32_t x, int32_t y, int32_t w, int32_t h) {
  return {.x = x, .y = y, .width = w, .height = h, .right = x + w, .bottom = y + h};
}

// A plate image placed at (offsetX, offsetY) of its image at `scale` image pixels per plate pixel.
PlateFrame straightFrame(double scale, double offsetX, double offsetY) {
  PlateFrame frame;
  frame.toImage = cv::Matx33d(scale, 0, offsetX, 0, scale, offsetY, 0, 0, 1);
  return frame;
}

TEST(Recut, SymbolSpanBoundsAndMedianHeight) {
  SymbolSet set;
  set.symbols = {symbol(40, 30, 10, 20), symbol(55, 28, 10, 24), symbol(70, 32, 10, 16)};
  const SymbolSpan span = symbolSpan(set, 100, straightFrame(1, 0, 0));
  ASSERT_TRUE(span.found);
  EXPECT_EQ(span.bounds, cv::Rect2f(40, 28, 40, 24));
  EXPECT_FLOAT_EQ(span.medianHeight, 20.0f);
  EXPECT_FLOAT_EQ(span.firstHeight, 20.0f);
  EXPECT_EQ(span.plateImageHeight, 100);
  // An even count takes the mean of the middle two.
  set.symbols.push_back(symbol(85, 30, 10, 30));
  EXPECT_FLOAT_EQ(symbolSpan(set, 100, {}).medianHeight, 22.0f);
  EXPECT_FALSE(symbolSpan(SymbolSet{}, 100, {}).found);
}

TEST(Recut, LooseCutIsSymbolsUnderSevenTenthsOfThePlateImageHeight) {
  const struct {
    const char* name;
    float medianHeight;
    int32_t plateImageHeight;
    bool found;
    bool loose;
  } cases[] = {
      {"symbols a third of the image (a box loose around the plate)", 20.0f, 60, true, true},
      {"symbols three fifths of the image (a box a little loose or off the plate)", 36.0f, 60, true,
       true},
      {"symbols three quarters of the image (a box close to the plate)", 45.0f, 60, true, false},
      {"exactly seven tenths", 42.0f, 60, true, false},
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
  span.frame = straightFrame(2.0, 300, 200);
  // Plate pixels 30..150 x 24..56, twice as large in the image, from (300, 200).
  EXPECT_EQ(tightenedBox(span, 1920, 1080), cv::Rect(360, 248, 240, 64));
  // Clipped at the image's edges.
  EXPECT_EQ(tightenedBox(span, 500, 300), cv::Rect(360, 248, 140, 52));
  // Nothing of it in the image, or a frame that maps nowhere: no box.
  EXPECT_TRUE(tightenedBox(span, 300, 200).empty());
  span.frame.toImage = cv::Matx33d::zeros();
  EXPECT_TRUE(tightenedBox(span, 1920, 1080).empty());
  span.frame.toImage = cv::Matx33d::eye() * std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(tightenedBox(span, 1920, 1080).empty());
}

// The zone of a template named here: the Kazakh and Tajik ones by their names' start, else
// Russian; none without a template.
std::string zoneOfTemplate(const std::string& templateName) {
  if (templateName == "none") return "";
  for (const char* zone : {"kz", "tj", "by", "am", "kg"})
    if (templateName.rfind(zone, 0) == 0) return zone;
  return "ru";
}

// A plate result with one reading.
PlateResult reading(const std::string& text, const std::string& templateName, float confidence) {
  PlateResult r;
  r.strings = {text};
  r.templates = {templateName};
  r.zones = {zoneOfTemplate(templateName)};
  r.confidence = {confidence};
  return r;
}

// A reading whose template corrected a symbol: the template's text, then the text as read.
PlateResult correctedReading(const std::string& text, const std::string& templateName,
                             const std::string& asRead, float confidence = 0.8f) {
  PlateResult r = reading(text, templateName, confidence);
  r.strings.push_back(asRead);
  r.templates.push_back("none");
  r.zones.push_back("");
  r.confidence.push_back(0.7f);
  return r;
}

TEST(Recut, OnlyLoosePlatesAreReadAgain) {
  const cv::Mat image(400, 800, CV_8UC3);
  auto detection = [](int32_t classid, cv::Rect box = {100, 100, 200, 120}) {
    return PlateDetection{0.9f, box.x, box.y, box.width, box.height, classid};
  };
  SymbolSpan loose;  // its tightened box: (130, 154, 160, 32)
  loose.found = true;
  loose.bounds = cv::Rect2f(40, 60, 140, 20);
  loose.medianHeight = 20.0f;
  loose.plateImageHeight = 120;
  loose.frame = straightFrame(1.0, 100, 100);
  SymbolSpan close = loose;
  close.plateImageHeight = 25;                     // symbols 0.8 of the image
  const cv::Rect hardlyLarger(125, 150, 170, 35);  // the tightened box is 0.86 of it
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
  for (const auto& c : cases)
    EXPECT_EQ(!recutBox(c.detection, c.first, c.span, image.cols, image.rows).empty(), c.readAgain)
        << c.name;
  EXPECT_EQ(recutBox(detection(0), {}, loose, image.cols, image.rows), cv::Rect(130, 154, 160, 32));
  // A plate without a span or a reading.
  EXPECT_TRUE(recutBox(detection(0), {}, {}, image.cols, image.rows).empty());
}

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
    EXPECT_EQ(prefersRecutReading(c.first, {}, c.recut, {}), c.takesRecut) << c.name;
}

// The span of a one-line plate's symbols whose first and last symbols were read with these scores.
SymbolSpan endScores(float first, float last) {
  SymbolSpan span;
  span.found = true;
  span.firstScore = first;
  span.lastScore = last;
  return span;
}

// `span` with its first symbol `share` of the median symbol height.
SymbolSpan letterOf(SymbolSpan span, float share) {
  span.medianHeight = 20.0f;
  span.firstHeight = 20.0f * share;
  return span;
}

TEST(Recut, ReadingWithASureEndSymbolMoreIsKept) {
  // Readings, confidences and end symbols' scores of real photos and their camera frames: a
  // two-digit region fits a template as well as the three-digit one it was cut from, often more
  // surely; a mark beside the text (a flag's edge) is read unsurely as one more symbol.
  const PlateResult kazakh = reading("280HY79", "kzbase1_2012_org", 0.65f);
  const SymbolSpan kazakhEnds = endScores(0.15f, 0.16f), recutEnds = endScores(0.40f, 0.17f);
  const struct {
    const char* name;
    PlateResult first;
    SymbolSpan firstSpan;
    PlateResult recut;
    SymbolSpan recutSpan;
    bool takesRecut;
  } cases[] = {
      {"the re-cut lost the region's last digit, and reads more surely",
       reading("O595AH197", "base_1", 0.61f), endScores(0.25f, 0.71f),
       reading("O595AH19", "base_1", 0.68f), endScores(0.66f, 0.26f), false},
      {"the re-cut reads the last digit the first lost, less surely",
       reading("E946MX19", "base_1", 0.74f), endScores(0.80f, 0.82f),
       reading("E946MX199", "base_1", 0.72f), endScores(0.80f, 0.62f), true},
      {"the first letter only the first reading holds", reading("K455MM197", "base_1", 0.70f),
       endScores(0.75f, 0.73f), reading("455MM197", "base_1", 0.80f), endScores(0.83f, 0.73f),
       false},
      {"the re-cut's one digit more is read unsurely: the surer first reading stays",
       reading("B666AA30", "base_1", 0.85f), endScores(0.94f, 0.88f),
       reading("B666AA303", "base_1", 0.71f), endScores(0.92f, 0.35f), false},
      {"the first's one digit more is read unsurely: the surer re-cut is taken",
       reading("A671MP974", "base_1", 0.84f), endScores(0.84f, 0.36f),
       reading("A671MP97", "base_1", 0.89f), endScores(0.78f, 0.86f), true},
      {"the re-cut found the region's last digit and could not read it; the first read it",
       reading("O595AH197", "base_1", 0.715f), endScores(0.64f, 0.42f),
       reading("O595AH19", "base_1", 0.722f), endScores(0.74f, 0.18f), false},
      {"the first found the last digit and could not read it; the re-cut read it",
       reading("A186TK77", "base_1", 0.64f), endScores(0.18f, 0.21f),
       reading("A186TK777", "base_1", 0.62f), endScores(0.18f, 0.49f), true},
      {"the digit more read no better than the other cut's unread end: the surer reading",
       reading("T081EX774", "base_1", 0.62f), endScores(0.55f, 0.20f),
       reading("T081EX77", "base_1", 0.74f), endScores(0.69f, 0.23f), true},
      {"a Kazakh crop's first symbol more is a mark read unsurely",
       reading("5556AT03", "kztrailer1_2012", 0.84f), endScores(0.40f, 0.92f),
       reading("556AT03", "kzbase1_2012_org", 0.90f), endScores(0.88f, 0.94f), true},
      {"one symbol more in the middle is no end symbol: the surer reading",
       reading("A1234BC", "base_1", 0.80f), endScores(0.9f, 0.9f),
       reading("A123BC", "base_1", 0.85f), endScores(0.9f, 0.9f), true},
      {"markers of an expanded result are not symbols", reading("O595AH*197", "base_1", 0.61f),
       endScores(0.25f, 0.71f), reading("O595AH*19", "base_1", 0.68f), endScores(0.66f, 0.26f),
       false},
      {"no end scores (a two-line plate): the surer reading", reading("K1264946", "kz2", 0.81f),
       SymbolSpan{}, reading("1264946", "kz2", 0.91f), SymbolSpan{}, true},
      // A camera frame's box short of both ends with every country on: the first cut read a
      // Kazakh template wholly, the box round its symbols the plate's letter and last digit.
      {"a standing letter before and a digit after, the digit read unsurely", kazakh, kazakhEnds,
       reading("X280HY797", "base_1", 0.63f), letterOf(recutEnds, 0.9f), true},
      {"a flag's edge before it (lower than a letter) and a digit after", kazakh, kazakhEnds,
       reading("X280HY797", "base_1", 0.63f), letterOf(recutEnds, 0.7f), false},
      {"a standing letter before, none after: a sure end symbol more", kazakh, kazakhEnds,
       reading("X280HY79", "base_1", 0.63f), letterOf(recutEnds, 0.9f), true},
      {"a standing letter before, a letter after: no template", kazakh, kazakhEnds,
       reading("X280HY79E", "none", 0.63f), letterOf(recutEnds, 0.9f), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefersRecutReading(c.first, c.firstSpan, c.recut, c.recutSpan), c.takesRecut)
        << c.name;
}

// A plate's kept reading, the whole readings of its cuts, and the text it ends with.
struct CutReadingsCase {
  const char* name;
  PlateResult kept;
  std::vector<PlateResult> cuts;
  std::string taken;
};

// Runs `take` (detected box, the cuts' readings, the plate's reading; whether it replaced it) on
// each case: the plate ends with the text taken, and a replaced reading keeps the detected box.
template <typename Take>
void expectReadingsTaken(const std::vector<CutReadingsCase>& cases, Take take) {
  const PlateDetection detected{0.4f, 100, 50, 200, 40, 0};
  for (const CutReadingsCase& c : cases) {
    PlateResult plate = c.kept;
    const bool replaced = take(detected, c.cuts, plate);
    EXPECT_EQ(plate.strings.front(), c.taken) << c.name;
    EXPECT_EQ(replaced, c.taken != c.kept.strings.front()) << c.name;
    if (replaced) {
      EXPECT_EQ(cv::Rect(plate.x, plate.y, plate.width, plate.height), cv::Rect(100, 50, 200, 40))
          << c.name;
    }
  }
}

TEST(Recut, ReadingTheCutsAgreeOnIsTaken) {
  // Whole readings of camera frames' cuts (first, straight, widened, tightened and the tightened
  // box's own second cuts), in the order read, and the reading the plate kept.
  const PlateResult sport = reading("K5199X197", "sport_26", 0.74f);
  const PlateResult blurredB = reading("B011MA197", "base_1", 0.66f);
  const std::vector<CutReadingsCase> cases = {
      {"two widened cuts against the tightened box's template",
       sport,
       {reading("K519YX19", "base_1", 0.66f), reading("K519YX197", "base_1", 0.54f), sport,
        reading("K519YX197", "base_1", 0.77f)},
       "K519YX197"},
      {"a first letter the widened and tightened cuts read",
       reading("A343KX197", "base_1", 0.58f),
       {reading("A343KX197", "base_1", 0.58f), reading("H343KX197", "base_1", 0.69f),
        reading("H343KX197", "base_1", 0.57f)},
       "H343KX197"},
      {"a confusion of every cut, each less sure than the kept reading",
       reading("P011MA197", "base_1", 0.70f),
       {blurredB, reading("P011MA197", "base_1", 0.70f), reading("B011MA197", "base_1", 0.62f)},
       "P011MA197"},
      {"read by one cut only", sport, {sport, reading("K519YX197", "base_1", 0.77f)}, "K5199X197"},
      {"read by as many cuts as the kept one",
       sport,
       {sport, sport, reading("K519YX197", "base_1", 0.77f), reading("K519YX197", "base_1", 0.6f)},
       "K5199X197"},
      {"a symbol fewer",
       reading("A671MP974", "base_1", 0.70f),
       {reading("A671MP97", "base_1", 0.89f), reading("A671MP97", "base_1", 0.8f)},
       "A671MP974"},
      {"readings that fit no template are no agreement",
       sport,
       {reading("K519YX197", "none", 0.9f), reading("K519YX197", "none", 0.9f)},
       "K5199X197"},
      {"the most agreed of two",
       sport,
       {reading("K519YX197", "base_1", 0.77f), reading("K519YX197", "base_1", 0.77f),
        reading("K519YX197", "base_1", 0.77f), reading("K518YX197", "base_1", 0.9f),
        reading("K518YX197", "base_1", 0.9f)},
       "K519YX197"},
      {"a kept reading that fits no template stays",
       reading("K519YX19Z", "none", 0.5f),
       {reading("K519YX197", "base_1", 0.77f), reading("K519YX197", "base_1", 0.77f)},
       "K519YX19Z"},
  };
  expectReadingsTaken(cases,
                      [](const PlateDetection& detected, const std::vector<PlateResult>& cuts,
                         PlateResult& plate) { return takeAgreedReading(detected, cuts, plate); });
}

TEST(Recut, KeptReadingTakesItsSurestReadByTheCutsThatAgree) {
  // A camera frame's unsure box: its widened, tightened and the tightened box's widened cut read
  // K090MA199 at 0.50, 0.58 and 0.72; the plate kept the tightened box's read, under the 0.6 an
  // unsure box needs to be reported.
  const PlateDetection detected{0.2f, 100, 50, 200, 40, 0};
  PlateResult plate = reading("K090MA199", "base_1", 0.576f);
  const std::vector<PlateResult> cuts = {reading("K090MA199", "base_1", 0.5f), plate,
                                         reading("K090MA199", "base_1", 0.724f)};
  EXPECT_TRUE(takeAgreedReading(detected, cuts, plate));
  EXPECT_EQ(plate.strings.front(), "K090MA199");
  EXPECT_FLOAT_EQ(plate.confidence.front(), 0.724f);
  EXPECT_EQ(cv::Rect(plate.x, plate.y, plate.width, plate.height), cv::Rect(100, 50, 200, 40));
  // One cut's read alone is no agreement.
  PlateResult alone = reading("K090MA199", "base_1", 0.576f);
  EXPECT_FALSE(takeAgreedReading(detected, {reading("K090MA199", "base_1", 0.724f)}, alone));
  EXPECT_FLOAT_EQ(alone.confidence.front(), 0.576f);
}

TEST(Recut, PlateOfNoTemplateTakesACutsWholeReadingOfMoreSymbols) {
  // Readings of camera frames: the plate's kept reading fits no template, and the whole readings
  // of its cuts.
  const std::vector<CutReadingsCase> cases = {
      {"first letter and last digit read by another cut",
       reading("280HY79", "none", 0.55f),
       {reading("X280HY797", "base_1", 0.74f)},
       "X280HY797"},
      {"the most confident of those with more symbols",
       reading("384YH99", "none", 0.68f),
       {reading("P384YH99", "base_1", 0.69f), reading("P384YH99", "base_1", 0.71f),
        reading("B384YH99", "base_1", 0.65f), reading("384YH99", "kz_x", 0.9f)},
       "P384YH99"},
      {"as many symbols: the template read other symbols",
       reading("8674WP2", "none", 0.89f),
       {reading("8674MP2", "bybase1_2004", 0.78f)},
       "8674WP2"},
      {"fewer symbols",
       reading("X280HY79A", "none", 0.75f),
       {reading("X280HY79", "base_1", 0.66f)},
       "X280HY79A"},
      {"under the fewest symbols a reported plate holds: a box of marks",
       reading("OE0", "none", 0.2f),
       {reading("OE001A25", "transit_15", 0.22f)},
       "OE0"},
      {"nothing read", reading("", "none", 0.0f), {reading("A123BC77", "base_1", 0.7f)}, ""},
      {"a kept whole reading stays",
       reading("A123BC77", "base_1", 0.6f),
       {reading("A123BC777", "base_1", 0.8f)},
       "A123BC77"},
      {"no cut read wholly", reading("280HY79", "none", 0.55f), {}, "280HY79"},
  };
  expectReadingsTaken(
      cases, [](const PlateDetection& detected, const std::vector<PlateResult>& cuts,
                PlateResult& plate) { return takeWholeReading(detected, cuts, 6, plate); });
}

TEST(Recut, EndScoresAreTheFirstAndLastSymbolsReadScores) {
  SymbolSet set;
  set.plateIndex = 1;
  set.lineCount = 1;
  set.symbols = {symbol(10, 5, 10, 20), symbol(25, 5, 10, 20), symbol(40, 5, 10, 20)};
  ClassifiedSymbols classified;
  // Another plate's symbols first, then this plate's: its last symbol rejected (no scores).
  classified.symbolRefs = {
      {0, 0, 0, 0.7f, 0.9f}, {0, 1, 0, 0.7f, 0.9f}, {0, 1, 1, 0.7f, 0.9f}, {0, 1, 2, 0.7f, 0.2f}};
  classified.probabilities = {{0.1f, 0.95f}, {0.02f, 0.81f}, {0.6f, 0.3f}, {}};
  SymbolSpan span = symbolSpan(set, 30, {});
  readEndScores(span, set, classified);
  EXPECT_FLOAT_EQ(span.firstScore, 0.81f);
  EXPECT_FLOAT_EQ(span.lastScore, 0.0f);
  // The reading of a two-line plate has no ends of the plate.
  set.lineCount = 2;
  readEndScores(span, set, classified);
  EXPECT_FLOAT_EQ(span.firstScore, 0.0f);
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
  const PlateResult second = at(reading("123ABC01", "kz1", 0.7f), {130, 90, 150, 40}, 1.0f);
  const PlateDetection detected{0.8f, 100, 50, 200, 120, 0};
  PlateResult plate = first;
  EXPECT_TRUE(takeRecutReading(detected, second, {}, plate, {}));
  EXPECT_EQ(plate.strings, std::vector<std::string>{"123ABC01"});
  EXPECT_EQ(cv::Rect(plate.x, plate.y, plate.width, plate.height), cv::Rect(100, 50, 200, 120));
  EXPECT_EQ(plate.score, 0.8f);
  // A plate whose second reading is not preferred keeps its first reading.
  PlateResult kept = first;
  EXPECT_FALSE(
      takeRecutReading(detected, at(reading("2AB01", "none", 0.9f), {}, 1.0f), {}, kept, {}));
  EXPECT_EQ(kept.strings, std::vector<std::string>{"12AB01"});
  EXPECT_EQ(cv::Rect(kept.x, kept.y, kept.width, kept.height), cv::Rect(100, 50, 200, 120));
}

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
  // A plate warped to its outline is read again from the straight cut of its box when its first
  // reading is not whole; the straight reading is taken when it reads wholly.
  const struct {
    const char* name;
    PlateResult first, straight;
    bool readAgain, taken;
  } cases[] = {
      {"read wholly", result({{"A123BC", "base"}}), {}, false, false},
      {"no template, the straight cut reads wholly", result({{"A12BC", "none"}}),
       result({{"A123BC", "base"}}), true, true},
      {"an unknown place, the straight cut reads no template",
       result({{"Q123BC", "none"}, {"?123BC", "base"}}), result({{"Q123BC", "none"}}), true, false},
      {"nothing read, the straight cut reads wholly", result({}), result({{"C456BE", "base"}}),
       true, true},
      {"nothing read either time", result({}), result({}), true, false},
  };
  SymbolSpan warped;
  warped.frame.warped = true;
  for (const auto& c : cases) {
    EXPECT_EQ(readsStraightAgain(c.first, warped, 224), c.readAgain) << c.name;
    // A cut whose outline was not found is the straight cut already: reading it again reads the
    // same image.
    EXPECT_FALSE(readsStraightAgain(c.first, SymbolSpan{}, 224)) << c.name;
    if (c.readAgain) {
      EXPECT_EQ(prefersSecondCutReading(c.first, c.straight, {}), c.taken) << c.name;
    }
  }
}

// The span of a warped plate image's symbols from x `left` to `right`, its end symbols read with
// the scores given.
SymbolSpan warpedSpan(float left, float right, float firstScore = 0.8f, float lastScore = 0.2f) {
  SymbolSpan span;
  span.found = true;
  span.bounds = cv::Rect2f(left, 10, right - left, 25);
  span.frame.warped = true;
  span.firstScore = firstScore;
  span.lastScore = lastScore;
  return span;
}

// `span` whose outline ran into its search region's border at `end`.
SymbolSpan outlineAtBorder(SymbolSpan span, PlateEnd end) {
  span.frame.outlineAtBorder = end;
  return span;
}

// A straight cut's reading of a plate, the span of its symbols, and whether it replaces the
// plate's first reading.
struct StraightCase {
  const char* name;
  PlateResult straight;
  SymbolSpan span;
  bool taken;
};

void expectStraightChoices(const PlateResult& first, const std::vector<StraightCase>& cases) {
  for (const StraightCase& c : cases)
    EXPECT_EQ(prefersSecondCutReading(first, c.straight, c.span), c.taken) << c.name;
}

TEST(SecondReadings, PlateWarpedUpToItsSymbolsIsReadStraightToo) {
  // A plate image of 224 columns; the symbols of a plate warped whole keep about 12 columns to
  // its ends (a phone photo's plates: 12..212). An outline ending inside the plate cut into the
  // region's last digit: X011OT19 read from symbols up to column 217, the last one, half of the
  // "7", read at 0.13.
  const PlateResult whole = reading("X011OT19", "base_1", 0.74f);
  const struct {
    const char* name;
    SymbolSpan span;
    bool readAgain;
  } cases[] = {
      {"clear of both ends", warpedSpan(12, 212), false},
      {"up to the right end, the last symbol read unsurely", warpedSpan(10, 217, 0.8f, 0.13f),
       true},
      {"up to the right end, the last symbol read surely", warpedSpan(10, 217, 0.8f, 0.84f), false},
      {"from the left end, the first symbol read unsurely", warpedSpan(4, 212, 0.3f, 0.8f), true},
      {"from the left end, the first symbol read surely", warpedSpan(4, 212, 0.9f, 0.2f), false},
      {"a straight cut up to its end: nothing more to read",
       [] {
         SymbolSpan span = warpedSpan(10, 222);
         span.frame.warped = false;
         return span;
       }(),
       false},
      {"no symbols", SymbolSpan{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(readsStraightAgain(whole, c.span, 224), c.readAgain) << c.name;

  // The straight cut's reading replaces a warped one that reads wholly only with the end symbol
  // the warp cut off, read surely.
  expectStraightChoices(
      whole,
      {
          {"the region's last digit, a sure box", reading("X011OT197", "base_1", 0.84f),
           endScores(0.86f, 0.84f), true},
          {"one digit more read unsurely", reading("X011OT197", "base_1", 0.84f),
           endScores(0.86f, 0.35f), false},
          {"the same reading", reading("X011OT19", "base_1", 0.80f), endScores(0.86f, 0.84f),
           false},
          {"another reading", reading("X011OT18", "base_1", 0.90f), endScores(0.86f, 0.84f), false},
          {"one symbol more but no template", reading("X011OT197", "none", 0.84f),
           endScores(0.86f, 0.84f), false},
      });
}

TEST(SecondReadings, CutUpToItsEndIsReadWidenedThere) {
  // A camera frame's plate box 13 % short of the plate's right end, no outline found: the straight
  // cut's symbols run to column 222 of 224 and its region lost its last digit. Another's box 19 %
  // short: the outline found ran into its search region's right border, widened or not, and the
  // warped cut's symbols (A172HH19) run to column 215. A Kazakh plate's outline ends with the
  // plate, its symbols up to column 221: nothing more to read there.
  auto straightSpan = [](float left, float right) {
    SymbolSpan span = warpedSpan(left, right);
    span.frame.warped = false;
    return span;
  };
  const struct {
    const char* name;
    SymbolSpan span;
    std::optional<PlateEnd> end;
  } cases[] = {
      {"up to the right end", straightSpan(30, 222), PlateEnd::right},
      {"from the left end", straightSpan(3, 200), PlateEnd::left},
      {"both ends: the right one", straightSpan(2, 222), PlateEnd::right},
      {"clear of both ends", straightSpan(28, 207), std::nullopt},
      {"warped, up to the right end, the outline at the border",
       outlineAtBorder(warpedSpan(16, 215), PlateEnd::right), PlateEnd::right},
      {"warped, from the left end, the outline at the border",
       outlineAtBorder(warpedSpan(9, 205), PlateEnd::left), PlateEnd::left},
      {"warped, up to the right end, the outline at the left border",
       outlineAtBorder(warpedSpan(16, 215), PlateEnd::left), std::nullopt},
      {"warped, up to the right end, the outline inside its region", warpedSpan(45, 221),
       std::nullopt},
      {"warped, clear of both ends, the outline at the border",
       outlineAtBorder(warpedSpan(12, 212), PlateEnd::right), std::nullopt},
      {"no symbols", SymbolSpan{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cutEndReached(c.span, 224), c.end) << c.name;
}

TEST(SecondReadings, WidenedReadReachesFurtherThanTheOutlineSearch) {
  // A camera frame's plate box (726, 756, 106 x 27) 13 pixels, 12 % of its width, short of the
  // plate's end: the outline search's widening stops short of that end, the widened read's reaches
  // it.
  const cv::Rect shortBox(726, 756, 106, 27);
  EXPECT_LT(widenForOutlineSearch(shortBox, 1920, PlateEnd::right).br().x, 726 + 106 + 13);
  EXPECT_GE(widenedReadBox(shortBox, 1920, PlateEnd::right).br().x, 726 + 106 + 13);
  const struct {
    cv::Rect box;
    int32_t imageWidth;
    PlateEnd end;
    cv::Rect expected;
  } cases[] = {
      {{100, 10, 200, 50}, 1920, PlateEnd::right, {100, 10, 230, 50}},
      {{100, 10, 200, 50}, 1920, PlateEnd::left, {70, 10, 230, 50}},
      {{1800, 10, 100, 50}, 1905, PlateEnd::right, {1800, 10, 105, 50}},  // as far as the image
      {{5, 10, 100, 50}, 1920, PlateEnd::left, {0, 10, 105, 50}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(widenedReadBox(c.box, c.imageWidth, c.end), c.expected) << c.box;
}

TEST(SecondReadings, ReadingShortOfItsLeadingLetterIsReadWidened) {
  // Camera frames (1920x1080) of real photos whose plate box stopped 3-8 % of the plate's width
  // short of its left end: the cut kept part of the leading letter, the symbols detector found none
  // of it, and the symbols found stop clear of the cut's left end (C486PC77 read 486PC77 from
  // columns 26..212 of 224). Widened at the left, the box read C486PC77, the "C" at 0.56.
  auto straightSpan = [](float left, float right) {
    SymbolSpan span = warpedSpan(left, right, 0.84f, 0.87f);
    span.frame.warped = false;
    return span;
  };
  const struct {
    const char* name;
    PlateResult reading;
    SymbolSpan span;
    std::optional<PlateEnd> end;
  } ends[] = {
      {"no template, clear of both ends", reading("486PC77", "none", 0.8f), straightSpan(26, 212),
       PlateEnd::left},
      {"no template, up to the right end", reading("418YH197", "none", 0.8f), straightSpan(16, 221),
       PlateEnd::right},
      {"no template, from the left end", reading("898ET77", "none", 0.8f), straightSpan(3, 209),
       PlateEnd::left},
      {"read wholly clear of both ends", reading("C486PC77", "base_1", 0.8f), straightSpan(26, 212),
       std::nullopt},
      {"read wholly up to the right end", reading("B726MT19", "base_1", 0.8f),
       straightSpan(23, 222), PlateEnd::right},
      {"read wholly, warped up to the right end, the outline at the border",
       reading("A172HH19", "base_1", 0.9f),
       outlineAtBorder(warpedSpan(16, 215, 0.87f, 0.9f), PlateEnd::right), PlateEnd::right},
      {"no template, starts with a letter", reading("AAAAAAAA", "none", 0.8f),
       straightSpan(26, 212), std::nullopt},
      {"no template, starts with a letter, up to the right end", reading("AAAAAAAA", "none", 0.8f),
       straightSpan(26, 222), PlateEnd::right},
      {"no template, a warped span", reading("486PC77", "none", 0.8f), warpedSpan(26, 212),
       std::nullopt},
      {"no template, no symbols", reading("486PC77", "none", 0.8f), SymbolSpan{}, std::nullopt},
      {"nothing read", result({}), straightSpan(26, 212), std::nullopt},
  };
  for (const auto& c : ends) EXPECT_EQ(widenedEnd(c.reading, c.span, 224, false), c.end) << c.name;

  // The widened reading is taken only as the first one with a sure symbol more at an end.
  const struct {
    const char* name;
    PlateResult first, widened;
    SymbolSpan span;
    bool taken;
  } widened[] = {
      {"the leading letter found", reading("486PC77", "none", 0.8f),
       reading("C486PC77", "base_1", 0.8f), endScores(0.56f, 0.81f), true},
      {"the leading letter read unsurely", reading("486PC77", "none", 0.8f),
       reading("C486PC77", "base_1", 0.8f), endScores(0.35f, 0.81f), false},
      {"one symbol more but no template", reading("486PC77", "none", 0.8f),
       reading("C486PC77", "none", 0.8f), endScores(0.56f, 0.81f), false},
      // a box beside a plate (a photo's background) read as another reading that fits
      {"another reading that fits", reading("002Z40", "none", 0.8f),
       reading("O8234043", "base_1", 0.8f), endScores(0.9f, 0.9f), false},
      {"a whole reading with the region's last digit", reading("B726MT19", "base_1", 0.8f),
       reading("B726MT197", "base_1", 0.8f), endScores(0.65f, 0.84f), true},
      {"a whole reading read the same", reading("B726MT19", "base_1", 0.8f),
       reading("B726MT19", "base_1", 0.9f), endScores(0.65f, 0.84f), false},
      // every country on: a reading of another country's template (the test below)
      {"another country's reading, the leading letter found",
       reading("597EP50", "kzbase1_2012_org", 0.9f), reading("K597EP50", "base_1", 0.9f),
       endScores(0.85f, 0.94f), true},
      {"a Kazakh plate read the same", reading("489JP09", "kzbase1_2012_org", 0.9f),
       reading("489JP09", "kzbase1_2012_org", 0.9f), endScores(0.93f, 0.95f), false},
      {"a mark before a Kazakh plate read unsurely", reading("556AT03", "kzbase1_2012_org", 0.9f),
       reading("5556AT03", "kztrailer1_2012", 0.84f), endScores(0.40f, 0.92f), false},
      // the widened cut read a symbol inside the plate otherwise: not the first reading extended
      {"the leading letter and another symbol", reading("505KPZ90", "kzbase1_2012", 0.9f),
       reading("K505KP190", "base_1", 0.9f), endScores(0.91f, 0.92f), false},
      {"the region lost in the widened cut", reading("597CB77", "kzbase1_2012_org", 0.9f),
       reading("A597CB", "kgorg_before2016_32", 0.8f), endScores(0.83f, 0.14f), false},
      // a box short of both ends: the first letter and the region's last digit
      {"the leading letter and the region's last digit", reading("343KX19", "none", 0.8f),
       reading("H343KX197", "base_1", 0.8f), endScores(0.62f, 0.81f), true},
      {"both ends, the last digit unsure", reading("343KX19", "none", 0.8f),
       reading("H343KX197", "base_1", 0.8f), endScores(0.62f, 0.31f), false},
      {"both ends, a digit before the plate", reading("556AT03", "kzbase1_2012_org", 0.9f),
       reading("5556AT031", "none", 0.8f), endScores(0.9f, 0.9f), false},
      {"both ends, a letter after the plate", reading("597EP50", "kzbase1_2012_org", 0.9f),
       reading("K597EP50A", "base_1", 0.8f), endScores(0.9f, 0.9f), false},
  };
  for (const auto& c : widened)
    EXPECT_EQ(prefersWidenedReading(c.first, c.widened, c.span), c.taken) << c.name;
}

TEST(SecondReadings, UnsureLeadingLetterIsTakenWhereItStandsAsALetter) {
  // Camera frames with every country's templates on: the straight cut read a Russian plate
  // without its first letter as a Kazakh digit-first template; the widened cut found the letter,
  // blurred and small, at a score under kSureEndSymbol. Scores and heights (the first symbol's box
  // over the median) of the frames' readings; the flags of Kazakh plates read as a letter score
  // as much but stand lower, a digit before a Kazakh plate is no letter.
  auto span = [](float firstScore, float heightShare) {
    SymbolSpan s = endScores(firstScore, 0.9f);
    s.medianHeight = 20.0f;
    s.firstHeight = 20.0f * heightShare;
    return s;
  };
  const struct {
    const char* name;
    const char* first;
    const char* widened;
    const char* widenedTemplate;
    SymbolSpan span;
    bool taken;
  } cases[] = {
      {"a Russian first letter at camera size", "362OP77", "Y362OP77", "base_1", span(0.29f, 1.02f),
       true},
      {"and the region's last digit", "054HB19", "H054HB190", "base_1", span(0.30f, 0.96f), true},
      {"a smaller first letter", "384YH99", "P384YH99", "base_1", span(0.32f, 0.84f), true},
      {"a Kazakh flag read as a letter stands lower", "063KH82", "M063KH82", "base_1",
       span(0.36f, 0.79f), false},
      {"a lower flag", "729XK69", "M729XK69", "base_1", span(0.38f, 0.67f), false},
      {"a letter taller than the symbols", "C398702", "BC398702", "public_1B", span(0.22f, 1.14f),
       false},
      {"a digit before a Kazakh plate is no letter", "556AT03", "5556AT03", "kztrailer1_2012",
       span(0.40f, 0.94f), false},
      // another country's reading: from kOtherCountryLeadingLetter (a phone photo's Y637EO77)
      {"a letter read unsurely", "637EO77", "Y637EO77", "base_1", span(0.17f, 1.0f), true},
      {"a letter read too unsurely", "362OP77", "Y362OP77", "base_1", span(0.05f, 1.0f), false},
      {"a flag read unsurely stands lower", "063KH82", "M063KH82", "base_1", span(0.17f, 0.75f),
       false},
      {"a sure letter needs no height", "597EP50", "K597EP50", "base_1", span(0.85f, 0.5f), true},
      {"no heights (a two-line plate)", "362OP77", "Y362OP77", "base_1", endScores(0.3f, 0.9f),
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefersWidenedReading(reading(c.first, "kzbase1_2012_org", 0.9f),
                                    reading(c.widened, c.widenedTemplate, 0.8f), c.span),
              c.taken)
        << c.name;
  // A letter before a reading of the same country's template needs kSureLeadingLetter.
  EXPECT_FALSE(prefersWidenedReading(reading("384YH99", "public_1B", 0.9f),
                                     reading("P384YH99", "base_1", 0.8f), span(0.17f, 1.0f)));
  EXPECT_TRUE(prefersWidenedReading(reading("384YH99", "public_1B", 0.9f),
                                    reading("P384YH99", "base_1", 0.8f), span(0.32f, 1.0f)));
}

TEST(SecondReadings, StraightReadingOfNoTemplateWithTheEndSymbolTheWarpCutOff) {
  // A phone photo's P384YH99, its box short of the P: warped, the cut read 384YH9 and straight
  // 384YH99, its last 9 at 0.70; neither fits a template.
  const PlateResult warped = reading("384YH9", "none", 0.52f);
  expectStraightChoices(
      warped,
      {
          {"the last digit read surely", reading("384YH99", "none", 0.60f), endScores(0.33f, 0.70f),
           true},
          {"the last digit read unsurely", reading("384YH99", "none", 0.60f),
           endScores(0.33f, 0.30f), false},
          {"another reading", reading("364YH99", "none", 0.60f), endScores(0.33f, 0.70f), false},
          {"the same reading", reading("384YH9", "none", 0.70f), endScores(0.33f, 0.70f), false},
          {"nothing read straight", result({}), endScores(0.33f, 0.70f), false},
      });
  EXPECT_FALSE(prefersSecondCutReading(result({}), reading("384YH99", "none", 0.60f),
                                       endScores(0.33f, 0.70f)));
}

TEST(SecondReadings, OtherCountrysReadingWithoutTheLetterGivesWay) {
  // A phone photo with every country on: the first cut read Y637EO77 without its "Y" as a Kazakh
  // template (0.64); the widened cut found the letter at 0.17 and read Y637EO77 (0.54), and the
  // box round its symbols read 637EO77 again (0.63). The reading with the letter stays.
  const SymbolSpan withLetter = letterOf(endScores(0.17f, 0.46f), 1.0f);
  const SymbolSpan without = letterOf(endScores(0.13f, 0.38f), 1.0f);
  const PlateResult russian = reading("Y637EO77", "base_1", 0.54f);
  const PlateResult kazakh = reading("637EO77", "kzbase1_2012_org", 0.63f);
  EXPECT_TRUE(prefersWidenedReading(kazakh, russian, withLetter));
  EXPECT_FALSE(prefersRecutReading(russian, withLetter, kazakh, without));
  EXPECT_TRUE(prefersRecutReading(kazakh, without, russian, withLetter));
  // Read lower than a letter stands, or of one country, the surer reading as before.
  EXPECT_TRUE(
      prefersRecutReading(russian, letterOf(endScores(0.17f, 0.46f), 0.7f), kazakh, without));
  EXPECT_TRUE(
      prefersRecutReading(russian, withLetter, reading("637EO77", "transit_15", 0.63f), without));
}

TEST(SecondReadings, OtherCountrysReadingOfFewerSymbolsGivesWay) {
  // Camera frames with every country on. A loose box read 343K197 (an Armenian template, 0.676)
  // of H343KX197, its "H" and "X" lost; the box round its symbols read H343KX197 (base_1, 0.673).
  // A straight cut read K090MA of K090MA199 (a Kyrgyz template, 0.58); the tightened box read it
  // whole (0.57). The reading that holds the other's symbols and two more read more of the plate,
  // a symbol more before them standing as a letter.
  const SymbolSpan standing = letterOf(endScores(0.24f, 0.69f), 0.9f);
  const SymbolSpan low = letterOf(endScores(0.24f, 0.69f), 0.6f);
  const struct {
    const char* name;
    PlateResult first, recut;
    SymbolSpan span;  // both readings'
    bool taken;
  } cases[] = {
      {"a letter and a middle symbol more", reading("343K197", "amtrailer1", 0.676f),
       reading("H343KX197", "base_1", 0.673f), standing, true},
      {"the region more", reading("K090MA", "kgorg_before2016_32", 0.58f),
       reading("K090MA199", "base_1", 0.57f), standing, true},
      {"two symbols fewer", reading("H343KX197", "base_1", 0.673f),
       reading("343K197", "amtrailer1", 0.676f), standing, false},
      {"a mark lower than a letter before them: the surer",
       reading("343K197", "amtrailer1", 0.676f), reading("H343KX197", "base_1", 0.673f), low,
       false},
      {"one symbol more: the surer", reading("343K197", "amtrailer1", 0.676f),
       reading("343KX197", "kzbase1_2012", 0.673f), standing, false},
      {"one country: the surer", reading("343K197", "transit_15", 0.676f),
       reading("H343KX197", "base_1", 0.673f), standing, false},
      {"other symbols", reading("343K198", "amtrailer1", 0.676f),
       reading("H343KX197", "base_1", 0.673f), standing, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefersRecutReading(c.first, c.span, c.recut, c.span), c.taken) << c.name;
}

TEST(SecondReadings, TemplateThatChangedASymbolGivesWayToOneReadAsIs) {
  // A phone photo with every country on: the warped cut lost the X of K519YX197 and read K519Y19,
  // which a Tajik template took as 1519Y19 (0.37); the straight cut read K519YX19 (base_1, 0.53).
  const PlateResult tajik = correctedReading("1519Y19", "tjbase1_org", "K519Y19", 0.37f);
  const SymbolSpan ends = endScores(0.89f, 0.26f);
  const struct {
    const char* name;
    PlateResult first, straight;
    bool taken;
  } cases[] = {
      {"read as is, more surely", tajik, reading("K519YX19", "base_1", 0.53f), true},
      {"read as is, less surely", tajik, reading("K519YX19", "base_1", 0.30f), false},
      {"read as is, a symbol fewer", tajik, reading("K519Y1", "base_1", 0.53f), false},
      {"the straight reading changed by its template too", tajik,
       correctedReading("K519YX19", "base_1", "K5194X19", 0.53f), false},
      {"the first changed only the letter O for the digit 0",
       correctedReading("C100YC197", "base_1", "C1O0YC197", 0.58f),
       reading("C100YC97", "base_1", 0.59f), false},
      {"the first's text as read holds a flag more",
       correctedReading("472EKA03", "kzbase1_2012", "M472EKA03", 0.40f),
       reading("472EYA03", "kzbase1_2012", 0.57f), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefersSecondCutReading(c.first, c.straight, ends), c.taken) << c.name;
}

TEST(SecondReadings, StraightReadingOfAnotherCountryAgainstTheFirst) {
  // Camera frames of phone photos with every country on. The warped cut of O977CC21 lost the
  // region's last digit and read 0977CC2, a Belarusian template's as read; the straight cut read
  // O977CC21 (base_1, its last digit at 0.84). The texts compare as read, the letter O as the
  // digit 0. The warped cut of H343KX197 lost the "H" and read 343KX197 (no template); the straight
  // cut lost the first "3" too and read 43KX1973, a Belarusian template's with a mark after the
  // region (0.37): it reads less of the plate, not more, and the first reading goes on to be
  // widened at its left.
  const PlateResult belarusian = reading("0977CC2", "bybase1_2004", 0.80f);
  const PlateResult shifted = result({{"343KX197", "none"}, {"343KX?97", "kzbase1_2012"}});
  const struct {
    const char* name;
    PlateResult straight, first;
    SymbolSpan span;
    bool taken;
  } cases[] = {
      {"the first with a sure digit after it, O read for 0",
       correctedReading("O977CC21", "base_1", "0977CC21", 0.89f), belarusian,
       endScores(0.89f, 0.84f), true},
      {"so, the digit read unsurely", correctedReading("O977CC21", "base_1", "0977CC21", 0.89f),
       belarusian, endScores(0.89f, 0.30f), false},
      {"the first without its first symbol, a mark after it",
       reading("43KX1973", "bybase1_2004", 0.70f), shifted, endScores(0.78f, 0.37f), false},
      {"the first without its first symbol alone (a mark before the plate)",
       reading("43KX197", "bybase1_2004", 0.70f), shifted, endScores(0.78f, 0.80f), true},
      {"the first with its letter", reading("H343KX197", "base_1", 0.67f), shifted,
       endScores(0.24f, 0.69f), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(prefersSecondCutReading(c.first, c.straight, c.span), c.taken) << c.name;
}

// The templates the engine ships, loaded once.
const PlateTemplates& shippedTemplates() {
  static const PlateTemplates shipped =
      PlateTemplates::fromFile(std::string(ZORVIK_SOURCE_DIR) + "/data/platetemplates.json");
  return shipped;
}

TEST(SecondReadings, DigitFirstReadingOfATemplateIsReadWidenedAtItsLeft) {
  // With every country's templates on, the digits after a lost leading letter fit a Kazakh
  // template: camera frames of real photos read C486PC77 as 486PC77 (kzbase1_2012_org) from a
  // straight cut's columns 26..212 of 224, and K597EP50 as 597EP50 from a warped one's 26..207.
  // Widened at the left, the boxes read C486PC77 (the "C" at 0.56) and K597EP50 (the "K" at 0.85).
  auto span = [](float left, float right, bool warped) {
    SymbolSpan s = warpedSpan(left, right, 0.84f, 0.87f);
    s.frame.warped = warped;
    return s;
  };
  const PlateTemplates& shipped = shippedTemplates();
  const std::vector<std::string> every = shipped.zones;
  const std::vector<std::string> kzAlone = {"kz"};
  const struct {
    const char* name;
    PlateResult reading;
    const std::vector<std::string>& countries;
    SymbolSpan span;
    bool lacksLetter;
    std::optional<PlateEnd> end;
  } ends[] = {
      {"another country's template, a straight cut", reading("486PC77", "kzbase1_2012_org", 0.8f),
       every, span(26, 212, false), true, PlateEnd::left},
      {"another country's template, a warped cut", reading("597EP50", "kzbase1_2012_org", 0.9f),
       every, span(26, 207, true), true, PlateEnd::left},
      {"up to the right end: the right one", reading("597EP50", "kzbase1_2012_org", 0.9f), every,
       span(30, 223, false), true, PlateEnd::right},
      // Kazakh sample scenes' plates: a letter before them fits no template as read
      {"a Kazakh plate, its letters no Russian ones", reading("489JP09", "kzbase1_2012_org", 0.9f),
       every, span(45, 221, true), false, std::nullopt},
      {"a Kazakh plate of three letters", reading("888TOP74", "kzbase1_2012", 0.9f), every,
       span(30, 222, true), false, std::nullopt},
      {"only Kazakh templates on", reading("597EP50", "kzbase1_2012_org", 0.9f), kzAlone,
       span(26, 207, true), false, std::nullopt},
      {"a leading letter read", reading("C486PC77", "base_1", 0.8f), every, span(13, 214, true),
       false, std::nullopt},
  };
  for (const auto& c : ends) {
    EXPECT_EQ(mayLackLeadingLetter(c.reading, shipped, c.countries), c.lacksLetter) << c.name;
    EXPECT_EQ(widenedEnd(c.reading, c.span, 224, c.lacksLetter), c.end) << c.name;
  }
}

TEST(SecondReadings, ReadingShortOfItsRegionIsReadWidenedAtItsRight) {
  // A camera frame's T020KB98, its box 17 % short of the plate's right end: the straight cut read
  // T020KB from columns 59..198 of 224, the region field's digits not found in what was left of
  // them, and the reading fits no template. Widened at the right, the box read T020KB98, the last
  // 8 at 0.88.
  const PlateTemplates& shipped = shippedTemplates();
  const std::vector<std::string> ru = {"ru"};
  const std::vector<std::string> kz = {"kz"};
  const struct {
    const char* name;
    PlateResult reading;
    const std::vector<std::string>& countries;
    bool lacksRegion;
  } readings[] = {
      {"a Russian plate's symbols before its region", reading("T020KB", "none", 0.83f), ru, true},
      {"read whole", reading("T020KB98", "base_1", 0.9f), ru, false},
      {"read whole as another country's plate", reading("T020KB", "kgorg_before2016_32", 0.95f),
       shipped.zones, true},
      {"a symbol fewer", reading("T020K", "none", 0.83f), ru, false},
      {"a Kazakh plate's, with Kazakh templates", reading("123ABC", "none", 0.8f), kz, true},
      {"the same, with Russian templates alone", reading("123ABC", "none", 0.8f), ru, false},
      // 118LAA10 of a Kazakh crop: the outline cut off the region field's 0
      {"a Kazakh plate's with its region's first digit", reading("118LAA1", "none", 0.86f),
       shipped.zones, true},
      {"the same with Russian templates alone", reading("118LAA1", "none", 0.86f), ru, false},
      // a whole reading with a two-digit region is not taken for a three-digit one cut short
      {"read whole, a region digit more would fit", reading("A186TK77", "base_1", 0.9f), ru, false},
      {"nothing read", result({}), ru, false},
  };
  for (const auto& c : readings)
    EXPECT_EQ(mayLackRegion(c.reading, shipped, c.countries), c.lacksRegion) << c.name;

  SymbolSpan straight = warpedSpan(59, 198, 0.91f, 0.93f);
  straight.frame.warped = false;
  const PlateResult first = reading("T020KB", "none", 0.83f);
  EXPECT_EQ(widenedEnd(first, straight, 224, false, true), PlateEnd::right);
  EXPECT_EQ(widenedEnd(first, straight, 224, false, false), std::nullopt);
  EXPECT_EQ(widenedEnd(first, warpedSpan(59, 198), 224, false, true), std::nullopt);
  // A reading of no template that starts with digits goes on at its right when it reads with its
  // region after it, unless it also reads with a letter before it.
  SymbolSpan kazakh = warpedSpan(24, 201, 0.9f, 0.9f);
  kazakh.frame.warped = false;
  const PlateResult digitsFirst = reading("118LAA1", "none", 0.86f);
  EXPECT_EQ(widenedEnd(digitsFirst, kazakh, 224, false, true), PlateEnd::right);
  EXPECT_EQ(widenedEnd(digitsFirst, kazakh, 224, true, true), PlateEnd::left);
  EXPECT_EQ(widenedEnd(digitsFirst, kazakh, 224, false, false), PlateEnd::left);
  // 887ZEZ0 of a Kazakh 887ZEZ05 fits no template; the nearest, kzbase1_2012_org, left a place
  // unknown (887ZE?0). Without that place its symbols would read the old template A000AAA with a
  // letter before them: they are no reading of the plate, and the plate goes on at its right.
  const PlateResult unknownPlace = result({{"887ZEZ0", "none"}, {"887ZE?0", "kzbase1_2012_org"}});
  EXPECT_FALSE(mayLackLeadingLetter(unknownPlace, shipped, shipped.zones));
  EXPECT_TRUE(mayLackLeadingLetter(reading("887ZE0", "none", 0.9f), shipped, shipped.zones));
  EXPECT_TRUE(mayLackRegion(unknownPlace, shipped, shipped.zones));
  // Read whole (with every country, a Kyrgyz template), warped too; a lost leading letter first.
  const PlateResult kyrgyz = reading("T020KB", "kgorg_before2016_32", 0.95f);
  EXPECT_EQ(widenedEnd(kyrgyz, warpedSpan(17, 197), 224, false, true), PlateEnd::right);
  EXPECT_EQ(widenedEnd(kyrgyz, warpedSpan(17, 197), 224, true, true), PlateEnd::left);
  EXPECT_EQ(widenedEnd(kyrgyz, warpedSpan(17, 197), 224, false, false), std::nullopt);
  EXPECT_TRUE(
      prefersWidenedReading(kyrgyz, reading("T020KB98", "base_1", 0.92f), endScores(0.9f, 0.88f)));

  const struct {
    const char* name;
    PlateResult widened;
    float lastScore;
    bool taken;
  } widened[] = {
      {"a two-digit region, its last digit read surely", reading("T020KB98", "base_1", 0.92f),
       0.88f, true},
      {"a three-digit region", reading("T020KB198", "base_1", 0.92f), 0.88f, true},
      {"its last digit read unsurely", reading("T020KB98", "base_1", 0.92f), 0.38f, false},
      {"no template", reading("T020KB98", "none", 0.92f), 0.88f, false},
      {"a letter among the digits after it", reading("T020KB9A", "base_1", 0.92f), 0.88f, false},
      {"four digits after it", reading("T020KB1987", "base_1", 0.92f), 0.88f, false},
      {"another reading", reading("T028KB98", "base_1", 0.92f), 0.88f, false},
  };
  for (const auto& c : widened)
    EXPECT_EQ(prefersWidenedReading(first, c.widened, endScores(0.9f, c.lastScore)), c.taken)
        << c.name;
}

TEST(SecondReadings, ReadingATemplateCorrectedIsWidenedAsRead) {
  // Camera frames with every country's templates on: a Russian plate without its first letter read
  // 421YH199, and a Kazakh template took it by correcting one symbol (421YHT99; the text as read
  // follows as the plate's second reading). Widened, the box reads T421YH199: the text as read
  // with its first letter.
  const PlateTemplates& shipped = shippedTemplates();
  const PlateResult corrected = correctedReading("421YHT99", "kzbase1_2012", "421YH199");
  const PlateResult templateAlone = reading("421YHT99", "kzbase1_2012", 0.8f);

  EXPECT_TRUE(mayLackLeadingLetter(corrected, shipped, shipped.zones));
  EXPECT_FALSE(mayLackLeadingLetter(templateAlone, shipped, shipped.zones));
  const PlateResult widened = reading("T421YH199", "base_1", 0.8f);
  EXPECT_TRUE(prefersWidenedReading(corrected, widened, endScores(0.8f, 0.8f)));
  EXPECT_FALSE(prefersWidenedReading(templateAlone, widened, endScores(0.8f, 0.8f)));

  // A first reading that fits no template keeps the digit 0 where the widened reading's template
  // reads the letter O: the widened text as read is the first with its letter.
  const PlateResult withLetter = correctedReading("P029AO197", "base_1", "P029A0197");
  EXPECT_TRUE(
      prefersWidenedReading(reading("029A0197", "none", 0.7f), withLetter, endScores(0.62f, 0.8f)));
  EXPECT_FALSE(prefersWidenedReading(reading("029A0197", "none", 0.7f),
                                     reading("P029AO197", "base_1", 0.8f), endScores(0.62f, 0.8f)));

  // The tightened box's choice stays with the template's readings: the template of a tightened
  // cut corrects its misread symbols (Y598B055 as Y598BO55), and a loose cut that read a mark
  // before the plate (BY598B055) is no plate with a letter more.
  const PlateResult recut = correctedReading("Y598BO55", "base_1", "Y598B055", 0.9f);
  EXPECT_TRUE(prefersRecutReading(reading("BY598B055", "transit_15", 0.7f), endScores(0.8f, 0.8f),
                                  recut, endScores(0.8f, 0.8f)));
}

}  // namespace
}  // namespace zorvik
