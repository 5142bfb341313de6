// Drawing base and drawer geometry, checked with box glyphs (every character a filled box
// H/2 wide and H high), so that block placement, heights and character routing are exact.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/testing/box_glyphs.h"
#include "stream/render/plate_draw.h"
#include "stream/render/plate_draw_one_line.h"
#include "stream/render/plate_draw_two_line.h"
#include "stream/render/plate_image_generator.h"

namespace qoks::render {
namespace {

using qoks::testing::ScopedBoxGlyphs;

const cv::Scalar kWhite(255, 255, 255, 0);

PlateTemplate makeTemplate(const std::string& name, const std::string& structure,
                           const std::string& heights = "", const std::string& mandatory = "") {
  PlateTemplate t;
  t.name = name;
  t.structure = structure;
  t.mandatory = mandatory;
  t.zone = "rus";
  const std::size_t star = structure.find('*');
  if (star == std::string::npos) {
    t.lines = 1;
    t.lineStructs = {structure};
    t.lineHeights = {heights};
  } else {
    t.lines = 2;
    t.lineStructs = {structure.substr(0, star), structure.substr(star + 1)};
    t.lineHeights = {heights.substr(0, std::min(star, heights.size())),
                     heights.size() > star ? heights.substr(star + 1) : std::string()};
  }
  return t;
}

std::shared_ptr<PlateDraw> drawerFor(const std::string& name, const std::string& structure,
                                     const std::string& heights = "",
                                     const std::string& mandatory = "") {
  auto d = createPlateDraw("arial", makeTemplate(name, structure, heights, mandatory));
  EXPECT_TRUE(d) << name;
  return d;
}

struct Drawn {
  cv::Mat image;
  PlateLayout layout;
};

Drawn draw(const PlateDraw& d, const std::string& text) {
  Drawn out;
  PlateLayoutRecorder recorder(out.layout, 80);
  out.image = d.drawPlate(80, text, d.plateTemplate().name);
  return out;
}

// The characters of the drawn text symbols (zone text left out), in drawing order.
std::string textSymbols(const PlateLayout& l, int line = -1) {
  std::string s;
  for (const auto& b : l.symbols) {
    if (b.role == BlockRole::Text && (line < 0 || b.line == line))
      s.push_back(static_cast<char>(b.symbol));
  }
  return s;
}

std::string zoneSymbols(const PlateLayout& l) {
  std::string s;
  for (const auto& b : l.symbols) {
    if (b.role == BlockRole::Zone) s.push_back(static_cast<char>(b.symbol));
  }
  return s;
}

std::vector<cv::Rect> boxesOf(const PlateLayout& l, BlockRole role = BlockRole::Text) {
  std::vector<cv::Rect> r;
  for (const auto& b : l.symbols) {
    if (b.role == role) r.push_back(b.box);
  }
  return r;
}

bool isPlain(const cv::Mat& image, const cv::Scalar& colour) {
  cv::Mat diff;
  cv::absdiff(image, colour, diff);
  return cv::countNonZero(diff.reshape(1)) == 0;
}

cv::Scalar pixel(const cv::Mat& image, int x, int y) {
  const cv::Vec3b v = image.at<cv::Vec3b>(y, x);
  return cv::Scalar(v[0], v[1], v[2], 0);
}

TEST(PlateDrawBase, AnalyseStructCountsSymbolsAndParts) {
  struct Case {
    std::string text;
    StructCounts expected;
  };
  const std::vector<Case> cases = {
      {"AB|CD", {4, 2, 0, 4, 2, 0}},  {"[AB]", {2, 2, 0, 2, 2, 0}},
      {"A[BC]", {3, 1, 2, 3, 1, 2}},  {"A000AA|001", {9, 6, 0, 8, 6, -1}},
      {"A1[23]", {4, 2, 2, 3, 2, 1}}, {"", {0, 0, 0, 0, 0, 0}},
      {"AB*CD", {4, 4, 0, 4, 4, 0}},  {"00]000AA", {7, 2, 0, 7, 2, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(analyseStruct(c.text), c.expected) << c.text;
}

TEST(PlateDrawBase, BuildBlocksTextMakesGroupsOfRuns) {
  struct Case {
    std::string mandatory, expected;
  };
  const std::vector<Case> cases = {
      {"", ".?"},
      {"AAA*BB", "(.{3}).(.{2}).?"},
      {"##|##*###|##", "(.{2}).(.{2}).(.{3}).(.{2}).?"},
      {"[AB]", ".(.{1})(.{1})..?"},
  };
  for (const Case& c : cases) {
    int state = -1;
    EXPECT_EQ(buildBlocksText(state, c.mandatory), c.expected) << c.mandatory;
  }
}

TEST(PlateDrawBase, SymbolBlockCentresUsesLargestHeightAndAligns) {
  ScopedBoxGlyphs boxes;
  PlateDrawOneLine d(makeTemplate("x", "00"));
  const cv::Scalar bg(10, 20, 30, 0), fg(200, 100, 50, 0);

  // Two characters at height 60 (advance 30 each) are 60 wide: centred at x = 20 in 100.
  cv::Mat block = drawSymbolBlock(d, 100, 70, makeSymbols("AB", 60), bg, fg, 0);
  ASSERT_EQ(block.size(), cv::Size(100, 70));
  EXPECT_EQ(pixel(block, 19, 60), bg);
  EXPECT_EQ(pixel(block, 20, 60), fg);
  EXPECT_EQ(pixel(block, 79, 60), fg);
  EXPECT_EQ(pixel(block, 80, 60), bg);
  // Bottom-aligned: the cell top is at (70 - 1) - 60 = 9, so rows 9..68 hold ink.
  EXPECT_EQ(pixel(block, 30, 8), bg);
  EXPECT_EQ(pixel(block, 30, 9), fg);
  EXPECT_EQ(pixel(block, 30, 68), fg);
  EXPECT_EQ(pixel(block, 30, 69), bg);

  // Mixed heights: the whole block at the largest one.
  std::vector<PlateSymbol> mixed = makeSymbols("A", 20);
  mixed.push_back(PlateSymbol{60, 0, 0, 'B'});
  block = drawSymbolBlock(d, 100, 70, mixed, bg, fg, 1);
  EXPECT_EQ(pixel(block, 25, 0), fg);  // top-aligned, first glyph 60 high as well
  EXPECT_EQ(pixel(block, 25, 59), fg);
  EXPECT_EQ(pixel(block, 25, 60), bg);

  // Empty list: the background block; too wide a text is cut at the right edge.
  EXPECT_TRUE(isPlain(drawSymbolBlock(d, 16, 8, {}, bg, fg, 0), bg));
  block = drawSymbolBlock(d, 50, 70, makeSymbols("ABCD", 60), bg, fg, 0);
  EXPECT_EQ(pixel(block, 0, 60), fg);
  EXPECT_EQ(pixel(block, 49, 60), fg);

  // Zero-sized blocks are no image at all rather than an error.
  EXPECT_TRUE(drawSymbolBlock(d, 0, 10, makeSymbols("A", 10), bg, fg, 0).empty());
}

TEST(PlateDrawBase, MissingFaceLeavesTheBlockBackground) {
  ScopedBoxGlyphs boxes;
  PlateTemplate t = makeTemplate("x", "00");
  t.fontFace = "missing";
  PlateDrawOneLine d(t);
  const cv::Scalar bg(1, 2, 3, 0);
  EXPECT_TRUE(isPlain(
      drawSymbolBlock(d, 40, 40, makeSymbols("AB", 30), bg, cv::Scalar(9, 9, 9, 0), 0), bg));
}

TEST(PlateDrawGeometry, PlateSizesFollowTheSinglePrecisionFormula) {
  ScopedBoxGlyphs boxes;
  struct Case {
    std::string name, structure, text;
    cv::Size size;
  };
  const std::vector<Case> cases = {
      {"base_1", "A000AA|001", "A123BC[77]", {384, 80}},  // aspect 0.21: W0 380
      {"ambase1", "00AA000", "12AB345", {404, 80}},  // aspect 0.2: 400 in float (399 in double)
      {"kgorg_before2016_32a", "A000*AA", "A123*BC", {204, 160}},  // two lines, 0.8: 200 in float
      {"base_1A", "A000*AA|001", "A123*BC[77]", {232, 160}},
      {"retro_24", "AA|00*000|00", "AB|12*345|67", {216, 160}},  // 2H / 0.75 whatever the aspect
  };
  for (const Case& c : cases) {
    auto d = drawerFor(c.name, c.structure, std::string(c.structure.size(), '1'),
                       std::string(c.structure.size(), '#'));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->drawPlate(80, c.text, c.name).size(), c.size) << c.name;
    EXPECT_EQ(d->drawPlate(80, c.text, c.name).type(), CV_8UC3);
  }
}

TEST(PlateDrawGeometry, OneLinePlacesMainRegionAndZoneBlocks) {
  ScopedBoxGlyphs boxes;
  auto d = drawerFor("base_1", "A000AA|001", "2111222222");
  const Drawn r = draw(*d, "A123BC[77]");
  // Main block (0, 2) 284 x 76 at the largest height 69: six boxes 34 wide, centred at 40.
  ASSERT_EQ(textSymbols(r.layout), "A123BC77");
  const auto b = boxesOf(r.layout);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b[i], cv::Rect(40 + 34 * i, 8, 34, 69)) << i;
  // Region block (284, 2) 100 x 76, top-aligned, height 53: centred at 24.
  EXPECT_EQ(b[6], cv::Rect(308, 2, 26, 53));
  EXPECT_EQ(b[7], cv::Rect(334, 2, 26, 53));
  // Zone text unchanged in case at height 24, block (284, 54) 100 x 24.
  EXPECT_EQ(zoneSymbols(r.layout), "rus");
  EXPECT_EQ(boxesOf(r.layout, BlockRole::Zone)[0].x, 284 + 32);
  // Frames: the plate edge and the region frame at x = 284, in the border colour.
  EXPECT_EQ(pixel(r.image, 0, 40), cv::Scalar(0, 0, 0, 0));
  EXPECT_EQ(pixel(r.image, 284, 40), cv::Scalar(0, 0, 0, 0));
  EXPECT_EQ(pixel(r.image, 200, 79), cv::Scalar(0, 0, 0, 0));
  ASSERT_EQ(r.layout.lines.size(), 1u);
  EXPECT_EQ(r.layout.lines[0], cv::Rect(40, 2, 334 + 26 - 40, 75));
  // Each symbol keeps its own font height beside the block's: the letters are drawn at the digits'.
  const std::vector<std::pair<int, int>> heights = {{53, 69}, {69, 69}, {69, 69}, {69, 69},
                                                    {53, 69}, {53, 69}, {53, 53}, {53, 53}};
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const SymbolBox& s = r.layout.symbols[i];
    EXPECT_EQ(std::make_pair(s.fontHeight, s.drawnHeight), heights[i]) << i;
    EXPECT_FALSE(s.clipped) << i;
  }
}

TEST(PlateDrawGeometry, RecordsSymbolsCutByTheirBlockOrCoveredByAFrame) {
  ScopedBoxGlyphs boxes;
  auto clippedOf = [](const PlateLayout& l) {
    std::string s;
    for (const auto& b : l.symbols)
      if (b.role == BlockRole::Text) s += b.clipped ? 'x' : '.';
    return s;
  };
  // Nine symbols 34 wide are wider than the 284-pixel main block: drawn from x = 0, the last
  // loses its right part at the block's edge; the first only touches the plate's frame.
  auto d = drawerFor("base_1", "A0000AAAA|001", "2111122222222");
  const Drawn r = draw(*d, "A1234BCEH[77]");
  ASSERT_EQ(textSymbols(r.layout), "A1234BCEH77");
  EXPECT_EQ(clippedOf(r.layout), "........x..");
  EXPECT_EQ(r.layout.symbols[8].box.width, 284 - 8 * 34);

  // A frame line through a symbol's middle covers it; one along a symbol's edge does not.
  auto base = drawerFor("base_1", "A000AA|001", "2111222222");
  PlateLayout layout;
  {
    PlateLayoutRecorder recorder(layout, 80);
    cv::Mat plate = base->drawPlate(80, "A123BC[77]", "base_1");
    ASSERT_EQ(layout.symbols.size(), 11u);  // with the zone text
    ASSERT_EQ(layout.symbols[1].box, cv::Rect(74, 8, 34, 69));
    drawFrame(plate, 74 + 17, 0, 400, 80, base->plateTemplate().borderColor);
    drawFrame(plate, 0, 0, 40, 80, base->plateTemplate().borderColor);
  }
  EXPECT_EQ(clippedOf(layout), ".x......");
}

TEST(PlateDrawGeometry, OneLineDropsSymbolsWithoutAHeightFactor) {
  ScopedBoxGlyphs boxes;
  // Height digit 3 points past the two factors: a symbol there is dropped and the position does
  // not advance, so the following symbols meet the same digit until a markup byte moves on.
  auto d = drawerFor("base_1", "A000AA|001", "2311222222");
  EXPECT_EQ(textSymbols(draw(*d, "A123BC[77]").layout), "A77");
}

TEST(PlateDrawGeometry, BlankPlateWhenTheCountTestFails) {
  ScopedBoxGlyphs boxes;
  auto d = drawerFor("base_1", "A000AA|001", "2111222222");
  const Drawn r = draw(*d, "A123BC[7777]");
  EXPECT_TRUE(isPlain(r.image, kWhite));
  EXPECT_TRUE(r.layout.symbols.empty());
  // The optional symbol may be left out.
  EXPECT_FALSE(isPlain(draw(*d, "A123BC[77]").image, kWhite));
}

TEST(PlateDrawGeometry, BlankPlateWhenATwoLineTextHasNoStar) {
  ScopedBoxGlyphs boxes;
  // The two-line layouts that cut their text at '*': without one, not even the zone text is drawn.
  struct Case {
    std::string name, structure, text;
  };
  const std::vector<Case> cases = {
      {"ambase2", "00AA*000", "12AB345"},
      {"bytruckbus2_2004", "AA0|0*0000", "12AB3456"},
      {"kgorg_before2016_32a", "AAA*000", "ABC123"},
      {"kgorg_before2016_42a", "A0000*AA", "A1234BC"},
  };
  for (const Case& c : cases) {
    auto d = drawerFor(c.name, c.structure);
    ASSERT_TRUE(d);
    const Drawn r = draw(*d, c.text);
    EXPECT_TRUE(isPlain(r.image, d->plateTemplate().backgroundColor)) << c.name;
    EXPECT_TRUE(r.layout.symbols.empty()) << c.name;
  }
}

TEST(PlateDrawGeometry, RegionOfTransit15IsYellowOnAWhitePlate) {
  ScopedBoxGlyphs boxes;
  auto d = drawerFor("transit_15", "AA000A|001", "2211122222");
  const Drawn r = draw(*d, "AB123C[77]");
  EXPECT_EQ(d->plateTemplate().backgroundColor, kWhite);
  EXPECT_EQ(d->plateTemplate().regionBackgroundColor, cv::Scalar(0, 255, 255, 0));
  EXPECT_EQ(pixel(r.image, 150, 4), kWhite);
  EXPECT_EQ(pixel(r.image, 370, 70), cv::Scalar(0, 255, 255, 0));
  // Every other drawer has the region background of its plate background.
  EXPECT_EQ(drawerFor("public_1B", "AA000|001")->plateTemplate().regionBackgroundColor,
            cv::Scalar(0, 255, 255, 0));
  EXPECT_EQ(drawerFor("army_5", "0000AA|00")->plateTemplate().regionBackgroundColor,
            cv::Scalar(0, 0, 0, 0));
}

TEST(PlateDrawGeometry, TransitDrawsTheLeadSymbolOnlyInItsBlock) {
  ScopedBoxGlyphs boxes;
  auto d = drawerFor("transit_19", "AAA000|001");
  const Drawn r = draw(*d, "ABC123[45]");
  EXPECT_EQ(textSymbols(r.layout), "ABC12345");
  const auto b = boxesOf(r.layout);
  // W = 384: lead block L = 56 wide; the lead 'A' lies inside it, the rest right of it.
  EXPECT_LT(b[0].br().x, 56);
  for (std::size_t i = 1; i < b.size(); ++i) EXPECT_GE(b[i].x, 56) << i;
}

TEST(PlateDrawGeometry, DisplayTextTransformsOfTheOneLineLayouts) {
  ScopedBoxGlyphs boxes;
  struct Case {
    std::string name, structure, text, expectedSymbols;
  };
  const std::vector<Case> cases = {
      {"azbase1", "00AA000", "10AB123", "10-AB-123"},
      {"bybase1_2004", "0000AA0", "1234AB7", "1234AB-7"},
      {"kgorg_before2016_32", "0000000", "12345AB", "12345AB"},
      {"amtrailer1", "AAAAAA", "ABCDEF", "ABCDEF"},
      {"bytransit1_2004", "00AA0000", "ABC1DEFG",
       "ABC"
       "DEFG"
       "1"},
      {"kgorg_after2016", "00]000AA", "[01]123AB", "123AB01"},
  };
  for (const Case& c : cases) {
    auto d = drawerFor(c.name, c.structure);
    ASSERT_TRUE(d);
    EXPECT_EQ(textSymbols(draw(*d, c.text).layout), c.expectedSymbols) << c.name;
  }
}

TEST(PlateDrawGeometry, BlanksAreInsertedWhereTheLayoutSays) {
  ScopedBoxGlyphs boxes;
  // With spacePosition 2 the blank follows the third byte: "123 45AB".
  auto space = drawerFor("kgorg_before2016_32", "0000000");
  auto b = boxesOf(draw(*space, "12345AB").layout);
  ASSERT_EQ(b.size(), 7u);
  const int step = b[1].x - b[0].x;
  EXPECT_EQ(b[3].x - b[2].x, 2 * step);
  EXPECT_EQ(b[4].x - b[3].x, step);

  // spaceIndexes 2 and 3: "ABC D EF".
  auto indexes = drawerFor("amtrailer1", "AAAAAA");
  b = boxesOf(draw(*indexes, "ABCDEF").layout);
  ASSERT_EQ(b.size(), 6u);
  const int s2 = b[1].x - b[0].x;
  EXPECT_EQ(b[2].x - b[1].x, s2);
  EXPECT_EQ(b[3].x - b[2].x, 2 * s2);
  EXPECT_EQ(b[4].x - b[3].x, 2 * s2);
  EXPECT_EQ(b[5].x - b[4].x, s2);
}

TEST(PlateDrawGeometry, TransitByDrawsTheMiddleByteAloneOnRed) {
  ScopedBoxGlyphs boxes;
  auto d = drawerFor("bytransit1_2004", "00AA0000");
  const Drawn r = draw(*d, "ABC1DEFG");
  // W = 404, L = 72, half = 164: block C at (166, 2), 68 wide, red around the black '1'.
  EXPECT_EQ(pixel(r.image, 167, 4), cv::Scalar(0, 0, 255, 0));
  const cv::Rect one = boxesOf(r.layout).back();  // block C is drawn last
  EXPECT_GE(one.x, 166);
  EXPECT_LE(one.br().x, 166 + 68);
  EXPECT_EQ(pixel(r.image, one.x + 1, one.y + 1), cv::Scalar(0, 0, 0, 0));
  // A short text fills the blocks it reaches.
  EXPECT_EQ(textSymbols(draw(*drawerFor("bytransit1_2004", "00AA"), "ABC1").layout), "ABC1");
}

TEST(PlateDrawGeometry, RegexLayoutsAcceptOnlyWholeMatches) {
  ScopedBoxGlyphs boxes;
  struct Case {
    std::string name, structure, text;
    bool drawn;
  };
  const std::vector<Case> cases = {
      {"kgpers_after2016", "00]000AAA", "[01]123abc", true},
      {"kgpers_after2016", "00]000AAA", "[01]123AB", false},
      {"kgpers_after2016", "00]000AAA", "x[01]123ABC", false},
      {"kgorg_after2016_moto", "00]000*AA", "[01]123*AB", true},
      {"kgorg_after2016_moto", "00]000*AA", "[01]123*ABC", false},
      {"kgorg_after2016_moto", "00]000*AA", "[01]123AB", false},
      {"kgpers_after2016a", "00]000*AAA", "[01]123*ABC", true},
      {"kgorg_after2016", "00]000AA", "01]123AB", false},  // no '['
  };
  for (const Case& c : cases) {
    auto d = drawerFor(c.name, c.structure);
    const cv::Mat image = draw(*d, c.text).image;
    EXPECT_EQ(!isPlain(image, d->plateTemplate().backgroundColor), c.drawn)
        << c.name << " " << c.text;
  }
}

TEST(PlateDrawGeometry, Zone2Region1CutsTheTopOfTheRegionDigits) {
  ScopedBoxGlyphs boxes;
  auto d = drawerFor("kgorg_after2016_moto", "00]000*AA");
  const Drawn r = draw(*d, "[01]123*AB");
  // Region digits at height trunc(75 x 0.65) = 48 in a block trunc(75 x 0.65 x 0.8) = 39 high,
  // on its bottom edge (the last row stays free): 38 rows of the glyph remain.
  const auto b = boxesOf(r.layout);
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b[0].height, 38);
  EXPECT_EQ(b[0].y, 75 - 48 - 2);
  EXPECT_EQ(textSymbols(r.layout, 0), "01123");
  EXPECT_EQ(textSymbols(r.layout, 1), "AB");
}

TEST(PlateDrawGeometry, RightLastSymSplitsTheTrailingByte) {
  ScopedBoxGlyphs boxes;
  auto d = drawerFor("kgtransit", "00]0000A");
  const Drawn r = draw(*d, "[01]1234A");
  EXPECT_EQ(textSymbols(r.layout), "123401A");
  // W = 424, Lw = 84, Rw = 76: the trailing 'A' lies in the block right of x = 424 - 4 - 76.
  EXPECT_GE(boxesOf(r.layout).back().x, 344);
}

TEST(PlateDrawGeometry, TwoLinePutsTheRegionOnTheLineOfItsBracket) {
  ScopedBoxGlyphs boxes;
  auto d = drawerFor("base_1A", "A000*AA|001");
  const Drawn r = draw(*d, "A123*BC[77]");
  ASSERT_EQ(textSymbols(r.layout, 0), "A123");
  ASSERT_EQ(textSymbols(r.layout, 1), "BC77");
  const auto b = boxesOf(r.layout);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], cv::Rect(46 + 34 * i, 8, 34, 69)) << i;
  EXPECT_EQ(b[4], cv::Rect(34, 88, 34, 69));
  EXPECT_EQ(b[5], cv::Rect(68, 88, 34, 69));
  // Region: K = 96 at x = 136 on line 2, top-aligned; the zone text below it.
  EXPECT_EQ(b[6], cv::Rect(158, 82, 26, 53));
  EXPECT_EQ(b[7], cv::Rect(184, 82, 26, 53));
  EXPECT_GE(boxesOf(r.layout, BlockRole::Zone)[0].y, 136);

  // Without '[' the region goes to the first line; with the zone on top it lies above.
  auto top = drawerFor("moto_4B", "0000*AA|001");
  const Drawn t = draw(*top, "1234*AB[77]");
  EXPECT_LT(boxesOf(t.layout, BlockRole::Zone)[0].y, boxesOf(t.layout).back().y);
}

