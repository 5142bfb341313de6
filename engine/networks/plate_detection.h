#pragma once
// Plate detection: decoding of the anchor-free detector output into boxes in source-image
// pixels. The same decoder serves the plate detector and the symbols detector.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/reading/recognition_stages.h"  // PlateDetection

namespace zorvik {

struct GridCell {
  int32_t x = 0;
  int32_t y = 0;
  int32_t stride = 0;
};

// A box above the threshold, in model-input pixels.
struct DetectionCandidate {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  int32_t classid = 0;
  float score = 0.0f;
};

inline constexpr float kNmsThreshold = 0.45f;

// The strides of the detectors' three output levels. An input whose height is a multiple of the
// coarsest one gives whole cells on every level.
inline constexpr int32_t kDetectorStrides[] = {8, 16, 32};
inline constexpr int32_t kCoarsestStride = kDetectorStrides[2];

// The cells of strides 8, 16 and 32 for an input of the given size, row by row.
std::vector<GridCell> makeGrid(int32_t inputWidth, int32_t inputHeight);

// Number of floats the decoder reads for an input of the given size.
std::size_t detectorOutputSize(int32_t inputWidth, int32_t inputHeight, int32_t classCount);

void generateProposals(const std::vector<GridCell>& grid, const float* output, float scoreThreshold,
                       std::vector<DetectionCandidate>& candidates, int32_t classCount);
// Highest score first; equal scores keep their order.
void sortByScore(std::vector<DetectionCandidate>& candidates);
// Class-agnostic suppression over candidates sorted by score; gives the kept indexes in order.
void nonMaxSuppression(const std::vector<DetectionCandidate>& candidates, std::vector<int>& kept,
                       float threshold);

// Decodes one image's output (detectorOutputSize floats) into `result` (replaced).
void decodeDetections(const float* output, std::vector<PlateDetection>& result, int32_t sourceWidth,
                      int32_t sourceHeight, int32_t inputWidth, int32_t inputHeight,
                      float scoreThreshold, int32_t classCount);

}  // namespace zorvik
