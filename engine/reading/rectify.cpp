#include "engine/reading/rectify.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace zorvik {

namespace {

// The rectifier's geometry: design values of the corner search, given with the rectifier and
// not retuned since. The rectify tests pin what they do and the model card's recognition
// figures were measured with them: change one only together with the accuracy benchmark
// (tools/models).
//
// A plate whose corners give a height-to-width ratio below this is not warped by its corners.
constexpr float kMinWarpRatio = 0.16f;
constexpr float kFloatEpsilon = 1.1920929e-7f;  // 2^-23
// Plates narrower than this (pixels) are too small to find their corners.
constexpr int kMinCornerPlateWidth = 100;
// Outline simplification: the polygon may leave the contour by this many pixels.
constexpr double kOutlineApproxPixels = 2.0;
// An outline edge counts when it runs longer than this share of the plate's width.
constexpr float kLongEdgeShare = 0.1f;
// Slope histogram of the long edges: bins of this width over slopes -1 to 1.
constexpr float kSlopeBinWidth = 0.02f;
constexpr int kSlopeBins = 100;
// The histogram has one clear peak: no bin more than kNearPeakBins away reaches kNearPeakShare
// of the peak and none more than kFarPeakBins away reaches kFarPeakShare.
constexpr int kNearPeakBins = 5;
constexpr float kNearPeakShare = 0.9f;
constexpr int kFarPeakBins = 8;
constexpr float kFarPeakShare = 0.7f;
// Edges within this slope of the peak make the top and bottom lines ...
constexpr float kSlopeTolerance = 0.07f;
// ... which must lie at least this share of the plate's height apart.
constexpr float kMinLineDistanceShare = 0.4f;
// Side edges start within kLeftBorderShare of the plate's width from its left border, or end
// beyond kRightBorderShare of it.
constexpr float kLeftBorderShare = 0.07f;
constexpr float kRightBorderShare = 0.93f;
// Two lines too close to parallel do not meet in a corner.
constexpr float kMaxSlopeSum = 0.625f;
constexpr float kMinCrossing = 0.01f;
// A corner may lie outside the plate by at most this multiple of the plate's size.
constexpr float kCornerReach = 1.03f;
// A rotated box whose long side exceeds this multiple of its short side gets its outer corners
// moved back onto the plate's bounds.
constexpr double kLongBoxRatio = 1.5;
// Corners must span at least this share of the plate's width.
constexpr double kMinCornerSpan = 0.85;
// An outline contour covers this share of the plate's width and height and fills this share of
// its bounds.
constexpr double kOutlineWidthShare = 0.85;
constexpr double kOutlineHeightShare = 0.6;
constexpr double kOutlineFillShare = 0.4;
// Without usable corners, a rotated box is used when tilted by this many degrees or more, or
// when the outline fills more than this share of it.
constexpr float kTiltDegrees = 7.0f;
constexpr double kFilledBoxShare = 0.75;

// The plate detector's box often stops short of a real plate's right end, where the region
// digits are (by over 5 % of the plate's width on 6 of the 93 phone photos' plates it found in the
// model card's measure, and a region digit was then lost). When the outline found in the box's cut
// runs into the cut's right border, the plate may go on past it: the outline is looked for again in
// a cut widened by this share of the box's width at its right end, and the plate image is the warp
// found there. Chosen with the accuracy benchmark (tools/models, model card "k-fold measure"): at
// 8 % the whole engine lost a region digit on 4 instead of 8 of 101 phone photos. Widening every
// cut read fewer plates: the symbol networks learnt plate images cut with expandPlateBox's 2 %.
// The left end is widened by the same share when the outline runs into the cut's left border
// alone: the first letter a box short of the plate's left end had lost (3-11 % of the width) is
// read again on 4 camera frames of the k-fold photos (small detector 3, full 1; model card,
// "Boxes against the plate ends"). An outline that runs into both borders is widened at its right
// end only: it is often the background round the plate, and widening that at the left as well
// cost 3-4 of the synthetic plate crops.
constexpr float kOutlineSearchWidening = 0.08f;

// A size computed in floats, usable only when finite and at least one pixel.
bool usableSize(double v) { return std::isfinite(v) && v >= 1.0 && v <= 1 << 20; }

}  // namespace

