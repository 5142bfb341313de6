#include "engine/reading/template_matching.h"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

const char* kTemplates = R"({"versiontemplates":4,"usefeatures":1,
 "zones":["ru","kz"],"alphabets":["rus","lat"],
 "alphabetsinfo":{"rus":"ABEKMHOPCTYX","lat":"ABC"},
 "zonesfeatures":{"ru":["feat_ru"]},
 "ru":[
  {"name":"letters","alphabet":"rus","lines":1,"struct":"AAA","alignment":"ccc","mandatory":"###","height":"111",
   "heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1},
  {"name":"digits","alphabet":"rus","lines":1,"struct":"000","alignment":"ccc","mandatory":"###","height":"111",
   "heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1},
  {"name":"fixed","alphabet":"rus","lines":1,"struct":"A0A","alignment":"ccc","mandatory":"#7#","height":"111",
   "heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1},
  {"name":"noO","alphabet":"lat","lines":1,"struct":"AAA","alignment":"ccc","mandatory":"###","height":"111",
   "heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1},
  {"name":"ordered","alphabet":"rus","lines":1,"struct":"0AAA","alignment":"cccc","mandatory":"####","height":"1111",
   "order":"1000","heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1},
  {"name":"six_one","alphabet":"rus","lines":1,"struct":"AA0000|1","alignment":"cccccccc","mandatory":"########",
   "height":"11111111","heights":[1.0],"Block2Size":0,"type_left_sign":1,"prob":1},
  {"name":"moto","alphabet":"rus","lines":2,"struct":"0000*AA","alignment":"ccccccc","mandatory":"#######",
   "height":"1111111","heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1}],
 "rutree":{"base":{"lines1":["six_one"],"lines2":["moto"]},"inverted":{"lines1":["letters"],"lines2":[]}},
 "kztree":{"base":{"lines1":[],"lines2":[]},"inverted":{"lines1":[],"lines2":[]}}})";

const PlateTemplates& templates() {
  static const PlateTemplates t = PlateTemplates::fromText(kTemplates);
  return t;
}

int32_t indexOf(const char* name) {
  const auto& list = templates().zoneTemplates[0];
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].name == name) return static_cast<int32_t>(i);
  return -1;
}

TemplateCandidate candidate(const char* name, float score) {
  TemplateCandidate c;
  c.score = score;
  c.templateIndex = indexOf(name);
  c.zoneIndex = 0;
  return c;
}

std::vector<SymbolBox> row(int n, int line = 0) {
  std::vector<SymbolBox> out;
  for (int i = 0; i < n; ++i) {
    SymbolBox s;
    s.x = 10 + 20 * i;
    s.y = 10;
    s.width = 15;
    s.height = 30;
    s.right = s.x + s.width;
    s.bottom = s.y + s.height;
    s.line = line;
    out.push_back(s);
  }
  return out;
}

TEST(TemplateMatching, LoadsTheTestSet) {
  ASSERT_EQ(templates().zones.size(), 2u);
  ASSERT_EQ(templates().zoneTemplates[0].size(), 7u);
}

TEST(TemplateMatching, SelectionArithmetic) {
  struct Case {
    const char* name;
    std::vector<TemplateCandidate> candidates;
    std::string reading, alternative;
    std::string text;  // empty: the empty choice
    int32_t penalty;
  } cases[] = {
      {"plain letters", {candidate("letters", 900)}, "ABC", "XYZ", "ABC", 0},
      {"0 at a letter with O", {candidate("letters", 900)}, "0BC", "XYZ", "OBC", 0},
      {"0 at a letter without O", {candidate("noO", 900)}, "0BC", "AYZ", "ABC", 1},
      {"letter at a digit", {candidate("digits", 900)}, "1B3", "X8Z", "183", 1},
      {"digit at a letter, digit alternative", {candidate("letters", 900)}, "A7C", "X1Z", "A?C", 1},
      {"two corrections are refused", {candidate("digits", 900)}, "AB3", "89Z", "", 0},
      {"fixed character wins", {candidate("fixed", 900)}, "A8B", "XYZ", "A7B", 1},
      {"value must be above 0", {candidate("noO", 20)}, "0BC", "AYZ", "", 0},
      {"greater value wins",
       {candidate("letters", 100), candidate("noO", 900)},
       "ABC",
       "XYZ",
       "ABC",
       0},
      {"order ranks move the first to the end",
       {candidate("ordered", 900)},
       "1ABC",
       "XYZW",
       "ABC1",
       0},
      {"no candidates", {}, "ABC", "XYZ", "", 0},
  };
  for (const Case& c : cases) {
    const TemplateChoice choice =
        selectTemplate(templates(), c.candidates, c.reading, c.alternative);
    EXPECT_EQ(choice.plateText, c.text) << c.name;
    EXPECT_EQ(choice.penalty, c.penalty) << c.name;
    EXPECT_EQ(choice.ambiguity, static_cast<int32_t>(std::count(c.text.begin(), c.text.end(), '?')))
        << c.name;
  }
  // Equal values (500 - 25 for a correction, 525 - 50 for a mismatch): the first is chosen.
  const auto tie = selectTemplate(templates(), {candidate("letters", 500), candidate("fixed", 525)},
                                  "A8C", "XYZ");
  EXPECT_EQ(tie.templateName, "letters");
}

TEST(TemplateMatching, CountFitWithOptionalAndLeftSign) {
  const std::pair<int, std::size_t> cases[] = {{5, 0}, {6, 1}, {7, 1}, {8, 1}, {9, 0}};
  for (auto [n, expected] : cases) {
    int32_t split = -1;
    const auto candidates = matchTemplate(templates(), row(n), {}, {}, {"ru"}, 1, 0, split);
    EXPECT_EQ(candidates.size(), expected) << n << " symbols";
    EXPECT_EQ(split, -1);
    if (!candidates.empty()) {
      EXPECT_EQ(candidates[0].templateIndex, indexOf("six_one"));
      EXPECT_EQ(candidates[0].optionalUsed[0], n >= 7 ? 1 : 0);
    }
  }
  // Equal heights score 1000; the left sign adds 1 to the deviation sum.
  int32_t split = -1;
  EXPECT_FLOAT_EQ(matchTemplate(templates(), row(6), {}, {}, {"ru"}, 1, 0, split)[0].score,
                  1000.0f);
  EXPECT_FLOAT_EQ(matchTemplate(templates(), row(8), {}, {}, {"ru"}, 1, 0, split)[0].score, 900.0f);
}

TEST(TemplateMatching, TwoLinesSetTheSplitIndex) {
  std::vector<SymbolBox> symbols = row(4, 0);
  for (SymbolBox s : row(2, 1)) symbols.push_back(s);
  int32_t split = -1;
  const auto candidates = matchTemplate(templates(), symbols, {}, {}, {"ru"}, 2, 0, split);
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(split, 4);
  EXPECT_EQ(candidates[0].templateIndex, indexOf("moto"));
  // All on one line: no split, and the two-line template does not fit.
  split = -1;
  EXPECT_TRUE(matchTemplate(templates(), row(6), {}, {}, {"ru"}, 2, 0, split).empty());
  EXPECT_EQ(split, -1);
}

TEST(TemplateMatching, FeatureFilterAndTrees) {
  int32_t split = -1;
  SymbolMark ruFeature{5, 0, 0, 10, 10, 0.9f, true};
  SymbolMark azFeature{7, 0, 0, 10, 10, 0.9f, true};
  EXPECT_EQ(matchTemplate(templates(), row(6), {}, {ruFeature}, {"kz", "ru"}, 1, 0, split).size(),
            1u);
  EXPECT_TRUE(matchTemplate(templates(), row(6), {}, {azFeature}, {"ru"}, 1, 0, split).empty());
  // An unknown country is skipped; the inverted tree holds other templates.
  EXPECT_EQ(matchTemplate(templates(), row(6), {}, {}, {"zz", "ru"}, 1, 0, split).size(), 1u);
  EXPECT_EQ(matchTemplate(templates(), row(3), {}, {}, {"ru"}, 1, 1, split).size(), 1u);
  EXPECT_EQ(getCountryForTemplate(templates(), {"zz", "kz", "ru"}, "six_one", 1, 0), "ru");
  EXPECT_EQ(getCountryForTemplate(templates(), {"ru"}, "six_one", 1, 1), "");
  EXPECT_EQ(getCountryForTemplate(templates(), {"ru"}, "moto", 2, 0), "ru");
}

// Two zones for the choice between them: "aa" holds only a seven-symbol layout, "bb" the
// six-symbol "0000AA" and the one-line "000|00" with its block marker.
const char* kTwoZones = R"({"versiontemplates":4,"usefeatures":0,
 "zones":["aa","bb"],"alphabets":["lat"],"alphabetsinfo":{"lat":"ABCZ"},"zonesfeatures":{},
 "aa":[{"name":"seven","alphabet":"lat","lines":1,"struct":"A000AAA","alignment":"ccccccc",
   "mandatory":"#######","height":"1111111","heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1}],
 "bb":[{"name":"four_two","alphabet":"lat","lines":1,"struct":"0000AA","alignment":"cccccc",
   "mandatory":"######","height":"111111","heights":[1.0],"Block2Size":0,"type_left_sign":0,"prob":1},
  {"name":"region","alphabet":"lat","lines":1,"struct":"000|00","alignment":"cccccc",
   "mandatory":"###|##","height":"111111","heights":[1.0],"Block2Size":0,"type_left_sign":1,"prob":1}],
 "aatree":{"base":{"lines1":["seven"],"lines2":[]},"inverted":{"lines1":[],"lines2":[]}},
 "bbtree":{"base":{"lines1":["four_two","region"],"lines2":[]},"inverted":{"lines1":[],"lines2":[]}}})";

const PlateTemplates& twoZones() {
  static const PlateTemplates t = PlateTemplates::fromText(kTwoZones);
  return t;
}

const PlateTemplateRule& twoZoneRule(const char* name) {
  for (const PlateTemplateRule& r : twoZones().zoneTemplates[1])
    if (r.name == name) return r;
  ADD_FAILURE() << name;
  return twoZones().zoneTemplates[1][0];
}

// A row of symbols 30 high, 15 wide, 5 apart, with the gaps after the given symbols widened by
// 20 (two thirds of the height).
std::vector<SymbolBox> rowWithGaps(int n, std::initializer_list<int> wideAfter) {
  std::vector<SymbolBox> symbols = row(n);
  for (int after : wideAfter)
    for (int i = after + 1; i < n; ++i) {
      symbols[static_cast<std::size_t>(i)].x += 20;
      symbols[static_cast<std::size_t>(i)].right += 20;
    }
  return symbols;
}

// One case of a count over the neighbours inside a template's runs (wideGapsInRuns,
// heightStepsInRuns) of the two-zone set.
struct RunCase {
  const char* name;
  const char* rule;
  std::vector<SymbolBox> symbols;
  bool leftSign;
  int32_t expected;
};

void expectRunCounts(int32_t (*count)(const PlateTemplateRule&, const std::vector<SymbolBox>&, bool,
                                      bool),
                     const std::vector<RunCase>& cases) {
  for (const RunCase& c : cases)
    EXPECT_EQ(count(twoZoneRule(c.rule), c.symbols, false, c.leftSign), c.expected) << c.name;
}

TEST(TemplateMatching, WideGapsInsideRuns) {
  std::vector<SymbolBox> twoLines = rowWithGaps(6, {0});
  for (std::size_t i = 1; i < twoLines.size(); ++i) twoLines[i].line = 1;
  expectRunCounts(wideGapsInRuns,
                  {
                      {"even spacing", "four_two", row(6), false, 0},
                      {"gap between digits and letters", "four_two", rowWithGaps(6, {3}), false, 0},
                      {"gaps inside the digit run", "four_two", rowWithGaps(6, {0, 2}), false, 2},
                      {"gap at the block marker", "region", rowWithGaps(5, {2}), false, 0},
                      {"gap inside the region block", "region", rowWithGaps(5, {3}), false, 1},
                      {"gap after a left sign", "region", rowWithGaps(6, {0}), true, 0},
                      {"neighbours on other lines", "four_two", twoLines, false, 0},
                  });
}

// A row of symbols 30 high with the given ones shortened to 24 (a step of 0.2 of the height).
std::vector<SymbolBox> rowWithShort(int n, std::initializer_list<int> shortOnes) {
  std::vector<SymbolBox> symbols = row(n);
  for (int i : shortOnes) {
    SymbolBox& s = symbols[static_cast<std::size_t>(i)];
    s.y += 6;
    s.height -= 6;
  }
  return symbols;
}

TEST(TemplateMatching, HeightStepsInsideRuns) {
  std::vector<SymbolBox> slight = row(6);
  slight[3].height = 27;  // 0.1 of the height: within a group
  std::vector<SymbolBox> twoLines = rowWithShort(6, {1, 2, 3, 4, 5});
  for (std::size_t i = 1; i < twoLines.size(); ++i) twoLines[i].line = 1;
  expectRunCounts(
      heightStepsInRuns,
      {
          {"even heights", "four_two", row(6), false, 0},
          {"a slight step", "four_two", slight, false, 0},
          {"letters shorter than the digits", "four_two", rowWithShort(6, {4, 5}), false, 0},
          {"a short symbol inside the digit run", "four_two", rowWithShort(6, {3}), false, 1},
          {"short symbols in the middle of the digit run", "four_two", rowWithShort(6, {1, 2}),
           false, 2},
          {"step at the block marker", "region", rowWithShort(5, {3, 4}), false, 0},
          {"step after a left sign", "region", rowWithShort(6, {0}), true, 0},
          {"neighbours on other lines", "four_two", twoLines, false, 0},
      });
}

// "Z123AB", the first symbol parted from the digits as the letter of an old layout is: zone "bb"
// alone reads it with its one correction, as before; beside zone "aa" the correction that also
// groups the symbols against their gaps is refused, listed first or not. Spaced evenly, the
// symbols read as "bb" reads them in either order.
TEST(TemplateMatching, ZonesToldApartByGaps) {
  const std::vector<SymbolBox> parted = rowWithGaps(6, {0, 3});
  auto choose = [](const std::vector<SymbolBox>& symbols,
                   const std::vector<std::string>& countries) {
    int32_t split = -1;
    const auto candidates = matchTemplate(twoZones(), symbols, {}, {}, countries, 1, 0, split);
    return selectTemplate(twoZones(), candidates, "Z123AB", "2AAAZZ").plateText;
  };
  EXPECT_EQ(choose(parted, {"bb"}), "2123AB");
  EXPECT_EQ(choose(parted, {"aa", "bb"}), "");
  EXPECT_EQ(choose(parted, {"bb", "aa"}), "");
  EXPECT_EQ(choose(row(6), {"aa", "bb"}), "2123AB");
  EXPECT_EQ(choose(row(6), {"bb", "aa"}), "2123AB");
}

// "Z123ABC" read through zone "aa"'s "A000AAA", one height for its letters and digits: a first
// letter shorter than the digit after it is a plate of another layout (a Russian plate whose region
// was cut off, its first letter about 0.76 of its digits' height); so is a first digit shorter than
// the next through "0000AA". Beside another zone the template is refused; alone it reads the plate
// as before.
TEST(TemplateMatching, FirstSymbolBelowTheNext) {
  std::vector<SymbolBox> slight = row(7);
  slight[0].y += 3;
  slight[0].height -= 3;  // 0.1 of the height
  std::vector<SymbolBox> twoLines = rowWithShort(7, {0});
  for (std::size_t i = 1; i < twoLines.size(); ++i) twoLines[i].line = 1;
  const struct {
    const char* name;
    const char* zone;
    const char* rule;
    std::vector<SymbolBox> symbols;
    bool expected;
  } cases[] = {
      {"even heights", "aa", "seven", row(7), false},
      {"first letter shorter", "aa", "seven", rowWithShort(7, {0}), true},
      {"first letter slightly shorter", "aa", "seven", slight, false},
      {"the digit shorter", "aa", "seven", rowWithShort(7, {1}), false},
      {"letter and digit on two lines", "aa", "seven", twoLines, false},
      {"a short first digit", "bb", "four_two", rowWithShort(6, {0}), true},
      {"a short second digit", "bb", "four_two", rowWithShort(6, {1}), false},
  };
  for (const auto& c : cases) {
    const PlateTemplateRule& rule =
        std::string(c.zone) == "aa" ? twoZones().zoneTemplates[0][0] : twoZoneRule(c.rule);
    EXPECT_EQ(firstSymbolStepsDown(rule, c.symbols, false), c.expected) << c.name;
  }
  auto choose = [](const std::vector<SymbolBox>& symbols,
                   const std::vector<std::string>& countries) {
    int32_t split = -1;
    const auto candidates = matchTemplate(twoZones(), symbols, {}, {}, countries, 1, 0, split);
    return selectTemplate(twoZones(), candidates, "Z123ABC", "2AAAZZZ").templateName;
  };
  EXPECT_EQ(choose(rowWithShort(7, {0}), {"aa"}), "seven");
  EXPECT_EQ(choose(rowWithShort(7, {0}), {"aa", "bb"}), "");
  EXPECT_EQ(choose(rowWithShort(7, {0}), {"bb", "aa"}), "");
  EXPECT_EQ(choose(row(7), {"bb", "aa"}), "seven");
}

TEST(TemplateMatching, BlockBonus) {
  // "AA0000|1": the block is the symbol after the marker; one block box around symbol 6.
  std::vector<SymbolBox> symbols = row(7);
  int32_t optional[2];
  const PlateTemplateRule& rule =
      templates().zoneTemplates[0][static_cast<std::size_t>(indexOf("six_one"))];
  const LineBox around{symbols[6].x - 2, 5, 20, 40, 0.9f};
  const LineBox elsewhere{0, 5, 20, 40, 0.9f};
  EXPECT_FLOAT_EQ(getSimilarity(rule, symbols, {around}, 30, 0, optional, stderrLogger()), 1020.0f);
  EXPECT_FLOAT_EQ(getSimilarity(rule, symbols, {elsewhere}, 30, 0, optional, stderrLogger()),
                  1000.0f);
  EXPECT_FLOAT_EQ(getSimilarity(rule, symbols, {around, around}, 30, 0, optional, stderrLogger()),
                  1000.0f);
}

TEST(TemplateMatching, InsertMarker) {
  EXPECT_EQ(insertMarker("ABCD1234", true, 4), "ABCD*1234");
  EXPECT_EQ(insertMarker("ABCD1234", false, 4), "ABCD1234");
  EXPECT_EQ(insertMarker("ABCD1234", true, -1), "ABCD1234");
  EXPECT_EQ(insertMarker("AB", true, 5), "AB");
}

}  // namespace
}  // namespace zorvik
