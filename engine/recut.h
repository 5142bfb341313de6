#pragma once
// The second readings of a plate, each from its box cut again, and which reading the plate keeps:
//  - the straight cut: a plate warped to its outline whose reading fits no template wholly is read
//    again from the straight cut of its box (the outline may be a field inside the plate or cut its
//    end symbols), and that reading is taken when it reads wholly;
//  - the tightened box: a plate box loose around the plate (the plate fills a small middle part of
//    it) gives a plate image in which the symbols stand small, and the symbol networks, which
//    learnt plates cut close, read such images worse than the same plate cut close. The symbols
//    found in the first reading tell where the plate is: the box around them, with margins in
//    symbol heights, is read again.
#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/plate_detection.h"
#include "engine/rectify.h"
#include "engine/symbols.h"
#include "engine/zorvik.h"

namespace zorvik {

// ---- Which reading a plate keeps, and the straight cut of its box.

// Whether a plate's first reading is a template's with every place known (not "none", no "?").
bool readsWholly(const PlateResult& plate);

// The plates to read a second time from the straight cut of their box: a copy of `plateDetections`
// in which every plate detection whose entry of `plates` reads wholly (and every detection of
// another class) is given the class kNotReadAgain, which rectification passes over. Empty when no
// plate is left to read again.
inline constexpr int32_t kNotReadAgain = -1;
std::vector<std::vector<PlateDetection>> platesToReadAgain(
    const std::vector<std::vector<PlateDetection>>& plateDetections,
    const std::vector<std::vector<PlateResult>>& plates);

// Replaces the entry of `plates` of each detection read again (class 0 in `again`) by its second
// reading from `second` when `better(first, second)` says so; every other entry stays as it was.
// Returns the places of the entries replaced.
struct PlateIndex {
  std::size_t image = 0;
  std::size_t plate = 0;
};
using ReadingPreference = std::function<bool(const PlateResult& first, const PlateResult& second)>;
std::vector<PlateIndex> takeBetterReadings(const std::vector<std::vector<PlateDetection>>& again,
                                           const std::vector<std::vector<PlateResult>>& second,
                                           std::vector<std::vector<PlateResult>>& plates,
                                           const ReadingPreference& better);

// takeBetterReadings taking each second reading that reads wholly.
std::vector<PlateIndex> takeWholeReadings(const std::vector<std::vector<PlateDetection>>& again,
                                          const std::vector<std::vector<PlateResult>>& second,
                                          std::vector<std::vector<PlateResult>>& plates);

// ---- The box tightened around the plate's symbols.

// The symbols of one plate image: their bounds and median height in plate-image pixels, and
// where the plate image lies in its source image. `found` is false without symbols.
struct SymbolSpan {
  bool found = false;
  cv::Rect2f bounds;
  float medianHeight = 0.0f;
  int32_t plateImageHeight = 0;
  PlateFrame frame;
};

// The span of the (unflagged) symbols of `set`, read from a plate image of `plateImageHeight` rows
// placed in its source image by `frame`.
SymbolSpan symbolSpan(const SymbolSet& set, int32_t plateImageHeight, const PlateFrame& frame);

// Whether the plate's symbols stand small in its plate image: the box was loose around the plate.
bool isLooseCut(const SymbolSpan& span);

// The box around the span's symbols in the source image (of the given size) with the margins of
// the second reading, clipped to the image; empty when nothing of it lies in the image.
cv::Rect tightenedBox(const SymbolSpan& span, int32_t imageWidth, int32_t imageHeight);

// The plates to read again from their tightened boxes: a copy of `plateDetections` in which each
// plate detection (class 0) whose span is loose has the tightened box, unless its first reading
// (`plates`) reads surely and the tightened box is not much smaller than its own (under 0.8 of
// its area); every other detection has the class kNotReadAgain. `plates` and `spans` are parallel
// to `plateDetections` (a missing entry is no reading, no span). Empty when no plate is left.
std::vector<std::vector<PlateDetection>> platesToRecut(
    const std::vector<std::vector<PlateDetection>>& plateDetections,
    const std::vector<std::vector<PlateResult>>& plates,
    const std::vector<std::vector<SymbolSpan>>& spans, const std::vector<cv::Mat>& images);

// Whether the reading from the tightened box replaces the first one: when it reads a template
// wholly and the first does not, or both do and it is at least as confident. A reading that fits
// no template never replaces one: it may hold fewer symbols than the plate's first reading.
bool prefersRecutReading(const PlateResult& first, const PlateResult& recut);

// Replaces each entry of `plates` read again (class 0 in `recut`) by its reading from `second`
// when prefersRecutReading says so; the entry keeps its box and score of `plateDetections`, the
// detections `recut` was made from.
void takeRecutReadings(const std::vector<std::vector<PlateDetection>>& plateDetections,
                       const std::vector<std::vector<PlateDetection>>& recut,
                       const std::vector<std::vector<PlateResult>>& second,
                       std::vector<std::vector<PlateResult>>& plates);

}  // namespace zorvik
