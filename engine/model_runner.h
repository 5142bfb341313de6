#pragma once
// The neural-network model runner: the plate detector, the symbols detector and the symbol
// classifier, each one ONNX file run by OpenCV's dnn module. The runner does in code what an
// inference runtime's pre- and post-processor would: bilinear resize to the model's input size,
// BGR to RGB for the detectors, 8-bit to float, HWC to CHW. No scaling: the networks take 0..255.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "engine/plate_detection.h"

namespace zorvik {

// Where the networks run. The CPU library always uses the CPU; the second library asks for
// OpenCL when the machine offers it and falls back to the CPU otherwise.
enum class ComputeTarget { Cpu, OpenCl };
void setComputeTarget(ComputeTarget target);
ComputeTarget computeTarget();

// Reads the fixed input shape [N, C, H, W] of an ONNX model's first graph input (not an
// initializer). Gives false when the bytes are not a model or the shape is not fully fixed; a
// dimension without a fixed size (a named one) is then 0 in `shape`.
bool readOnnxInputShape(const std::string& bytes, std::vector<int64_t>& shape);

struct SourceSize {
  int32_t height = 0;
  int32_t width = 0;
};

// Shared body of the two detector models: one ONNX network whose output holds one row of
// 5 + classCount floats per grid cell.
class DetectorModelBase {
 public:
  uint64_t batchSize = 0;
  int32_t status = 0;  // 0 loaded, 1 batch size out of range, 2 loading failed
  int32_t inputWidth = 0;
  int32_t inputHeight = 0;
  // A model that allows it (the symbols detector) may leave its input height free: its ONNX
  // input names the height instead of fixing it. It is then square by default (inputHeight =
  // inputWidth) and takes any height that is a multiple of kCoarsestStride up to that, its output
  // rows following the height (see useInputHeight).
  bool freeHeight = false;
  int32_t classCount = 0;
  float scoreThreshold = 0.0f;
  std::vector<SourceSize> sourceSizes;
  std::vector<std::vector<PlateDetection>> outputs;

  // Images are 8-bit 3-channel (BGR); exactly batchSize of them. They are scaled to inputWidth
  // x the height in use (inputHeight unless useInputHeight chose another).
  bool setInputs(std::vector<cv::Mat> images);
  bool infer();
  bool readOutputs();

  // Chooses the input height of the next setInputs/infer/readOutputs round. inputHeight is
  // always taken; another height only by a model with a free height, when it is a positive
  // multiple of kCoarsestStride not above inputHeight. The network of each height is made on
  // its first use and kept (the runtime would otherwise re-plan its memory at every change).
  [[nodiscard]] bool useInputHeight(int32_t height);
  int32_t heightInUse() const { return heightInUse_; }

 protected:
  DetectorModelBase(const std::string& modelPath, uint64_t batch, int32_t mode, uint64_t maxBatch,
                    int32_t defaultSize, int32_t classes, float threshold, std::size_t slots,
                    bool allowFreeHeight);

 private:
  std::string modelPath_;
  std::string modelBytes_;       // kept while other heights may still be loaded (free height)
  std::vector<cv::Mat> inputs_;  // the scaled images, reused from frame to frame
  cv::Mat blob_;                 // the network input, reused likewise
  cv::Mat lastOutput_;
  int32_t heightInUse_ = 0;
  std::map<int32_t, cv::dnn::Net> nets_;  // by input height; inputHeight's loaded at start
};

class DetectionModel : public DetectorModelBase {
 public:
  // batchSize at most 32. `mode` (the accuracy hint) has no effect with this runtime: its CPU
  // path already computes in 32-bit floats.
  DetectionModel(const std::string& modelPath, uint64_t batchSize, int32_t mode);
};

class SymbolsDetectionModel : public DetectorModelBase {
 public:
  SymbolsDetectionModel(const std::string& modelPath, uint64_t batchSize, int32_t mode);
};

class ClassificationModel {
 public:
  static constexpr int32_t kClassCount = 37;

  uint64_t batchSize = 1;
  int32_t status = 0;
  int32_t inputWidth = 28;
  int32_t inputHeight = 28;
  std::vector<SourceSize> sourceSizes = std::vector<SourceSize>(1);
  std::vector<std::vector<float>> outputs = std::vector<std::vector<float>>(1);

  ClassificationModel(const std::string& modelPath, int32_t mode);

  // One 8-bit single-channel 28 x 28 image.
  bool setInputs(std::vector<cv::Mat> images);
  bool infer();
  bool readOutputs();

 private:
  std::vector<cv::Mat> inputs_;
  cv::Mat blob_;  // the network input, reused from symbol to symbol
  cv::Mat lastOutput_;
  cv::dnn::Net net_;
};

// The plate detector holder (engine field detectionHolder).
class PlateDetector {
 public:
  PlateDetector(const std::string& modelPath, int32_t batchSize, int32_t mode);

  int32_t batchSize;
  DetectionModel model;
  int32_t status;  // 0, 15 model not loaded, 2/3/4 after a failed step (final)

  // One list of detections per image, or no entry at all after a failure (see status).
  std::vector<std::vector<PlateDetection>> detectPlates(std::vector<cv::Mat> images);
};

}  // namespace zorvik