TEST(PlateDrawGeometry, TwoLineLayoutsSplitTheirLines) {
  ScopedBoxGlyphs boxes;
  struct Case {
    std::string name, structure, text, line1, line2;
  };
  const std::vector<Case> cases = {
      {"bybase2_2004", "0000*AA0", "1234AB7", "1234", "AB-7"},
      {"bytruckbus2_2004", "AA0|0*0000", "12AB*3456", "12A-B", "3456"},
      {"ambase2", "00AA*000", "12AB*345", "12AB", "345"},
      {"kgorg_before2016_32a", "AAA*000", "ABC*123", "ABC", "123"},
      {"kgorg_before2016_42a", "A0000*AA", "A1234*BC", "A1234", "BC"},
      {"azbase2", "00AA*000", "12AB*345", "12AB", "345"},
      {"retro_24", "AA|00*000|00", "AB|12*345|67", "AB12", "34567"},
  };
  for (const Case& c : cases) {
    auto d = drawerFor(c.name, c.structure, std::string(c.structure.size(), '1'),
                       c.name == "retro_24" ? "##|##*###|##" : "");
    ASSERT_TRUE(d);
    const Drawn r = draw(*d, c.text);
    EXPECT_EQ(textSymbols(r.layout, 0), c.line1) << c.name;
    EXPECT_EQ(textSymbols(r.layout, 1), c.line2) << c.name;
  }
}

