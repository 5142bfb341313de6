#pragma once
// Reading a plate again from its box tightened around its symbols. A plate box loose around the
// plate (the plate fills a small middle part of it) gives a plate image in which the symbols stand
// small, and the symbol networks, which learnt plates cut close, read such images worse than the
// same plate cut close. The symbols found in the first reading tell where the plate is: the box
// around them, with margins in symbol heights, is read again.
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/plate_detection.h"
#include "engine/rectify.h"
#include "engine/symbols.h"
#include "engine/zorvik.h"

namespace zorvik {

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
