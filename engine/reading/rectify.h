#pragma once
// Plate rectification: every accepted plate box is cut out of its image with a margin, scaled to
// the plate image width and, when the plate's outline is found, warped to an upright rectangle.
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/networks/plate_detection.h"

namespace zorvik {

// A straight line through two points: kind 1 is y = slope * x + intercept, kind 2 is
// x = slope * y + intercept, kNoLine when the points coincide (slope and intercept FLT_MAX).
struct PlateLine {
  static constexpr int32_t kNoLine = 2147483647;
  int32_t kind = kNoLine;
  float slope = 3.4028235e38f;
  float intercept = 3.4028235e38f;
};

// One long edge of a contour polygon.
struct PlateEdge {
  cv::Point start;
  cv::Point end;
  PlateLine line;
  double length = 0.0;
};

// An accepted plate box of one source image.
struct PlateCandidate {
  std::size_t imageIndex = 0;
  int32_t detectionIndex = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// An end of a plate, its box or its cut.
enum class PlateEnd { left, right };

// Where a plate image lies in its source image: `toImage` maps plate-image pixels to image pixels
// (a scale and shift for a straight cut, the warp's inverse after it for a warped one).
struct PlateFrame {
  cv::Matx33d toImage = cv::Matx33d::eye();
  bool warped = false;  // warped upright to the plate's outline
  // The end at which a warped plate's outline runs into the border of the region it was looked
  // for in, even after the search there was widened: the plate may go on past it.
  std::optional<PlateEnd> outlineAtBorder;
};

struct PlateImage {
  cv::Mat image;
  PlateFrame frame;
};

struct RectifiedPlates {
  // Per image (up to the last image with a plate), the rectified plate images (8-bit, 3 channels).
  std::vector<std::vector<cv::Mat>> plateImages;
  // Parallel to plateImages: the index of each plate image's detection in its image's list.
  std::vector<std::vector<int32_t>> detectionIndexes;
  // Parallel to plateImages: where each plate image lies in its source image.
  std::vector<std::vector<PlateFrame>> frames;
  std::vector<PlateCandidate> candidates;  // the detections read, in image order
  int32_t plateImageWidth = 0;
  bool correctPlateGeometry = true;
};

// Whether rectification reads the box `d` of `image`: a plate (classid 0) wholly inside the image
// and at least the minimum size.
bool isReadableBox(const PlateDetection& d, const cv::Mat& image, int32_t minPlateHeight,
                   int32_t minPlateWidth);

// Rectifies the plate detections (classid 0) of every image. Boxes that reach outside their
// image, or are smaller than the minimum size, are left out.
RectifiedPlates rectifyPlate(const std::vector<cv::Mat>& images,
                             const std::vector<std::vector<PlateDetection>>& plateDetections,
                             int32_t minPlateHeight, int32_t minPlateWidth, int32_t plateImageWidth,
                             bool correctPlateGeometry);

// The plate image of one box (x, y, width, height) of `image`: the box with its margins scaled to
// `plateImageWidth`, warped upright when correctPlateGeometry is set and the outline is found.
// When the outline found runs into the cut's right border, or into its left border alone (the
// detector's box may stop short of the plate there), it is looked for again with the box widened at
// that end (widenForOutlineSearch), and an outline warped there gives the plate image; the frame
// tells when that outline too runs into the border at that end. The image is empty when the scaled
// size would be below one pixel.
PlateImage cutPlateImage(const cv::Mat& image, const cv::Rect& box, int32_t plateImageWidth,
                         bool correctPlateGeometry);
// The image of cutPlateImage alone.
cv::Mat findPlateContour(const cv::Mat& image, const cv::Rect& box, int32_t plateImageWidth,
                         bool correctPlateGeometry);

// `box` widened at one end by `share` of its width, as far as the image (of width `imageWidth`)
// reaches.
cv::Rect widenBox(const cv::Rect& box, int32_t imageWidth, PlateEnd end, float share);

// The box in which findPlateContour looks for the plate's outline again: `box` widened at one end
// (widenBox) by kOutlineSearchWidening of its width.
cv::Rect widenForOutlineSearch(const cv::Rect& box, int32_t imageWidth, PlateEnd end);

// The region findPlateContour cuts out of an image of the given size for a box.
cv::Rect expandPlateBox(const cv::Rect& box, int32_t imageWidth, int32_t imageHeight);

bool findPlateCorners(const cv::Mat& grey, const cv::Rect& bounds,
                      const std::vector<cv::Point>& contour, std::vector<cv::Point2f>& corners,
                      float& ratio);
bool refinePlateCorners(int32_t imageWidth, const cv::Rect& bounds, cv::Point2f points[4],
                        std::vector<cv::Point2f>& corners, float& ratio);
// The perspective transform warpPlate applies: the corners (in any order) to the corners of a
// width x height image.
cv::Mat plateWarpTransform(const std::vector<cv::Point2f>& corners, int32_t width, int32_t height);
cv::Mat warpPlate(const cv::Mat& image, const std::vector<cv::Point2f>& corners, int32_t width,
                  int32_t height);
PlateLine lineFromPoints(cv::Point2f a, cv::Point2f b);

// Distance in degrees from `angle` to the nearest multiple of 90 (any angle convention).
float distanceToRightAngle(float angle);

}  // namespace zorvik
