/*
 * Checks text drawing, the bitmap copy, private fonts and renderer replacement by reading back
 * single pixels and bytes. The layout tests hold a ScopedBoxGlyphs while they draw, so characters
 * are plain boxes and expected coordinates follow from arithmetic. The real-font tests depend on
 * what is installed, so they assert ranges or skip. The renderer and the added fonts are shared by
 * the whole process, so a test that changes either has to put it back.
 */
#include "common/text_image.h"

#include <gtest/gtest.h>

#include "common/testing/box_glyphs.h"

#include <filesystem>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>

namespace qoks {
namespace {

using testing::ScopedBoxGlyphs;

// Takes x before y, while cv::Mat::at wants the row first. The image must be CV_8UC3.
cv::Vec3b at(const cv::Mat& m, int x, int y) { return m.at<cv::Vec3b>(y, x); }

// kGrey equals the fill of the three-channel test images, so reading it means neither text nor
// shadow reached that pixel.
const cv::Vec3b kWhite(255, 255, 255), kBlack(0, 0, 0), kGrey(50, 50, 50);

TEST(DrawTextToImage, ShadowLiesTwoPixelsRightAndBelowAndSizeIsOneLine) {
  ScopedBoxGlyphs glyphs;
  cv::Mat image(100, 200, CV_8UC3, cv::Scalar(50, 50, 50));
  cv::Size size;
  // Character height 20: boxes 10 wide, 20 high.
  drawTextToImage(image, "arial", -20, "AB", cv::Point(10, 20), 0xFFFFFF, 0x000000, 0, &size);
  EXPECT_EQ(size, cv::Size(20, 20));
  EXPECT_EQ(at(image, 10, 20), kWhite);
  EXPECT_EQ(at(image, 29, 39), kWhite);
  EXPECT_EQ(at(image, 30, 40), kBlack);  // shadow beyond the text's bottom-right corner
  EXPECT_EQ(at(image, 31, 41), kBlack);
  // The text covers columns 10 to 29 and rows 20 to 39, its shadow columns 12 to 31 and rows 22 to
  // 41, so this is the first pixel past both.
  EXPECT_EQ(at(image, 32, 42), kGrey);
  EXPECT_EQ(at(image, 11, 21), kWhite);  // the text covers its own shadow
  // Row 41 belongs to the shadow, but the shadow starts at column 12.
  EXPECT_EQ(at(image, 10, 41), kGrey);

  // A positive height is the cell height: 20 x (0.75 + 0.25) -> character height 20.
  cv::Mat cell(60, 60, CV_8UC3, cv::Scalar(50, 50, 50));
  drawTextToImage(cell, "arial", 20, "A", cv::Point(0, 0), 0xFFFFFF, 0x000000, 0, &size);
  EXPECT_EQ(size, cv::Size(10, 20));
}

TEST(DrawTextToImage, ClipsAtTheAreaAndMeasuresTheWholeText) {
  ScopedBoxGlyphs glyphs;
  cv::Mat image(40, 50, CV_8UC3, cv::Scalar(50, 50, 50));
  cv::Size size;
  drawTextToImage(image, "arial", -20, "ABCDEFGH", cv::Point(0, 0), 0xFFFFFF, 0x000000, 0, &size);
  EXPECT_EQ(size.width, 80);  // measured as one line, whatever is drawn
  // The fifth box spans columns 40 to 49 and is cut inside, not dropped whole.
  EXPECT_EQ(at(image, 48, 5), kWhite);
  EXPECT_EQ(at(image, 49, 5), kGrey);  // the area ends before the last column

  // Centred, and with word breaks the lines stack.
  cv::Mat centred(60, 100, CV_8UC3, cv::Scalar(50, 50, 50));
  drawTextToImage(centred, "arial", -20, "AB", cv::Point(0, 0), 0xFFFFFF, 0x000000, kTextCenter,
                  &size);
  // Integer division drops the half: 79 / 2 = 39, so column 38 is still background.
  EXPECT_EQ(at(centred, 38, 5), kGrey);
  EXPECT_EQ(at(centred, 39, 5), kWhite);  // the area is 99 wide: (99 - 20) / 2
  cv::Mat wrapped(60, 40, CV_8UC3, cv::Scalar(50, 50, 50));
  drawTextToImage(wrapped, "arial", -20, "AB CD", cv::Point(0, 0), 0xFFFFFF, 0x000000,
                  kTextWordBreak, &size);
  EXPECT_EQ(at(wrapped, 5, 5), kWhite);
  EXPECT_EQ(at(wrapped, 5, 25), kWhite);  // "CD" on the second line
  // The four letters alone need 40 pixels and the area is 39 wide, so the text breaks at the
  // space; on one unbroken line a letter would cover this pixel.
  EXPECT_EQ(at(wrapped, 35, 5), kGrey);

  // Another kind of image, or no face, leaves the image as it was.
  cv::Mat gray(40, 40, CV_8UC1, cv::Scalar(7));
  drawTextToImage(gray, "arial", -20, "AB", cv::Point(0, 0), 0xFFFFFF, 0, 0, &size);
  EXPECT_EQ(cv::countNonZero(gray != 7), 0);
  cv::Mat untouched(40, 40, CV_8UC3, cv::Scalar(50, 50, 50));
  drawTextToImage(untouched, "missing", -20, "AB", cv::Point(0, 0), 0xFFFFFF, 0, 0, &size);
  EXPECT_EQ(size, cv::Size(0, 0));
  EXPECT_EQ(at(untouched, 5, 5), kGrey);
}

// The text literal is split after \xC6 because a hex escape takes in every hex digit that follows,
// and the 1 would become part of it.
TEST(DrawTextToImage, RealFontDrawsCyrillicWithItsShadow) {
  cv::Mat image(60, 200, CV_8UC3, cv::Scalar(50, 50, 50));
  cv::Size size;
  // "Ж1" in code page 1251.
  drawTextToImage(image, "arial", 30,
                  "\xC6"
                  "1",
                  cv::Point(10, 10), 0xFFFFFF, 0x000000, 0, &size);
  if (!glyphRenderer()->faceMetrics("arial")) GTEST_SKIP() << "no font installed";
  EXPECT_GT(size.width, 20);
  EXPECT_GE(size.height, 28);
  EXPECT_LE(size.height, 32);
  cv::Mat white, black;
  // Smoothed glyph edges blend into in-between shades, so the narrow ranges count only almost
  // fully covered pixels and leave out the background of 50.
  cv::inRange(image, cv::Scalar(250, 250, 250), cv::Scalar(255, 255, 255), white);
  cv::inRange(image, cv::Scalar(0, 0, 0), cv::Scalar(5, 5, 5), black);
  EXPECT_GT(cv::countNonZero(white), 50);
  EXPECT_GT(cv::countNonZero(black), 20);
  const cv::Rect ink = cv::boundingRect(white);
  EXPECT_GE(ink.x, 10);
  EXPECT_LE(ink.br().x, 10 + size.width + 1);
}

TEST(MakeImageDib, RowsBottomUpPaddedToFourBytes) {
  cv::Mat image(2, 3, CV_8UC3);
  for (int y = 0; y < 2; ++y) {
    // Each channel encodes the position, so a stored byte tells its source: blue 10 is row 1,
    // column 0, and red 200 is row 0.
    for (int x = 0; x < 3; ++x) image.at<cv::Vec3b>(y, x) = cv::Vec3b(y * 10 + x, 100 + x, 200 + y);
  }
  std::uint8_t* pixels = nullptr;
  auto dib = makeImageDib(image, &pixels);
  ASSERT_TRUE(dib);
  EXPECT_EQ(dib->bitsPerPixel, 24);
  EXPECT_EQ(dib->stride, 12);  // 9 bytes rounded up
  // The returned address points into the bitmap's own buffer, so it is valid only as long as dib
  // lives.
  EXPECT_EQ(pixels, dib->pixels.data());
  // Stored row 0 is the image's last row.
  EXPECT_EQ(dib->pixels[0], 10);
  EXPECT_EQ(dib->pixels[2], 201);
  EXPECT_EQ(dib->pixels[12 + 3], 1);
  EXPECT_EQ(dib->pixels[12 + 8], 200);

  cv::Mat gray(1, 2, CV_8UC1);
  gray.at<std::uint8_t>(0, 0) = 7;
  gray.at<std::uint8_t>(0, 1) = 9;
  auto g = makeImageDib(gray);
  ASSERT_TRUE(g);
  // Two pixels fill 6 bytes of a row padded to 8; the padding is not compared.
  EXPECT_EQ(std::vector<std::uint8_t>(g->pixels.begin(), g->pixels.begin() + 6),
            (std::vector<std::uint8_t>{7, 7, 7, 9, 9, 9}));

  cv::Mat bgra(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  auto four = makeImageDib(bgra);
  EXPECT_EQ(four->bitsPerPixel, 32);
  EXPECT_EQ(four->pixels[3], 4);
  EXPECT_FALSE(makeImageDib(cv::Mat()));
}

TEST(PrivateFonts, AddedFaceIsFoundByFileStemUntilRemoved) {
  const std::filesystem::path source = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "no font file to add";
  EXPECT_EQ(addPrivateFont("/nonexistent/font.ttf"), 0);
  EXPECT_GT(addPrivateFont(source), 0);
  EXPECT_TRUE(glyphRenderer()->faceMetrics("DejaVuSans").has_value());
  EXPECT_GT(glyphRenderer()->advance("DejaVuSans", U'W', 40), 10);
  EXPECT_TRUE(removePrivateFont(source));
  // The first removal already took out what was added for this path, so nothing is left to remove.
  EXPECT_FALSE(removePrivateFont(source));
}

TEST(GlyphRenderers, RendererInUseOutlivesItsReplacement) {
  // A renderer that only answers its metrics.
  struct Fake : GlyphRenderer {
    std::optional<FaceMetrics> faceMetrics(const std::string&) override {
      return FaceMetrics{0.8, 0.2};
    }
    int advance(const std::string&, char32_t, int) override { return 1; }
    cv::Rect drawGlyph(cv::Mat&, const std::string&, char32_t, int, int, int,
                       const cv::Scalar&) override {
      return {};
    }
  };
  auto fake = std::make_shared<Fake>();
  // A weak pointer watches the renderer without keeping it alive; the test gives up its own
  // ownership in the move below.
  const std::weak_ptr<Fake> watch = fake;
  (void)setGlyphRenderer(std::move(fake));
  const std::shared_ptr<GlyphRenderer> inUse = glyphRenderer();
  // Another thread puts the FreeType renderer back and drops the one it replaced.
  (void)setGlyphRenderer(nullptr);
  // The replaced renderer returned by the call above was dropped at once, so inUse is what keeps
  // the object alive.
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(inUse->advance("any", U'A', 10), 1);
  EXPECT_NE(glyphRenderer().get(), inUse.get());
}

}  // namespace
}  // namespace qoks