TEST(PlateDrawGeometry, SecondLineOfShiftLayoutStandsAtTheRight) {
  ScopedBoxGlyphs boxes;
  auto d = drawerFor("kgorg_before2016_42a", "A0000*AA");
  const Drawn r = draw(*d, "A1234*BC");
  // W = 204, V = down4(trunc(204 x 0.7)) = 140: block (66, 160 - 74 - 2) 136 wide, top-aligned.
  const auto b = boxesOf(r.layout);
  const int advance = 74 / 2;
  EXPECT_EQ(b[5], cv::Rect(66 + (136 - 2 * advance) / 2, 84, advance, 74));
}

TEST(PlateDrawGeometry, TooShortTextsAreOutOfRange) {
  ScopedBoxGlyphs boxes;
  struct Case {
    std::string name, structure, text;
  };
  const std::vector<Case> cases = {
      {"azbase1", "000", "123"},
      {"bybase1_2004", "", ""},
      {"kgorg_before2016_42", "000", "123"},
      {"kgtransit", "00]", "[01]"},
      {"bytruckbus2_2004", "*0000", "*3456"},
      {"bybase2_2004", "*", ""},
      {"ambase2", "0*000", "1*345"},
  };
  for (const Case& c : cases) {
    auto d = drawerFor(c.name, c.structure);
    ASSERT_TRUE(d);
    EXPECT_THROW(d->drawPlate(80, c.text, c.name), std::out_of_range) << c.name;
  }
}