PlateLine lineFromPoints(cv::Point2f a, cv::Point2f b) {
  PlateLine line;
  if (std::fabs(a.y - b.y) > std::fabs(a.x - b.x)) {
    line.kind = 2;
    if (std::fabs(b.y - a.y) >= kFloatEpsilon) {
      line.slope = (b.x - a.x) / (b.y - a.y);
      line.intercept = a.x - line.slope * a.y;
    }
    return line;
  }
  if (std::fabs(b.x - a.x) >= kFloatEpsilon) {
    line.kind = 1;
    line.slope = (b.y - a.y) / (b.x - a.x);
    line.intercept = a.y - line.slope * a.x;
  }
  return line;
}

float distanceToRightAngle(float angle) {
  const float d = std::fmod(std::fabs(angle), 90.0f);
  return std::min(d, 90.0f - d);
}

cv::Rect expandPlateBox(const cv::Rect& box, int32_t W, int32_t H) {
  const int32_t dx = std::max(2, static_cast<int32_t>(0.02f * static_cast<float>(box.width)));
  const int32_t dy = std::max(2, static_cast<int32_t>(0.02f * static_cast<float>(box.height)));
  const int32_t x = std::max(0, box.x - dx);
  const int32_t y = std::max(0, box.y - dy);
  int32_t w = box.x + box.width + dx - x;
  if (x + w > W) w = W - x;
  // The bottom margin is the horizontal one.
  int32_t h = box.y + box.height + dx - y;
  if (y + h > H) h = H - y;
  return {x, y, w, h};
}

namespace {

// The long edges of a plate outline's polygon, parted by the kind of their line: mostly
// horizontal (y = slope * x + intercept) or mostly vertical (x = slope * y + intercept).
struct OutlineEdges {
  std::vector<PlateEdge> horizontal;
  std::vector<PlateEdge> vertical;
};

// The polygon's edges longer than `longLimit` in x or y, but for those lying on the cut's left or
// right border (of a cut `width` wide).
OutlineEdges longOutlineEdges(const std::vector<cv::Point>& poly, int32_t width, float longLimit) {
  const int32_t W = width;
  OutlineEdges edges;
  const std::size_t n = poly.size();
  for (std::size_t i = 0; i < n; ++i) {
    const cv::Point p = poly[i];
    const cv::Point q = poly[(i + 1) % n];
    const float dx = static_cast<float>(q.x - p.x);
    const float dy = static_cast<float>(q.y - p.y);
    if (!(std::fabs(dx) > longLimit || std::fabs(dy) > longLimit)) continue;
    if ((p.x == 0 && q.x == 0) || (p.x == W - 1 && q.x == W - 1)) continue;
    PlateEdge edge{p, q, lineFromPoints(cv::Point2f(p), cv::Point2f(q)),
                   std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy)};
    (edge.line.kind == 1 ? edges.horizontal : edges.vertical).push_back(edge);
  }
  return edges;
}

// The slope of the plate's top and bottom: the peak of the horizontal edges' slope histogram,
// weighted by length and smoothed with (1, 2, 1). False when the histogram has no one clear peak.
bool dominantSlope(const std::vector<PlateEdge>& horizontal, float& slope) {
  std::array<float, kSlopeBins> hist{};
  for (const PlateEdge& e : horizontal) {
    int bin = static_cast<int>((e.line.slope + 1.0f) / kSlopeBinWidth);
    bin = std::clamp(bin, 0, kSlopeBins - 1);
    hist[static_cast<std::size_t>(bin)] += static_cast<float>(e.length);
  }
  std::array<float, kSlopeBins> smooth{};
  for (int i = 0; i < kSlopeBins; ++i) {
    const float left = hist[static_cast<std::size_t>(i == 0 ? 1 : i - 1)];
    const float right =
        hist[static_cast<std::size_t>(i == kSlopeBins - 1 ? kSlopeBins - 2 : i + 1)];
    smooth[static_cast<std::size_t>(i)] = left + 2.0f * hist[static_cast<std::size_t>(i)] + right;
  }
  int peak = 0;
  for (int i = 1; i < kSlopeBins; ++i)
    if (smooth[static_cast<std::size_t>(i)] > smooth[static_cast<std::size_t>(peak)]) peak = i;
  const float maxValue = smooth[static_cast<std::size_t>(peak)];
  for (int b = 0; b < kSlopeBins; ++b) {
    const int dist = std::abs(b - peak);
    const float v = smooth[static_cast<std::size_t>(b)];
    if ((dist > kNearPeakBins && v > kNearPeakShare * maxValue) ||
        (dist > kFarPeakBins && v > kFarPeakShare * maxValue))
      return false;
  }
  slope = static_cast<float>(peak) * kSlopeBinWidth - 1.0f;
  return true;
}

