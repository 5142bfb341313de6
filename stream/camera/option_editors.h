#pragma once
// The on-video option editors: the recognition zone (a rectangle), the counting line of the
// line-crossing mode (position, tilt and band) and the smallest and largest plate size (two
// centred rectangles). An editor draws its shape and its round drag handles over a copy of
// the frame, follows the mouse, and on Enter writes its values into the camera document
// (the rewrite sequence) and into the stream settings; Escape leaves everything as it was.
//
// All coordinates are frame pixels. An editor is not thread-safe by itself: the on-video
// menu that owns it holds its own lock around every call, from the window thread (mouse,
// keys) and from the capture thread (drawing).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/platform/status.h"
#include "stream/camera/display_geometry.h"
#include "stream/camera/stream_settings.h"

namespace tessaly {

// Handle codes; each is also the cursor code the handle shows.
enum HandleCode : int32_t {
  kHandleLeft = 0,  // edge middles of the zone or of the larger size rectangle
  kHandleTop = 1,   // also the counting line's upper band edge
  kHandleRight = 2,
  kHandleBottom = 3,  // also the counting line's lower band edge
  kHandleTopLeft = 4,
  kHandleTopRight = 5,
  kHandleBottomLeft = 6,
  kHandleBottomRight = 7,
  kHandleTiltLeft = 9,
  kHandleTiltRight = 10,
  kHandleMinLeft = 12,  // edge middles of the smaller size rectangle
  kHandleMinTop = 13,
  kHandleMinRight = 14,
  kHandleMinBottom = 15,
  kHandleLineCentre = 16,
};

// Handle radius for a frame: (int)(min(width, height) * 0.00972 + 0.5), about 1 % of the
// smaller side (10 at 1080 rows, 7 at 720).
int32_t pointRadiusFor(int32_t frameWidth, int32_t frameHeight);

// The hint shown at the bottom of the frame while an editor is open (code page 1251 of
// "Enter - для сохранения ESC - отмена изменений").
extern const std::string kEditorHint;

// One drag handle: a filled circle.
struct CPointInterface {
  int32_t x = 0;
  int32_t y = 0;
  int32_t radius = 0;
  int32_t code = kCursorArrow;
  cv::Scalar color;
  // Paints the handle into `image` (nothing into an empty image).
  void draw(cv::Mat& image) const;
};

class COptionsView {
 public:
  COptionsView(cv::Scalar color, int32_t frameWidth, int32_t frameHeight);
  virtual ~COptionsView() = default;
  COptionsView(const COptionsView&) = delete;
  COptionsView& operator=(const COptionsView&) = delete;

  // Draws the shape and the handles into `image` (a copy of the frame).
  virtual void draw(cv::Mat& image) = 0;
  // A press that hit no handle: true when it takes the whole shape.
  virtual bool grab(int32_t x, int32_t y);
  // Writes the editor's values into the camera document at `path` and into `settings` when
  // something was changed. OK also when nothing was changed (nothing is written then; see
  // changed()); an error when the document cannot be read or written (settings untouched).
  [[nodiscard]] virtual qoks::Status save(const std::string& path, StreamSettings& settings) = 0;
  // Leaves document and settings as they are.
  virtual bool cancel(const std::string& path, StreamSettings& settings);
  // The cursor code for a position while nothing is dragged.
  virtual int32_t cursorAt(int32_t x, int32_t y);

  // A left-button press: the first handle within its radius is grabbed, else the shape when
  // grab() takes it. True when a drag started.
  bool press(int32_t x, int32_t y);
  // The left button went up: the drag ends (the grabbed handle is kept until the next press).
  void release() { dragging_ = false; }
  // A cursor move: drags what was grabbed, or tells what lies under the cursor. Returns the
  // cursor code.
  int32_t trackMouse(int32_t x, int32_t y);

  bool dragging() const { return dragging_; }
  bool changed() const { return changed_; }
  int32_t pointRadius() const { return pointRadius_; }
  const std::vector<CPointInterface>& points() const { return points_; }

 protected:
  virtual void dragPoint(int32_t x, int32_t y, int32_t code) = 0;
  virtual int32_t dragFigure(int32_t x, int32_t y) = 0;

