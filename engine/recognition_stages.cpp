/*
 * Supplies recognition stages that hold no model. The three status queries and readPlates answer
 * ZORVIK_MODEL_NOT_LOADED, and readPlates leaves its output list untouched. createModelStages
 * ignores its configuration, writes one line to std::cerr per call and still returns a usable
 * object, so callers learn of the missing models from the statuses, not from a null pointer.
 */
#include "engine/recognition_stages.h"

#include <iostream>

#include "engine/data_config.h"

namespace zorvik {

namespace {

// Stands in for the model holders until the model runner is part of the build: no model loads.
class UnavailableStages : public RecognitionStages {
 public:
  int32_t detectionStatus() const override { return ZORVIK_MODEL_NOT_LOADED; }
  int32_t classificationStatus() const override { return ZORVIK_MODEL_NOT_LOADED; }
  int32_t symbolsStatus() const override { return ZORVIK_MODEL_NOT_LOADED; }
  int32_t plateImageWidth() const override { return 320; }
  void setDetectionThreshold(float) override {}
  // The outer list itself is empty, not one empty list per image, so the result cannot be indexed
  // by image.
  std::vector<std::vector<PlateDetection>> detectPlates(const std::vector<cv::Mat>&) override { return {}; }
  int32_t readPlates(const ZorvikObject&, const std::vector<cv::Mat>&,
                     const std::vector<std::vector<PlateDetection>>&,
                     std::vector<std::vector<PlateResult>>&) override {
    return ZORVIK_MODEL_NOT_LOADED;
  }
};

}  // namespace

std::unique_ptr<RecognitionStages> createModelStages(const DataConfig&) {
  std::cerr << "[ZORVIK] the neural-network model runner is not part of this build" << std::endl;
  return std::make_unique<UnavailableStages>();
}

}  // namespace zorvik
