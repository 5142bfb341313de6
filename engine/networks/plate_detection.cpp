/*
 * Decodes the raw floats of an anchor-free detector into plate boxes and runs the model that
 * yields them. decodeDetections lays out the grid, turns rows above the threshold into candidates,
 * sorts them, suppresses overlaps and scales the survivors to the source image. Grid order and
 * output row order must agree, because row k is read with cell k. PlateDetector::detectPlates
 * feeds the images through its model and records a failing step in status.
 */
#include "engine/networks/plate_detection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/networks/model_runner.h"

namespace zorvik {

namespace {
float intersectionArea(const DetectionCandidate& a, const DetectionCandidate& b) {
  if (a.width <= 0.0f || a.height <= 0.0f || b.width <= 0.0f || b.height <= 0.0f) return 0.0f;
  const float left = std::max(a.x, b.x);
  const float top = std::max(a.y, b.y);
  const float right = std::min(a.x + a.width, b.x + b.width);
  const float bottom = std::min(a.y + a.height, b.y + b.height);
  // Boxes that merely touch share no area; without this test two negative extents would multiply
  // to a positive one.
  if (right <= left || bottom <= top) return 0.0f;
  return (right - left) * (bottom - top);
}

// Round half to even (the default floating-point rounding mode). A garbage output may hold
// huge or non-finite values; they are kept inside a range that converts without overflow.
int32_t roundEven(float v) {
  // This must come before the clamp, which passes NaN through, and converting NaN to an integer is
  // undefined.
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::nearbyint(std::clamp(v, -1.0e8f, 1.0e8f)));
}

// sourceSize * value / inputSize with truncation, computed wide so that no product overflows. The
// result stays within +-2^29, so that a box's edge (x + width) never overflows either.
int32_t scaleToSource(int32_t value, int32_t sourceSize, int32_t inputSize) {
  constexpr int64_t kLimit = int64_t{1} << 29;
  const int64_t scaled = static_cast<int64_t>(sourceSize) * value / inputSize;
  return static_cast<int32_t>(std::clamp<int64_t>(scaled, -kLimit, kLimit));
}
}  // namespace

std::vector<GridCell> makeGrid(int32_t inputWidth, int32_t inputHeight) {
  std::vector<GridCell> grid;
  for (int32_t stride : kDetectorStrides) {
    const int32_t rows = inputHeight / stride;
    const int32_t cols = inputWidth / stride;
    // An input smaller than a stride has no cells on that level. For 40 x 24 the levels give 5 x
    // 3, 2 x 1 and none, 17 cells in all.
    if (rows <= 0 || cols <= 0) continue;
    grid.reserve(grid.size() + static_cast<std::size_t>(rows) * cols);
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < cols; ++x) grid.push_back({x, y, stride});
  }
  return grid;
}

// Counts the cells as makeGrid lays them out, without building them; the two must change together.
// A 40 x 24 input with 6 classes needs 17 * 11 = 187 floats.
std::size_t detectorOutputSize(int32_t inputWidth, int32_t inputHeight, int32_t classCount) {
  std::size_t cells = 0;
  for (int32_t stride : kDetectorStrides) {
    const int32_t rows = inputHeight / stride;
    const int32_t cols = inputWidth / stride;
    if (rows > 0 && cols > 0) cells += static_cast<std::size_t>(rows) * cols;
  }
  return cells * static_cast<std::size_t>(5 + std::max(classCount, 0));
}

// Appends to the candidates without clearing them, one for each class of a cell that passes. A row
// holds the centre offsets, the log sizes, the objectness and then the class scores.
void generateProposals(const std::vector<GridCell>& grid, const float* output, float scoreThreshold,
                       std::vector<DetectionCandidate>& candidates, int32_t classCount) {
  const std::size_t rowSize = static_cast<std::size_t>(5 + classCount);
  for (std::size_t k = 0; k < grid.size(); ++k) {
    const float* row = output + k * rowSize;
    const float objectness = row[4];
    const float s = static_cast<float>(grid[k].stride);
    bool boxMade = false;
    DetectionCandidate box;
    for (int32_t c = 0; c < classCount; ++c) {
      const float score = row[5 + c] * objectness;
      // Written as a negation so that a NaN score is dropped too; sortByScore needs that, as NaN
      // breaks the ordering a sort relies on.
      if (!(score > scoreThreshold)) continue;
      // The box is the same for each class of the cell, so its exponentials are computed once, and
      // not at all for cells below the threshold.
      if (!boxMade) {
        // Cell x 3 at stride 16 with offset 0.5 has its centre at 56; a log width of 0 gives width
        // 16, so the left edge is 48.
        const float cx = (static_cast<float>(grid[k].x) + row[0]) * s;
        const float cy = (static_cast<float>(grid[k].y) + row[1]) * s;
        box.width = std::exp(row[2]) * s;
        box.height = std::exp(row[3]) * s;
        box.x = cx - 0.5f * box.width;
        box.y = cy - 0.5f * box.height;
        boxMade = true;
      }
      box.classid = c;
      box.score = score;
      candidates.push_back(box);
    }
  }
}