  void addPoint(int32_t x, int32_t y, const cv::Scalar& color, int32_t code);
  void movePoint(int32_t code, int32_t x, int32_t y);
  void drawPoints(cv::Mat& image) const;
  // Index of the first handle whose radius reaches (x, y); -1 when none.
  int32_t pointAt(int32_t x, int32_t y) const;

  cv::Scalar color_;
  bool dragging_ = false;
  std::vector<CPointInterface> points_;
  int32_t grabbedPoint_ = -1;
  int32_t pointRadius_;
  int32_t frameWidth_;
  int32_t frameHeight_;
  bool changed_ = false;
};

// The displayed picture while an editor is open: a copy of `frame` with the editor drawn on
// it and the hint as a darkened strip centred at the bottom (clipped to the frame).
cv::Mat drawOptionsView(COptionsView& view, const cv::Mat& frame);

// The recognition zone.
class COpionsViewAreaRecog : public COptionsView {
 public:
  // `zone` holds x, y, width and height as fractions of the frame.
  COpionsViewAreaRecog(cv::Rect2f zone, int32_t frameWidth, int32_t frameHeight, cv::Scalar color);
  void draw(cv::Mat& image) override;
  bool grab(int32_t x, int32_t y) override;
  [[nodiscard]] qoks::Status save(const std::string& path, StreamSettings& settings) override;
  int32_t cursorAt(int32_t x, int32_t y) override;
  const cv::Rect& rect() const { return rect_; }

 protected:
  void dragPoint(int32_t x, int32_t y, int32_t code) override;
  int32_t dragFigure(int32_t x, int32_t y) override;

 private:
  void updatePoints();
  bool contains(int32_t x, int32_t y) const;

  cv::Rect rect_;
  cv::Point dragStart_;
};

// The counting line of method 4: its row, tilt and band.
class COptionsViewLineIntersection : public COptionsView {
 public:
  COptionsViewLineIntersection(float linesY, float lineAlfa, float lineDist, int32_t frameWidth,
                               int32_t frameHeight, cv::Scalar color, cv::Scalar secondColor);
  void draw(cv::Mat& image) override;
  bool grab(int32_t x, int32_t y) override;
  [[nodiscard]] qoks::Status save(const std::string& path, StreamSettings& settings) override;
  float linesY() const { return linesY_; }
  float lineAlfa() const { return lineAlfa_; }
  float lineDist() const { return lineDist_; }

 protected:
  void dragPoint(int32_t x, int32_t y, int32_t code) override;
  int32_t dragFigure(int32_t x, int32_t y) override;

 private:
  void updatePoints();

  float linesY_;
  float lineAlfa_;  // degrees; positive turns the line clockwise on screen
  float lineDist_;  // band height as a fraction of the frame height
  int32_t lineY_;
  cv::Scalar secondColor_;
};

// The smallest and largest plate size, as two centred rectangles of the frame's proportions.
class COptionsViewSizeNomer : public COptionsView {
 public:
  COptionsViewSizeNomer(float minSquare, float maxSquare, int32_t frameWidth, int32_t frameHeight,
                        cv::Scalar minColor, cv::Scalar color);
  void draw(cv::Mat& image) override;
  bool grab(int32_t x, int32_t y) override;
  [[nodiscard]] qoks::Status save(const std::string& path, StreamSettings& settings) override;
  const cv::Rect& minRect() const { return minRect_; }
  const cv::Rect& maxRect() const { return maxRect_; }

 protected:
  void dragPoint(int32_t x, int32_t y, int32_t code) override;
  int32_t dragFigure(int32_t x, int32_t y) override;

 private:
  void updatePoints();
  cv::Rect rectForArea(float share) const;
  void fitMaxHeight();
  void fitMaxWidth();
  void fitMinHeight();
  void fitMinWidth();

  cv::Scalar minColor_;
  float minSquare_;
  float maxSquare_;
  cv::Rect maxRect_;
  cv::Rect minRect_;
  float heightPerWidth_;
  float widthPerHeight_;
};

// Size-editor defaults when the settings hold none in range (minSquare <= 0, maxSquare >= 1).
inline constexpr float kDefaultMinSquare = 0.0008f;
inline constexpr float kDefaultMaxSquare = 0.98f;
// Least band height of the counting line at construction, as a fraction of the frame height.
inline constexpr float kMinLineDist = 0.02f;
// Steepest tilt a drag gives the counting line, in degrees.
inline constexpr double kMaxLineTilt = 30.0;

}  // namespace tessaly
