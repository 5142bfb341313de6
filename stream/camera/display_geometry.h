#pragma once
// The geometry of the video window: how a frame is fitted into the window (stretched, or
// letterboxed when the proportions are kept), how a window position maps back to frame
// pixels, and which mouse cursor each cursor code of the option editors shows.
#include <cstdint>

#include <opencv2/core.hpp>

namespace tessaly {

// Where a frame lands in a window (or an image) of a given size.
struct FrameFit {
  cv::Rect target;      // the frame's rectangle inside the window
  float scaleX = 1.0f;  // frame pixels per window pixel
  float scaleY = 1.0f;
  int32_t offsetX = 0;  // left and top margins (target.x, target.y)
  int32_t offsetY = 0;
};

// The rectangle of a frameCols x frameRows frame in a width x height window. Without
// `aspect` it fills the window. With `aspect`, r = rows / cols: when height / width > r the
// rectangle is (0, (height - h) / 2, width, h) with h = (int)(width * r), else
// ((width - w) / 2, 0, w, height) with w = (int)(height / r). A frame or window without
// pixels gives the whole window and scales of 1.
FrameFit fitFrame(int32_t frameCols, int32_t frameRows, int32_t width, int32_t height, bool aspect);

// A window position (pixels, as the window system reports it) in frame pixels:
// ((x - offsetX) * scaleX, (y - offsetY) * scaleY), truncated.
cv::Point windowToFrame(const FrameFit& fit, double x, double y);

// The mouse cursors of the video window.
enum class CursorShape {
  arrow,
  resizeEastWest,
  resizeNorthSouth,
  resizeNorthWestSouthEast,
  resizeNorthEastSouthWest,
  resizeAll,
  pointingHand,
  unchanged,  // (last) the code names no cursor: the window keeps the one it shows
};

// Cursor codes of the option editors (handle codes and the few more the mouse operations
// return).
inline constexpr int kCursorArrow = 11;
inline constexpr int kCursorMove = 8;  // inside the zone: it can be moved

// The cursor of a code: 0, 2, 12, 14 east-west; 1, 3, 13, 15, 16 north-south; 4, 7
// north-west/south-east; 5, 6 north-east/south-west; 8 all directions; 9, 10 a pointing
// hand; 11 the arrow; anything else leaves the cursor as it is.
CursorShape cursorShapeOf(int code);

}  // namespace tessaly