// The plate's top and bottom lines: the intercepts of the uppermost and lowest horizontal edges
// near `slope`. False unless they lie far enough apart in a cut `height` tall.
bool topAndBottomLines(const std::vector<PlateEdge>& horizontal, float slope, int32_t height,
                       float& top, float& bottom) {
  std::vector<float> intercepts;
  for (const PlateEdge& edge : horizontal)
    if (std::fabs(edge.line.slope - slope) < kSlopeTolerance)
      intercepts.push_back(edge.line.intercept);
  if (intercepts.size() < 2) return false;
  std::sort(intercepts.begin(), intercepts.end());
  top = intercepts.front();
  bottom = intercepts.back();
  return !(kMinLineDistanceShare * static_cast<float>(height) > bottom - top);
}

// The plate's side lines: the leftmost vertical edge near the cut's left border and the rightmost
// near its right one (of a cut `width` wide), among those that reach between the top and bottom
// lines. Either is nullptr when there is none.
struct SideEdges {
  const PlateEdge* left = nullptr;
  const PlateEdge* right = nullptr;
};
SideEdges sideEdges(const std::vector<PlateEdge>& vertical, float slope, float top, float bottom,
                    int32_t width) {
  const float e = slope;
  const int32_t W = width;
  SideEdges sides;
  int leftMin = 0, rightMax = 0;
  for (const PlateEdge& edge : vertical) {
    const cv::Point p = edge.start, q = edge.end;
    const float yTop = e * static_cast<float>(p.x) + top;
    const float yBottom = e * static_cast<float>(p.x) + bottom;
    const float py = static_cast<float>(p.y), qy = static_cast<float>(q.y);
    const bool above = py < yTop && py < yBottom && qy < yTop && qy < yBottom;
    const bool below = py > yTop && py > yBottom && qy > yTop && qy > yBottom;
    if (above || below) continue;
    const int minX = std::min(p.x, q.x), maxX = std::max(p.x, q.x);
    if (static_cast<float>(minX) < kLeftBorderShare * static_cast<float>(W) &&
        (!sides.left || minX < leftMin)) {
      sides.left = &edge;
      leftMin = minX;
    }
    if (static_cast<float>(maxX) > kRightBorderShare * static_cast<float>(W) &&
        (!sides.right || maxX > rightMax)) {
      sides.right = &edge;
      rightMax = maxX;
    }
  }
  return sides;
}

