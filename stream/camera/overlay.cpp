/*
 * Paints recognition results over a copy of a video frame and fits the outcome into a display
 * picture. Boxes, labels and track paths are drawn first, in frame pixels, and are scaled together
 * with the frame; plate pictures and the frame number come afterwards, in display pixels, so their
 * size depends on the display height alone. The flags that select these layers can be derived from
 * the recognition method and the debug switch. Plate pictures come from a callback, and a plain
 * text label replaces a picture that cannot be generated. Counting lines and the crossing text are
 * painted by a separate call into an image the caller supplies.
 */
#include "stream/camera/overlay.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>

#include <opencv2/imgproc.hpp>

#include "common/text_image.h"
#include "stream/camera/display_geometry.h"
#include "stream/camera/stream_settings.h"
#include "stream/render/plate_image_generator.h"

namespace tessaly {

namespace {

const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBlack(0, 0, 0);
// Object colours by class modulo 6.
const std::array<cv::Scalar, 6> kObjectColors = {cv::Scalar(0, 0, 255),   cv::Scalar(0, 255, 255),
                                                 cv::Scalar(0, 255, 0),   cv::Scalar(255, 0, 0),
                                                 cv::Scalar(255, 255, 0), cv::Scalar(255, 0, 255)};
const cv::Scalar kLineAColor(255, 0, 0);
const cv::Scalar kLineBColor(0, 255, 0);
constexpr int kCountingLineThickness = 3;
// The dark box behind the frame number and a label's second text.
const cv::Scalar kInfoBoxColor(60, 40, 0);
constexpr qoks::ColorRef kInfoTextColor = 200;
constexpr qoks::ColorRef kInfoShadowColor = 100;
constexpr qoks::ColorRef kLabelTextColor = 0x000000;
constexpr qoks::ColorRef kLabelShadowColor = 0xFFFFFF;
const cv::Scalar kSecondLabelFrame(200, 0, 0);
// Box labels: the Latin image font at scale 1, placed 20 pixels off the box, above it only
// while that leaves 50 rows above.
constexpr int kLabelFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kLabelScale = 1.0;
constexpr int kLabelThickness = 2;
constexpr int kLabelGap = 20;
constexpr int kLabelLeastTop = 50;
// Track paths: circles of radius 5 joined by lines, 3 pixels thick.
constexpr int kTrackRadius = 5;
constexpr int kTrackThickness = 3;
// Label height L = H / 12 and small height S = H / 30 of an overlay H rows high; pictures
// take L + 4 rows.
constexpr int32_t kLabelRowsDivisor = 12;
// For H = 1080 this gives L = 90, pictures of 94 rows and S = 36; the divisions drop fractions.
constexpr int32_t kSmallRowsDivisor = 30;
constexpr int32_t kPictureMargin = 4;
// Row of the crossing text, as a share of the frame's height.
constexpr double kCrossingTextRow = 0.9;

// Copies `picture` into `image` at (0, y), cut at the image's right and bottom edges.
void placeAt(cv::Mat& image, const cv::Mat& picture, int32_t y) {
  // `y` must not be negative: the copy starts at the picture's first row, whatever was cut off. A
  // picture of another pixel type is skipped, since its pixels cannot be copied unconverted.
  if (picture.empty() || picture.type() != image.type()) return;
  const cv::Rect target =
      cv::Rect(0, y, picture.cols, picture.rows) & cv::Rect(0, 0, image.cols, image.rows);
  // A row at or below the image's lower edge leaves nothing to copy.
  if (target.empty()) return;
  picture(cv::Rect(0, 0, target.width, target.height)).copyTo(image(target));
}

// Baseline origin of a box label: above the box while 50 rows stay above, else below it;
// moved left to end at the right edge when it would run past it.
cv::Point labelOrigin(const std::string& text, const cv::Rect& box, int32_t cols) {
  // With 640 columns, a text 200 wide and a box at x = 500, the label starts at 440. A text wider
  // than the frame gets a negative x and loses its beginning.
  const int width = cv::getTextSize(text, kLabelFont, kLabelScale, 1, nullptr).width;
  int x = box.x;
  if (x + width > cols) x = cols - width;
  // A box at y = 70 puts the baseline at 50, above it; at y = 69 it moves to 20 rows below the
  // box.
  const int y =
      box.y - kLabelGap >= kLabelLeastTop ? box.y - kLabelGap : box.y + box.height + kLabelGap;
  return {x, y};
}

// In C++ the remainder of a negative number is not positive, so n is added before the second
// modulo: class -1 gives index 5, class 7 gives 1.
const cv::Scalar& objectColor(int32_t classId) {
  const int32_t n = static_cast<int32_t>(kObjectColors.size());
  return kObjectColors[static_cast<size_t>(((classId % n) + n) % n)];
}

}  // namespace

// Each of the two method groups shows its own kind of plate pictures even without debugging; debug
// mode adds the boxes, objects and frame number, and track paths for the tracking methods. Other
// methods get 0, which draws no layer.
int32_t overlayFlagsFor(int32_t method, bool debugModeRecog) {
  const bool tracking = method == kMethodTracks || method == kMethodCrossing;
  const bool votes = method >= kMethodVoteOne && method <= kMethodVoteThree;
  if (tracking) {
    return debugModeRecog ? kOverlayPlateBoxes | kOverlayTrackPaths | kOverlayObjects |
                                kOverlayFrameNumber | kOverlayTrackPictures
                          : kOverlayTrackPictures;
  }
  if (votes) {
    return debugModeRecog
               ? kOverlayPlateBoxes | kOverlayVotePictures | kOverlayObjects | kOverlayFrameNumber
               : kOverlayVotePictures;
  }
  return 0;
}

// Cuts the last four of the six decimals that %f prints, so the value is truncated to two:
// 0.876543 becomes "0.87". Texts of four characters or fewer, such as "inf" and "-inf", give an
// empty string.
std::string shortNumber(float value) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  if (n <= 4) return "";
  // snprintf returns the length the full text would have, which may exceed the buffer; the minimum
  // keeps the copy within what was written.
  return std::string(text, static_cast<size_t>(std::min(n, static_cast<int>(sizeof text) - 1)) - 4);
}