TEST(PlateDrawGeometry, TwoLineLayoutsNeedTwoLineStructures) {
  ScopedBoxGlyphs boxes;
  for (const char* name :
       {"base_1A", "kzbase2_2012", "uzbase2_2008_org", "azbase2", "kgorg_before2016_32a"}) {
    auto d = drawerFor(name, "0000");  // one line only
    ASSERT_TRUE(d);
    const cv::Mat image = d->drawPlate(80, "1234", name);
    EXPECT_EQ(image.rows, 160) << name;
    EXPECT_TRUE(isPlain(image, d->plateTemplate().backgroundColor)) << name;
  }
}

TEST(PlateDrawGeometry, ShortFactorListsUseTheirLastFactor) {
  ScopedBoxGlyphs boxes;
  // tjbase2 gives four factors; its second-line second part reads the fifth.
  auto d = drawerFor("tjbase2", "0000*AA|00");
  const Drawn r = draw(*d, "1234*AB[56]");
  EXPECT_EQ(textSymbols(r.layout), "1234AB56");
  for (const auto& s : r.layout.symbols) EXPECT_GT(s.box.area(), 0);
}

TEST(PlateDrawGeometry, SameTemplateSameImage) {
  auto a = drawerFor("kzbase1_2012", "000AAA|00");
  auto b = drawerFor("kzbase1_2012", "000AAA|00");
  const cv::Mat x = a->drawPlate(80, "123ABC[02]", "kzbase1_2012");
  const cv::Mat y = b->drawPlate(80, "123ABC[02]", "kzbase1_2012");
  ASSERT_EQ(x.size(), y.size());
  EXPECT_EQ(cv::norm(x, y, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace qoks::render