// Moves the top and bottom lines (of slope `e`) onto the border of the W x H cut: the top line to
// pass through the point where the side line at its higher end meets the cut's top border (or its
// side border, when that comes first and lies above the line), the bottom line likewise through
// the side line at its lower end and the bottom border.
void moveOntoCropBorder(float e, const PlateLine& left, const PlateLine& right, int32_t W,
                        int32_t H, float& top, float& bottom) {
  const float cL = left.slope, dL = left.intercept;
  const float cR = right.slope, dR = right.intercept;
  const float W1 = static_cast<float>(W - 1), H1 = static_cast<float>(H - 1);
  float topB = top, bottomB = bottom;
  if (e < 0.0f) {
    if (dR <= W1) {
      topB = -e * dR;
    } else if (std::fabs(cR) > 0.001f) {
      const float yR = (W1 - dR) / cR;
      if (top + e * W1 > yR) topB = yR - e * W1;
    }
  } else {
    if (dL >= 0.0f) {
      topB = -e * dL;
    } else if (std::fabs(cL) > 0.001f) {
      const float yL = -dL / cL;
      if (top > yL) topB = yL;
    }
  }
  if (e > 0.0f) {
    const float xB = cR * H1 + dR;
    if (xB <= W1) {
      bottomB = H1 - e * xB;
    } else if (std::fabs(cR) > 0.001f) {
      const float yR = (W1 - dR) / cR;
      if (yR > bottom + e * W1) bottomB = yR - e * W1;
    }
  } else {
    const float xB = cL * H1 + dL;
    if (xB >= 0.0f) {
      bottomB = H1 - e * xB;
    } else if (std::fabs(cL) > 0.001f) {
      const float yL = -dL / cL;
      if (yL > bottom) bottomB = yL;
    }
  }
  top = topB;
  bottom = bottomB;
}

// The corners where the top and bottom lines (slope `e`, intercepts `top` and `bottom`) cross the
// side lines, in the order top left, top right, bottom left, bottom right; a crossing of lines
// too close to parallel, or lying too far outside the W x H cut, is left out.
std::vector<cv::Point2f> lineCrossings(float e, float top, float bottom, const PlateLine& left,
                                       const PlateLine& right, int32_t W, int32_t H) {
  std::vector<cv::Point2f> corners;
  const float fW = static_cast<float>(W), fH = static_cast<float>(H);
  for (int row = 0; row < 2; ++row) {
    const float b = row == 0 ? top : bottom;
    for (int side = 0; side < 2; ++side) {
      const float c = side == 0 ? left.slope : right.slope;
      const float d = side == 0 ? left.intercept : right.intercept;
      if (std::fabs(e + c) >= kMaxSlopeSum || std::fabs(1.0f - e * c) < kMinCrossing) continue;
      const float y = (e * d + b) / (1.0f - e * c);
      const float x = c * y + d;
      if (row == 0 && y < -kCornerReach * fH) continue;
      if (row == 1 && y >= fH + kCornerReach * fH) continue;
      if (side == 0 && x < -kCornerReach * fW) continue;
      if (side == 1 && x >= fW + kCornerReach * fW) continue;
      corners.emplace_back(x, y);
    }
  }
  return corners;
}

}  // namespace

bool findPlateCorners(const cv::Mat& grey, const cv::Rect& bounds,
                      const std::vector<cv::Point>& contour, std::vector<cv::Point2f>& corners,
                      float& ratio) {
  if (bounds.width < kMinCornerPlateWidth) return false;
  const int32_t W = grey.cols;
  const int32_t H = grey.rows;
  std::vector<cv::Point> poly;
  cv::approxPolyDP(contour, poly, kOutlineApproxPixels, true);
  const OutlineEdges edges =
      longOutlineEdges(poly, W, kLongEdgeShare * static_cast<float>(bounds.width));
  if (edges.horizontal.size() < 2) return false;
  float slope = 0.0f, top = 0.0f, bottom = 0.0f;
  if (!dominantSlope(edges.horizontal, slope)) return false;
  if (!topAndBottomLines(edges.horizontal, slope, H, top, bottom)) return false;
  const SideEdges sides = sideEdges(edges.vertical, slope, top, bottom, W);
  if (!sides.left || !sides.right) return false;
  moveOntoCropBorder(slope, sides.left->line, sides.right->line, W, H, top, bottom);
  corners = lineCrossings(slope, top, bottom, sides.left->line, sides.right->line, W, H);
  if (corners.size() < 4) return false;
  ratio = (corners[2].y - corners[0].y) / (corners[1].x - corners[0].x);
  return true;
}