// Score 0.876543, string "A123", confidence 0.5 and template "T" give "0.87|A123:0.50T". Empty
// lists drop their part, but the separators stay.
std::string plateLabel(const PlateResult& plate) {
  std::string label = shortNumber(plate.score) + "|";
  if (!plate.strings.empty()) label += plate.strings.front();
  label += ":";
  if (!plate.confidence.empty()) label += shortNumber(plate.confidence.front());
  if (!plate.templates.empty()) label += plate.templates.front();
  return label;
}

// Draws on a canvas of the full width w, then cuts it to the columns the texts used. The result is
// h + 4 rows high and at most w wide, or empty when a size is not positive or no text took up
// space.
cv::Mat drawLabel(const std::string& text, const std::string& second, int32_t h, int32_t w) {
  if (h <= 0 || w <= 0) return {};
  cv::Mat label(h + 4, w, CV_8UC3, kWhite);
  cv::Size size(0, 0);
  qoks::drawTextToImage(label, "arial", h, text, {0, 2}, kLabelTextColor, kLabelShadowColor,
                        qoks::kTextLeft, &size);
  const int32_t t = std::min(size.width, w);
  cv::rectangle(label, cv::Rect(0, 0, t, h + 4), kBlack, 1);
  int32_t used = t;
  if (t < w && !second.empty()) {
    // The second text gets only the columns left over, rounded down to a multiple of four: w = 640
    // and t = 101 leave 536. Fewer than four remaining columns drop it.
    cv::Mat box(h + 4, (w - t) / 4 * 4, CV_8UC3, kInfoBoxColor);
    if (box.cols > 0) {
      cv::Size secondSize(0, 0);
      qoks::drawTextToImage(box, "arial", h, second, {0, 2}, kInfoTextColor, kInfoShadowColor,
                            qoks::kTextLeft, &secondSize);
      const int32_t t2 = std::min(secondSize.width, box.cols);
      cv::rectangle(box, cv::Rect(0, 0, t2, h + 4), kSecondLabelFrame, 1);
      if (t2 > 0) box(cv::Rect(0, 0, t2, h + 4)).copyTo(label(cv::Rect(t, 0, t2, h + 4)));
      used = t + t2;
    }
  }
  if (used <= 0) return {};
  // The clone gives the caller a picture of its own instead of a view that keeps the whole canvas
  // alive.
  return label(cv::Rect(0, 0, used, h + 4)).clone();
}

