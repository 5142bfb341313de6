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

// Whether the reading from the straight cut of a plate's box replaces its first (warped) reading,
// which fits no template wholly: when it reads wholly.
bool prefersStraightReading(const PlateResult& straight);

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

// The tightened box a plate detected at `detected` is read again from, or an empty box when it is
// not read again: a plate (classid 0) whose span is loose is, unless its first reading (`first`)
// reads surely and the tightened box is not much smaller than its own (under 0.8 of its area).
// `imageWidth` and `imageHeight` are its source image's size.
cv::Rect recutBox(const PlateDetection& detected, const PlateResult& first, const SymbolSpan& span,
                  int32_t imageWidth, int32_t imageHeight);

// Whether the reading from the tightened box replaces the first one: when it reads a template
// wholly and the first does not, or both do and it is at least as confident. A reading that fits
// no template never replaces one: it may hold fewer symbols than the plate's first reading.
bool prefersRecutReading(const PlateResult& first, const PlateResult& recut);

// Replaces `plate`, the first reading of the plate detected at `detected`, by `recut`, its reading
// from the tightened box, when prefersRecutReading says so; the plate keeps the box and score it
// was detected with. Returns whether it was replaced.
bool takeRecutReading(const PlateDetection& detected, const PlateResult& recut, PlateResult& plate);

}  // namespace zorvik
