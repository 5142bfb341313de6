// Typical texts, and every template of the shipped template file drawn with its typical text.
#include "tools/render_plate/typical_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/testing/box_glyphs.h"
#include "engine/reading/plate_templates.h"
#include "engine/reading/symbols.h"
#include "stream/render/plate_image_generator.h"

namespace qoks::tools {
namespace {

using render::PlateTemplate;

PlateTemplate withStructure(const std::string& name, const std::string& structure,
                            const std::string& order = "") {
  PlateTemplate t;
  t.name = name;
  t.structure = structure;
  t.order = order;
  const std::size_t star = structure.find('*');
  if (star == std::string::npos) {
    t.lineStructs = {structure};
  } else {
    t.lineStructs = {structure.substr(0, star), structure.substr(star + 1)};
  }
  return t;
}

TEST(TypicalPlateText, FollowsTheMarkupEachLayoutReads) {
  struct Case {
    std::string name, structure, expected, order = {};
  };
  const std::vector<Case> cases = {
      {"base_1", "A000AA|001", "A123BE[456]"},
      {"base_1A", "A000*AA|001", "A123*BE[456]"},
      {"kgorg_after2016", "00]000AA", "[12]345AB"},
      {"kgorg_after2016_moto", "00]000*AA", "[12]345*AB"},
      {"bybase1_2004", "0000AA|0", "1234AB5"},
      {"bytruckbus2_2004", "AA0|0*0000", "AB12*3456"},
      {"retro_24", "AA|00*000|00", "AB|12*345|67"},
      {"bydiplomat1_2004", "000AA|0", "123AB4"},
      // A reading order rearranges the symbols as the engine reads them; the brackets stay
      // around the marked block, here the region read last.
      {"kzbase2_2012", "000*00]AAA", "123*ABE[45]", "000*12]000"},
      {"tjbase2", "0000*00]AA", "1234*AB[56]", "0000*12]00"},
      {"kzbase1_2012", "000AAA|00", "[45]123ABE", "123456|00"},
      {"bydiplomat1_2004", "000AA|0", "4123AB", "12345|0"},
      {"uzbase2_2008_org", "000A*AA|00", "123A*BE[45]"},
  };
  for (const Case& c : cases) {
    auto d = render::createPlateDraw("arial", withStructure(c.name, c.structure, c.order));
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(typicalPlateText(*d), c.expected) << c.name;
  }
}

TEST(TypicalPlateText, EveryShippedTemplateDrawsAPlateOfItsSize) {
  const std::filesystem::path file =
      std::filesystem::path(QOKS_SOURCE_DIR) / "data" / "platetemplates.json";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no template file in data/";
  qoks::testing::ScopedBoxGlyphs boxes;
  render::PlateImageGenerator* g = render::initPlateImageGenerator(file.string(), "fonts");
  EXPECT_EQ(g->drawers.size(), 105u);
  for (const auto& [name, drawer] : g->drawers) {
    const std::string text = typicalPlateText(*drawer);
    render::PlateLayout layout;
    cv::Mat plate;
    ASSERT_NO_THROW(plate = render::drawPlateByTemplate(g, text, name, layout))
        << name << " " << text;
    const render::PlateTemplate& t = drawer->plateTemplate();
    const bool twoLines = t.lineStructs.size() >= 2;
    EXPECT_EQ(plate.rows, twoLines ? 160 : 80) << name;
    EXPECT_EQ(plate.cols % 4, 0) << name;
    // The outline is drawn (a blank plate has none) and symbols landed.
    EXPECT_FALSE(layout.symbols.empty()) << name << " " << text;
    const cv::Vec3b corner = plate.at<cv::Vec3b>(plate.rows / 2, 0);
    EXPECT_EQ(cv::Scalar(corner[0], corner[1], corner[2], 0), t.borderColor) << name;
  }
  render::deletePlateImageGenerator(g);
}

// The engine tries a plate's templates from its zone's tree, in the list for the plate's colouring
// (light symbols on a dark plate select "inverted"): every template must be listed there for the
// colouring its plates are drawn in, else no plate of that kind ever matches its template.
TEST(TypicalPlateText, EveryTemplateIsListedForTheColouringItIsDrawnIn) {
  const std::filesystem::path file =
      std::filesystem::path(QOKS_SOURCE_DIR) / "data" / "platetemplates.json";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no template file in data/";
  const zorvik::PlateTemplates set = zorvik::PlateTemplates::fromFile(file.string());
  ASSERT_FALSE(set.loadFailed);
  // Real glyphs: the colouring is told apart by the gaps between symbols, which box glyphs lack.
  render::PlateImageGenerator* g = render::initPlateImageGenerator(file.string(), "fonts");
  for (const auto& [name, drawer] : g->drawers) {
    render::PlateLayout layout;
    const cv::Mat plate = render::drawPlateByTemplate(g, typicalPlateText(*drawer), name, layout);
    std::vector<zorvik::SymbolBox> symbols;
    for (const auto& s : layout.symbols) {
      if (s.role != render::BlockRole::Text) continue;
      zorvik::SymbolBox b;
      b.x = s.box.x;
      b.y = s.box.y;
      b.width = s.box.width;
      b.height = s.box.height;
      b.right = b.x + b.width;
      b.bottom = b.y + b.height;
      b.line = s.line;
      b.lineKey = s.line;
      symbols.push_back(b);
    }
    ASSERT_GE(symbols.size(), 2u) << name;
    std::sort(symbols.begin(), symbols.end(), [](const auto& a, const auto& b) {
      return std::tie(a.line, a.x) < std::tie(b.line, b.x);
    });
    cv::Mat grey;
    cv::cvtColor(plate, grey, cv::COLOR_BGR2GRAY);
    const bool inverted = zorvik::isLightOnDark(symbols, grey) == 1;
    const int lines = drawer->plateTemplate().lineStructs.size() >= 2 ? 2 : 1;
    bool listed = false;
    for (std::size_t z = 0; z < set.zones.size(); ++z) {
      const auto& list = (inverted ? set.zoneTrees[z].inverted : set.zoneTrees[z].base)[lines - 1];
      listed = listed || std::find(list.begin(), list.end(), name) != list.end();
    }
    EXPECT_TRUE(listed) << name << " drawn " << (inverted ? "light on dark" : "dark on light");
  }
  render::deletePlateImageGenerator(g);
}

// Each line of a two-line plate drawn with its typical text shows, left to right, letters and
// digits where the template's structure has them: the text's reading order and the drawer's split
// of the second line agree with the printed layout.
TEST(TypicalPlateText, TwoLinePlatesShowTheirStructureInPrintedOrder) {
  const std::filesystem::path file =
      std::filesystem::path(QOKS_SOURCE_DIR) / "data" / "platetemplates.json";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no template file in data/";
  qoks::testing::ScopedBoxGlyphs boxes;
  render::PlateImageGenerator* g = render::initPlateImageGenerator(file.string(), "fonts");
  for (const auto& [name, drawer] : g->drawers) {
    const render::PlateTemplate& t = drawer->plateTemplate();
    if (t.lineStructs.size() < 2) continue;
    const std::string text = typicalPlateText(*drawer);
    render::PlateLayout layout;
    render::drawPlateByTemplate(g, text, name, layout);
    for (int line = 0; line < 2; ++line) {
      std::string expected;
      for (char c : t.lineStructs[static_cast<std::size_t>(line)]) {
        if (c == 'A' || c == '0' || c == '1') expected += c == 'A' ? 'A' : '0';
      }
      std::vector<render::SymbolBox> drawn;
      for (const auto& s : layout.symbols) {
        if (s.role == render::BlockRole::Text && s.line == line && std::isalnum(s.symbol))
          drawn.push_back(s);
      }
      std::sort(drawn.begin(), drawn.end(),
                [](const auto& a, const auto& b) { return a.box.x < b.box.x; });
      std::string shown;
      for (const auto& s : drawn) shown += std::isdigit(s.symbol) ? '0' : 'A';
      EXPECT_EQ(shown, expected) << name << " line " << line << " of " << text;
    }
  }
  render::deletePlateImageGenerator(g);
}

}  // namespace
}  // namespace qoks::tools