// Returns a generated plate picture, or a text label when there is no generator, it throws, or its
// picture is empty. `error` is written only on an exception, so a caller that tests it must clear
// it beforehand.
cv::Mat drawPlateOverlay(const qoks::render::PlateImageGenerator* generator,
                         const std::string& text, const std::string& templateName, int32_t L,
                         int32_t W, std::string* error) {
  cv::Mat picture;
  try {
    if (generator != nullptr)
      picture = qoks::render::drawPlateByTemplate(generator, text, templateName);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    picture.release();
  } catch (...) {
    if (error != nullptr) *error = "Unknown exception";
    picture.release();
  }
  if (picture.empty()) return drawLabel(text, "", L, W);
  // The scale is set by one plate line, not by the whole picture: kPlateLineHeight rows become L +
  // 4, and a picture twice as high comes out twice as high.
  const double factor = static_cast<double>(L + kPictureMargin) / qoks::render::kPlateLineHeight;
  const cv::Size size(static_cast<int>(picture.cols * factor),
                      static_cast<int>(picture.rows * factor));
  // The casts drop fractions, so a very small picture can shrink to nothing, which resize would
  // reject.
  if (size.width <= 0 || size.height <= 0) return drawLabel(text, "", L, W);
  cv::Mat scaled;
  cv::resize(picture, scaled, size, 0, 0, cv::INTER_LINEAR);
  return scaled;
}

// Returns a new image: params.width by params.height, or the frame's own size when the frame is
// below the overlay minimum or no display size is given. Only the first entry of the plate, object
// and vote lists is shown.
cv::Mat drawResults(const cv::Mat& frame, const OverlayParams& params, const FrameResults& results,
                    const PlatePictureMaker& platePicture) {
  // A plain cv::Mat copy would share its pixels with the caller's frame, and the drawing would
  // show up there.
  cv::Mat drawing = frame.clone();
  if (drawing.cols < kOverlayMinCols || drawing.rows < kOverlayMinRows) return drawing;
  const int32_t flags = params.flags;
  const std::vector<PlateResult> noPlates;
  const std::vector<PlateResult>& plates =
      results.plates.empty() ? noPlates : results.plates.front();

  if ((flags & kOverlayPlateBoxes) != 0) {
    for (const PlateResult& p : plates) {
      // Plates without a string get no box but stay in the list, because objects refer to plates
      // by index.
      if (p.strings.empty()) continue;
      const cv::Rect box(p.x, p.y, p.width, p.height);
      cv::rectangle(drawing, box, kRed, 2);
      const std::string label = plateLabel(p);
      cv::putText(drawing, label, labelOrigin(label, box, drawing.cols), kLabelFont, kLabelScale,
                  kRed, kLabelThickness);
    }
  }
  if ((flags & kOverlayObjects) != 0 && !results.objects.empty()) {
    for (const ObjectBox& o : results.objects.front()) {
      const cv::Scalar& color = objectColor(o.classid);
      const cv::Rect box(o.x, o.y, o.width, o.height);
      cv::rectangle(drawing, box, color, 2);
      // Ties an object to its plate by a line between their top-left corners; an index outside the
      // list, negative ones included, means no line.
      if (o.imagenum >= 0 && o.imagenum < static_cast<int32_t>(plates.size())) {
        const PlateResult& p = plates[static_cast<size_t>(o.imagenum)];
        cv::line(drawing, {o.x, o.y}, {p.x, p.y}, color, 1);
      }
      // Wraps like objectColor(), but by the length of the name table, so names and colours repeat
      // independently.
      const int32_t n = static_cast<int32_t>(objectClassNames.size());
      const std::string label =
          std::string(objectClassNames[static_cast<size_t>(((o.classid % n) + n) % n)]) + ":" +
          shortNumber(o.score);
      cv::putText(drawing, label, labelOrigin(label, box, drawing.cols), kLabelFont, kLabelScale,
                  color, kLabelThickness);
    }
  }
  if ((flags & kOverlayTrackPaths) != 0) {
    for (const TrajectoryResult& t : results.tracks) {
      for (size_t i = 0; i < t.points.size(); ++i) {
        const cv::Point at(t.points[i].x, t.points[i].y);
        // The first point has no predecessor, so a path of one point is just a circle.
        if (i > 0) {
          cv::line(drawing, {t.points[i - 1].x, t.points[i - 1].y}, at, kRed, kTrackThickness);
        }
        cv::circle(drawing, at, kTrackRadius, kRed, kTrackThickness);
      }
    }
  }

  // Without a display size the frame comes back unscaled, with boxes and paths but no plate
  // pictures or frame number.
  if (params.width <= 0 || params.height <= 0) return drawing;
  const int32_t W = params.width;
  const int32_t H = params.height;
  // Whatever fit.target leaves uncovered remains black, as bars beside or above and below the
  // frame.
  cv::Mat image(H, W, CV_8UC3, kBlack);
  const FrameFit fit = fitFrame(drawing.cols, drawing.rows, W, H, params.aspect);
  // Resizes straight into a view of `image`, so the frame has to be 8-bit with three channels as
  // well.
  cv::resize(drawing, image(fit.target), fit.target.size(), 0, 0, cv::INTER_LINEAR);

  const int32_t L = H / kLabelRowsDivisor;
  const int32_t slot = L + kPictureMargin;
  if ((flags & kOverlayTrackPictures) != 0 && platePicture) {
    int32_t y = 0;
    for (const TrajectoryResult& t : results.tracks) {
      // Only whole slots are used: H = 720 gives L = 60 and a slot of 64, so 11 pictures fit (704
      // rows) and the twelfth is left out.
      if (y + slot > H) break;
      placeAt(image, platePicture(t.strNumber, t.templateNumber, L, W), y);
      y += slot;
    }
  }
  if ((flags & kOverlayVotePictures) != 0 && platePicture && !results.votes.empty()) {
    // Starts at the same corner as the track pictures. overlayFlagsFor() sets only one of the two
    // flags; with both set, the votes would cover the tracks.
    int32_t y = 0;
    for (const VotedPlate& v : results.votes.front()) {
      if (y + slot > H) break;
      placeAt(image, platePicture(v.text, v.templateName, L, W), y);
      y += slot;
    }
  }
  if ((flags & kOverlayFrameNumber) != 0) {
    const int32_t S = H / kSmallRowsDivisor;
    cv::Mat box(S + 2, W, CV_8UC3, kInfoBoxColor);
    cv::Size size(0, 0);
    // Below 30 rows S is 0: no text is drawn, `size` stays empty and the blend below is skipped.
    if (S > 0) {
      qoks::drawTextToImage(box, "arial", S, std::to_string(results.frameNumber), {0, 1},
                            kInfoTextColor, kInfoShadowColor, qoks::kTextLeft, &size);
    }
    const int32_t T = std::min(size.width, W);
    if (T > 0 && S + 2 <= H) {
      // `corner` is a view, so the blend lands in `image` itself: half picture, half box, only as
      // wide as the number.
      cv::Mat corner = image(cv::Rect(0, H - S - 2, T, S + 2));
      cv::addWeighted(corner, 0.5, box(cv::Rect(0, 0, T, S + 2)), 0.5, 0.0, corner);
    }
  }
  return image;
}