bool refinePlateCorners(int32_t imageWidth, const cv::Rect& bounds, cv::Point2f p[4],
                        std::vector<cv::Point2f>& corners, float& ratio) {
  auto dist = [](cv::Point2f a, cv::Point2f b) {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
  };
  const double d[4] = {dist(p[0], p[1]), dist(p[1], p[2]), dist(p[2], p[3]), dist(p[3], p[0])};
  const double shortSide = std::min(d[0], d[1]);
  const double longSide = std::max(d[0], d[1]);
  if (!(longSide > 0.0)) return false;
  ratio = static_cast<float>(shortSide / longSide);
  if (longSide > kLongBoxRatio * shortSide) {
    for (int j = 0; j < 4; ++j) {
      const bool leftHalf = static_cast<float>(imageWidth) - p[j].x > p[j].x;
      const bool outside = leftHalf ? p[j].x < static_cast<float>(bounds.x - 1)
                                    : p[j].x > static_cast<float>(bounds.x + bounds.width + 1);
      if (!outside) continue;
      const int prev = (j + 3) % 4;
      const cv::Point2f neighbour = d[prev] > d[j] ? p[prev] : p[(j + 1) % 4];
      const PlateLine line = lineFromPoints(p[j], neighbour);
      if (line.kind == 1) {
        const float X = static_cast<float>(leftHalf ? bounds.x : bounds.x + bounds.width);
        p[j] = cv::Point2f(X, line.slope * X + line.intercept);
      }
    }
  }
  corners.assign(p, p + 4);
  float minX = p[0].x, maxX = p[0].x;
  for (int j = 1; j < 4; ++j) {
    minX = std::min(minX, p[j].x);
    maxX = std::max(maxX, p[j].x);
  }
  return !(kMinCornerSpan * imageWidth > static_cast<double>(maxX - minX));
}

cv::Mat plateWarpTransform(const std::vector<cv::Point2f>& corners, int32_t width, int32_t height) {
  std::vector<cv::Point2f> sorted(corners.begin(), corners.begin() + 4);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](cv::Point2f a, cv::Point2f b) { return a.x < b.x; });
  // Of each pair, the greater y is the bottom one; on equal y the second is the top one.
  const bool firstIsBottom = sorted[0].y >= sorted[1].y;
  const cv::Point2f topLeft = firstIsBottom ? sorted[1] : sorted[0];
  const cv::Point2f bottomLeft = firstIsBottom ? sorted[0] : sorted[1];
  const bool thirdIsBottom = sorted[2].y >= sorted[3].y;
  const cv::Point2f topRight = thirdIsBottom ? sorted[3] : sorted[2];
  const cv::Point2f bottomRight = thirdIsBottom ? sorted[2] : sorted[3];
  const cv::Point2f src[4] = {topLeft, topRight, bottomLeft, bottomRight};
  const float w1 = static_cast<float>(width - 1), h1 = static_cast<float>(height - 1);
  const cv::Point2f dst[4] = {{0, 0}, {w1, 0}, {0, h1}, {w1, h1}};
  return cv::getPerspectiveTransform(src, dst);
}

namespace {

// `image` warped by `transform` (plateWarpTransform's) to a width x height plate image.
cv::Mat warpByTransform(const cv::Mat& image, const cv::Mat& transform, int32_t width,
                        int32_t height) {
  cv::Mat out;
  cv::warpPerspective(image, out, transform, cv::Size(width, height), cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT, cv::Scalar(0));
  return out;
}

}  // namespace

cv::Mat warpPlate(const cv::Mat& image, const std::vector<cv::Point2f>& corners, int32_t width,
                  int32_t height) {
  return warpByTransform(image, plateWarpTransform(corners, width, height), width, height);
}

cv::Rect widenForOutlineSearch(const cv::Rect& box, int32_t imageWidth, PlateEnd end) {
  return widenBox(box, imageWidth, end, kOutlineSearchWidening);
}

cv::Rect widenBox(const cv::Rect& box, int32_t imageWidth, PlateEnd end, float share) {
  const int32_t wanted = static_cast<int32_t>(share * static_cast<float>(box.width));
  if (end == PlateEnd::left) {
    const int32_t added = std::min(wanted, std::max(0, box.x));
    return {box.x - added, box.y, box.width + added, box.height};
  }
  const int32_t room = std::max(0, imageWidth - (box.x + box.width));
  return {box.x, box.y, box.width + std::min(wanted, room), box.height};
}

