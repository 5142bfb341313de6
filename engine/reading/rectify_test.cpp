#include "engine/reading/rectify.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace zorvik {
namespace {

PlateDetection plateBox(int32_t x, int32_t y, int32_t w, int32_t h, int32_t classid = 0) {
  return {0.9f, x, y, w, h, classid};
}

TEST(Rectify, ExpandsBoxWithMargins) {
  struct Case {
    cv::Rect box;
    cv::Rect expected;
  } cases[] = {
      {{200, 300, 100, 30}, {198, 298, 104, 34}},
      {{200, 300, 400, 120}, {192, 298, 416, 130}},  // bottom margin is the horizontal one (8)
      {{1, 1, 100, 30}, {0, 0, 103, 33}},
      {{1820, 1050, 100, 30}, {1818, 1048, 102, 32}},  // clipped at the right and bottom edges
  };
  for (const Case& c : cases) EXPECT_EQ(expandPlateBox(c.box, 1920, 1080), c.expected) << c.box;
}

TEST(Rectify, AcceptsBoxesInsideTheImageAndGroupsPerImage) {
  const cv::Mat image(100, 200, CV_8UC3, cv::Scalar(80, 80, 80));
  const std::vector<cv::Mat> images = {image, image, image};
  const std::vector<std::vector<PlateDetection>> detections = {
      {},
      {plateBox(10, 10, 49, 20),      // too narrow
       plateBox(10, 10, 50, 20),      // accepted (index 1)
       plateBox(150, 50, 50, 20),     // touches the right edge: accepted (index 2)
       plateBox(151, 50, 50, 20),     // one pixel out
       plateBox(-1, 50, 60, 20),      // starts outside
       plateBox(10, 10, 60, 11),      // too low
       plateBox(10, 10, 60, 20, 2)},  // not a plate
      {},
  };
  const RectifiedPlates r = rectifyPlate(images, detections, 12, 50, 320, false);
  ASSERT_EQ(r.plateImages.size(), 2u);  // the last image has no entry
  EXPECT_TRUE(r.plateImages[0].empty());
  ASSERT_EQ(r.plateImages[1].size(), 2u);
  EXPECT_EQ(r.detectionIndexes[1], (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(r.plateImages[1][0].cols, 320);
  EXPECT_EQ(r.plateImages[1][0].type(), CV_8UC3);

  const RectifiedPlates none =
      rectifyPlate(images, {{}, {plateBox(0, 0, 10, 10)}, {}}, 12, 50, 320, true);
  EXPECT_TRUE(none.plateImages.empty());
  EXPECT_TRUE(none.detectionIndexes.empty());
}

TEST(Rectify, ScalesRegionToPlateWidth) {
  const cv::Mat image(1080, 1920, CV_8UC3, cv::Scalar(10, 200, 30));
  const cv::Mat plate = findPlateContour(image, {200, 300, 100, 30}, 320, false);
  EXPECT_EQ(plate.size(), cv::Size(320, 104));  // 104 x 34 region
  // A region whose scaled height would be below one pixel is dropped, not passed to the scaler.
  EXPECT_TRUE(findPlateContour(image, {0, 0, 1900, 1}, 3, false).empty());
  EXPECT_TRUE(findPlateContour(image, {0, 0, 100, 30}, 0, false).empty());
}

// A white 4:1 plate tilted by 4 degrees on a dark background.
const cv::RotatedRect kTiltedPlate({400.0f, 200.0f}, {400.0f, 100.0f}, 4.0f);
cv::Mat tiltedPlate() {
  cv::Mat image(400, 800, CV_8UC3, cv::Scalar(40, 40, 40));
  cv::Point2f p[4];
  kTiltedPlate.points(p);
  const std::vector<cv::Point> poly(p, p + 4);
  cv::fillConvexPoly(image, poly, cv::Scalar(250, 250, 250));
  return image;
}

TEST(Rectify, WarpsTiltedPlateUpright) {
  const cv::Mat image = tiltedPlate();
  const cv::Rect bounds = kTiltedPlate.boundingRect();
  const cv::Mat plain = findPlateContour(image, bounds, 320, false);
  const cv::Mat warped = findPlateContour(image, bounds, 320, true);
  EXPECT_EQ(warped.cols, 320);
  EXPECT_NE(warped.rows, plain.rows);
  EXPECT_NEAR(warped.rows, 80, 12);
}

// Where plate-image pixel (x, y) lies in the source image.
cv::Point2d inImage(const cv::Matx33d& toImage, double x, double y) {
  const cv::Vec3d p = toImage * cv::Vec3d(x, y, 1.0);
  return {p[0] / p[2], p[1] / p[2]};
}

TEST(Rectify, PlateImageKnowsWhereItLiesInItsImage) {
  // Straight cut: the plate image's corners are the region's (expandPlateBox) corners.
  const cv::Mat green(1080, 1920, CV_8UC3, cv::Scalar(10, 200, 30));
  const PlateImage straight = cutPlateImage(green, {200, 300, 100, 30}, 320, false);
  ASSERT_EQ(straight.image.size(), cv::Size(320, 104));
  EXPECT_FALSE(straight.frame.warped);
  const cv::Point2d topLeft = inImage(straight.frame.toImage, 0, 0);
  const cv::Point2d bottomRight = inImage(straight.frame.toImage, 320, 104);
  EXPECT_NEAR(topLeft.x, 198, 1e-9);
  EXPECT_NEAR(topLeft.y, 298, 1e-9);
  EXPECT_NEAR(bottomRight.x, 302, 1e-9);
  EXPECT_NEAR(bottomRight.y, 332, 1e-9);

  // Warped: the source image seen through the frame is the plate image (but for the two
  // resamplings' blur along the plate's edges).
  cv::Mat image = tiltedPlate();
  cv::circle(image, {300, 190}, 20, cv::Scalar(0, 0, 255), -1);  // something red to place
  const cv::Rect bounds = kTiltedPlate.boundingRect();
  const PlateImage warped = cutPlateImage(image, bounds, 320, true);
  ASSERT_TRUE(warped.frame.warped);
  cv::Mat seen;
  cv::warpPerspective(image, seen, cv::Mat(warped.frame.toImage.inv()), warped.image.size());
  cv::Mat difference;
  cv::absdiff(seen, warped.image, difference);
  EXPECT_LT(cv::mean(difference)[0], 6.0);
  // The circle's centre lies where the frame says.
  cv::Mat red;
  cv::inRange(warped.image, cv::Scalar(0, 0, 150), cv::Scalar(100, 100, 255), red);
  const cv::Moments m = cv::moments(red, true);
  const cv::Point2d centre = inImage(warped.frame.toImage, m.m10 / m.m00, m.m01 / m.m00);
  EXPECT_NEAR(centre.x, 300, 2.0);
  EXPECT_NEAR(centre.y, 190, 2.0);
  // Rectification hands the same frames on beside the plate images.
  const RectifiedPlates r = rectifyPlate(
      {image}, {{plateBox(bounds.x, bounds.y, bounds.width, bounds.height)}}, 12, 50, 320, true);
  ASSERT_EQ(r.frames.size(), 1u);
  ASSERT_EQ(r.frames[0].size(), 1u);
  EXPECT_TRUE(r.frames[0][0].warped);
  EXPECT_EQ(r.frames[0][0].toImage, warped.frame.toImage);
}

TEST(Rectify, OutlineSearchWidensTheBoxAtOneEnd) {
  struct Case {
    cv::Rect box;
    int32_t imageWidth;
    PlateEnd end;
    cv::Rect expected;
  } cases[] = {
      {{100, 10, 200, 50}, 1920, PlateEnd::right, {100, 10, 216, 50}},
      {{1800, 10, 100, 50}, 1905, PlateEnd::right, {1800, 10, 105, 50}},  // as far as the image
      {{1820, 10, 100, 50}, 1920, PlateEnd::right, {1820, 10, 100, 50}},  // at its right edge
      {{0, 0, 12, 5}, 1920, PlateEnd::right, {0, 0, 12, 5}},  // less than a pixel to add
      {{100, 10, 200, 50}, 1920, PlateEnd::left, {84, 10, 216, 50}},
      {{5, 10, 100, 50}, 1920, PlateEnd::left, {0, 10, 105, 50}},  // as far as the image
      {{0, 10, 100, 50}, 1920, PlateEnd::left, {0, 10, 100, 50}},  // at its left edge
      {{40, 0, 12, 5}, 1920, PlateEnd::left, {40, 0, 12, 5}},      // less than a pixel to add
  };
  for (const Case& c : cases)
    EXPECT_EQ(widenForOutlineSearch(c.box, c.imageWidth, c.end), c.expected) << c.box;
}

// The mean brightness of each column of a plate image.
cv::Mat columnBrightness(const cv::Mat& plate) {
  cv::Mat grey, columns;
  cv::cvtColor(plate, grey, cv::COLOR_BGR2GRAY);
  cv::reduce(grey, columns, 0, cv::REDUCE_AVG, CV_32F);
  return columns;
}

TEST(Rectify, BoxShortOfThePlatesLeftEndStillGivesTheWholePlate) {
  // A white 4:1 plate with a dark mark near its left end (where the first letter stands), and a
  // detector box that starts 30 pixels after the plate's left end, inside the mark.
  cv::Mat image(400, 800, CV_8UC3, cv::Scalar(40, 40, 40));
  image(cv::Rect(200, 150, 400, 100)).setTo(cv::Scalar(250, 250, 250));
  image(cv::Rect(215, 170, 25, 60)).setTo(cv::Scalar(20, 20, 20));
  const cv::Rect box(230, 150, 370, 100);
  const cv::Mat plate = findPlateContour(image, box, 320, true);
  ASSERT_EQ(plate.cols, 320);
  cv::Mat columns = columnBrightness(plate);
  // The plate's white start, then the whole mark (x 15-40 of the plate's 400), then white again.
  EXPECT_GT(columns.at<float>(0, 1), 200.0f);
  EXPECT_LT(columns.at<float>(0, 22), 150.0f);
  EXPECT_GT(columns.at<float>(0, 40), 200.0f);

  // Without correcting the geometry the plate image is the box's own cut, which starts in the mark.
  columns = columnBrightness(findPlateContour(image, box, 320, false));
  EXPECT_LT(columns.at<float>(0, 1), 150.0f);
}

TEST(Rectify, BoxShortOfThePlatesRightEndStillGivesTheWholePlate) {
  // A white 4:1 plate with a dark mark near its right end (where the region digits stand), and a
  // detector box that stops 30 pixels short of the plate's right end, inside the mark.
  cv::Mat image(400, 800, CV_8UC3, cv::Scalar(40, 40, 40));
  image(cv::Rect(200, 150, 400, 100)).setTo(cv::Scalar(250, 250, 250));
  image(cv::Rect(560, 170, 25, 60)).setTo(cv::Scalar(20, 20, 20));
  const cv::Mat plate = findPlateContour(image, {200, 150, 370, 100}, 320, true);
  ASSERT_EQ(plate.cols, 320);
  cv::Mat columns = columnBrightness(plate);
  // The mark lies whole inside the plate image, with the plate's white end after it ...
  EXPECT_GT(columns.at<float>(0, 318), 200.0f);
  EXPECT_LT(columns.at<float>(0, 298), 150.0f);
  // ... and the warp spans the plate: the mark sits where it sits on the plate (x 360-385 of 400).
  EXPECT_GT(columns.at<float>(0, 280), 200.0f);

  // Without correcting the geometry the plate image is the box's own cut, which ends in the mark.
  columns = columnBrightness(findPlateContour(image, {200, 150, 370, 100}, 320, false));
  EXPECT_LT(columns.at<float>(0, 318), 150.0f);
}

TEST(Rectify, FrameTellsWhenTheOutlineRunsOutOfItsRegion) {
  // The plate above (x 200-600, its mark at 560-585) with symbols at 400-532: a box 20 pixels short
  // of its right end, which the widened outline search reaches, and one 40 pixels short, which it
  // does not (the outline found there ends at the border of the widened search's region).
  cv::Mat image(400, 800, CV_8UC3, cv::Scalar(40, 40, 40));
  image(cv::Rect(200, 150, 400, 100)).setTo(cv::Scalar(250, 250, 250));
  image(cv::Rect(560, 170, 25, 60)).setTo(cv::Scalar(20, 20, 20));
  for (int x = 400; x <= 520; x += 20)
    image(cv::Rect(x, 170, 12, 60)).setTo(cv::Scalar(20, 20, 20));
  const struct {
    const char* name;
    cv::Rect box;
    std::optional<PlateEnd> atBorder;
  } cases[] = {
      {"the plate found whole", {200, 150, 380, 100}, std::nullopt},
      {"the outline still at the border", {200, 150, 360, 100}, PlateEnd::right},
      {"the box around the plate", {190, 145, 420, 110}, std::nullopt},
  };
  for (const auto& c : cases) {
    const PlateImage plate = cutPlateImage(image, c.box, 320, true);
    ASSERT_TRUE(plate.frame.warped) << c.name;
    EXPECT_EQ(plate.frame.outlineAtBorder, c.atBorder) << c.name;
  }
}

TEST(Rectify, LineFromPoints) {
  struct Case {
    cv::Point2f a, b;
    int32_t kind;
    float slope, intercept;
  } cases[] = {
      {{0, 0}, {10, 2}, 1, 0.2f, 0.0f},
      {{0, 0}, {2, 10}, 2, 0.2f, 0.0f},
      {{1, 5}, {11, 3}, 1, -0.2f, 5.2f},
      {{3, 3}, {3, 3}, PlateLine::kNoLine, 3.4028235e38f, 3.4028235e38f},
  };
  for (const Case& c : cases) {
    const PlateLine line = lineFromPoints(c.a, c.b);
    EXPECT_EQ(line.kind, c.kind);
    EXPECT_FLOAT_EQ(line.slope, c.slope);
    EXPECT_FLOAT_EQ(line.intercept, c.intercept);
  }
}

TEST(Rectify, AngleDistanceHoldsUnderEitherConvention) {
  const std::pair<float, float> cases[] = {{0, 0},  {90, 0},  {-90, 0}, {83, 7},
                                           {-3, 3}, {45, 45}, {97, 7},  {-87, 3}};
  for (auto [angle, distance] : cases)
    EXPECT_NEAR(distanceToRightAngle(angle), distance, 1e-4) << angle;
}

TEST(Rectify, CornerSearch) {
  const cv::Mat grey(100, 320, CV_8UC1, cv::Scalar(0));
  std::vector<cv::Point2f> corners;
  float ratio = 0.0f;
  const std::vector<cv::Point> quad = {{10, 10}, {310, 13}, {312, 90}, {12, 87}};
  ASSERT_TRUE(findPlateCorners(grey, cv::boundingRect(quad), quad, corners, ratio));
  ASSERT_EQ(corners.size(), 4u);
  // The top and bottom lines are moved onto the crop border.
  EXPECT_NEAR(corners[0].y, 0.0f, 0.5f);
  EXPECT_NEAR(corners[2].y, 99.0f, 0.5f);
  EXPECT_NEAR(ratio, 99.0f / 300.0f, 0.01f);

  // A long edge of slope 0.3 whose histogram bin rivals the peak: the edges share no direction.
  const cv::Mat tall(200, 320, CV_8UC1, cv::Scalar(0));
  const std::vector<cv::Point> skew = {{10, 10}, {310, 13}, {312, 150}, {12, 60}};
  EXPECT_FALSE(findPlateCorners(tall, cv::boundingRect(skew), skew, corners, ratio));
  // Too narrow for the search.
  const std::vector<cv::Point> small = {{10, 10}, {99, 10}, {99, 40}, {10, 40}};
  EXPECT_FALSE(findPlateCorners(grey, cv::boundingRect(small), small, corners, ratio));
}

TEST(Rectify, RefineAndWarp) {
  std::vector<cv::Point2f> corners;
  float ratio = 0.0f;
  cv::Point2f wide[4] = {{0, 0}, {300, 0}, {300, 60}, {0, 60}};
  EXPECT_TRUE(refinePlateCorners(320, {0, 0, 300, 60}, wide, corners, ratio));
  EXPECT_FLOAT_EQ(ratio, 0.2f);
  cv::Point2f narrow[4] = {{0, 0}, {200, 0}, {200, 60}, {0, 60}};
  EXPECT_FALSE(refinePlateCorners(320, {0, 0, 200, 60}, narrow, corners, ratio));

  cv::Mat image(50, 100, CV_8UC3, cv::Scalar(0, 0, 0));
  image(cv::Rect(0, 0, 50, 50)).setTo(cv::Scalar(255, 255, 255));
  const std::vector<cv::Point2f> shuffled = {{99, 49}, {0, 0}, {99, 0}, {0, 49}};
  const cv::Mat out = warpPlate(image, shuffled, 100, 50);
  ASSERT_EQ(out.size(), cv::Size(100, 50));
  EXPECT_EQ(out.at<cv::Vec3b>(25, 10)[0], 255);
  EXPECT_EQ(out.at<cv::Vec3b>(25, 90)[0], 0);
}

}  // namespace
}  // namespace zorvik
