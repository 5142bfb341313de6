/*
 * Fits a video frame into a window and converts the other way, from a mouse position back to frame
 * pixels. fitFrame does the work once and leaves scales and margins in a FrameFit; windowToFrame
 * then only subtracts the margin and multiplies. The mapping is therefore right only while the
 * window and frame keep the sizes given to fitFrame. cursorShapeOf is a separate table lookup
 * without state.
 */
#include "stream/camera/display_geometry.h"

namespace tessaly {

FrameFit fitFrame(int32_t frameCols, int32_t frameRows, int32_t width, int32_t height,
                  bool aspect) {
  FrameFit fit;
  fit.target = cv::Rect(0, 0, width, height);
  if (frameCols <= 0 || frameRows <= 0 || width <= 0 || height <= 0) return fit;
  if (aspect) {
    const double r = static_cast<double>(frameRows) / frameCols;
    // A window relatively taller than the frame is limited by its width, so the margins go above
    // and below; equal proportions take the other branch.
    if (static_cast<double>(height) / width > r) {
      const int32_t h = static_cast<int32_t>(width * r);
      fit.target = cv::Rect(0, (height - h) / 2, width, h);
    } else {
      const int32_t w = static_cast<int32_t>(height / r);
      fit.target = cv::Rect((width - w) / 2, 0, w, height);
    }
  }
  // A rectangle can lose its last pixel only for frames thousands of times wider than high.
  if (fit.target.width <= 0 || fit.target.height <= 0) {
    // Also keeps the divisions below from dividing by zero.
    fit.target = cv::Rect(0, 0, width, height);
  }
  fit.scaleX = static_cast<float>(frameCols) / static_cast<float>(fit.target.width);
  fit.scaleY = static_cast<float>(frameRows) / static_cast<float>(fit.target.height);
  fit.offsetX = fit.target.x;
  fit.offsetY = fit.target.y;
  return fit;
}

cv::Point windowToFrame(const FrameFit& fit, double x, double y) {
  // Nothing is clamped: a position in a margin gives coordinates outside the frame.
  return {static_cast<int>((x - fit.offsetX) * fit.scaleX),
          static_cast<int>((y - fit.offsetY) * fit.scaleY)};
}

CursorShape cursorShapeOf(int code) {
  switch (code) {
    case 0:
    case 2:
    case 12:
    case 14:
      return CursorShape::resizeEastWest;
    case 1:
    case 3:
    case 13:
    case 15:
    case 16:
      return CursorShape::resizeNorthSouth;
    case 4:
    case 7:
      return CursorShape::resizeNorthWestSouthEast;
    case 5:
    case 6:
      return CursorShape::resizeNorthEastSouthWest;
    case kCursorMove:
      return CursorShape::resizeAll;
    case 9:
    case 10:
      return CursorShape::pointingHand;
    case kCursorArrow:
      return CursorShape::arrow;
    default:
      return CursorShape::unchanged;
  }
}

}  // namespace tessaly
