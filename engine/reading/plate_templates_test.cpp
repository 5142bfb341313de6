/*
 * Checks the template reader in two halves. The PlateTemplates tests build small documents with
 * document and templateText, alter them and compare the parsed fields or the logged message. The
 * ShippedTemplates tests load the project's own JSON file, check its templates and trees against
 * each other, then draw plates as symbol boxes: readShipped has layOut place the boxes by a named
 * template's geometry, adds optional noise, and runs matchTemplate followed by selectTemplate. The
 * drawn template is also the expected one, so these tests show whether it wins within its zone.
 */
#include "engine/reading/plate_templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "common/testing/cerr_capture.h"
#include "common/testing/test_support.h"
#include "engine/reading/plate_strings.h"
#include "engine/reading/template_matching.h"

namespace zorvik {
namespace {

using qoks::testing::CerrCapture;

std::string shippedPath() { return std::string(ZORVIK_SOURCE_DIR) + "/data/platetemplates.json"; }

// A small valid document; `extra` is spliced in before the closing brace.
std::string document(const std::string& ruTemplates, const std::string& extra = "") {
  // The "kz" zone has a tree but no template array, so its list of templates comes out empty while
  // the document stays valid. Both trees are needed because the reader requires one per zone.
  // `extra` follows the last member directly, so it must bring its own leading comma.
  return R"({"versiontemplates":4,"usefeatures":1,"zones":["ru","kz"],"alphabets":["rus"],
    "alphabetsinfo":{"rus":"ABEKMHOPCTYX"},"zonesfeatures":{"ru":["feat_ru","feat_none","feat_blue"]},
    "ru":[)" +
         ruTemplates + R"(],
    "rutree":{"base":{"lines1":["base_1"],"lines2":[]},"inverted":{"lines1":[],"lines2":[]}},
    "kztree":{"base":{"lines1":[],"lines2":[]},"inverted":{"lines1":[],"lines2":[]}})" +
         extra + "}";
}

std::string templateText(const std::string& name, int lines, const std::string& structText,
                         const std::string& more = "") {
  // Both fillers get one character per character of `structText`, '*' and '|' included, which
  // satisfies the reader's length check. Height digit '1' points every position at the first entry
  // of "heights", 1.0, so 0.75 is listed but not used. `more` needs a leading comma.
  std::string filler(structText.size(), '#');
  std::string height(structText.size(), '1');
  return R"({"name":")" + name + R"(","alphabet":"rus","lines":)" + std::to_string(lines) +
         R"(,"struct":")" + structText + R"(","alignment":")" + filler + R"(","mandatory":")" +
         filler + R"(","height":")" + height +
         R"(","heights":[1.0,0.75],"Block2Size":0.19,"type_left_sign":0,"prob":1.0)" + more + "}";
}

