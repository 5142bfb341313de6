// Template reading, the generator's entry points and the zone factories.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/config/config_test_support.h"
#include "common/testing/box_glyphs.h"
#include "common/testing/test_support.h"
#include "stream/render/plate_draw_one_line.h"
#include "stream/render/plate_draw_two_line.h"
#include "stream/render/plate_image_generator.h"
#include "stream/render/zone_factories.h"

namespace qoks::render {
namespace {

using nlohmann::json;

using qoks::testing::CerrCapture;

// Builds a template that loads as it stands when its name is known and its structure fits its line
// count; tests then change or erase one field. The per-character strings get the structure's
// length, so cutting the heights at the structure's positions stays in range.
json templateJson(const std::string& name, const std::string& structure, int lines = 1) {
  return json{{"name", name},
              {"alphabet", "latin"},
              {"lines", lines},
              {"struct", structure},
              {"alignment", std::string(structure.size(), 'c')},
              {"mandatory", std::string(structure.size(), '#')},
              {"height", std::string(structure.size(), '1')},
              {"heights", {1.0}},
              {"Block2Size", 0.3},
              {"type_left_sign", 0},
              {"prob", 1.0}};
}

// A template document with the zones in the order given.
json documentWith(const std::vector<std::pair<std::string, json>>& zones) {
  // Carries the fields the loader checks before it reaches any template, so a test that fails at a
  // template has passed these checks first.
  json doc{{"versiontemplates", 4},
           {"usefeatures", 0},
           {"alphabets", {"latin"}},
           {"alphabetsinfo", {{"latin", "ABC0123456789"}}}};
  // Made an array explicitly, so that "zones" is a list even when no zone is given.
  doc["zones"] = json::array();
  for (const auto& [zone, templates] : zones) {
    // The reading order comes from this list. The zone objects themselves cannot carry it, since
    // the JSON library keeps object keys sorted.
    doc["zones"].push_back(zone);
    // A braced list of one template reads as that template: make it the list it stands for.
    doc[zone] = templates.is_object() ? json::array({templates}) : templates;
  }
  return doc;
}

// Returns the path as a string because that is what the loader takes. The text is written as
// given, so broken JSON can be tested as well.
std::string writeDocument(const std::string& text, const std::string& file = "templates.json") {
  const auto path = qoks::testing::scratchDir() / file;
  qoks::testing::writeFileBytes(path, text);
  return path.string();
}

// The outcome of one load, including the generator, so that a test can look at the drawers kept
// after a failure.
struct Loaded {
  bool ok = false;
  std::string messages;
  PlateImageGenerator generator;
};

Loaded load(const std::string& documentText) {
  // A fresh generator for each call: the drawer count then belongs to this document alone.
  Loaded l;
  CerrCapture capture;
  l.ok = loadPlateTemplates(l.generator, writeDocument(documentText));
  // Read while the capture is still alive, as it ends with this function.
  l.messages = capture.text();
  return l;
}

TEST(PlateTemplateReader, ReadsZonesAndCutsLines) {
  json two = templateJson("base_1A", "A00*AA", 2);
  // The '*' sits at index 3 in both strings, so the lines get "123" and "45".
  two["height"] = "123*45";
  // Asks for three lines from a structure with a single break; the third line is expected to
  // repeat the second.
  json three = templateJson("motorbiketractor_3_4", "A00*AA", 3);
  // "ru" and "RU" are different keys and only the first is renamed to "rus". "kz" is listed but
  // null, which the loader skips without an error.
  const Loaded l = load(documentWith({{"ru", {templateJson("base_1", "A000AA|001"), two, three}},
                                      {"RU", {templateJson("trailer_2", "AA0000|001")}},
                                      {"kz", json(nullptr)}})
                            .dump());
  ASSERT_TRUE(l.ok) << l.messages;
  EXPECT_EQ(l.messages, "");
  // Three templates from "ru" and one from "RU"; the null zone adds none.
  ASSERT_EQ(l.generator.drawers.size(), 4u);
  EXPECT_EQ(l.generator.drawers.at("base_1")->plateTemplate().zone, "rus");
  EXPECT_EQ(l.generator.drawers.at("trailer_2")->plateTemplate().zone, "RU");
  const PlateTemplate& t = l.generator.drawers.at("base_1A")->plateTemplate();
  EXPECT_EQ(t.lineStructs, (std::vector<std::string>{"A00", "AA"}));
  EXPECT_EQ(t.lineHeights, (std::vector<std::string>{"123", "45"}));
  // Cutting fills the line lists and leaves the full structure, with its '*', in place.
  EXPECT_EQ(t.structure, "A00*AA");
  // The file's Block2Size is replaced by the drawing value of the factory.
  EXPECT_FLOAT_EQ(t.block2Size, 0.4f);
  EXPECT_EQ(l.generator.drawers.at("motorbiketractor_3_4")->plateTemplate().lineStructs,
            (std::vector<std::string>{"A00", "AA", "AA"}));
}

TEST(PlateTemplateReader, FirstTemplateOfANameWinsAndUnknownNamesAreSkipped) {
  // Same name as the first template but another structure, so the surviving entry shows which of
  // the two was kept.
  json second = templateJson("base_1", "0000");
  const Loaded l = load(
      documentWith({{"ru", {templateJson("base_1", "A000AA|001"), templateJson("nosuch", "00")}},
                    {"kz", {second, templateJson("Base_1", "00")}}})
          .dump());
  ASSERT_TRUE(l.ok) << l.messages;
  EXPECT_EQ(l.messages, "");
  // "nosuch" and "Base_1" match no factory and get no drawer; the second "base_1" has one built,
  // but emplace leaves the earlier entry in the map.
  ASSERT_EQ(l.generator.drawers.size(), 1u);
  EXPECT_EQ(l.generator.drawers.at("base_1")->plateTemplate().structure, "A000AA|001");
  // Zone "ru" is listed before "kz", so the kept drawer carries "rus".
  EXPECT_EQ(l.generator.drawers.at("base_1")->plateTemplate().zone, "rus");
}

TEST(PlateTemplateReader, FailuresReportTheirStepAndKeepWhatWasRead) {
  // The message is the expected beginning of the output, and kept is the number of drawers left in
  // the generator after the failure.
  struct Case {
    std::string what;
    json doc;
    std::string message;
    std::size_t kept;
  };
  // Placed first in the zone, so a fault in the template after it leaves exactly one drawer
  // behind.
  const json good = templateJson("base_1", "A000AA|001");
  json noBlock = templateJson("trailer_2", "AA0000|001");
  noBlock.erase("Block2Size");
  json orderNumber = templateJson("trailer_2", "AA0000|001");
  // The field is optional, but when present it has to be a text; a number makes the conversion
  // throw.
  orderNumber["order"] = 5;
  json orderAbsent = templateJson("trailer_2", "AA0000|001");
  orderAbsent.erase("order");
  // Two lines but no '*', so splitLines fails with its own message and the step message is not
  // printed.
  json noStar = templateJson("base_1A", "A000AA", 2);
  json shortHeight = templateJson("base_1A", "A00*AA", 2);
  // The first line takes "12", as substr stops at the end of the text. The second would start at
  // 4, past the length of 2, and there substr throws.
  shortHeight["height"] = "12";
  json version3 = documentWith({{"ru", {good}}});
  // A well-formed document with a good template, so the version alone is what stops it and no
  // drawer is kept.
  version3["versiontemplates"] = 3;
  json noVersion = documentWith({{"ru", {good}}});
  // Without the field, at() throws while the step is still "zones".
  noVersion.erase("versiontemplates");
  json badInfo = documentWith({{"ru", {good}}});
  // Fails in the alphabet check, which runs before the first zone is read; the good template is
  // therefore not kept.
  badInfo["alphabetsinfo"]["latin"] = 7;
  // "ru" is read in full before the text under "kz" is found not to be an array, so one drawer
  // remains.
  json zoneNotArray = documentWith({{"ru", {good}}, {"kz", "x"}});
  // Numbers their fields cannot hold are wrong values (the library's own conversion of them is
  // undefined).
  json linesBeyondInt = templateJson("trailer_2", "AA0000|001");
  // Three billion lies above the largest 32-bit int, 2147483647.
  linesBeyondInt["lines"] = 3e9;
  json linesBelowInt = templateJson("trailer_2", "AA0000|001");
  // Minus fifty billion is below the smallest 32-bit int, -2147483648.
  linesBelowInt["lines"] = -5e10;
  // A layout keeps a piece per line: two billion lines would be two billion pieces.
  json linesBeyondAPlate = templateJson("trailer_2", "AA0*000|001", 2);
  // Two billion still fits an int, so the conversion passes and the loader's own line limit has to
  // catch it. The structure has a break, so nothing else is wrong.
  linesBeyondAPlate["lines"] = 2000000000;
  json blockBeyondFloat = templateJson("trailer_2", "AA0000|001");
  // A valid double, but far above the largest float, about 3.4e38.
  blockBeyondFloat["Block2Size"] = 1e300;

  // Cases that rely on a library exception give the message only up to the colon, as the text
  // behind it comes from the exception. The line limit case spells out more, because that text is
  // the loader's own.
  const std::vector<Case> cases = {
      {"no Block2Size", documentWith({{"ru", {good, noBlock}}}),
       "[ZORVIK] PlateTemplates up level parser error in step alphabetsinfo :", 1},
      {"order a number", documentWith({{"ru", {good, orderNumber}}}),
       "[ZORVIK] PlateTemplates up level parser error in step alphabetsinfo :", 1},
      {"two lines without a break", documentWith({{"ru", {good, noStar}}}),
       "[ZORVIK] PlateTemplates up level parser error in t.lines \n", 1},
      {"height shorter than the cut", documentWith({{"ru", {good, shortHeight}}}),
       "[ZORVIK] PlateTemplates up level parser error in step alphabetsinfo :", 1},
      {"version 3", version3, "[ZORVIK] Wrong version templates in JSON \n", 0},
      {"no version", noVersion, "[ZORVIK] PlateTemplates up level parser error in step zones :", 0},
      {"alphabet text not a text", badInfo,
       "[ZORVIK] PlateTemplates up level parser error in step alphabetsinfo :", 0},
      {"zone not an array", zoneNotArray,
       "[ZORVIK] PlateTemplates up level parser error in step alphabetsinfo :", 1},
      {"lines beyond an int", documentWith({{"ru", {good, linesBeyondInt}}}),
       "[ZORVIK] PlateTemplates up level parser error in step alphabetsinfo :", 1},
      {"lines below an int", documentWith({{"ru", {good, linesBelowInt}}}),
       "[ZORVIK] PlateTemplates up level parser error in step alphabetsinfo :", 1},
      {"lines beyond a plate's", documentWith({{"ru", {good, linesBeyondAPlate}}}),
       "[ZORVIK] PlateTemplates up level parser error in step alphabetsinfo :template trailer_2 "
       "names more lines than a plate can have",
       1},
      {"Block2Size beyond a float", documentWith({{"ru", {good, blockBeyondFloat}}}),
       "[ZORVIK] PlateTemplates up level parser error in step alphabetsinfo :", 1},
  };
  for (const Case& c : cases) {
    // Dumped to text and read back from a file, so each case also goes through the parser.
    const Loaded l = load(c.doc.dump());
    EXPECT_FALSE(l.ok) << c.what;
    // Compares only the beginning. Output shorter than the expected text gives a shorter substring
    // and fails the comparison instead of throwing.
    EXPECT_EQ(l.messages.substr(0, c.message.size()), c.message) << c.what << ": " << l.messages;
    EXPECT_EQ(l.generator.drawers.size(), c.kept) << c.what;
  }
  // A template without "order" has to load, in contrast to the one above whose "order" has the
  // wrong type.
  const Loaded absent = load(documentWith({{"ru", {good, orderAbsent}}}).dump());
  EXPECT_TRUE(absent.ok) << absent.messages;
}

TEST(PlateTemplateReader, FileProblems) {
  // Shared by the blocks below, since each call fails before a drawer could be added.
  PlateImageGenerator g;
  {
    // Each block has a capture of its own, so the expected text covers one call.
    CerrCapture capture;
    EXPECT_FALSE(loadPlateTemplates(g, ""));
    // An empty path is refused silently, unlike a path that cannot be opened.
    EXPECT_EQ(capture.text(), "");
  }
  {
    CerrCapture capture;
    EXPECT_FALSE(loadPlateTemplates(g, (qoks::testing::scratchDir() / "absent.json").string()));
    EXPECT_EQ(capture.text(), "[ZORVIK] PlateTemplates jsonFilePath false \n");
  }
  {
    CerrCapture capture;
    EXPECT_FALSE(loadPlateTemplates(g, writeDocument("{\"versiontemplates\": 4,,}")));
    // Bytes are counted from 1: the digit 4 is byte 22, the first comma 23 and the second, where
    // the parser stops, 24.
    EXPECT_EQ(capture.text(), "[ZORVIK] PlateTemplates JSON parse error at byte 24\n");
  }
  {
    // A number beyond any type stops the parse as a syntax error does.
    CerrCapture capture;
    // The loader's second handler reports this one. It is an out_of_range error, not a
    // parse_error, and so has no byte position to print.
    EXPECT_FALSE(loadPlateTemplates(g, writeDocument("{\"versiontemplates\": 2e999}")));
    EXPECT_EQ(capture.text(),
              "[ZORVIK] PlateTemplates JSON parse error [json.exception.out_of_range.406] number "
              "overflow parsing '2e999'\n");
  }
}

TEST(PlateImageGeneratorTest, DrawsByNameAndReportsReadingFailures) {
  // Kept in a named variable so that it lasts through all the drawing calls of this test.
  qoks::testing::ScopedBoxGlyphs boxes;
  json doc = documentWith({{"ru", {templateJson("base_1", "A000AA|001")}}});
  PlateImageGenerator* g =
      initPlateImageGenerator(writeDocument(doc.dump()), qoks::testing::scratchDir() / "fonts");
  // No font file was put into the scratch folder, so the generator keeps its default face and
  // records no path.
  EXPECT_EQ(g->fontFace, "arial");
  EXPECT_TRUE(g->fontPath.empty());
  const cv::Mat plate = drawPlateByTemplate(g, "A123BC[77]", "base_1");
  // cv::Size is width first: 384 wide and 80 high, the height being kPlateLineHeight for a single
  // line.
  EXPECT_EQ(plate.size(), cv::Size(384, 80));
  EXPECT_EQ(plate.type(), CV_8UC3);
  // An unknown name and a null generator both give an empty image rather than an exception.
  EXPECT_TRUE(drawPlateByTemplate(g, "A123BC[77]", "base_2").empty());
  EXPECT_TRUE(drawPlateByTemplate(nullptr, "A123BC[77]", "base_1").empty());
  PlateLayout layout;
  // The overload that records the layout has to return a picture of the same size as the plain
  // one.
  EXPECT_EQ(drawPlateByTemplate(g, "A123BC[77]", "base_1", layout).size(), cv::Size(384, 80));
  // The brackets in "A123BC[77]" are not counted: six symbols before them and two inside make
  // eight, and the three letters of "rus" bring the total to 11.
  EXPECT_EQ(layout.symbols.size(), 11u);  // eight plate symbols and "rus"
  deletePlateImageGenerator(g);
  // Null has to be accepted without any effect.
  deletePlateImageGenerator(nullptr);

  // Reuses the document that loaded a moment ago, so the version is the only difference.
  doc["versiontemplates"] = 3;
  CerrCapture capture;
  g = initPlateImageGenerator(writeDocument(doc.dump()), "fonts");
  // The loader prints its reason first and initPlateImageGenerator adds its general line after it.
  EXPECT_EQ(capture.text(),
            "[ZORVIK] Wrong version templates in JSON \nError read templattes from file\n");
  // Even after a failed reading there is a generator to use and to delete; it simply knows no
  // names.
  EXPECT_TRUE(g->drawers.empty());
  EXPECT_TRUE(drawPlateByTemplate(g, "A123BC[77]", "base_1").empty());
  deletePlateImageGenerator(g);
}

TEST(PlateImageGeneratorTest, UsesThePlateFontWhenTheFolderHasIt) {
  const std::filesystem::path fonts = qoks::testing::scratchDir() / "fonts";
  std::filesystem::create_directories(fonts);
  const std::filesystem::path source = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // Skips instead of failing on a machine without this font, as the rest of the test needs a real
  // font file.
  if (!std::filesystem::exists(source))
    GTEST_SKIP() << "no DejaVu Sans to stand in for the plate font";
  // Copied under the exact file name the generator looks for in the folder.
  std::filesystem::copy_file(source, fonts / "RoadNumbers2.0.ttf");
  json doc = documentWith({{"ru", {templateJson("base_1", "A000AA|001")}}});
  PlateImageGenerator* g = initPlateImageGenerator(writeDocument(doc.dump()), fonts);
  EXPECT_EQ(g->fontFace, "RoadNumbers2.0");
  EXPECT_EQ(g->fontPath, fonts / "RoadNumbers2.0.ttf");
  // The drawer carries the plate face too, which holds only if the font was added before the
  // templates were read.
  EXPECT_EQ(g->drawers.at("base_1")->plateTemplate().fontFace, "RoadNumbers2.0");
  const cv::Mat plate = drawPlateByTemplate(g, "A123BC[77]", "base_1");
  cv::Mat dark;
  // The rectangle covers columns 4 to 273 and rows 4 to 73 of the 384 by 80 plate, so the
  // outermost pixels are left out. A pixel counts as dark when all its channels are at most 100.
  cv::inRange(plate(cv::Rect(4, 4, 270, 70)), cv::Scalar(0, 0, 0), cv::Scalar(100, 100, 100), dark);
  EXPECT_GT(cv::countNonZero(dark), 100);  // the main block holds ink of the stand-in font
  deletePlateImageGenerator(g);
  // A second removal has to fail, which shows that deleting the generator already took the font
  // out.
  EXPECT_FALSE(removePrivateFont(fonts / "RoadNumbers2.0.ttf"));  // already removed

  // A file of that name that is no font leaves the face "arial".
  const std::filesystem::path broken = qoks::testing::scratchDir() / "broken";
  std::filesystem::create_directories(broken);
  // The file exists, so the existence check passes and it is the adding of the font that has to
  // fail.
  qoks::testing::writeFileBytes(broken / "RoadNumbers2.0.ttf", "not a font");
  g = initPlateImageGenerator(writeDocument(doc.dump()), broken);
  EXPECT_EQ(g->fontFace, "arial");
  // With no path recorded, the delete below does not try to remove a font that was not added.
  EXPECT_TRUE(g->fontPath.empty());
  deletePlateImageGenerator(g);
}

// Every name of the zone factories, with its drawer class.
const std::map<std::string, const std::type_info*>& expectedClasses() {
  // Built once, on first use, and shared by the tests that follow. Pointers to type_info stay
  // valid because those objects live until the program ends.
  static const std::map<std::string, const std::type_info*> m = [] {
    std::map<std::string, const std::type_info*> r;
    auto add = [&](const std::type_info& type, std::initializer_list<const char*> names) {
      // A name listed twice would overwrite its earlier entry and lower the map's size, which the
      // test compares with 105.
      for (const char* n : names) r[n] = &type;
    };
    // The class does not follow from the wording of a name: "transit_15" is drawn by this class,
    // while "transit_19" shares the next one with "retro_23" and "sport_26".
    add(typeid(PlateDrawOneLine),
        {"base_1", "public_1B", "trailer_2", "army_5", "army_6", "diplomat_9", "diplomat_10",
         "transit_15", "police_20", "police_21", "kzbase1_1993", "kzbase1_1993_org"});
    add(typeid(PlateDrawTransit), {"transit_19", "retro_23", "sport_26"});
    // One class can serve several factories; the names here belong to the Am, Kz and Tj tables.
    add(typeid(PlateDrawOneLineLeftZone),
        {"ambase1", "ambase1a", "kzbase1_2012", "kzbase1_2012_org", "kzpolice1_2012",
         "kztrailer1_2012", "kznorez1_2012", "kznorez1_2016", "kzpolice1_2015", "kzdip1_2012",
         "tjbase1", "tjbase1a", "tjpublic1", "tjbase1_org", "tjpolice1"});
    add(typeid(PlateDrawOneLineRightZone), {"uzbase1_2008", "uzbase1_2008_org"});
    add(typeid(PlateDrawOneLineWithDash), {"azbase1"});
    add(typeid(PlateDrawOneLineWithDashLastSym),
        {"bybase1_2004", "bybase1el_2020", "bytruckbus1_2004", "bytruckbus1el_2004",
         "bytrailer1_2004", "bydiplomat1_2004"});
    add(typeid(PlateDrawOneLineTransitBy), {"bytransit1_2004"});
    add(typeid(PlateDrawOneLineWithSpace), {"kgorg_before2016_32", "kgorg_before2016_42"});
    add(typeid(PlateDrawOneLineWithIndexesSpaces),
        {"amtrailer1", "amtrailer1a", "bypublic1_2004", "bypublic1a_2004", "bypolice1",
         "bypolice1a", "kgorg_before2016_trailer", "kgpers_before2016_6", "kgpers_before2016_7",
         "kgdipoon", "kgmvd", "kgmchs", "kgamypro", "kgpro", "kgamy"});
    add(typeid(PlateDrawOneLineRegionAndZoneLeftTogeter),
        {"kgorg_after2016", "kgforeign_after2016"});
    add(typeid(PlateDrawOneLineRegionAndZoneLeftTogeterDiffHeighths), {"kgpers_after2016"});
    add(typeid(PlateDrawOneLineRegionAndZoneLeftTogeterRightLastSym), {"kgtransit"});
    // From here on the classes are the two-line ones: 44 names, after 61 for the one-line classes.
    add(typeid(PlateDrawTwoLine),
        {"base_1A", "motorbiketractor_3_4", "moto_4A", "moto_4B", "army_7_8", "diplomat_11",
         "transit_16_17_18", "police_22", "bypolice2", "bypolice2a", "kgmoto_before2016_33",
         "kgmoto_before2016_43", "kgamy2", "kzbase2_1993", "kzbase2_1993_org", "kzmototrail_1993"});
    add(typeid(PlateDrawTwoLineLeftZoneAndRegion),
        {"kzbase2_2012", "kzbase2_2012_org", "kzpolice2_2012", "kzmoto_2012", "kztrailer2_2012",
         "kznorez2_2012", "kznorez2_2016", "tjbase2", "tjtrailer2", "tjmoto2"});
    add(typeid(PlateDrawTwoLineZoneRegionTogether), {"uzbase2_2008_org", "uztrailer2_2008"});
    add(typeid(PlateDrawTwoLineZoneLeft), {"azbase2"});
    add(typeid(PlateDrawTwoLineWithDashLastSymZoneLine2),
        {"bybase2el_2020", "bybase2_2004", "bydiplomat2_2004"});
    add(typeid(PlateDrawTwoLineWithDashLastSymZoneLine1), {"bytruckbus2_2004"});
    add(typeid(PlateDrawTwoLineZoneLeftWinthSpace1), {"ambase2"});
    add(typeid(PlateDrawTwoLineZoneLeftWinthAllSpaces), {"kgorg_before2016_32a"});
    add(typeid(PlateDrawTwoLineShiftPoitionLine2),
        {"kgorg_before2016_42a", "kgpers_before2016_6a", "kgpers_before2016_7a"});
    add(typeid(PlateDrawTwoLineZone2Region1LeftTogeter),
        {"kgorg_after2016_moto", "kgpers_after2016a"});
    // "retro_24" and "sport_27" land here although "retro_23" and "sport_26" use a one-line class,
    // so the number in the name matters.
    add(typeid(PlateDrawTwoLineBlocksSym), {"retro_24", "retro_25", "sport_27", "sport_28"});
    return r;
  }();
  return m;
}

// Sets just the name, which is all a factory needs to choose a class; the other values then come
// from the defaults and the factory's row.
PlateTemplate named(const std::string& name) {
  PlateTemplate t;
  t.name = name;
  return t;
}

TEST(ZoneFactories, EveryNameGetsItsDrawerClassFromItsOwnFactory) {
  // An ASSERT, as a lost or doubled entry in the table would make the loop below prove less than
  // it seems to.
  ASSERT_EQ(expectedClasses().size(), 105u);
  for (const auto& [name, type] : expectedClasses()) {
    auto d = createPlateDraw("arial", named(name));
    ASSERT_TRUE(d) << name;
    // typeid gives the class of the actual object when applied to a reference to a polymorphic
    // type, so this compares the real drawer and not PlateDraw.
    const PlateDraw& ref = *d;
    EXPECT_EQ(typeid(ref), *type) << name;
    EXPECT_EQ(d->plateTemplate().fontFace, "arial");
    // The template passed in names no height factors, so the factory has to supply them.
    EXPECT_FALSE(d->plateTemplate().heightFactors.empty()) << name;
  }
  // Names compare byte for byte; the zone is not consulted.
  EXPECT_FALSE(createPlateDraw("arial", named("Base_1")));
  // A trailing space already makes it another name; nothing is trimmed.
  EXPECT_FALSE(createPlateDraw("arial", named("base_1 ")));
  PlateTemplate kz = named("base_1");
  // "base_1" is in the Rus table, yet a template marked "kz" still gets its drawer.
  kz.zone = "kz";
  EXPECT_TRUE(createPlateDraw("arial", kz));

  // Each factory knows its own table only.
  const std::vector<
      std::pair<std::shared_ptr<PlateDraw> (*)(PlateTemplate, const std::string&), std::size_t>>
      factories = {{createPlateDrawRus, 25}, {createPlateDrawAm, 5},  {createPlateDrawAz, 2},
                   {createPlateDrawBy, 17},  {createPlateDrawKg, 24}, {createPlateDrawKz, 20},
                   {createPlateDrawTj, 8},   {createPlateDrawUz, 4}};
  // The eight counts add up to 105, the size of the whole table. As the loop above found a drawer
  // for each name, no name is claimed by two factories.
  for (const auto& [factory, count] : factories) {
    std::size_t known = 0;
    for (const auto& entry : expectedClasses())
      known += factory(named(entry.first), "arial") ? 1 : 0;
    EXPECT_EQ(known, count);
  }
}

TEST(ZoneFactories, RowsSetTheirValuesOverTheDefaults) {
  // Rows are filled by position, so the four floats must stay in the order aspect, zone, block2,
  // line2, followed by the four colours.
  struct Case {
    std::string name;
    std::vector<float> factors;
    float aspect, zone, block2, line2;
    cv::Scalar background, border, symbol, zoneColour;
  };
  // OpenCV orders colours blue, green, red: (0, 255, 255) is yellow, (0, 0, 255) red and (255, 0,
  // 0) blue. The fourth value takes part in the comparison and has to be 0 as well.
  const cv::Scalar w(255, 255, 255, 0), k(0, 0, 0, 0), y(0, 255, 255, 0), r(0, 0, 255, 0),
      b(255, 0, 0, 0), g(0, 255, 0, 0);
  // The rows are picked to differ: from two to five height factors, light and dark backgrounds,
  // and values of zero where a size is switched to nothing, such as block2 for "tjmoto2".
  const std::vector<Case> cases = {
      {"public_1B", {0.927f, 0.707f}, 0.22f, 0.15f, 0.19f, 0.38f, y, k, k, k},
      {"army_7_8", {0.927f, 0.927f, 0.927f, 0.707f}, 0.7f, 0.15f, 0.4f, 0.38f, k, w, w, k},
      {"tjmoto2", {0.45f, 0.95f, 0.95f, 0.95f}, 0.85f, 0.21f, 0.0f, 0.0f, w, k, k, k},
      {"bybase1_2004", {0.45f, 0.99f}, 0.195f, 0.12f, 0.0f, 0.38f, w, k, k, g},
      {"kzpolice2_2012",
       {0.45f, 0.92f, 0.8f, 0.92f, 0.92f},
       0.82f,
       0.38f,
       0.22f,
       0.43f,
       w,
       b,
       b,
       k},
      {"kzpolice1_2015",
       {0.45f, 0.9f, 0.9f},
       0.25f,
       0.16f,
       0.28f,
       0.38f,
       cv::Scalar(55, 33, 0, 0),
       w,
       w,
       k},
      {"uzbase2_2008_org",
       {0.927f, 0.927f, 0.927f, 0.8f, 0.45f},
       0.7f,
       0.19f,
       0.19f,
       0.3f,
       w,
       k,
       k,
       cv::Scalar(255, 255, 0, 0)},
      {"bypolice1", {0.55f, 0.99f}, 0.246f, 0.0f, 0.0f, 0.38f, r, k, w, k},
      {"retro_25", {0.927f, 0.927f, 0.927f, 0.707f}, 0.22f, 0.15f, 0.4f, 0.38f, w, k, k, k},
  };
  for (const Case& c : cases) {
    auto d = createPlateDraw("arial", named(c.name));
    ASSERT_TRUE(d) << c.name;
    const PlateTemplate& t = d->plateTemplate();
    // Compared exactly, which works because both sides come from the same float literals; the
    // single sizes below use a comparison with a small tolerance.
    EXPECT_EQ(t.heightFactors, c.factors) << c.name;
    EXPECT_FLOAT_EQ(t.aspectRatio, c.aspect) << c.name;
    EXPECT_FLOAT_EQ(t.zoneSize, c.zone) << c.name;
    EXPECT_FLOAT_EQ(t.block2Size, c.block2) << c.name;
    EXPECT_FLOAT_EQ(t.line2BlockSize, c.line2) << c.name;
    EXPECT_EQ(t.backgroundColor, c.background) << c.name;
    // In all these rows the region has the same background as the plate, so the table needs no
    // column for it.
    EXPECT_EQ(t.regionBackgroundColor, c.background) << c.name;
    EXPECT_EQ(t.borderColor, c.border) << c.name;
    EXPECT_EQ(t.symbolColor, c.symbol) << c.name;
    EXPECT_EQ(t.zoneColor, c.zoneColour) << c.name;
  }
  EXPECT_TRUE(createPlateDraw("arial", named("moto_4B"))->plateTemplate().zoneOnTop);
  // This name and the 2016 one below share a drawer class and differ in the flag, so testing both
  // catches a row copied from its neighbour.
  EXPECT_TRUE(createPlateDraw("arial", named("kznorez2_2012"))->plateTemplate().line1AlignTop);
  EXPECT_FALSE(createPlateDraw("arial", named("kznorez2_2016"))->plateTemplate().line1AlignTop);

  // Own parameters of the drawers.
  EXPECT_EQ(dynamic_cast<PlateDrawOneLineWithSpace&>(
                *createPlateDraw("arial", named("kgorg_before2016_42")))
                .spacePosition,
            3);
  // A cast to a reference throws when the class is wrong, which fails the test. The temporary
  // drawer lives until the end of the full expression, long enough to read the field.
  EXPECT_EQ(dynamic_cast<PlateDrawTwoLineZoneLeftWinthSpace1&>(
                *createPlateDraw("arial", named("ambase2")))
                .spacePosition,
            1);
  EXPECT_EQ(
      dynamic_cast<PlateDrawOneLineWithIndexesSpaces&>(*createPlateDraw("arial", named("kgmvd")))
          .spaceIndexes,
      (std::vector<int>{2, 5}));
  EXPECT_FLOAT_EQ(dynamic_cast<PlateDrawTwoLineShiftPoitionLine2&>(
                      *createPlateDraw("arial", named("kgpers_before2016_7a")))
                      .line2Width,
                  0.8f);
  // Held in a variable because two fields are read through the reference below; a temporary drawer
  // would be gone after the first statement.
  const auto motoDrawer = createPlateDraw("arial", named("kgpers_after2016a"));
  auto& moto = dynamic_cast<PlateDrawTwoLineZone2Region1LeftTogeter&>(*motoDrawer);
  // Equal counts here, so this pair cannot tell whether the digit and letter arguments were passed
  // in the right order.
  EXPECT_EQ(moto.digitCount, 3);
  EXPECT_EQ(moto.letterCount, 3);
}

}  // namespace
}  // namespace qoks::render