namespace {

// The plate image of one box and where it lies in the source image.
struct PlateCut {
  PlateImage plate;
  // The outline warped to reaches the region's right (left) border.
  bool outlineReachesRight = false;
  bool outlineReachesLeft = false;
};

// The plate image of one box: its region (expandPlateBox) scaled to plateImageWidth and, with
// correctPlateGeometry, warped upright when the first outline in it gives usable corners.
PlateCut cutPlate(const cv::Mat& image, const cv::Rect& box, int32_t plateImageWidth,
                  bool correctPlateGeometry) {
  PlateCut cut;
  const cv::Rect region = expandPlateBox(box, image.cols, image.rows);
  if (region.width < 1 || region.height < 1 || plateImageWidth < 1) return {};
  const float aspect = static_cast<float>(region.width) / static_cast<float>(region.height);
  const float scaledHeight = static_cast<float>(plateImageWidth) / aspect;
  if (!usableSize(scaledHeight)) return {};
  cv::Mat& plate = cut.plate.image;
  cv::resize(image(region), plate, cv::Size(plateImageWidth, static_cast<int>(scaledHeight)), 0, 0,
             cv::INTER_LINEAR);
  // Scaled-cut pixels to image pixels.
  const cv::Matx33d scaledToImage(static_cast<double>(region.width) / plate.cols, 0.0, region.x,
                                  0.0, static_cast<double>(region.height) / plate.rows, region.y,
                                  0.0, 0.0, 1.0);
  cut.plate.frame.toImage = scaledToImage;
  if (!correctPlateGeometry) return cut;

  cv::Mat grey;
  cv::cvtColor(plate, grey, cv::COLOR_BGR2GRAY);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3), cv::Point(1, 1));
  cv::Mat mask;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0) {
      cv::adaptiveThreshold(grey, mask, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 15, 0);
    } else {
      cv::Mat dilated;
      cv::dilate(mask, dilated, kernel, cv::Point(1, 1), 1, cv::BORDER_CONSTANT,
                 cv::morphologyDefaultBorderValue());
      mask = dilated;
    }
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask.clone(), contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    for (const std::vector<cv::Point>& contour : contours) {
      const cv::Rect bounds = cv::boundingRect(contour);
      const auto area = static_cast<uint32_t>(cv::contourArea(contour));
      const bool outline = bounds.width >= kOutlineWidthShare * plate.cols &&
                           bounds.height >= kOutlineHeightShare * plate.rows &&
                           area >= kOutlineFillShare * bounds.width * bounds.height;
      if (!outline) continue;
      // The first outline ends the search of both passes.
      cut.outlineReachesRight = bounds.x + bounds.width >= plate.cols - 1;
      cut.outlineReachesLeft = bounds.x <= 0;
      const cv::RotatedRect rect = cv::minAreaRect(contour);
      std::vector<cv::Point2f> corners;
      float ratio = 1.0f;
      bool ok = findPlateCorners(grey, bounds, contour, corners, ratio);
      if (!ok || ratio < kMinWarpRatio) {
        const bool tilted = distanceToRightAngle(rect.angle) >= kTiltDegrees;
        const bool filled = !(rect.size.width * kFilledBoxShare * rect.size.height > area);
        if (tilted || filled) {
          cv::Point2f points[4];
          rect.points(points);
          ok = refinePlateCorners(plate.cols, bounds, points, corners, ratio);
        }
      }
      if (ok && ratio >= kMinWarpRatio) {
        const float warpHeight = static_cast<float>(plateImageWidth) * ratio;
        if (usableSize(warpHeight)) {
          try {
            const auto height = static_cast<int32_t>(warpHeight);
            const cv::Mat warp = plateWarpTransform(corners, plateImageWidth, height);
            plate = warpByTransform(plate, warp, plateImageWidth, height);
            cut.plate.frame = {scaledToImage * cv::Matx33d(warp).inv(), true};
          } catch (const cv::Exception&) {
            // Degenerate corners: the scaled crop stays the plate image.
          }
        }
      }
      return cut;
    }
  }
  return cut;
}

}  // namespace

