#include "engine/reading/plate_strings.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "engine/reading/alphabet.h"

namespace zorvik {
namespace {

const char* kTemplates = R"({"versiontemplates":4,"usefeatures":0,
 "zones":["ru","f3","bk","ln","kz"],"alphabets":["rus"],"alphabetsinfo":{"rus":"ABEKMHOPCTYX"},
 "ru":[{"name":"base","alphabet":"rus","lines":1,"struct":"A000AA","alignment":"cccccc","mandatory":"######",
        "height":"111111","heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1}],
 "f3":[{"name":"tallSecond","alphabet":"rus","lines":1,"struct":"A000AA","alignment":"cccccc","mandatory":"######",
        "height":"212222","heights":[1.0,0.5],"Block2Size":0,"type_left_sign":0,"prob":1},
       {"name":"tallFirst","alphabet":"rus","lines":1,"struct":"A000AA","alignment":"cccccc","mandatory":"######",
        "height":"122222","heights":[1.0,0.5],"Block2Size":0,"type_left_sign":0,"prob":1}],
 "bk":[{"name":"tail","alphabet":"rus","lines":1,"struct":"A000|AA","alignment":"ccccccc","mandatory":"#######",
        "height":"1111111","heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1},
       {"name":"head","alphabet":"rus","lines":1,"struct":"A000]AA","alignment":"ccccccc","mandatory":"#######",
        "height":"1111111","heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1}],
 "ln":[{"name":"longer","alphabet":"rus","lines":1,"struct":"A000AA0","alignment":"ccccccc","mandatory":"#######",
        "height":"1111111","heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1}],
 "kz":[{"name":"series3","alphabet":"rus","lines":1,"struct":"000AAA00","alignment":"cccccccc","mandatory":"########",
        "height":"11111111","heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1},
       {"name":"series2","alphabet":"rus","lines":1,"struct":"000AA00","alignment":"ccccccc","mandatory":"#######",
        "height":"1111111","heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1}],
 "rutree":{"base":{"lines1":["base"],"lines2":[]},"inverted":{"lines1":[],"lines2":[]}},
 "f3tree":{"base":{"lines1":["tallSecond","tallFirst"],"lines2":[]},"inverted":{"lines1":[],"lines2":[]}},
 "bktree":{"base":{"lines1":["tail"],"lines2":[]},"inverted":{"lines1":["head"],"lines2":[]}},
 "lntree":{"base":{"lines1":["longer"],"lines2":[]},"inverted":{"lines1":[],"lines2":[]}},
 "kztree":{"base":{"lines1":["series3","series2"],"lines2":[]},"inverted":{"lines1":[],"lines2":[]}}})";

const PlateTemplates& templates() {
  static const PlateTemplates t = PlateTemplates::fromText(kTemplates);
  return t;
}

int classOf(char c) { return static_cast<int>(SymbolAlphabet.find(c)); }

// One plate of image 0, rectified plate 0, taken from plate detection 1.
struct Plate {
  std::vector<SymbolRef> refs;
  std::vector<std::vector<float>> probabilities;
  SymbolSet set;

  // A symbol read as `best` (score p) with `second` next; p 0 leaves its score list empty.
  void add(char best, float p, char second = 'X', int32_t height = 30) {
    SymbolBox box;
    box.x = 10 + 20 * static_cast<int32_t>(set.symbols.size());
    box.y = 40 - height;
    box.width = 15;
    box.height = height;
    box.right = box.x + 15;
    box.bottom = 40;
    box.lineKey = 25;
    box.score = 0.9f;
    refs.push_back({0, 0, static_cast<int32_t>(set.symbols.size()), 0.5f, 0.9f});
    set.symbols.push_back(box);
    std::vector<float> scores(37, 0.0f);
    if (p > 0.0f) {
      scores[static_cast<std::size_t>(classOf(best))] = p;
      scores[static_cast<std::size_t>(classOf(second))] = 0.04f;
    } else {
      scores.clear();
    }
    probabilities.push_back(scores);
  }
  void addText(const std::string& text, float p = 0.9f) {
    for (char c : text) add(c, p);
  }
  // A symbol as the engine read it from a photo: its classes and its box (x, y, width, height).
  void addRead(char best, float p, char second, std::array<int32_t, 4> box) {
    add(best, p, second, box[3]);
    SymbolBox& s = set.symbols.back();
    s.x = box[0];
    s.y = box[1];
    s.width = box[2];
    s.right = box[0] + box[2];
    s.bottom = box[1] + box[3];
  }

  PlateResult read(const std::vector<std::string>& countries, bool expanded = false,
                   const PlateTemplates& rules = templates()) {
    set.lineCount = 1;
    PlateReadingOptions options;
    options.templates = &rules;
    options.templateCountries = countries;
    options.expandedResult = expanded;
    options.symbolThreshold = 0.3f;
    const std::vector<std::vector<PlateDetection>> detections = {
        {{0.5f, 1, 2, 3, 4, 0}, {0.8f, 100, 50, 90, 20, 0}}};
    const auto results =
        assemblePlateStrings(options, detections, refs, probabilities, {set}, {{1}});
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].size(), 2u);
    EXPECT_TRUE(results[0][1].strings.empty());
    const PlateResult& plate = results[0][0];
    EXPECT_EQ(plate.x, 100);
    EXPECT_EQ(plate.width, 90);
    EXPECT_FLOAT_EQ(plate.score, 0.8f);
    return plate;
  }
};

using Strings = std::vector<std::string>;

TEST(PlateStrings, ReadingComposition) {
  struct Reading {
    Strings strings, templates, zones;
    std::vector<float> confidence;
  };
  struct Case {
    const char* name;
    std::function<void(Plate&)> build;
    Strings countries;
    bool expanded;
    Reading expected;
  };
  // A sure letter after the text read from a box twice as wide as the symbols and wider than
  // tall (the frame's edge beside the region).
  const auto wideEnd = [](char read) {
    return [read](Plate& p) {
      p.addText("A123BC");
      p.add(read, 0.9f);
      SymbolBox& box = p.set.symbols.back();
      box.width = 31;
      box.right = box.x + box.width;
    };
  };
  // An unsure first letter and an unsure symbol after the last read one.
  const auto unsureAtBothEnds = [](Plate& p) {
    p.add('A', 0.2f);
    p.addText("123BC");
    p.add('7', 0.2f);
  };
  const Case cases[] = {
      {"exact match",
       [](Plate& p) { p.addText("A123BC"); },
       {"ru"},
       false,
       {{"A123BC"}, {"base"}, {"ru"}, {0.9f}}},
      {"changed by the template",
       [](Plate& p) {
         p.addText("A1");
         p.add('Z', 0.9f, '2');
         p.addText("3BC");
       },
       {"ru"},
       false,
       {{"A123BC", "A1Z3BC"}, {"base", "none"}, {"ru", ""}, {0.8f, 0.8f}}},
      {"template text with ?",
       [](Plate& p) {
         p.add('Q', 0.9f, 'Z');
         p.addText("123BC");
       },
       {"ru"},
       false,
       {{"Q123BC", "?123BC"}, {"none", "base"}, {"", "ru"}, {0.9f, 5.0f * 0.9f / 6.0f - 0.1f}}},
      {"unread symbol leaves the clean text",
       [](Plate& p) {
         p.addText("A12");
         p.add('7', 0.2f);
         p.addText("3BC");
       },
       {"ru"},
       false,
       {{"A123BC"}, {"base"}, {"ru"}, {6.0f * 0.9f / 7.0f}}},
      // Unsure symbols (score under the threshold) at the ends are read when the others alone fit
      // no template wholly and they make one fit.
      {"unsure first letter completes the plate",
       [](Plate& p) {
         p.add('A', 0.2f);
         p.addText("123BC");
       },
       {"ru"},
       false,
       {{"A123BC"}, {"base"}, {"ru"}, {(0.2f + 5 * 0.9f) / 6.0f}}},
      {"unsure last letter completes the plate",
       [](Plate& p) {
         p.addText("A123B");
         p.add('C', 0.2f);
       },
       {"ru"},
       false,
       {{"A123BC"}, {"base"}, {"ru"}, {(0.2f + 5 * 0.9f) / 6.0f}}},
      {"unsure first symbol spelled by the template",
       [](Plate& p) {
         p.add('8', 0.2f, 'B');
         p.addText("123BC");
       },
       {"ru"},
       false,
       {{"B123BC", "8123BC"},
        {"base", "none"},
        {"ru", ""},
        {(0.2f + 5 * 0.9f) / 6.0f - 0.1f, (0.2f + 5 * 0.9f) / 6.0f - 0.1f}}},
      // A mark after the text (its box unsure, or lower than the last read symbol) stays out of
      // a reading that fits; a sure box as tall as that symbol is its last digit, doubted.
      {"unsure end mark left out when the read ones fit",
       [](Plate& p) {
         p.addText("A123BC");
         p.add('7', 0.2f);
         p.set.symbols.back().score = 0.5f;
       },
       {"ru", "ln"},
       false,
       {{"A123BC"}, {"base"}, {"ru"}, {6 * 0.9f / 7.0f}}},
      {"unsure end box lower than the text left out when the read ones fit",
       [](Plate& p) {
         p.addText("A123BC");
         p.add('7', 0.2f, 'X', 23);
       },
       {"ru", "ln"},
       false,
       {{"A123BC"}, {"base"}, {"ru"}, {6 * 0.9f / 7.0f}}},
      {"sure end box as tall as the text read though the read ones fit",
       [](Plate& p) {
         p.addText("A123BC");
         p.add('7', 0.2f, 'X', 25);
       },
       {"ru", "ln"},
       false,
       {{"A123BC7"}, {"longer"}, {"ln"}, {(0.2f + 6 * 0.9f) / 7.0f}}},
      {"sure end box read, an unsure first mark still left out",
       [](Plate& p) {
         p.add('K', 0.2f);
         p.addText("A123BC");
         p.add('7', 0.2f);
       },
       {"ru", "ln"},
       false,
       {{"A123BC7"}, {"longer"}, {"ln"}, {(0.2f + 6 * 0.9f) / 8.0f}}},
      {"one unsure end completes the plate: the other is left out",
       unsureAtBothEnds,
       {"ru", "ln"},
       false,
       {{"A123BC"}, {"base"}, {"ru"}, {(0.2f + 5 * 0.9f) / 7.0f}}},
      {"both unsure ends read when neither alone completes the plate",
       unsureAtBothEnds,
       {"ln"},
       false,
       {{"A123BC7"}, {"longer"}, {"ln"}, {(0.4f + 5 * 0.9f) / 7.0f}}},
      {"unsure end symbol left out when it fits no template either",
       [](Plate& p) {
         p.add('A', 0.2f);
         p.addText("12BC");
       },
       {"ru"},
       false,
       {{"12BC"}, {"none"}, {""}, {4 * 0.9f / 5.0f - 0.1f}}},
      // A wide box after the text is left out only when the reading fits no template with it.
      {"wide end box left out when the rest fits",
       wideEnd('E'),
       {"ru"},
       false,
       {{"A123BC"}, {"base"}, {"ru"}, {6 * 0.9f / 7.0f}}},
      {"wide end box kept when the reading fits with it",
       wideEnd('7'),
       {"ln"},
       false,
       {{"A123BC7"}, {"longer"}, {"ln"}, {0.9f}}},
      {"end box as wide as the symbols kept though the reading fits nothing",
       [](Plate& p) { p.addText("A123BCE"); },
       {"ru"},
       false,
       {{"A123BCE"}, {"none"}, {""}, {0.8f}}},
      // Unsure symbols between read ones are read when a template takes every symbol given, even
      // though the read ones alone fit a shorter template.
      {"unsure middle letter read when a template takes every symbol",
       [](Plate& p) {
         p.addText("123A");
         p.add('B', 0.2f);
         p.addText("C45");
       },
       {"kz"},
       false,
       {{"123ABC45"}, {"series3"}, {"kz"}, {(0.2f + 7 * 0.9f) / 8.0f}}},
      {"unsure middle symbol over its neighbour left out",
       [](Plate& p) {
         p.addText("123A");
         p.add('B', 0.2f);
         // over the "A" by 7 of its 15 pixels: that symbol found twice
         p.set.symbols.back().x -= 12;
         p.set.symbols.back().right -= 12;
         p.addText("C45");
       },
       {"kz"},
       false,
       {{"123AC45"}, {"series2"}, {"kz"}, {7 * 0.9f / 8.0f}}},
      {"no template",
       [](Plate& p) { p.addText("A123BC"); },
       {},
       false,
       {{"A123BC"}, {"none"}, {""}, {0.8f}}},
      {"block after the marker",
       [](Plate& p) { p.addText("A123BC"); },
       {"bk"},
       true,
       {{"A123[BC]"}, {"tail"}, {"bk"}, {0.9f}}},
      {"no brackets unless expanded",
       [](Plate& p) { p.addText("A123BC"); },
       {"bk"},
       false,
       {{"A123BC"}, {"tail"}, {"bk"}, {0.9f}}},
  };
  for (const Case& c : cases) {
    Plate plate;
    c.build(plate);
    const PlateResult r = plate.read(c.countries, c.expanded);
    EXPECT_EQ(r.strings, c.expected.strings) << c.name;
    EXPECT_EQ(r.templates, c.expected.templates) << c.name;
    EXPECT_EQ(r.zones, c.expected.zones) << c.name;
    ASSERT_EQ(r.confidence.size(), c.expected.confidence.size()) << c.name;
    for (std::size_t i = 0; i < r.confidence.size(); ++i)
      EXPECT_NEAR(r.confidence[i], c.expected.confidence[i], 1e-5) << c.name;
  }
}

TEST(PlateStrings, BlockBeforeTheMarkerOnInvertedPlates) {
  Plate plate;
  plate.addText("A123BC");
  plate.set.lightSymbols = 1;
  EXPECT_EQ(plate.read({"bk"}, true).strings, Strings{"[A123]BC"});
}

TEST(PlateStrings, TwoRowPlateKeepsOnlyTheCleanText) {
  Plate plate;
  plate.addText("A1");
  plate.add('Z', 0.9f, '2');
  plate.addText("3BC");
  SymbolBox flagged = plate.set.symbols[0];
  flagged.x = plate.set.symbols[0].x + 6;  // left of the first symbol's middle (10 + 15 / 2)
  plate.set.flaggedSymbols = {flagged};
  const PlateResult r = plate.read({"ru"});
  EXPECT_EQ(r.strings, Strings{"#A1Z3BC"});
  EXPECT_EQ(r.templates, Strings{"none"});
  // Starting at the middle itself, or on another line, the flag does not mark a two-row plate.
  plate.set.flaggedSymbols[0].x = plate.set.symbols[0].x + 7;
  EXPECT_EQ(plate.read({"ru"}).strings.size(), 2u);
  plate.set.flaggedSymbols[0].x = plate.set.symbols[0].x;
  plate.set.flaggedSymbols[0].lineKey = 60;
  EXPECT_EQ(plate.read({"ru"}).strings.size(), 2u);
}

TEST(PlateStrings, RejectedSymbolDoesNotShiftTheBoxes) {
  // A rejected short symbol first, then a tall one and five short ones: the template expecting
  // the first read symbol tall must win.
  Plate plate;
  plate.add('A', 0.0f, 'X', 15);
  plate.add('A', 0.9f, 'X', 30);
  for (char c : std::string("123BC")) plate.add(c, 0.9f, 'X', 15);
  const PlateResult r = plate.read({"f3"});
  EXPECT_EQ(r.strings, Strings{"A123BC"});
  EXPECT_EQ(r.templates, Strings{"tallFirst"});
}

TEST(PlateStrings, AlternativeOfALonelyI) {
  // "I" above 0.9 with the rest below 0.05 reads "1" as its alternative: a digit position takes it.
  Plate plate;
  plate.add('A', 0.9f);
  plate.add('I', 0.95f, 'T');
  plate.addText("23BC");
  EXPECT_EQ(plate.read({"ru"}).strings, (Strings{"A123BC", "AI23BC"}));
}

// Plates read from real photos and crops (each symbol's best class and score, its second class, its
// box), matched against the shipped templates: with every country's templates on, in either order,
// each reads as with its own country's alone. The choice between countries rests on what was read.
TEST(PlateStrings, CountriesSideBySide) {
  static const PlateTemplates shipped =
      PlateTemplates::fromFile(std::string(ZORVIK_SOURCE_DIR) + "/data/platetemplates.json");
  struct Symbol {
    char best;
    float score;
    char second;
    std::array<int32_t, 4> box;
    float boxScore = 0.9f;  // the symbols detector's
  };
  struct Case {
    const char* name;
    const char* country;
    std::vector<Symbol> symbols;
    const char* expected;
  };
  const Case cases[] = {
      // The digits of a 2012 Kazakh plate stand taller than its letters: the Russian template,
      // which reads the first "0" as its letter "O", puts a letter in its digit run (a height
      // step) and has to correct it.
      {"Kazakh 2012 plate not read through a leading O",
       "kz",
       {{'0', 0.95f, '8', {35, 7, 22, 35}},
        {'1', 0.92f, '4', {61, 7, 20, 34}},
        {'0', 0.94f, '8', {82, 7, 20, 34}},
        {'C', 0.93f, '0', {110, 14, 20, 26}},
        {'B', 0.92f, '8', {133, 15, 18, 26}},
        {'C', 0.90f, '0', {153, 14, 20, 27}},
        {'1', 0.90f, '4', {184, 8, 18, 31}},
        {'0', 0.93f, '7', {203, 8, 18, 31}}},
       "010CBC10"},
      // An old six-symbol Kazakh plate, which no Kazakh template holds: a Kyrgyz template would
      // turn its sure Latin "F" into the Cyrillic "E".
      {"old Kazakh plate keeps its sure Latin letter",
       "kz",
       {{'A', 0.90f, 'N', {17, 6, 24, 29}},
        {'1', 0.91f, 'T', {62, 6, 20, 31}},
        {'3', 0.91f, '7', {80, 6, 23, 31}},
        {'4', 0.90f, 'R', {103, 7, 23, 29}},
        {'F', 0.91f, 'E', {146, 8, 25, 29}},
        {'P', 0.87f, 'D', {174, 7, 24, 28}}},
       "A134FP"},
      // The same plate's sure Latin "Z" is not turned into the digit "2" of a Kyrgyz template.
      {"old Kazakh plate keeps its sure letter in a digit place",
       "kz",
       {{'Z', 0.93f, '2', {35, 29, 27, 36}},
        {'8', 0.91f, '2', {75, 32, 20, 33}},
        {'8', 0.95f, 'B', {96, 32, 18, 33}},
        {'3', 0.88f, 'G', {114, 31, 20, 32}},
        {'C', 0.89f, 'G', {152, 30, 25, 33}},
        {'V', 0.87f, 'W', {174, 29, 25, 33}}},
       "Z883CV"},
      // A Russian plate whose small first letter is unsure: the rest fits a Kazakh template as
      // read, the whole plate the Russian one.
      {"Russian plate keeps its unsure first letter",
       "ru",
       {{'Y', 0.15f, '9', {29, 14, 18, 21}},
        {'6', 0.81f, '4', {51, 12, 21, 24}},
        {'3', 0.68f, 'C', {73, 12, 21, 26}},
        {'7', 0.61f, 'Z', {94, 15, 20, 24}},
        {'E', 0.85f, 'B', {122, 20, 19, 20}},
        {'0', 0.83f, 'D', {142, 20, 19, 19}},
        {'7', 0.73f, 'Z', {170, 14, 15, 17}},
        {'7', 0.53f, 'A', {189, 14, 14, 16}}},
       "Y637EO77"},
      {"Russian plate keeps its unsure first letter (another cut)",
       "ru",
       {{'Y', 0.13f, 'Z', {15, 10, 20, 22}},
        {'6', 0.85f, '4', {40, 8, 20, 26}},
        {'3', 0.66f, '6', {64, 8, 22, 27}},
        {'7', 0.59f, 'A', {88, 12, 21, 24}},
        {'E', 0.87f, 'B', {116, 16, 21, 21}},
        {'0', 0.77f, 'C', {138, 16, 21, 21}},
        {'7', 0.68f, 'I', {170, 10, 16, 19}},
        {'7', 0.55f, 'A', {190, 9, 16, 17}}},
       "Y637EO77"},
      // Both end symbols unsure: the last digit alone completes a Kazakh template, both the
      // Russian one, which fits the symbols' heights better (the small first letter).
      {"Russian plate with both ends unsure",
       "ru",
       {{'Y', 0.24f, 'X', {23, 10, 20, 22}, 0.81f},
        {'6', 0.88f, '4', {48, 9, 19, 23}, 0.91f},
        {'3', 0.60f, '6', {69, 9, 19, 24}, 0.88f},
        {'7', 0.57f, 'A', {90, 12, 18, 22}, 0.89f},
        {'E', 0.87f, 'B', {114, 15, 20, 19}, 0.88f},
        {'0', 0.90f, 'D', {135, 16, 19, 19}, 0.94f},
        {'7', 0.56f, 'A', {163, 11, 14, 16}, 0.59f},
        {'7', 0.28f, 'A', {181, 11, 14, 15}, 0.53f}},
       "Y637EO77"},
      // A camera frame's first letter read as the Latin "F": a Kazakh template with a left sign
      // took it for its flag and read the rest as 898FT77. No template takes the two "F"s (the
      // plate's other cuts read E898ET77).
      {"Russian plate's first letter is no flag",
       "ru",
       {{'F', 0.77f, 'E', {15, 16, 19, 24}, 0.87f},
        {'8', 0.92f, '2', {39, 9, 21, 32}, 0.94f},
        {'9', 0.92f, '4', {62, 9, 22, 33}, 0.94f},
        {'8', 0.93f, 'R', {86, 10, 21, 32}, 0.95f},
        {'F', 0.86f, 'E', {115, 18, 20, 22}, 0.92f},
        {'T', 0.89f, '7', {139, 19, 18, 21}, 0.91f},
        {'7', 0.85f, 'I', {172, 7, 17, 29}, 0.86f},
        {'7', 0.90f, '9', {192, 7, 18, 28}, 0.91f}},
       "F898FT77"},
      // A camera frame's Russian plate whose second region digit went unread: an old Kazakh
      // template of one height took it, its "7" corrected to an "I"; the first letter stands 0.8
      // of the digits' height, as a Russian plate's does, so no template reads it.
      {"Russian plate without its region's last digit",
       "ru",
       {{'P', 0.89f, '8', {19, 16, 21, 28}, 0.91f},
        {'0', 0.95f, 'Q', {50, 9, 24, 35}, 0.96f},
        {'0', 0.95f, 'Q', {75, 9, 25, 34}, 0.97f},
        {'1', 0.94f, 'K', {107, 11, 23, 34}, 0.96f},
        {'A', 0.94f, 'G', {132, 16, 23, 29}, 0.96f},
        {'M', 0.92f, 'Y', {158, 16, 25, 28}, 0.95f},
        {'7', 0.87f, 'I', {194, 7, 17, 28}, 0.88f}},
       "P001AM7"},
      // A Kazakh plate's flag read as a digit is its sign.
      {"Kazakh flag read as a digit",
       "kz",
       {{'2', 0.33f, '5', {4, 8, 23, 32}, 0.55f},
        {'0', 0.94f, 'Q', {31, 7, 22, 34}, 0.96f},
        {'9', 0.94f, 'X', {55, 7, 21, 34}, 0.96f},
        {'9', 0.97f, 'Y', {77, 8, 22, 33}, 0.97f},
        {'C', 0.95f, '0', {102, 14, 22, 27}, 0.96f},
        {'C', 0.93f, '0', {125, 15, 22, 26}, 0.94f},
        {'C', 0.94f, 'Q', {148, 15, 21, 27}, 0.96f},
        {'0', 0.95f, 'J', {179, 9, 21, 33}, 0.96f},
        {'9', 0.93f, 'X', {203, 10, 19, 32}, 0.94f}},
       "099CCC09"},
      // The first letter's box itself unsure (a camera frame): the Kazakh template that reads
      // the rest has to correct a read symbol, the Russian one with the letter does not.
      {"Russian plate keeps its unsure first letter against a correcting template",
       "ru",
       {{'2', 0.22f, 'K', {15, 13, 16, 28}, 0.35f},
        {'4', 0.83f, '6', {38, 10, 24, 32}},
        {'5', 0.85f, 'S', {61, 10, 24, 32}},
        {'5', 0.76f, 'S', {85, 11, 21, 30}},
        {'M', 0.78f, '5', {110, 18, 22, 27}},
        {'M', 0.84f, 'V', {132, 17, 22, 28}},
        {'1', 0.87f, 'M', {159, 10, 19, 27}},
        {'9', 0.83f, '0', {176, 11, 18, 24}},
        {'7', 0.73f, 'T', {193, 12, 21, 24}}},
       "K455MM197"},
      // Russian letters read as Latin ones, below the sure score, are still corrected.
      {"Russian letter read as N corrected",
       "ru",
       {{'K', 0.49f, 'N', {13, 12, 20, 24}},
        {'0', 0.90f, 'C', {38, 7, 21, 28}},
        {'9', 0.89f, 'S', {63, 7, 22, 27}},
        {'0', 0.88f, 'A', {86, 8, 21, 27}},
        {'N', 0.44f, 'M', {111, 12, 20, 23}},
        {'A', 0.85f, 'R', {137, 14, 20, 22}},
        {'1', 0.51f, '8', {169, 7, 14, 20}},
        {'9', 0.54f, 'Y', {182, 6, 15, 19}},
        {'9', 0.49f, 'S', {200, 6, 16, 20}}},
       "K090MA199"},
      {"Russian letter read as F corrected",
       "ru",
       {{'E', 0.87f, 'F', {15, 15, 19, 26}},
        {'8', 0.92f, 'M', {39, 9, 20, 33}},
        {'9', 0.93f, '1', {62, 9, 21, 34}},
        {'8', 0.93f, 'B', {86, 10, 21, 32}},
        {'F', 0.83f, 'E', {116, 19, 19, 22}},
        {'T', 0.88f, 'Y', {138, 20, 18, 21}},
        {'7', 0.85f, 'I', {171, 10, 17, 28}},
        {'7', 0.93f, 'I', {191, 10, 18, 28}}},
       "E898ET77"},
  };
  const std::vector<std::string> russianFirst = {"ru", "kz", "uz", "tj", "az", "by", "am", "kg"};
  const std::vector<std::string> kazakhFirst = {"kz", "kg", "am", "by", "az", "tj", "uz", "ru"};
  for (const Case& c : cases) {
    Plate plate;
    for (const Symbol& s : c.symbols) {
      plate.addRead(s.best, s.score, s.second, s.box);
      plate.set.symbols.back().score = s.boxScore;
    }
    for (const auto& countries : {std::vector<std::string>{c.country}, russianFirst, kazakhFirst}) {
      const PlateResult r = plate.read(countries, false, shipped);
      ASSERT_FALSE(r.strings.empty()) << c.name;
      EXPECT_EQ(r.strings.front(), c.expected)
          << c.name << ", countries from " << countries[0] << " (" << countries.size() << ")";
    }
  }
}

}  // namespace
}  // namespace zorvik
