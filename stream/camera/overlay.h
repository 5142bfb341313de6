#pragma once
// What the operator sees drawn over a processed frame: plate and object boxes with their
// labels, track paths and the frame number (recognition debug mode), plate pictures of the
// current results stacked at the top-left, and the counting lines of method 4 with the
// directions of the tracks. Everything is drawn on copies; the frame the results refer to
// stays untouched.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "stream/camera/result_decision.h"

namespace qoks::render {
struct PlateImageGenerator;
}

namespace tessaly {

// What to draw.
enum OverlayFlag : int32_t {
  kOverlayPlateBoxes = 1,      // plate boxes and plate labels
  kOverlayVotePictures = 2,    // plate pictures of the confirmed plates (vote methods)
  kOverlayTrackPaths = 4,      // track paths
  kOverlayObjects = 8,         // object boxes, labels and object-to-plate lines
  kOverlayFrameNumber = 32,    // frame number box
  kOverlayTrackPictures = 64,  // plate pictures of the tracks (tracking methods)
};

// Flags by mode: tracking + debug 109, tracking 64, votes + debug 43, votes 2; an unknown
// method draws nothing.
int32_t overlayFlagsFor(int32_t method, bool debugModeRecog);

struct OverlayParams {
  int32_t width = 0;  // the overlay's size (the stream's frame size)
  int32_t height = 0;
  bool aspect = false;
  int32_t flags = 0;
};

// Frames smaller than this are shown without overlays.
inline constexpr int32_t kOverlayMinCols = 100;
inline constexpr int32_t kOverlayMinRows = 50;

// "%f" of a value without its last four characters (0.912345 -> "0.91").
std::string shortNumber(float value);
// The debug label of a plate: "<score>|<first reading>:<first confidence><first template>".
std::string plateLabel(const PlateResult& plate);

// A white label of h + 4 rows with `text` (code page 1251) in black and a 1-pixel black frame,
// as wide as the text (at most `w`). A second text, when there is room, follows in a dark box.
cv::Mat drawLabel(const std::string& text, const std::string& second, int32_t h, int32_t w);

// Makes the plate picture of a text and template, L + 4 rows high, for an overlay of width W.
using PlatePictureMaker = std::function<cv::Mat(
    const std::string& text, const std::string& templateName, int32_t L, int32_t W)>;

// The plate picture from the plate renderer, scaled to L + 4 rows; the text label when the
// renderer has no drawer for the template. A renderer failure is reported through `error`
// (its message, or "Unknown exception") and the label is drawn instead.
cv::Mat drawPlateOverlay(const qoks::render::PlateImageGenerator* generator,
                         const std::string& text, const std::string& templateName, int32_t L,
                         int32_t W, std::string* error);

// The overlay of the results on a copy of `frame`, fitted into params.width x params.height
// (letterboxed when params.aspect).
cv::Mat drawResults(const cv::Mat& frame, const OverlayParams& params, const FrameResults& results,
                    const PlatePictureMaker& platePicture);

// The text of the tracks' crossings: "<plate>:up->down;" or "<plate>:down->up;" per track
// that crossed, in order.
std::string crossingText(const CrossingLines& lines, const std::vector<TrajectoryResult>& tracks);
// Draws valid counting lines (A blue, B green, 3 pixels) and the crossing text in red at
// 0.9 of the frame's height.
void drawCrossingLines(cv::Mat& image, const CrossingLines& lines,
                       const std::vector<TrajectoryResult>& tracks);

}  // namespace tessaly