void sortByScore(std::vector<DetectionCandidate>& candidates) {
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const DetectionCandidate& a, const DetectionCandidate& b) { return a.score > b.score; });
}

// Walks from the best score down and compares with kept boxes alone, so a suppressed box
// suppresses nothing itself.
void nonMaxSuppression(const std::vector<DetectionCandidate>& candidates, std::vector<int>& kept,
                       float threshold) {
  kept.clear();
  std::vector<float> areas(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i)
    areas[i] = candidates[i].width * candidates[i].height;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    bool keep = true;
    for (int j : kept) {
      const float inter = intersectionArea(candidates[i], candidates[j]);
      const float unionArea = areas[i] + areas[j] - inter;
      // Two 10 x 10 boxes shifted by 3 give 70 / 130 = 0.54 and the later one goes; shifted by 4
      // they give 60 / 140 = 0.43 and both stay. Two empty boxes give 0 / 0, a NaN that compares
      // false, so both stay.
      if (inter / unionArea > threshold) {
        keep = false;
        break;
      }
    }
    if (keep) kept.push_back(static_cast<int>(i));
  }
}

void decodeDetections(const float* output, std::vector<PlateDetection>& result, int32_t sourceWidth,
                      int32_t sourceHeight, int32_t inputWidth, int32_t inputHeight,
                      float scoreThreshold, int32_t classCount) {
  result.clear();
  // Guards the divisions by the input size in scaleToSource; the result is already empty by then.
  if (inputWidth <= 0 || inputHeight <= 0) return;
  const std::vector<GridCell> grid = makeGrid(inputWidth, inputHeight);
  std::vector<DetectionCandidate> candidates;
  generateProposals(grid, output, scoreThreshold, candidates, classCount);
  sortByScore(candidates);
  std::vector<int> kept;
  nonMaxSuppression(candidates, kept, kNmsThreshold);
  result.reserve(kept.size());
  for (int index : kept) {
    const DetectionCandidate& c = candidates[static_cast<std::size_t>(index)];
    PlateDetection d;
    // Rounding happens in input pixels, before scaling, and separately for position and size: x
    // 10.5 with width 10.5 becomes 10 and 10, a right edge of 20 rather than 21.
    d.x = roundEven(c.x);
    d.y = roundEven(c.y);
    d.width = roundEven(c.width);
    d.height = roundEven(c.height);
    d.score = c.score;
    d.classid = c.classid;
    // 32-bit integer scaling, truncating toward zero.
    d.x = scaleToSource(d.x, sourceWidth, inputWidth);
    d.width = scaleToSource(d.width, sourceWidth, inputWidth);
    d.y = scaleToSource(d.y, sourceHeight, inputHeight);
    d.height = scaleToSource(d.height, sourceHeight, inputHeight);
    result.push_back(d);
  }
}

std::vector<std::vector<PlateDetection>> PlateDetector::detectPlates(std::vector<cv::Mat> images) {
  std::vector<std::vector<PlateDetection>> result;
  // A status left by an earlier failure stops later calls at once, as nothing here sets it back to
  // 0.
  if (status != 0) return result;
  if (!model.setInputs(std::move(images)).ok()) {
    status = 2;
    return result;
  }
  if (!model.infer().ok()) {
    status = 3;
    return result;
  }
  if (!model.readOutputs().ok()) {
    status = 4;
    return result;
  }
  // Bounded by both counts, so slots beyond the current batch are left out.
  for (std::size_t slot = 0; slot < model.batchSize && slot < model.outputs.size(); ++slot)
    result.push_back(model.outputs[slot]);
  return result;
}

}  // namespace zorvik
