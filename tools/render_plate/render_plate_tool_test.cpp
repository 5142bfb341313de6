// The render_plate program end to end: a plate with its boxes, a contact sheet, bad arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "common/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

// The shell parses the arguments, so texts with brackets need quotes of their own. The program's
// output is discarded, and std::system returns a wait status rather than the plain exit code (exit
// 1 gives 256 on Linux), so callers compare it only with 0.
int run(const std::string& args) {
  const std::string command = std::string(RENDER_PLATE_PROGRAM) + " " + args + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

std::string templatesFile() {
  return (fs::path(QOKS_SOURCE_DIR) / "data" / "platetemplates.json").string();
}

TEST(RenderPlateTool, WritesThePlateAndTheBoxOfEverySymbol) {
  if (!fs::exists(templatesFile())) GTEST_SKIP() << "no template file in data/";
  const fs::path dir = qoks::testing::scratchDir();
  const fs::path png = dir / "plate.png", boxes = dir / "plate.json";
  ASSERT_EQ(run("--templates " + templatesFile() + " --template base_1 --text 'A123BC[77]' -o " +
                png.string() + " --boxes " + boxes.string()),
            0);
  const cv::Mat plate = cv::imread(png.string());
  ASSERT_EQ(plate.size(), cv::Size(384, 80));
  const auto j = nlohmann::json::parse(qoks::testing::readFileBytes(boxes));
  EXPECT_EQ(j["template"], "base_1");
  EXPECT_EQ(j["text"], "A123BC[77]");
  EXPECT_EQ(j["width"], 384);
  std::string text, zone, shrunk;
  for (const auto& s : j["symbols"]) {
    const cv::Rect r(s["x"], s["y"], s["w"], s["h"]);
    // A box equals its intersection with the plate only when it lies wholly inside the 384 by 80
    // pixels.
    EXPECT_TRUE((r & cv::Rect(0, 0, 384, 80)) == r);
    EXPECT_FALSE(s["clipped"].get<bool>());
    if (s["role"] != "text") {
      zone += s["char"].get<std::string>();
      continue;
    }
    text += s["char"].get<std::string>();
    // the letters are drawn at the digits' height, their own is smaller
    shrunk += s["font_height"].get<int>() < s["drawn_height"].get<int>() ? 'x' : '.';
  }
  EXPECT_EQ(text, "A123BC77");
  // One mark per symbol of "A123BC77": x for A, B and C, a dot for each of the five digits.
  EXPECT_EQ(shrunk, "x...xx..");
  EXPECT_EQ(zone, "rus");
  ASSERT_EQ(j["lines"].size(), 1u);

  // Cyrillic text arrives as UTF-8 and comes back as UTF-8.
  ASSERT_EQ(run("--templates " + templatesFile() + " --template base_1 --text 'А123ВС[77]' -o " +
                png.string() + " --boxes " + boxes.string()),
            0);
  // Cyrillic А, В and С differ in code from their Latin look-alikes, so a swap on the way through
  // CP1251 and back would show here.
  EXPECT_EQ(nlohmann::json::parse(qoks::testing::readFileBytes(boxes))["text"], "А123ВС[77]");
}

TEST(RenderPlateTool, ContactSheetAndFailures) {
  if (!fs::exists(templatesFile())) GTEST_SKIP() << "no template file in data/";
  const fs::path dir = qoks::testing::scratchDir();
  const fs::path sheet = dir / "sheet.png", boxes = dir / "sheet.json";
  ASSERT_EQ(run("--templates " + templatesFile() + " --sheet " + sheet.string() + " --boxes " +
                boxes.string()),
            0);
  EXPECT_FALSE(cv::imread(sheet.string()).empty());
  // A template that throws or gives an empty image is left off the sheet while the program still
  // exits with 0, so this count is what reveals a dropped one. It has to follow the number of
  // templates in the file.
  EXPECT_EQ(nlohmann::json::parse(qoks::testing::readFileBytes(boxes))["plates"].size(), 105u);

  EXPECT_NE(run("--templates " + templatesFile() + " --template nosuch --text 'A1' -o " +
                (dir / "x.png").string()),
            0);
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  EXPECT_NE(run("--templates " + templatesFile() + " --template azbase1 --text '123' -o " +
                (dir / "y.png").string()),
            0);  // refused by its layout: a blank plate is not written
  EXPECT_FALSE(fs::exists(dir / "y.png"));
  // Without an output path the program stops at its usage text, before it loads templates.
  EXPECT_NE(run("--template base_1"), 0);
  // The font file is checked before anything is drawn, so the sheet written above is not replaced.
  EXPECT_NE(run("--plate-font /nonexistent.ttf --sheet " + sheet.string()), 0);
}

}  // namespace
