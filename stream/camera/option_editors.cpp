/*
 * Lets a user edit camera settings by dragging shapes over a video frame: a recognition zone, a
 * counting line with its band, and a smallest and largest plate size. A shared base keeps round
 * handles and the drag state, and each editor turns its settings, stored as fractions of the
 * frame, into pixels on construction. Mouse input enters through press, which picks a handle or
 * the figure, and trackMouse then passes movement to the editor's dragPoint or dragFigure, which
 * change the shape and re-place the handles. drawOptionsView paints the shape and a key hint on a
 * copy of the frame. Edits stay inside the editor until save, which rewrites the camera document
 * first and updates the live settings after that succeeds.
 */
#include "stream/camera/option_editors.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/text_image.h"

namespace tessaly {

namespace {

// Handle radius per pixel of the frame's smaller side.
constexpr double kPointRadiusShare = 0.00972;
// Weight of an editor's colour added over its shape.
constexpr double kShapeColorWeight = 0.7;
// Lower band colour of the counting line (blue, green, red, fourth).
const cv::Scalar kLowerBandColor(0, 80, 120, 0);
// The hint: rows of the frame per pixel of its font height, colours of text and shadow.
constexpr int32_t kHintRowsPerFontPixel = 25;
constexpr qoks::ColorRef kHintTextColor = 200;
constexpr qoks::ColorRef kHintShadowColor = 100;
constexpr double kPi = 3.14159265;
// The tilt handles sit this fraction of the frame width from the line's centre.
constexpr int32_t kTiltHandleDivisor = 4;
// Gap the size rectangles keep between each other, in pixels.
constexpr int32_t kSizeGap = 2;

double degrees(double radians) { return radians * 180.0 / kPi; }
double radians(double degrees) { return degrees * kPi / 180.0; }

// The area of `rect` inside `image` halved in brightness (when `darken`) and `color` times
// 0.7 added to it, saturating.
void tintRect(cv::Mat& image, const cv::Rect& rect, const cv::Scalar& color, bool darken) {
  // Clipping first matters because taking a sub-matrix that reaches outside the image makes OpenCV
  // throw. The sub-matrix shares pixels with the image, so the changes below land in the caller's
  // picture.
  const cv::Rect inside = rect & cv::Rect(0, 0, image.cols, image.rows);
  if (inside.empty()) return;
  cv::Mat area = image(inside);
  if (darken) area.convertTo(area, -1, 0.5);
  cv::add(area, color * kShapeColorWeight, area);
}

}  // namespace

const std::string kEditorHint =
    "Enter - \xE4\xEB\xFF \xF1\xEE\xF5\xF0\xE0\xED\xE5\xED\xE8\xFF ESC - \xEE\xF2\xEC\xE5\xED\xE0 "
    "\xE8\xE7\xEC\xE5\xED\xE5\xED\xE8\xE9";

// Adding 0.5 before the cast rounds to the nearest pixel: a 1920x1080 frame gives 1080 * 0.00972 =
// 10.4976, so the radius is 10.
int32_t pointRadiusFor(int32_t frameWidth, int32_t frameHeight) {
  return static_cast<int32_t>(std::min(frameWidth, frameHeight) * kPointRadiusShare + 0.5);
}

void CPointInterface::draw(cv::Mat& image) const {
  if (image.empty()) return;
  cv::circle(image, {x, y}, radius, color, cv::FILLED, cv::LINE_8);
}

// ---- the base ----

COptionsView::COptionsView(cv::Scalar color, int32_t frameWidth, int32_t frameHeight)
    : color_(color),
      pointRadius_(pointRadiusFor(frameWidth, frameHeight)),
      frameWidth_(frameWidth),
      frameHeight_(frameHeight) {}

// An editor without a draggable body keeps this default, so a press that misses the handles is not
// taken.
bool COptionsView::grab(int32_t, int32_t) { return false; }

// Nothing needs undoing here: the editors put their edits into the settings in save, so dropping
// the editor drops the edits.
bool COptionsView::cancel(const std::string&, StreamSettings&) { return true; }

int32_t COptionsView::cursorAt(int32_t, int32_t) { return kCursorArrow; }

// Order of adding matters: pointAt returns the first hit, so where handles overlap the one added
// earlier wins.
void COptionsView::addPoint(int32_t x, int32_t y, const cv::Scalar& color, int32_t code) {
  points_.push_back({x, y, pointRadius_, code, color});
}

// Handles are found by code, not by position in the list, so the constructors can add them at 0,0
// and let updatePoints place them. A code that is not in the list changes nothing.
void COptionsView::movePoint(int32_t code, int32_t x, int32_t y) {
  for (CPointInterface& p : points_) {
    if (p.code != code) continue;
    p.x = x;
    p.y = y;
  }
}

void COptionsView::drawPoints(cv::Mat& image) const {
  for (const CPointInterface& p : points_) p.draw(image);
}

// Returns an index into points_, not a handle code, or -1 when nothing is hit.
int32_t COptionsView::pointAt(int32_t x, int32_t y) const {
  for (size_t i = 0; i < points_.size(); ++i) {
    const double dx = points_[i].x - x;
    const double dy = points_[i].y - y;
    // The cast drops the fraction, so the hit area reaches almost a pixel past the radius: with
    // radius 10 a distance of 10.9 still counts as a hit.
    const auto distance = static_cast<int32_t>(std::sqrt(dx * dx + dy * dy));
    if (distance <= points_[i].radius) return static_cast<int32_t>(i);
  }
  return -1;
}

// Handles are tried before the figure, since they lie on its outline and would otherwise be hidden
// by it. grabbedPoint_ of -1 together with dragging_ means that the figure itself is being
// dragged.
bool COptionsView::press(int32_t x, int32_t y) {
  const int32_t at = pointAt(x, y);
  if (at >= 0) {
    grabbedPoint_ = at;
    dragging_ = true;
    return true;
  }
  if (grab(x, y)) {
    grabbedPoint_ = -1;
    dragging_ = true;
    return true;
  }
  return false;
}

// The result is a cursor code. During a drag it comes from the grabbed handle even when the
// pointer has run ahead of it, so the cursor does not flicker when a move is refused.
int32_t COptionsView::trackMouse(int32_t x, int32_t y) {
  if (dragging_) {
    if (grabbedPoint_ < 0 || grabbedPoint_ >= static_cast<int32_t>(points_.size())) {
      return dragFigure(x, y);
    }
    const int32_t code = points_[grabbedPoint_].code;
    dragPoint(x, y, code);
    return code;
  }
  const int32_t at = pointAt(x, y);
  // A handle whose code equals the plain arrow gives no cursor of its own, so the figure below
  // decides.
  if (at >= 0 && points_[at].code != kCursorArrow) return points_[at].code;
  return cursorAt(x, y);
}

cv::Mat drawOptionsView(COptionsView& view, const cv::Mat& frame) {
  // The deep copy keeps the caller's frame unmarked, so it can be drawn on again with the shape in
  // a new place.
  cv::Mat out = frame.clone();
  if (out.empty()) return out;
  view.draw(out);

  // The strip is two rows taller than the font: 1080 rows give a font height of 43 and a strip of
  // 45. Under 25 rows the height is 0, no text is drawn, and the zero width makes the function
  // return with the shape alone.
  const int32_t d = frame.rows / kHintRowsPerFontPixel;
  cv::Mat strip(d + 2, frame.cols, CV_8UC3, cv::Scalar::all(0));
  cv::Size text(0, 0);
  if (d > 0) {
    qoks::drawTextToImage(strip, "arial", d, kEditorHint, {0, 1}, kHintTextColor, kHintShadowColor,
                          qoks::kTextLeft, &text);
  }
  const int32_t w = std::min(text.width, frame.cols);
  if (w <= 0) return out;
  const int32_t x = std::max(0, frame.cols / 2 - w / 2);
  const cv::Rect target =
      cv::Rect(x, frame.rows - d - 2, w, d + 2) & cv::Rect(0, 0, frame.cols, frame.rows);
  if (target.empty()) return out;
  cv::Mat area = out(target);
  // Equal weights blend the strip with the picture, so its black background dims the frame behind
  // the text by half. Both inputs must have the same type, which means the frame has to be 8-bit
  // with three channels.
  cv::addWeighted(area, 0.5, strip(cv::Rect(0, 0, target.width, target.height)), 0.5, 0.0, area);
  return out;
}

// ---- the recognition zone ----

COpionsViewAreaRecog::COpionsViewAreaRecog(cv::Rect2f zone, int32_t frameWidth, int32_t frameHeight,
                                           cv::Scalar color)
    : COptionsView(color, frameWidth, frameHeight),
      rect_(static_cast<int32_t>(frameWidth * zone.x), static_cast<int32_t>(frameHeight * zone.y),
            static_cast<int32_t>(frameWidth * zone.width),
            static_cast<int32_t>(frameHeight * zone.height)) {
  // The edge handles come before the corners, so on a very small zone, where they overlap, an edge
  // handle is picked first.
  for (int32_t code : {kHandleLeft, kHandleRight, kHandleTop, kHandleBottom, kHandleTopLeft,
                       kHandleTopRight, kHandleBottomLeft, kHandleBottomRight}) {
    addPoint(0, 0, color_, code);
  }
  updatePoints();
}

void COpionsViewAreaRecog::updatePoints() {
  const cv::Rect& r = rect_;
  movePoint(kHandleLeft, r.x, r.y + r.height / 2);
  movePoint(kHandleTop, r.x + r.width / 2, r.y);
  movePoint(kHandleRight, r.x + r.width, r.y + r.height / 2);
  movePoint(kHandleBottom, r.x + r.width / 2, r.y + r.height);
  movePoint(kHandleTopLeft, r.x, r.y);
  movePoint(kHandleTopRight, r.x + r.width, r.y);
  movePoint(kHandleBottomLeft, r.x, r.y + r.height);
  movePoint(kHandleBottomRight, r.x + r.width, r.y + r.height);
}

// The right and bottom edges count as inside, unlike in cv::Rect::contains, so the whole outline
// can be grabbed.
bool COpionsViewAreaRecog::contains(int32_t x, int32_t y) const {
  return x >= rect_.x && x <= rect_.x + rect_.width && y >= rect_.y && y <= rect_.y + rect_.height;
}

void COpionsViewAreaRecog::draw(cv::Mat& image) {
  tintRect(image, rect_, color_, true);
  drawPoints(image);
}

bool COpionsViewAreaRecog::grab(int32_t x, int32_t y) {
  if (!contains(x, y)) return false;
  // Remembers where the zone was taken hold of; dragFigure measures its shift from here.
  dragStart_ = {x, y};
  return true;
}

int32_t COpionsViewAreaRecog::cursorAt(int32_t x, int32_t y) {
  return contains(x, y) ? kCursorMove : kCursorArrow;
}

void COpionsViewAreaRecog::dragPoint(int32_t mx, int32_t my, int32_t code) {
  cv::Rect& r = rect_;
  // All four tests use the rectangle as it was before the move. They keep the moved edge strictly
  // inside the frame and at least one pixel from the opposite edge, so the size cannot reach zero
  // or turn negative.
  const bool leftOk = mx > 0 && r.x + r.width - mx > 0;
  const bool topOk = my > 0 && r.y + r.height - my > 0;
  const bool rightOk = mx - r.x > 0 && mx < frameWidth_;
  const bool bottomOk = my - r.y > 0 && my < frameHeight_;
  const auto moveLeft = [&] {
    // The size must be computed before the origin is overwritten, as it needs the old right edge.
    // With x 100, width 200 and the pointer at 150, the width becomes 150 and x 150, so the right
    // edge stays at 300.
    r.width = r.x + r.width - mx;
    r.x = mx;
  };
  const auto moveTop = [&] {
    r.height = r.y + r.height - my;
    r.y = my;
  };
  const auto moveRight = [&] { r.width = mx - r.x; };
  const auto moveBottom = [&] { r.height = my - r.y; };
  bool moved = false;
  switch (code) {
    case kHandleLeft:
      // The single = is intended: it stores the outcome in moved and tests it at once.
      if ((moved = leftOk)) moveLeft();
      break;
    case kHandleTop:
      if ((moved = topOk)) moveTop();
      break;
    case kHandleRight:
      if ((moved = rightOk)) moveRight();
      break;
    case kHandleBottom:
      if ((moved = bottomOk)) moveBottom();
      break;
    case kHandleTopLeft:
      // A corner moves on both axes or not at all, so when one axis is refused the other stands
      // still too.
      if ((moved = leftOk && topOk)) {
        moveLeft();
        moveTop();
      }
      break;
    case kHandleTopRight:
      if ((moved = rightOk && topOk)) {
        moveRight();
        moveTop();
      }
      break;
    case kHandleBottomLeft:
      if ((moved = leftOk && bottomOk)) {
        moveLeft();
        moveBottom();
      }
      break;
    case kHandleBottomRight:
      if ((moved = rightOk && bottomOk)) {
        moveRight();
        moveBottom();
      }
      break;
    default:
      break;
  }
  if (moved) changed_ = true;
  updatePoints();
}

int32_t COpionsViewAreaRecog::dragFigure(int32_t mx, int32_t my) {
  const int32_t dx = dragStart_.x - mx;
  const int32_t dy = dragStart_.y - my;
  const int32_t nx = rect_.x - dx;
  const int32_t ny = rect_.y - dy;
  // The shift is accepted or refused as a whole, so a zone pushed against one border does not
  // slide along it.
  if (nx >= 1 && ny >= 1 && nx + rect_.width < frameWidth_ && ny + rect_.height < frameHeight_) {
    rect_.x = nx;
    rect_.y = ny;
    updatePoints();
    changed_ = true;
    // The start point advances only with an accepted move. After a refused one the distance keeps
    // adding up, so the zone meets the pointer at the same grip when it comes back.
    dragStart_ = {mx, my};
  }
  return cursorAt(mx, my);
}

// Pixels become fractions of the frame, so the stored zone does not depend on the resolution.
// Without a change the document is not touched.
qoks::Status COpionsViewAreaRecog::save(const std::string& path, StreamSettings& settings) {
  if (!changed_) return {};
  const float x = static_cast<float>(rect_.x) / static_cast<float>(frameWidth_);
  const float y = static_cast<float>(rect_.y) / static_cast<float>(frameHeight_);
  const float w = static_cast<float>(rect_.width) / static_cast<float>(frameWidth_);
  const float h = static_cast<float>(rect_.height) / static_cast<float>(frameHeight_);
  qoks::Status written = rewriteCameraDocument(path, [&](auto&, qoks::CameraRecognition& r, auto&) {
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    // Saving an edited zone also switches its use on, here and in the live settings.
    r.useZone = true;
  });
  // A failed write returns before the live settings are changed, so they do not run ahead of the
  // document.
  if (!written.ok()) return written;
  settings.x = x;
  settings.y = y;
  settings.width = w;
  settings.height = h;
  settings.useZone = true;
  return {};
}

// ---- the counting line ----

COptionsViewLineIntersection::COptionsViewLineIntersection(float linesY, float lineAlfa,
                                                           float lineDist, int32_t frameWidth,
                                                           int32_t frameHeight, cv::Scalar color,
                                                           cv::Scalar secondColor)
    : COptionsView(color, frameWidth, frameHeight),
      linesY_(linesY),
      lineAlfa_(lineAlfa),
      lineDist_(std::max(lineDist, kMinLineDist)),
      lineY_(static_cast<int32_t>(frameHeight * linesY)),
      secondColor_(secondColor) {
  addPoint(0, 0, color_, kHandleLineCentre);
  addPoint(0, 0, color_, kHandleTop);
  addPoint(0, 0, secondColor_, kHandleBottom);
  addPoint(0, 0, color_, kHandleTiltLeft);
  addPoint(0, 0, color_, kHandleTiltRight);
  updatePoints();
}

// The tilt is in degrees, and a positive one lowers the right end, because image rows grow
// downwards. On a 1920 wide frame tilted by 10 degrees, the tilt handles lie 472 columns to each
// side of the centre, the left one 83 rows above it and the right one 83 rows below.
void COptionsViewLineIntersection::updatePoints() {
  const int32_t w = frameWidth_;
  const int32_t h = frameHeight_;
  const double c = std::cos(radians(lineAlfa_));
  const double s = std::sin(radians(-lineAlfa_));
  const int32_t quarter = w / kTiltHandleDivisor;
  // The band's thickness is measured across the line, while these handles sit straight above and
  // below the centre, hence the division by the cosine. For height 1000 and lineDist_ 0.2 that is
  // 100 rows when level and 141 at 45 degrees.
  const auto halfBand = static_cast<int32_t>(h * lineDist_ / (2.0 * c));
  movePoint(kHandleLineCentre, w / 2, lineY_);
  movePoint(kHandleTop, w / 2, lineY_ - halfBand);
  movePoint(kHandleBottom, w / 2, lineY_ + halfBand);
  movePoint(kHandleTiltLeft, w / 2 - static_cast<int32_t>(quarter * c),
            lineY_ + static_cast<int32_t>(s * quarter));
  movePoint(kHandleTiltRight, w / 2 + static_cast<int32_t>(quarter * c),
            lineY_ - static_cast<int32_t>(s * quarter));
}

void COptionsViewLineIntersection::draw(cv::Mat& image) {
  const int32_t w = image.cols;
  const int32_t h = image.rows;
  if (w <= 0 || h <= 0) return;
  cv::Mat picture;
  // The band is painted with four channels, and scaleAdd needs both inputs of one type, so the
  // picture gets a fourth channel until the end.
  cv::cvtColor(image, picture, cv::COLOR_BGR2BGRA);

  // The band drawn level on a canvas twice the frame's size, then turned about the line's
  // centre, so that its ends never show inside the frame.
  cv::Mat canvas(2 * h, 2 * w, CV_8UC4, cv::Scalar::all(0));
  // The frame is later cut out of the canvas at (w / 2, h / 2), so its row lineY_ is canvas row
  // lineY_ + h / 2, and its middle column is canvas column w.
  const int32_t r = lineY_ + h / 2;
  // No cosine is needed here, as the band is painted level and the rotation keeps its thickness.
  const auto b = static_cast<int32_t>(h * lineDist_ * 0.5);
  const cv::Rect canvasRect(0, 0, canvas.cols, canvas.rows);
  // Clipping to the canvas is needed because a wide band near the top or bottom of the frame can
  // reach past it.
  canvas(cv::Rect(0, r - b, 2 * w, b) & canvasRect).setTo(color_);
  canvas(cv::Rect(0, r, 2 * w, b) & canvasRect).setTo(kLowerBandColor);
  // OpenCV turns counter-clockwise for positive angles, so the sign is reversed to agree with the
  // handles, where a positive tilt lowers the right end.
  const cv::Mat turn = cv::getRotationMatrix2D(
      cv::Point2f(static_cast<float>(w), static_cast<float>(r)), -lineAlfa_, 1.0);
  const cv::Rect2f bounds =
      cv::RotatedRect(cv::Point2f(static_cast<float>(w), static_cast<float>(h)),
                      cv::Size2f(static_cast<float>(2 * w), static_cast<float>(2 * h)), -lineAlfa_)
          .boundingRect2f();
  cv::Mat turned;
  // At steep tilts the rotated box can be narrower or lower than the canvas, so the output is kept
  // at least canvas size. Otherwise the cut-out below could fall outside it and throw.
  cv::warpAffine(canvas, turned, turn,
                 cv::Size(std::max(static_cast<int>(bounds.width), 2 * w),
                          std::max(static_cast<int>(bounds.height), 2 * h)),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  // The canvas is black outside the band, so adding half of it leaves those pixels as they were
  // and brightens just the band.
  cv::scaleAdd(turned(cv::Rect(w / 2, h / 2, w, h)), 0.5, picture, picture);
  cv::cvtColor(picture, image, cv::COLOR_BGRA2BGR);
  drawPoints(image);
}

// A press anywhere is taken, but away from the handles it moves nothing, as dragFigure does no
// work.
bool COptionsViewLineIntersection::grab(int32_t, int32_t) { return true; }

int32_t COptionsViewLineIntersection::dragFigure(int32_t, int32_t) { return kCursorArrow; }

void COptionsViewLineIntersection::dragPoint(int32_t mx, int32_t my, int32_t code) {
  const int32_t w = frameWidth_;
  const int32_t h = frameHeight_;
  const bool inside = my >= 0 && my < h;
  switch (code) {
    case kHandleTop:
    case kHandleBottom: {
      if (code == kHandleTop ? my < 1 : my >= h) break;
      // The band is symmetric about the line, so one distance sets both edges. At height 1000 a
      // pointer 100 rows from the line gives lineDist_ 0.2. The limit of half the height keeps the
      // value at 1 or less.
      const auto t = static_cast<int32_t>(std::abs(my - lineY_));
      if (t <= h / 2 && static_cast<double>(t) / h >= kMinLineDist) {
        lineDist_ = 2.0f * static_cast<float>(t) / static_cast<float>(h);
        changed_ = true;
      }
      break;
    }
    case kHandleLineCentre:
      if (!inside) break;
      // The pixel row serves drawing and dragging, the fraction serves saving, so the two must
      // change together.
      lineY_ = my;
      linesY_ = static_cast<float>(my) / static_cast<float>(h);
      changed_ = true;
      break;
    case kHandleTiltLeft: {
      if (!inside) break;
      // The left handle points away from the right end, so its angle lies near plus or minus 180
      // and is turned by half a circle. A pointer 400 left of the centre and 100 above it gives
      // about -166, which becomes a tilt of about 14 degrees.
      const double a = degrees(std::atan2(my - lineY_, mx - w / 2));
      if (std::abs(a) >= 180.0 - kMaxLineTilt) {
        lineAlfa_ = static_cast<float>(a >= 0 ? a - 180.0 : a + 180.0);
        changed_ = true;
      }
      break;
    }
    case kHandleTiltRight: {
      if (!inside) break;
      const double a = degrees(std::atan2(my - lineY_, mx - w / 2));
      if (a >= -kMaxLineTilt && a <= kMaxLineTilt) {
        lineAlfa_ = static_cast<float>(a);
        changed_ = true;
      }
      break;
    }
    default:
      break;
  }
  // Runs after refused moves as well, so the handles match the stored line, not the pointer.
  updatePoints();
}

qoks::Status COptionsViewLineIntersection::save(const std::string& path, StreamSettings& settings) {
  if (!changed_) return {};
  qoks::Status written = rewriteCameraDocument(path, [&](auto&, qoks::CameraRecognition& r, auto&) {
    r.linesY = linesY_;
    r.lineAlfa = lineAlfa_;
    r.lineDist = lineDist_;
  });
  if (!written.ok()) return written;
  settings.linesY = linesY_;
  settings.lineAlfa = lineAlfa_;
  settings.lineDist = lineDist_;
  return {};
}

// ---- the plate size ----

COptionsViewSizeNomer::COptionsViewSizeNomer(float minSquare, float maxSquare, int32_t frameWidth,
                                             int32_t frameHeight, cv::Scalar minColor,
                                             cv::Scalar color)
    : COptionsView(color, frameWidth, frameHeight),
      minColor_(minColor),
      minSquare_(minSquare),
      maxSquare_(maxSquare),
      heightPerWidth_(static_cast<float>(frameHeight) / static_cast<float>(frameWidth)),
      widthPerHeight_(static_cast<float>(frameWidth) / static_cast<float>(frameHeight)) {
  // A minimum of zero or less and a maximum of one or more count as unset and take the defaults.
  minRect_ = rectForArea(minSquare <= 0.0f ? kDefaultMinSquare : minSquare);
  maxRect_ = rectForArea(maxSquare >= 1.0f ? kDefaultMaxSquare : maxSquare);
  // The outer rectangle's handles are added first, so they win where the two sets overlap.
  for (int32_t code : {kHandleLeft, kHandleRight, kHandleTop, kHandleBottom})
    addPoint(0, 0, color_, code);
  for (int32_t code : {kHandleMinLeft, kHandleMinRight, kHandleMinTop, kHandleMinBottom})
    addPoint(0, 0, minColor_, code);
  updatePoints();
}

// The share is of the whole frame's area and the rectangle keeps the frame's proportions, so its
// height is the frame height times the root of the share. For 0.25 on 1920x1080 that gives 960x540
// at (480, 270), centred.
cv::Rect COptionsViewSizeNomer::rectForArea(float share) const {
  const int32_t w = frameWidth_;
  const int32_t h = frameHeight_;
  const double area = static_cast<double>(share) * h * h;
  const auto height = static_cast<int32_t>(std::sqrt(area));
  const auto width = static_cast<int32_t>(height * widthPerHeight_);
  return {w / 2 - width / 2, h / 2 - height / 2, width, height};
}

void COptionsViewSizeNomer::updatePoints() {
  const auto place = [this](const cv::Rect& r, int32_t left, int32_t top, int32_t right,
                            int32_t bottom) {
    movePoint(left, r.x, r.y + r.height / 2);
    movePoint(top, r.x + r.width / 2, r.y);
    movePoint(right, r.x + r.width, r.y + r.height / 2);
    movePoint(bottom, r.x + r.width / 2, r.y + r.height);
  };
  place(maxRect_, kHandleLeft, kHandleTop, kHandleRight, kHandleBottom);
  place(minRect_, kHandleMinLeft, kHandleMinTop, kHandleMinRight, kHandleMinBottom);
}

void COptionsViewSizeNomer::draw(cv::Mat& image) {
  if (maxRect_.width > 0 && maxRect_.height > 0) tintRect(image, maxRect_, color_, true);
  // The smaller rectangle is painted second, so its colour stays visible, and without darkening,
  // because the pixels it shares with the larger one are already halved.
  if (minRect_.width > 0 && minRect_.height > 0) tintRect(image, minRect_, minColor_, false);
  drawPoints(image);
}

bool COptionsViewSizeNomer::grab(int32_t x, int32_t y) {
  const int32_t at = pointAt(x, y);
  if (at < 0) return false;
  grabbedPoint_ = at;
  dragging_ = true;
  return true;
}

int32_t COptionsViewSizeNomer::dragFigure(int32_t, int32_t) { return kCursorArrow; }

// Called after the width was dragged: restores the frame's proportions and centres the result
// vertically. A width of 960 on 1920x1080 gives height 540 and y 270.
void COptionsViewSizeNomer::fitMaxHeight() {
  maxRect_.height = std::min(static_cast<int32_t>(maxRect_.width * heightPerWidth_), frameHeight_);
  maxRect_.y = (frameHeight_ - maxRect_.height) / 2;
}

void COptionsViewSizeNomer::fitMaxWidth() {
  maxRect_.width = std::min(static_cast<int32_t>(maxRect_.height * widthPerHeight_), frameWidth_);
  maxRect_.x = (frameWidth_ - maxRect_.width) / 2;
}

// Does the same for the smaller rectangle but also holds it inside the larger one, which takes
// priority over the proportions. If the larger spans rows 270 to 810 and the fitted height is also
// 540, y moves to 272 and the height shrinks to 536, leaving a gap of 2 at both ends.
void COptionsViewSizeNomer::fitMinHeight() {
  int32_t h = std::min(static_cast<int32_t>(minRect_.width * heightPerWidth_), frameHeight_);
  int32_t y = (frameHeight_ - h) / 2;
  if (maxRect_.y >= y - kSizeGap) y = maxRect_.y + kSizeGap;
  if (h <= 0 || y + h + kSizeGap >= maxRect_.y + maxRect_.height)
    h = maxRect_.height - 2 * kSizeGap;
  minRect_.y = y;
  minRect_.height = h;
}

// The horizontal counterpart of fitMinHeight, run after the height was dragged, so maxRect_ must
// already hold its current value.
void COptionsViewSizeNomer::fitMinWidth() {
  int32_t w = std::min(static_cast<int32_t>(minRect_.height * widthPerHeight_), frameWidth_);
  int32_t x = (frameWidth_ - w) / 2;
  if (maxRect_.x >= x - kSizeGap) x = maxRect_.x + kSizeGap;
  if (w <= 0 || x + w + kSizeGap >= maxRect_.x + maxRect_.width) w = maxRect_.width - 2 * kSizeGap;
  minRect_.x = x;
  minRect_.width = w;
}

void COptionsViewSizeNomer::dragPoint(int32_t mx, int32_t my, int32_t code) {
  // Centres are taken before a rectangle changes, as each drag mirrors the pointer about them to
  // place the opposite edge.
  const int32_t centreX = maxRect_.x + maxRect_.width / 2;
  const int32_t centreY = maxRect_.y + maxRect_.height / 2;
  const int32_t minCentreX = minRect_.x + minRect_.width / 2;
  const int32_t minCentreY = minRect_.y + minRect_.height / 2;
  const int32_t maxRight = maxRect_.x + maxRect_.width;
  const int32_t maxBottom = maxRect_.y + maxRect_.height;
  switch (code) {
    case kHandleLeft: {
      // The doubled distance is always even, so halving it later loses nothing and the centre does
      // not creep. With centre 960 and the pointer at 400, the width is 1120, the right edge 1520,
      // and fitMaxHeight then gives height 630.
      const int32_t nw = 2 * (centreX - mx);
      if (mx < 1 || nw <= 0 || mx + nw >= frameWidth_) break;
      if (mx < minRect_.x - kSizeGap) {
        maxRect_.x = mx;
        maxRect_.width = nw;
      }
      fitMaxHeight();
      changed_ = true;
      break;
    }
    case kHandleRight: {
      const int32_t nw = 2 * (mx - centreX);
      // The larger rectangle's edge must stay more than the gap outside the smaller one's, so the
      // drag stops there instead of pushing the smaller one along.
      if (nw <= 0 || mx >= frameWidth_ || mx <= minRect_.x + minRect_.width + kSizeGap) break;
      maxRect_.width = nw;
      maxRect_.x = mx - nw;
      fitMaxHeight();
      changed_ = true;
      break;
    }
    case kHandleTop: {
      const int32_t nh = 2 * (centreY - my);
      if (my < 1 || nh <= 0 || my + nh >= frameHeight_) break;
      if (my < minRect_.y - kSizeGap) {
        maxRect_.y = my;
        maxRect_.height = nh;
      }
      fitMaxWidth();
      changed_ = true;
      break;
    }
    case kHandleBottom: {
      const int32_t nh = 2 * (my - centreY);
      if (nh <= 0 || my <= minRect_.y + minRect_.height + kSizeGap || my >= frameHeight_) break;
      maxRect_.height = nh;
      maxRect_.y = my - nh;
      fitMaxWidth();
      changed_ = true;
      break;
    }
    case kHandleMinLeft: {
      const int32_t nw = 2 * (minCentreX - mx);
      // Checks both sides, because the mirrored right edge moves out as far as the dragged left
      // one and must also stay within the larger rectangle.
      if (mx <= maxRect_.x + kSizeGap || nw <= 0 || mx + kSizeGap + nw >= maxRight) break;
      minRect_.x = mx;
      minRect_.width = nw;
      fitMinHeight();
      changed_ = true;
      break;
    }
    case kHandleMinRight: {
      const int32_t nw = 2 * (mx - minCentreX);
      if (nw <= 0 || mx + kSizeGap >= maxRight) break;
      minRect_.x = mx - nw;
      minRect_.width = nw;
      fitMinHeight();
      changed_ = true;
      break;
    }
    case kHandleMinTop: {
      const int32_t nh = 2 * (minCentreY - my);
      if (my < 1 || my <= maxRect_.y + kSizeGap || nh <= 0 || my + kSizeGap + nh >= maxBottom)
        break;
      minRect_.y = my;
      minRect_.height = nh;
      fitMinWidth();
      changed_ = true;
      break;
    }
    case kHandleMinBottom: {
      const int32_t nh = 2 * (my - minCentreY);
      if (nh <= 0 || my + kSizeGap >= maxBottom) break;
      minRect_.y = my - nh;
      minRect_.height = nh;
      fitMinWidth();
      changed_ = true;
      break;
    }
    default:
      break;
  }
  updatePoints();
}

qoks::Status COptionsViewSizeNomer::save(const std::string& path, StreamSettings& settings) {
  if (!changed_) return {};
  const float w = static_cast<float>(frameWidth_);
  const float h = static_cast<float>(frameHeight_);
  // Reverses rectForArea by multiplying the height and width shares: 540 / 1080 times 960 / 1920
  // gives 0.25. The values come from whole pixels, so they can differ slightly from those loaded.
  const float minSquare =
      (static_cast<float>(minRect_.height) / h) * (static_cast<float>(minRect_.width) / w);
  const float maxSquare =
      (static_cast<float>(maxRect_.height) / h) * (static_cast<float>(maxRect_.width) / w);
  qoks::Status written = rewriteCameraDocument(path, [&](auto&, qoks::CameraRecognition& r, auto&) {
    r.minSquare = minSquare;
    r.maxSquare = maxSquare;
  });
  if (!written.ok()) return written;
  settings.minSquare = minSquare;
  settings.maxSquare = maxSquare;
  return {};
}

}  // namespace tessaly