PlateImage cutPlateImage(const cv::Mat& image, const cv::Rect& box, int32_t plateImageWidth,
                         bool correctPlateGeometry) {
  PlateCut cut = cutPlate(image, box, plateImageWidth, correctPlateGeometry);
  if (!cut.plate.frame.warped || !(cut.outlineReachesRight || cut.outlineReachesLeft))
    return cut.plate;
  const PlateEnd end = cut.outlineReachesRight ? PlateEnd::right : PlateEnd::left;
  const cv::Rect wider = widenForOutlineSearch(box, image.cols, end);
  if (wider == box) return cut.plate;
  PlateCut widerCut = cutPlate(image, wider, plateImageWidth, true);
  if (!widerCut.plate.frame.warped) return cut.plate;
  if (end == PlateEnd::right ? widerCut.outlineReachesRight : widerCut.outlineReachesLeft)
    widerCut.plate.frame.outlineAtBorder = end;
  return widerCut.plate;
}

cv::Mat findPlateContour(const cv::Mat& image, const cv::Rect& box, int32_t plateImageWidth,
                         bool correctPlateGeometry) {
  return cutPlateImage(image, box, plateImageWidth, correctPlateGeometry).image;
}

bool isReadableBox(const PlateDetection& d, const cv::Mat& image, int32_t minPlateHeight,
                   int32_t minPlateWidth) {
  // 64-bit sums: a box from a broken detector may hold huge values.
  const bool inside = d.x >= 0 && d.y >= 0 && int64_t{d.x} + d.width <= image.cols &&
                      int64_t{d.y} + d.height <= image.rows;
  return d.classid == 0 && inside && d.height >= minPlateHeight && d.width >= minPlateWidth;
}

RectifiedPlates rectifyPlate(const std::vector<cv::Mat>& images,
                             const std::vector<std::vector<PlateDetection>>& plateDetections,
                             int32_t minPlateHeight, int32_t minPlateWidth, int32_t plateImageWidth,
                             bool correctPlateGeometry) {
  RectifiedPlates out;
  out.plateImageWidth = plateImageWidth;
  out.correctPlateGeometry = correctPlateGeometry;
  for (std::size_t i = 0; i < images.size() && i < plateDetections.size(); ++i) {
    const cv::Mat& image = images[i];
    const auto& detections = plateDetections[i];
    for (std::size_t e = 0; e < detections.size(); ++e) {
      const PlateDetection& d = detections[e];
      if (!isReadableBox(d, image, minPlateHeight, minPlateWidth)) continue;
      out.candidates.push_back({i, static_cast<int32_t>(e), d.x, d.y, d.width, d.height});
    }
  }
  // The plate images, grouped per image: images after the last one with a plate get no entry.
  std::vector<PlateCandidate> kept;
  std::size_t counter = 0;
  std::vector<cv::Mat> groupImages;
  std::vector<int32_t> groupIndexes;
  std::vector<PlateFrame> groupFrames;
  auto closeGroup = [&]() {
    out.plateImages.push_back(std::move(groupImages));
    out.detectionIndexes.push_back(std::move(groupIndexes));
    out.frames.push_back(std::move(groupFrames));
    groupImages.clear();
    groupIndexes.clear();
    groupFrames.clear();
  };
  for (const PlateCandidate& c : out.candidates) {
    PlateImage plate = cutPlateImage(images[c.imageIndex], cv::Rect(c.x, c.y, c.width, c.height),
                                     plateImageWidth, correctPlateGeometry);
    if (plate.image.empty()) continue;  // a size below one pixel: the candidate is dropped
    for (; counter < c.imageIndex; ++counter) closeGroup();
    kept.push_back(c);
    groupImages.push_back(std::move(plate.image));
    groupIndexes.push_back(c.detectionIndex);
    groupFrames.push_back(plate.frame);
  }
  out.candidates = std::move(kept);
  if (!out.candidates.empty()) closeGroup();
  return out;
}

}  // namespace zorvik
