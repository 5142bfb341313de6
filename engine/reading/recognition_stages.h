#pragma once
// The seam between the recognition driver (ZorvikObject::recognizePlates) and the image stages:
// the three model holders, plate detection, rectification, symbol detection and classification,
// and the assembly of plate strings with template matching.
//
// The engine object owns one RecognitionStages. The production implementation owns the plate
// detector, the symbol classifier and the symbols detector (created in that order) and is made by
// createModelStages(); tests give the engine object their own stages.
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/exports/zorvik.h"
#include "engine/networks/engine_options.h"

struct ZorvikObject;

namespace zorvik {

struct DataConfig;

// One box of the plate detector.
struct PlateDetection {
  float score = 0.0f;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t classid = 0;  // 0 a plate, any other value an object such as a vehicle
};

class RecognitionStages {
 public:
  virtual ~RecognitionStages() = default;

  // Start-up statuses of the holders: 0, or 15 when the holder's model did not load. The plate
  // detector's status also becomes 2, 3 or 4 after a failed step and keeps it.
  virtual int32_t detectionStatus() const = 0;
  virtual int32_t classificationStatus() const = 0;
  virtual int32_t symbolsStatus() const = 0;

  // The width every rectified plate image is scaled to: the symbols detector's input height.
  virtual int32_t plateImageWidth() const = 0;

  // Sets the plate detector's score threshold (applied with every change of settings).
  virtual void setDetectionThreshold(float threshold) = 0;

  // Plate detection of the images (8-bit, 3 channels): one list per image, or no entry at all after
  // a failed step (the status is then in detectionStatus()).
  virtual std::vector<std::vector<PlateDetection>> detectPlates(
      const std::vector<cv::Mat>& images) = 0;

  // Rectification, symbol detection (flagged symbols moved out), classification and plate strings
  // over the plate detections of each image. Fills `plates` with, per image, one PlateResult per
  // plate detection (entry k read from the image's k-th detection; an entry without readings where
  // nothing was read, such as a box rectification left out), or leaves it empty when no plate
  // survived rectification in any image. Each plate may then be read again from other cuts of its
  // box (the straight cut, with correctPlateGeometry; the box widened at one end; the box around
  // its symbols), and keeps the reading recut.h's numbered rules choose: a straight reading, for
  // one, replaces the first when it reads wholly and the first does not, or when it holds one more
  // sure end symbol (the one the warp cut off), whether or not either fits a template.
  // Returns 0, or the failed step's status (2, 3 or 4) of the symbols detector.
  virtual int32_t readPlates(const ZorvikObject& engine, const std::vector<cv::Mat>& images,
                             const std::vector<std::vector<PlateDetection>>& plateDetections,
                             std::vector<std::vector<PlateResult>>& plates) = 0;
};

// The stages on the neural-network models named by the data configuration (batch size, model
// paths and mode), loaded with the engine's options.
std::unique_ptr<RecognitionStages> createModelStages(const DataConfig& config,
                                                     const EngineOptions& options);

}  // namespace zorvik
