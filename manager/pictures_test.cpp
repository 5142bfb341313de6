// Every picture the manager loads is in the program folder's "images" and decodes to what its
// user expects: tile icons of 64 x 64 BGRA that are black wherever they are transparent (they
// are added onto the tile), button pictures and the tray icon with transparency.
#include "manager/pictures.h"

#include <gtest/gtest.h>

namespace qoks::manager {
namespace {

const std::filesystem::path kImages = picturesFolder(QOKS_PROGRAM_DIR);

struct Expected {
  const char* file;
  int width;
  int height;
  bool additive;  // added onto a picture: transparent means black
};

std::vector<Expected> everyPicture() {
  std::vector<Expected> all;
  for (const char* icon : kTileIconFiles) all.push_back({icon, kTileIconSide, kTileIconSide, true});
  for (const auto& button : kButtonPictures)
    all.push_back({button.file, kButtonPictureWidth, kButtonPictureHeight, false});
  all.push_back({kTrayIconFile, kTrayIconSide, kTrayIconSide, false});
  return all;
}

TEST(Pictures, EveryPictureTheManagerLoadsIsThereAndDecodes) {
  const auto all = everyPicture();
  EXPECT_EQ(all.size(), 12u + 7u + 1u);
  for (const Expected& expected : all) {
    SCOPED_TRACE(expected.file);
    const cv::Mat image = readImage(kImages / expected.file);
    ASSERT_FALSE(image.empty()) << (kImages / expected.file);
    EXPECT_EQ(image.type(), CV_8UC4);
    EXPECT_EQ(image.cols, expected.width);
    EXPECT_EQ(image.rows, expected.height);
    int drawn = 0;
    int colourUnderTransparency = 0;
    for (int y = 0; y < image.rows; ++y) {
      for (int x = 0; x < image.cols; ++x) {
        const cv::Vec4b pixel = image.at<cv::Vec4b>(y, x);
        drawn += pixel[3] > 0;
        if (expected.additive && pixel[3] == 0) {
          colourUnderTransparency += pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0;
        }
      }
    }
    // Something is drawn, and a fair part stays clear.
    EXPECT_GT(drawn, image.total() / 20);
    EXPECT_LT(drawn, image.total());
    EXPECT_EQ(colourUnderTransparency, 0);
    const ui::Picture picture = loadPicture(kImages / expected.file);
    EXPECT_EQ(picture.width, expected.width);
    EXPECT_EQ(picture.rgba.size(), static_cast<std::size_t>(expected.width * expected.height * 4));
  }
}

}  // namespace
}  // namespace qoks::manager