// Joins one entry for each track with direction 1 or 2, for example
// "A123:up->down;B456:down->up;". Other directions add nothing, so the result may be empty.
std::string crossingText(const CrossingLines& lines, const std::vector<TrajectoryResult>& tracks) {
  std::string text;
  for (const TrajectoryResult& t : tracks) {
    const int d = crossDirection(lines, t);
    if (d == 1) text += t.strNumber + ":up->down;";
    if (d == 2) text += t.strNumber + ":down->up;";
  }
  return text;
}

// The line ends are used as they are, so they must already be in the pixels of `image`. A nonzero
// status or an empty image draws nothing, the text included.
void drawCrossingLines(cv::Mat& image, const CrossingLines& lines,
                       const std::vector<TrajectoryResult>& tracks) {
  if (lines.status != 0 || image.empty()) return;
  cv::line(image, lines.a1, lines.a2, kLineAColor, kCountingLineThickness, cv::LINE_8);
  cv::line(image, lines.b1, lines.b2, kLineBColor, kCountingLineThickness, cv::LINE_8);
  const std::string text = crossingText(lines, tracks);
  if (text.empty()) return;
  // The row is the text's baseline, 972 for 1080 rows. It starts at the left edge and is not
  // wrapped, so a long list runs out on the right.
  cv::putText(image, text, {0, static_cast<int>(kCrossingTextRow * image.rows)}, kLabelFont,
              kLabelScale, kRed, kLabelThickness);
}

}  // namespace tessaly