TEST(PlateTemplates, ReadsEveryPartOfAValidDocument) {
  auto set = PlateTemplates::fromText(document(templateText("base_1", 1, "A000AA|001") + "," +
                                               templateText("moto", 2, "A000*AA|00")));
  EXPECT_FALSE(set.loadFailed);
  EXPECT_EQ(set.usefeatures, 1);
  EXPECT_EQ(set.zones, (std::vector<std::string>{"ru", "kz"}));
  ASSERT_EQ(set.alphabetsinfo.size(), 1u);
  EXPECT_TRUE(set.alphabetHasO[0]);
  // The size is pinned because positions are checked next: feat_ru is at 0 although its class is
  // 5, and feat_blue, the tenth entry, is at 9.
  ASSERT_EQ(set.featureTable.size(), 10u);
  // Unknown feature names are ignored; positions in the fixed table.
  EXPECT_EQ(set.zoneFeatures, (std::vector<std::vector<int32_t>>{{0, 9}, {}}));
  ASSERT_EQ(set.zoneTemplates.size(), 2u);
  ASSERT_EQ(set.zoneTemplates[0].size(), 2u);
  EXPECT_TRUE(set.zoneTemplates[1].empty());

  const auto& one = set.zoneTemplates[0][0];
  EXPECT_EQ(one.lineStructs, (std::vector<std::string>{"A000AA|001"}));
  // "A000AA|001" holds A, 000, AA and 00, which makes 8 symbols; the final '1' is counted apart as
  // optional, and '|' is counted nowhere.
  EXPECT_EQ(one.lineSymbolCounts, (std::vector<int32_t>{8}));
  EXPECT_EQ(one.lineOptionalCounts, (std::vector<int32_t>{1}));
  EXPECT_FLOAT_EQ(one.maxHeight, 1.0f);
  EXPECT_TRUE(one.orderRanks.empty());
  EXPECT_TRUE(one.lineWidthSizes.empty());

  const auto& two = set.zoneTemplates[0][1];
  // The break stands at 4 in a text of 10, so the second piece has 10 - 5 = 5 characters. Its
  // marker '|' takes a place in the heights too: "11111" is five long for four symbols.
  EXPECT_EQ(two.lineStructs, (std::vector<std::string>{"A000", "AA|00"}));
  EXPECT_EQ(two.lineSymbolCounts, (std::vector<int32_t>{4, 4}));
  EXPECT_EQ(two.lineOptionalCounts, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(two.lineHeights, (std::vector<std::string>{"1111", "11111"}));

  ASSERT_EQ(set.zoneTrees.size(), 2u);
  EXPECT_EQ(set.zoneTrees[0].base[0], (std::vector<std::string>{"base_1"}));
}

TEST(PlateTemplates, CutsLinesAndRanksTheReadingOrder) {
  // A third line repeats the second piece.
  auto set = PlateTemplates::fromText(document(templateText("three", 3, "A0*00|A")));
  ASSERT_EQ(set.zoneTemplates.at(0).size(), 1u);
  EXPECT_EQ(set.zoneTemplates[0][0].lineStructs, (std::vector<std::string>{"A0", "00|A", "00|A"}));

  struct Case {
    std::string order;
    std::vector<int32_t> ranks;
  };
  // "000012" has four positions marked '0', so the last two get 4 + 0 and 4 + 1. The other cases
  // cover a tie, which is kept as it is, and a symbol printed first but read last.
  for (const auto& c : {Case{"000012", {0, 1, 2, 3, 4, 5}}, Case{"000011", {0, 1, 2, 3, 4, 4}},
                        Case{"100000", {5, 0, 1, 2, 3, 4}}}) {
    auto ordered = PlateTemplates::fromText(document(
        templateText("base_1", 1, "A000AA",
                     R"(,"order":")" + c.order + R"(","widthsize":"011111","widthsizes":[1.0])")));
    ASSERT_EQ(ordered.zoneTemplates.at(0).size(), 1u) << c.order;
    EXPECT_EQ(ordered.zoneTemplates[0][0].orderRanks, c.ranks) << c.order;
    EXPECT_EQ(ordered.zoneTemplates[0][0].lineWidthSizes, (std::vector<std::string>{"011111"}));
  }
}

// Covers two codes in a row followed by plain letters, a code cut off by the end of the text, four
// characters that are no code and are dropped while the B after them stays, and an empty text.
TEST(PlateTemplates, DecodesAlphabetEntities) {
  EXPECT_EQ(decodeEntities("&0411&0413ABC"), "abABC");
  EXPECT_EQ(decodeEntities("AB&04"), "AB");
  EXPECT_EQ(decodeEntities("A&xyzwB"), "AB");
  EXPECT_EQ(decodeEntities(""), "");
}

// Doubling the name in "alphabets" leaves "alphabetsinfo" with one member, which both entries then
// read. readTemplate goes on searching after its first hit at 0, so the template ends on 1.
TEST(PlateTemplates, LaterAlphabetOfTheSameNameWins) {
  auto text = document(templateText("base_1", 1, "A000AA"));
  auto pos = text.find(R"("alphabets":["rus"])");
  text.replace(pos, std::string(R"("alphabets":["rus"])").size(), R"("alphabets":["rus","rus"])");
  auto set = PlateTemplates::fromText(text);
  ASSERT_EQ(set.zoneTemplates.at(0).size(), 1u);
  EXPECT_EQ(set.zoneTemplates[0][0].alphabetIndex, 1);
}

// A refused document writes its message and leaves an empty set; the file form also reports the
// failed load, the text form never does.
TEST(PlateTemplates, RefusedDocumentsLeaveAnEmptySet) {
  // `message` is compared as a prefix of the log, so entries without a final newline may stop
  // before the wording of the thrown error.
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  const std::string good = templateText("base_1", 1, "A000AA");
  std::string noVersion = document(good);
  // 21 is the length of the member with its comma; leaving the comma behind would spoil the JSON
  // and test the parser instead of the missing key.
  noVersion.replace(noVersion.find(R"("versiontemplates":4,)"), 21, "");
  std::string badFeatures = document(good);
  // A number in place of the 11-character quoted name makes the string list throw. No label is set
  // between the alphabet texts and the features, hence the expected step "alphabetsinfo".
  badFeatures.replace(badFeatures.find(R"("feat_none")"), 11, "7");
  std::string noTree = document(good);
  // Both quoted names have 8 characters. The document stays valid JSON, and the reader gets past
  // "rutree" before it misses "kztree".
  noTree.replace(noTree.find(R"("kztree")"), 8, R"("kzwood")");
  // "{" fails at byte 2, one past its only byte, because the parser meets the end of the input.
  // 2e999 is well formed but overflows, so it arrives as an out_of_range error and needs the
  // second handler in readDocument. With the huge line count the struct does hold a '*', which
  // leaves the line limit as the ground for refusal. "widthsizes" as a string reaches the array
  // check because "widthsize" has text.
  const Case cases[] = {
      {"not json", "{", "[ZORVIK] PlateTemplates JSON parse error at byte 2\n"},
      {"number beyond a double", R"({"versiontemplates":2e999})",
       "[ZORVIK] PlateTemplates JSON parse error [json.exception.out_of_range.406] number overflow "
       "parsing '2e999'\n"},
      {"version", R"({"versiontemplates":3})", "[ZORVIK] Wrong version templates in JSON \n"},
      {"missing version", noVersion,
       "[ZORVIK] PlateTemplates up level parser error in step zones :"},
      {"features", badFeatures,
       "[ZORVIK] PlateTemplates up level parser error in step alphabetsinfo :"},
      {"tree", noTree, "[ZORVIK] PlateTemplates up level parser error in step kztree :"},
      // A template keeps a piece per line: two billion lines would be two billion pieces.
      {"lines beyond a plate's", document(templateText("base_1", 2000000000, "A00*0AA")),
       "[ZORVIK] PlateTemplates up level parser error in step ru :template base_1 names more "
       "lines than a plate can have"},
      {"no break", document(templateText("base_1", 2, "A000AA")),
       "[ZORVIK] PlateTemplates up level parser error in t.lines \n"},
      {"unknown alphabet",
       document(
           R"({"name":"x","alphabet":"lat","lines":1,"struct":"A","alignment":"c","mandatory":"#",)"
           R"("height":"1","heights":[1],"Block2Size":0,"type_left_sign":0,"prob":1})"),
       "[ZORVIK] PlateTemplates up level parser error in step ru :"},
      {"short mandatory",
       document(
           R"({"name":"x","alphabet":"rus","lines":1,"struct":"A00","alignment":"ccc","mandatory":"##",)"
           R"("height":"111","heights":[1],"Block2Size":0,"type_left_sign":0,"prob":1})"),
       "[ZORVIK] PlateTemplates up level parser error in step ru :"},
      {"short order", document(templateText("base_1", 1, "A000AA", R"(,"order":"00")")),
       "[ZORVIK] PlateTemplates up level parser error in step ru :"},
      {"empty heights",
       document(
           R"({"name":"x","alphabet":"rus","lines":1,"struct":"A","alignment":"c","mandatory":"#",)"
           R"("height":"1","heights":[],"Block2Size":0,"type_left_sign":0,"prob":1})"),
       "[ZORVIK] PlateTemplates up level parser error in step ru :"},
      {"wrong type",
       document(templateText("base_1", 1, "A000AA", R"(,"widthsize":"111111","widthsizes":"x")")),
       "[ZORVIK] PlateTemplates up level parser error in step ru :"},
  };
  const auto scratch = qoks::testing::scratchDir();
  for (const auto& c : cases) {
    {
      // The inner block ends this capture before the second one starts, so each captured text
      // belongs to one load.
      CerrCapture capture;
      auto set = PlateTemplates::fromText(c.text);
      EXPECT_EQ(capture.text().rfind(c.message, 0), 0u) << c.name << ": " << capture.text();
      EXPECT_TRUE(set.loadFailed) << c.name << ": a broken text fails as a broken file does";
      EXPECT_TRUE(set.zones.empty() && set.zoneTemplates.empty() && set.zoneTrees.empty() &&
                  set.alphabets.empty() && set.alphabetsinfo.empty() && set.zoneFeatures.empty())
          << c.name;
    }
    const auto path = scratch / "templates.json";
    qoks::testing::writeFileBytes(path, c.text);
    CerrCapture capture;
    auto set = PlateTemplates::fromFile(path.string());
    EXPECT_EQ(capture.text().rfind(c.message, 0), 0u) << c.name << ": " << capture.text();
    EXPECT_TRUE(set.loadFailed) << c.name;
    EXPECT_TRUE(set.zones.empty()) << c.name;
  }
}

// One capture spans all the loads, so their order matters: the log is still empty after the empty
// path, and the exact match at the end shows that the empty text wrote nothing either.
TEST(PlateTemplates, EmptyOrMissingSources) {
  CerrCapture capture;
  auto emptyPath = PlateTemplates::fromFile("");
  EXPECT_TRUE(emptyPath.loadFailed);
  EXPECT_EQ(capture.text(), "");
  auto emptyText = PlateTemplates::fromText("");
  EXPECT_FALSE(emptyText.loadFailed);
  EXPECT_TRUE(emptyText.zones.empty());
  auto missing = PlateTemplates::fromFile((qoks::testing::scratchDir() / "absent.json").string());
  EXPECT_TRUE(missing.loadFailed);
  EXPECT_EQ(capture.text(), "[ZORVIK] PlateTemplates jsonFilePath false \n");
}

// --- The shipped templates file ---------------------------------------------------------------

// Symbol boxes of a plate drawn in the layout of `rule`: one box per symbol of `text`, each as high
// as its position's relative height, side by side on the template's lines.
std::vector<SymbolBox> layOut(const PlateTemplateRule& rule, const std::string& text,
                              std::size_t splitAt) {
  // Walks the text and the template together: `used` counts the symbols placed so far and carries
  // over from line to line, while q is the position inside the current piece. A text longer than
  // the positions it may fill ends with fewer boxes than characters, which readShipped checks.
  std::vector<SymbolBox> boxes;
  std::size_t used = 0;
  for (int line = 0; line < rule.lines; ++line) {
    const auto l = static_cast<std::size_t>(line);
    // `end` counts the symbols up to and including this line. `splitAt` matters only for the first
    // line of a template with several, so for a one-line template the caller may pass npos.
    const std::size_t end = rule.lines == 1 ? text.size() : (line == 0 ? splitAt : text.size());
    // Optional positions are filled when the line has a number of symbols other than its 'A' and
    // '0' count. On a piece "A000AA|001" a text of 8 skips the '1' and a text of 9 uses it. The
    // flag covers the whole line, so several optional positions are filled in order until the
    // symbols run out.
    const bool useOptional = end - used != static_cast<std::size_t>(rule.lineSymbolCounts[l]);
    const std::string& piece = rule.lineStructs[l];
    for (std::size_t q = 0; q < piece.size() && used < end; ++q) {
      const char c = piece[q];
      // A skipped position still advances q, so it leaves a gap of 60 in the x values below.
      if (c == '|' || c == ']' || (c == '1' && !useOptional)) continue;
      // Height digits count from '1': with heights {1.0, 0.75} a '2' picks 0.75, and with a
      // maxHeight of 1.0 the box becomes 75 high and 37 wide. at throws when a digit names no
      // entry.
      const float relative =
          rule.heights.at(static_cast<std::size_t>(rule.lineHeights[l][q] - '1')) / rule.maxHeight;
      SymbolBox box;
      box.height = static_cast<int32_t>(100 * relative);
      box.width = box.height / 2;
      // Steps of 60 keep neighbours apart, since a full-height box is 100 high and 50 wide.
      // Bottoms lie at 110 and 230, so a full-height box on the second line starts at 130, below
      // the first line.
      box.x = 10 + 60 * static_cast<int32_t>(q);
      box.bottom = 110 + 120 * line;
      box.y = box.bottom - box.height;
      box.right = box.x + box.width;
      box.aspect = 0.5f;
      // Derived from the bottom and not from the height, so short and tall symbols of one line
      // share a key: 60 on the first line, 180 on the second.
      box.lineKey = box.bottom - 50;
      box.line = line;
      box.score = 0.9f;
      boxes.push_back(box);
      ++used;
    }
  }
  return boxes;
}

// A plate printed as `plate` (lines split with '*'), laid out in the geometry of `templateName`
// and matched among the templates of its zone's tree.
struct ShippedReading {
  std::string text;  // the printed symbols without the line split
  int32_t splitIndex = -1;
  TemplateChoice choice;
};

// How a real reading differs from the laid-out plate.
struct ReadingNoise {
  // scales the symbols' heights one by one: a real reading measures them a few per cent apart
  std::vector<float> heightScales;
  // when set, one more symbol read left of the text (a flag taken for a symbol), half as high
  char signBefore = '\0';
};

// Draws the plate by `templateName` but does not pass that name to matchTemplate, so the expected
// template has to win by itself. Noise comes in between: first the height scales, then the extra
// sign, so the sign is not scaled and scale i still belongs to the i-th printed symbol.
ShippedReading readShipped(const PlateTemplates& set, const std::string& zone,
                           const std::string& plate, bool inverted, const std::string& templateName,
                           const ReadingNoise& noise = {}) {
  ShippedReading r;
  // The '*' decides the line count, which has to agree with the lines of the named template. Its
  // index is also the number of symbols on the first line, which layOut takes as `splitAt`.
  const auto split = plate.find('*');
  const int32_t lines = split == std::string::npos ? 1 : 2;
  r.text = plate;
  if (lines == 2) r.text.erase(split, 1);
  const auto z = std::find(set.zones.begin(), set.zones.end(), zone) - set.zones.begin();
  const auto& rules = set.zoneTemplates.at(static_cast<std::size_t>(z));
  auto rule = std::find_if(rules.begin(), rules.end(),
                           [&](const auto& t) { return t.name == templateName; });
  if (rule == rules.end()) {
    // Fatal GoogleTest assertions need a function that returns void. Here the failure is recorded
    // and a default choice is returned, so the caller can go on to its next case.
    ADD_FAILURE() << "no template " << templateName;
    return r;
  }
  auto symbols = layOut(*rule, r.text, split);
  EXPECT_EQ(symbols.size(), r.text.size()) << plate;
  for (std::size_t i = 0; i < noise.heightScales.size() && i < symbols.size(); ++i) {
    // The bottom stays put and the top moves: a scale of 0.93 on a 100-high box of the first line
    // gives height 93 and y 17.
    symbols[i].height =
        static_cast<int32_t>(std::lround(symbols[i].height * noise.heightScales[i]));
    symbols[i].y = symbols[i].bottom - symbols[i].height;
  }
  if (noise.signBefore != '\0' && !symbols.empty()) {
    // The sign copies the first box, one step of 60 to the left. From a full-height first box at x
    // 10 it gets height 50, y 60, x -50 and right 0. Its character is put in front of the text
    // too, so boxes and characters still match index by index.
    SymbolBox sign = symbols.front();
    sign.height /= 2;
    sign.y = sign.bottom - sign.height;
    sign.x -= 60;
    sign.right -= 60;
    symbols.insert(symbols.begin(), sign);
    r.text.insert(r.text.begin(), noise.signBefore);
  }
  const auto candidates =
      matchTemplate(set, symbols, {}, {}, {zone}, lines, inverted ? 1 : 0, r.splitIndex);
  r.choice = selectTemplate(set, candidates, r.text, r.text);
  return r;
}

// Guards the data file against slips that the reader accepts: a template outside its tree, a tree
// naming a template that does not exist or has another line count, a name used twice, a height
// digit without an entry.
TEST(ShippedTemplates, LoadsWithEveryZoneAndConsistentTrees) {
  CerrCapture capture;
  auto set = PlateTemplates::fromFile(shippedPath());
  ASSERT_FALSE(set.loadFailed) << capture.text();
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(set.zones, (std::vector<std::string>{"ru", "kz", "uz", "tj", "az", "by", "am", "kg"}));
  // Spans the zones, so a name used by two countries fails too, and the list at the end can look
  // names up without a zone.
  std::set<std::string> names;
  for (std::size_t z = 0; z < set.zones.size(); ++z) {
    // Unknown feature names are dropped on reading, so a misspelt name that was the zone's only
    // one shows up here as an empty list.
    EXPECT_FALSE(set.zoneFeatures[z].empty()) << set.zones[z];
    for (const auto& rule : set.zoneTemplates[z]) {
      EXPECT_TRUE(names.insert(rule.name).second) << "duplicate " << rule.name;
      // Fixed characters belong in "mandatory"; "struct" holds only positions and markers.
      EXPECT_EQ(rule.struct_.find_first_not_of("A01*|]"), std::string::npos) << rule.name;
      // Every height digit names an entry of "heights", and some symbol position has the tallest
      // one: matching scales the plate's tallest symbol to it, so a template without it would
      // score every plate of its own kind down.
      float tallestUsed = 0;
      for (std::size_t l = 0; l < rule.lineHeights.size(); ++l) {
        const auto& piece = rule.lineHeights[l];
        for (std::size_t q = 0; q < piece.size(); ++q) {
          const char h = piece[q];
          // Has to end the test on failure, since the digit is used as an index right after. '1'
          // means entry 0, so the largest digit allowed equals the size of the list.
          ASSERT_TRUE(h >= '1' && h - '0' <= static_cast<int>(rule.heights.size())) << rule.name;
          if (std::string("A01").find(rule.lineStructs[l][q]) != std::string::npos) {
            tallestUsed = std::max(tallestUsed, rule.heights[static_cast<std::size_t>(h - '1')]);
          }
        }
      }
      // The floats can be compared exactly because both are copied from the same list without
      // arithmetic.
      EXPECT_EQ(tallestUsed, rule.maxHeight) << rule.name;
    }
    const auto& tree = set.zoneTrees[z];
    std::set<std::string> listed;
    for (const auto* lists : {&tree.base, &tree.inverted}) {
      // `lines` serves twice: less one it is the index of the list, and as it stands it is the
      // line count that each template named there must have.
      for (int lines = 1; lines <= 2; ++lines) {
        for (const auto& name : (*lists)[lines - 1]) {
          auto it = std::find_if(set.zoneTemplates[z].begin(), set.zoneTemplates[z].end(),
                                 [&](const auto& rule) { return rule.name == name; });
          ASSERT_NE(it, set.zoneTemplates[z].end()) << set.zones[z] << " tree names " << name;
          EXPECT_EQ(it->lines, lines) << name;
          listed.insert(name);
        }
      }
    }
    // A template its tree does not list is never matched: its plates would be read without it.
    for (const auto& rule : set.zoneTemplates[z])
      EXPECT_EQ(listed.count(rule.name), 1u) << rule.name;
  }
  // Every template name the plate renderer knows is here.
  for (const char* name : {"base_1",
                           "base_1A",
                           "public_1B",
                           "trailer_2",
                           "motorbiketractor_3_4",
                           "moto_4A",
                           "moto_4B",
                           "army_5",
                           "army_6",
                           "army_7_8",
                           "diplomat_9",
                           "diplomat_10",
                           "diplomat_11",
                           "transit_15",
                           "transit_16_17_18",
                           "transit_19",
                           "police_20",
                           "police_21",
                           "police_22",
                           "retro_23",
                           "retro_24",
                           "retro_25",
                           "sport_26",
                           "sport_27",
                           "sport_28",
                           "ambase1",
                           "ambase1a",
                           "ambase2",
                           "amtrailer1",
                           "amtrailer1a",
                           "azbase1",
                           "azbase2",
                           "bybase1_2004",
                           "bybase1el_2020",
                           "bybase2el_2020",
                           "bytruckbus1_2004",
                           "bytruckbus1el_2004",
                           "bytruckbus2_2004",
                           "bytrailer1_2004",
                           "bybase2_2004",
                           "bydiplomat1_2004",
                           "bydiplomat2_2004",
                           "bytransit1_2004",
                           "bypublic1_2004",
                           "bypublic1a_2004",
                           "bypolice1",
                           "bypolice1a",
                           "bypolice2",
                           "bypolice2a",
                           "kgorg_before2016_32",
                           "kgorg_before2016_42",
                           "kgorg_before2016_trailer",
                           "kgorg_before2016_32a",
                           "kgorg_before2016_42a",
                           "kgpers_before2016_6a",
                           "kgorg_after2016",
                           "kgforeign_after2016",
                           "kgorg_after2016_moto",
                           "kgpers_before2016_6",
                           "kgpers_before2016_7",
                           "kgpers_before2016_7a",
                           "kgpers_after2016",
                           "kgpers_after2016a",
                           "kgmoto_before2016_33",
                           "kgmoto_before2016_43",
                           "kgdipoon",
                           "kgmvd",
                           "kgmchs",
                           "kgamypro",
                           "kgpro",
                           "kgamy",
                           "kgamy2",
                           "kgtransit",
                           "kzbase1_2012",
                           "kzbase1_2012_org",
                           "kzbase2_2012",
                           "kzbase2_2012_org",
                           "kzbase1_1993",
                           "kzbase1_1993_org",
                           "kzbase2_1993",
                           "kzbase2_1993_org",
                           "kzpolice1_2012",
                           "kzpolice2_2012",
                           "kzmoto_2012",
                           "kztrailer2_2012",
                           "kztrailer1_2012",
                           "kzmototrail_1993",
                           "kznorez1_2012",
                           "kznorez1_2016",
                           "kznorez2_2012",
                           "kznorez2_2016",
                           "kzpolice1_2015",
                           "kzdip1_2012",
                           "tjbase1",
                           "tjbase1a",
                           "tjbase2",
                           "tjpublic1",
                           "tjbase1_org",
                           "tjtrailer2",
                           "tjmoto2",
                           "tjpolice1",
                           "uzbase1_2008",
                           "uzbase1_2008_org",
                           "uzbase2_2008_org",
                           "uztrailer2_2008"}) {
    // Only the listed names are looked up, so a template may be added to the file without touching
    // this list; removing or renaming a listed one fails here.
    EXPECT_EQ(names.count(name), 1u) << name;
  }
}

// Real plates, laid out as their template draws them, are matched to that template among all
// templates of their zone's tree.
TEST(ShippedTemplates, RealPlatesFindTheirTemplate) {
  auto set = PlateTemplates::fromFile(shippedPath());
  ASSERT_FALSE(set.loadFailed);
  struct Case {
    const char* zone;
    const char* plate;  // as printed, left to right; two-line plates split with '*'
    bool inverted;
    const char* expected;
    const char* reads = nullptr;  // the text in reading order when it differs from the print
  };
  // "1234AB7" appears twice for "by": dark on light it is bybase1_2004, inverted it is bypolice1,
  // and the flag alone separates the two. "A123BC77" and "A123BC777" go to one template, without
  // and with its optional digit. Rows with a fifth value read in another order than they print:
  // "A123*0245" has 02 at the start of its second line and reads "A1234502".
  const Case cases[] = {
      {"ru", "A123BC77", false, "base_1"},
      {"ru", "A123BC777", false, "base_1"},
      {"ru", "AB12377", false, "public_1B"},
      {"ru", "AB1234777", false, "trailer_2"},
      {"ru", "AB123477", false, "trailer_2"},
      {"ru", "0123*AB77", false, "motorbiketractor_3_4"},
      {"ru", "A123*BC777", false, "base_1A"},
      {"ru", "1234AB50", true, "army_5"},
      {"ru", "A123477", true, "police_20"},
      {"ru", "001CD177", true, "diplomat_9"},
      {"kz", "123ABC02", false, "kzbase1_2012"},
      {"kz", "123AB02", false, "kzbase1_2012_org"},
      // Two-line 2012 plates carry the region in the box at the lower left and read it last.
      {"kz", "123*02ABC", false, "kzbase2_2012", "123ABC02"},
      {"kz", "123*02AB", false, "kzbase2_2012_org", "123AB02"},
      {"kz", "12*02AB", false, "kzmoto_2012", "12AB02"},
      {"kz", "1234*02AB", false, "kztrailer2_2012", "1234AB02"},
      {"kz", "A123*0245", false, "kznorez2_2016", "A1234502"},
      {"kz", "A123*456", false, "kznorez2_2012"},
      {"kz", "123*0245", true, "kzpolice2_2012", "1234502"},
      {"uz", "01A123BC", false, "uzbase1_2008"},
      {"uz", "01123ABC", false, "uzbase1_2008_org"},
      {"uz", "123A*BC01", false, "uzbase2_2008_org"},
      {"uz", "12*AB01", false, "uztrailer2_2008"},
      {"tj", "1234AB01", false, "tjbase1"},
      {"tj", "123AB01", false, "tjbase1a"},
      {"tj", "1234*01AB", false, "tjbase2", "1234AB01"},
      {"tj", "123*01AB", false, "tjtrailer2", "123AB01"},
      {"tj", "12*AB34", false, "tjmoto2"},
      {"az", "10AB123", false, "azbase1"},
      {"az", "10AB*123", false, "azbase2"},
      {"by", "1234AB7", false, "bybase1_2004"},
      {"by", "AB12347", false, "bytruckbus1_2004"},
      {"by", "1234*AB7", false, "bybase2_2004"},
      {"by", "E1234A7", false, "bybase1el_2020"},
      {"by", "1234AB7", true, "bypolice1"},
      {"am", "12AB123", false, "ambase1"},
      {"am", "123AB12", false, "ambase1a"},
      {"am", "12AB*123", false, "ambase2"},
      {"kg", "01123ABC", false, "kgpers_after2016"},
      {"kg", "01123AB", false, "kgorg_after2016"},
      {"kg", "01123*ABC", false, "kgpers_after2016a"},
      {"kg", "01123*AB", false, "kgorg_after2016_moto"},
      // Rarer kinds, dark on light: tried after the common ones of their zone.
      {"ru", "TAB123777", false, "transit_19"},
      {"ru", "A1234B77", false, "sport_26"},
      {"ru", "1234*AB77", false, "moto_4A"},
      {"ru", "AB12*34577", false, "retro_24"},
      {"kz", "1234567", false, "kzpolice1_2012"},
      {"kz", "123*6745", false, "kzpolice2_2012", "1234567"},
      {"by", "12AB3456", false, "bytransit1_2004"},
      {"kg", "123456", false, "kgmvd"},
      {"kg", "1234AB", false, "kgmchs"},
      {"kg", "12345A", false, "kgamypro"},
  };
  for (const auto& c : cases) {
    const ShippedReading r = readShipped(set, c.zone, c.plate, c.inverted, c.expected);
    EXPECT_EQ(r.choice.templateName, c.expected) << c.zone << " " << c.plate;
    EXPECT_EQ(r.choice.plateText, c.reads != nullptr ? c.reads : r.text)
        << c.zone << " " << c.plate;
    // These boxes carry no noise, so a template must fit its own layout without any penalty.
    EXPECT_EQ(r.choice.penalty, 0) << c.zone << " " << c.plate;
  }
}

// Letter O and digit 0 are one symbol class, so a reading that fits a common template with an O
// and a rarer one with a 0 in its place is decided by how well the symbols' heights fit: templates
// of one height pattern must score alike (the common one, listed first, then wins), also when the
// read heights differ a little from symbol to symbol.
TEST(ShippedTemplates, ZeroOrLetterOGoesToTheCommonTemplateOfOneHeightPattern) {
  auto set = PlateTemplates::fromFile(shippedPath());
  ASSERT_FALSE(set.loadFailed);
  // One factor per symbol. "A123000" has seven symbols, so the eighth factor goes unused there.
  const std::vector<float> uneven = {1.0f, 0.96f, 0.98f, 0.95f, 0.97f, 1.0f, 0.93f, 0.96f};
  struct Case {
    const char *zone, *reading, *laidOutAs, *expected, *reads;
  };
  // The expected text spells each symbol as the template's position demands. In "0190DA03" the
  // fourth symbol falls on a letter and becomes O, while the zeros at the start and in "03" stay
  // digits. "80800004" turns its fourth to sixth symbols into OOO in the same way. A 4 in the
  // fourth place, as in "1234DA03", has no such letter twin, which leaves the trailer template.
  const Case cases[] = {
      {"kz", "0190DA03", "kzbase1_2012", "kzbase1_2012", "019ODA03"},
      {"kz", "80800004", "kzbase1_2012", "kzbase1_2012", "808OOO04"},
      // a digit other than 0 where the common template has a letter: the rarer template
      {"kz", "1234DA03", "kztrailer1_2012", "kztrailer1_2012", "1234DA03"},
      {"kz", "A123000", "kzbase1_1993", "kzbase1_1993", "A123OOO"},
  };
  for (const auto& c : cases) {
    for (const bool even : {true, false}) {
      ReadingNoise noise;
      if (!even) noise.heightScales = uneven;
      const ShippedReading r = readShipped(set, c.zone, c.reading, false, c.laidOutAs, noise);
      EXPECT_EQ(r.choice.templateName, c.expected) << c.reading << (even ? "" : ", uneven");
      EXPECT_EQ(r.choice.plateText, c.reads) << c.reading << (even ? "" : ", uneven");
    }
  }
}

// Kazakh 2012 plates carry the flag and "KZ" left of the text; a reading that took them for one
// more symbol still finds the plate's template, without that symbol.
TEST(ShippedTemplates, KazakhFlagReadAsASymbolIsLeftOut) {
  auto set = PlateTemplates::fromFile(shippedPath());
  ASSERT_FALSE(set.loadFailed);
  struct Case {
    const char* reading;  // without the sign
    char sign;            // read left of the text, '\0' for none
    const char* expected;
  };
  // With its sign the second row is read as nine symbols, "E3720NA01", and has to come back as
  // eight, with the fourth turned from 0 into O. The last row has no sign and shows that a plate
  // without one keeps all its symbols.
  const Case cases[] = {
      {"099CCC09", '2', "099CCC09"},
      {"3720NA01", 'E', "372ONA01"},
      {"099CCC09", '\0', "099CCC09"},
  };
  for (const auto& c : cases) {
    ReadingNoise noise;
    noise.signBefore = c.sign;
    const ShippedReading r = readShipped(set, "kz", c.reading, false, "kzbase1_2012", noise);
    EXPECT_EQ(r.choice.templateName, "kzbase1_2012") << r.text;
    EXPECT_EQ(r.choice.plateText, c.expected) << r.text;
  }
}

// The expanded reading of a two-line plate whose region stands in a block of the second line
// holds the region in brackets, as the plate renderer takes it.
TEST(ShippedTemplates, TwoLineRegionBlocksReadInBrackets) {
  auto set = PlateTemplates::fromFile(shippedPath());
  ASSERT_FALSE(set.loadFailed);
  struct Case {
    const char *zone, *plate, *templateName, *expanded;
  };
  // The kz and tj rows print the region first on the second line, the uz rows print it last; the
  // expanded form puts it last in both. For "123*02ABC" the symbols are reordered to "123ABC02",
  // and the result is "123*ABC[02]".
  const Case cases[] = {
      {"kz", "123*02ABC", "kzbase2_2012", "123*ABC[02]"},
      {"kz", "1234*02AB", "kztrailer2_2012", "1234*AB[02]"},
      {"tj", "1234*01AB", "tjbase2", "1234*AB[01]"},
      {"uz", "123A*BC01", "uzbase2_2008_org", "123A*BC[01]"},
      {"uz", "12*AB01", "uztrailer2_2008", "12*AB[01]"},
  };
  for (const auto& c : cases) {
    const ShippedReading r = readShipped(set, c.zone, c.plate, false, c.templateName);
    ASSERT_EQ(r.choice.templateName, c.templateName) << c.plate;
    // The line marker goes in first, and the brackets are then put into that result. r.text.size()
    // counts the symbols without the '*'.
    const std::string marked = insertMarker(r.choice.plateText, true, r.splitIndex);
    EXPECT_EQ(insertBrackets(marked, r.choice.positions, r.text.size()), c.expanded) << c.plate;
  }
}

}  // namespace
}  // namespace zorvik
