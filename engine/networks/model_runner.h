#pragma once
// The neural-network model runner: the plate detector, the symbols detector and the symbol
// classifier, each one ONNX file. The runner does in code what an inference runtime's pre- and
// post-processor would: bilinear resize to the model's input size, BGR to RGB for the detectors,
// 8-bit to float, HWC to CHW. No scaling: the networks take 0..255.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/platform/status.h"
#include "engine/networks/calibration.h"
#include "engine/networks/dnnl_network.h"
#include "engine/networks/engine_options.h"
#include "engine/networks/onnx_graph.h"
#include "engine/networks/plate_detection.h"
#include "engine/tracker/logger.h"

namespace zorvik {

// Where the networks run. The CPU library always uses the CPU; the second library asks for
// OpenCL when the machine offers it and falls back to the CPU otherwise.
enum class ComputeTarget { Cpu, OpenCl };
void setComputeTarget(ComputeTarget target);
ComputeTarget computeTarget();

// The library that runs the networks on the CPU, chosen when a model is loaded. oneDNN is the
// CPU library's runtime: a network whose calibrated ranges lie beside it (the model file's name
// with ".int8.json" for ".onnx") runs in 8-bit integers where the processor has the instructions
// for them (VNNI), any other in float. OneDnnFloat runs every network in float; OpenCV's dnn
// module is the reference both are checked against and the runtime of the OpenCL target
// (always, whatever is set here). The environment variable QOKS_NETWORK_RUNTIME chooses at
// start-up: "onednn-float" or "opencv". A network that oneDNN cannot run (an operator the
// executor does not have) runs on OpenCV instead, with a line in the log.
enum class NetworkRuntime { OneDnn, OneDnnFloat, OpenCv };
void setNetworkRuntime(NetworkRuntime runtime);
NetworkRuntime networkRuntime();
const char* networkRuntimeName(NetworkRuntime runtime);

// The runtime in force while one of these lives (a test, a benchmark); the previous one again
// afterwards.
class ScopedNetworkRuntime {
 public:
  explicit ScopedNetworkRuntime(NetworkRuntime runtime) : previous_(networkRuntime()) {
    setNetworkRuntime(runtime);
  }
  ~ScopedNetworkRuntime() { setNetworkRuntime(previous_); }
  ScopedNetworkRuntime(const ScopedNetworkRuntime&) = delete;
  ScopedNetworkRuntime& operator=(const ScopedNetworkRuntime&) = delete;

 private:
  NetworkRuntime previous_;
};

// The SHA-256 of a model file's bytes, lower-case hex: the model a ranges file was calibrated for.
// A network runs in 8 bits only with ranges calibrated for its own file (a network retrained
// beside old ranges runs in float, with a message, until it is calibrated again).
std::string modelDigest(const std::string& modelBytes);

// The ranges file beside a model file, and the histograms file of its calibration.
std::string int8RangesPath(const std::string& modelPath);
std::string int8HistogramsPath(const std::string& modelPath);

// One loaded network on its runtime (defined in model_runner.cpp).
class Network;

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
  // x the height in use (inputHeight unless useInputHeight chose another). A failure is also
  // written to the log.
  [[nodiscard]] qoks::Status setInputs(std::vector<cv::Mat> images);
  [[nodiscard]] qoks::Status infer();
  [[nodiscard]] qoks::Status readOutputs();

  // Chooses the input height of the next setInputs/infer/readOutputs round. inputHeight is
  // always taken; another height only by a model with a free height, when it is a positive
  // multiple of kCoarsestStride not above inputHeight. The network of each height is made on
  // its first use and kept (the runtime would otherwise re-plan its memory at every change).
  // Fails with invalidArgument for a height the model does not take.
  [[nodiscard]] qoks::Status useInputHeight(int32_t height);
  int32_t heightInUse() const { return heightInUse_; }
  // The runtime the network of the height in use runs on, and whether in 8-bit integers.
  NetworkRuntime runtimeInUse() const;
  bool int8InUse() const;

  ~DetectorModelBase();

 protected:
  DetectorModelBase(const std::string& modelPath, uint64_t batch, int32_t mode, uint64_t maxBatch,
                    int32_t defaultSize, int32_t classes, float threshold, std::size_t slots,
                    bool allowFreeHeight, const EngineOptions& options);

 private:
  EngineOptions options_;
  std::string modelPath_;
  std::string modelBytes_;  // kept while other heights may still be loaded (free height)
  std::shared_ptr<const OnnxGraph> graph_;  // likewise, for oneDNN
  std::vector<cv::Mat> inputs_;             // the scaled images, reused from frame to frame
  cv::Mat lastOutput_;
  int32_t heightInUse_ = 0;
  // By input height; inputHeight's loaded at start.
  std::map<int32_t, std::unique_ptr<Network>> nets_;
};

class DetectionModel : public DetectorModelBase {
 public:
  // batchSize at most 32. `mode` (the accuracy hint) has no effect: the networks compute in
  // 32-bit floats, or in 8-bit integers where calibrated (see NetworkRuntime).
  DetectionModel(const std::string& modelPath, uint64_t batchSize, int32_t mode,
                 const EngineOptions& options = {});
};

class SymbolsDetectionModel : public DetectorModelBase {
 public:
  // The least score of a symbol box kept. Low on purpose: the symbol a small or blurred plate
  // loses is most often its first letter or its last region digit, whose boxes then score
  // 0.15-0.3 (at 0.3 the k-fold small configuration lost the region digit of 4 phone photos in
  // 101). Such a box never reads as a sure symbol (its score times the classifier's probability
  // stays under the plate strings' threshold, 0.3 by default): its best class is taken only where
  // the plate's sure symbols fit no template wholly without it.
  static constexpr float kScoreThreshold = 0.15f;

  SymbolsDetectionModel(const std::string& modelPath, uint64_t batchSize, int32_t mode,
                        const EngineOptions& options = {});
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

  ClassificationModel(const std::string& modelPath, int32_t mode,
                      const EngineOptions& options = {});
  ~ClassificationModel();
  NetworkRuntime runtimeInUse() const;
  bool int8InUse() const;

  // One 8-bit single-channel 28 x 28 image. A failure is also written to the log.
  [[nodiscard]] qoks::Status setInputs(std::vector<cv::Mat> images);
  [[nodiscard]] qoks::Status infer();
  [[nodiscard]] qoks::Status readOutputs();

  // Classifies 8-bit single-channel images (each scaled to 28 x 28 when it is not), giving the
  // kClassCount scores of each in `scores`, as setInputs, infer and readOutputs would one by one.
  // On oneDNN up to kBatch images run at once, on a network planned for that many side by side
  // (made on its first use and kept; one at a time when the graph cannot take them so): the
  // weights are then read once for them all. On a failure `scores` is incomplete.
  static constexpr std::size_t kBatch = 8;
  [[nodiscard]] qoks::Status classify(const std::vector<cv::Mat>& images,
                                      std::vector<std::vector<float>>& scores);

 private:
  // The network for `count` images at once, or nullptr where they run one at a time.
  Network* batchNetwork(std::size_t count);

  EngineOptions options_;
  std::string modelPath_;
  std::string modelBytes_;                  // for the networks of other batch sizes
  std::shared_ptr<const OnnxGraph> graph_;  // likewise, when oneDNN runs the network
  std::vector<cv::Mat> inputs_;
  cv::Mat lastOutput_;
  std::unique_ptr<Network> net_;
  std::map<std::size_t, std::unique_ptr<Network>> batchNets_;  // by batch size, nullptr: refused
};

// The plate detector holder (engine field detectionHolder).
class PlateDetector {
 public:
  PlateDetector(const std::string& modelPath, int32_t batchSize, int32_t mode,
                const EngineOptions& options = {});

  int32_t batchSize;
  DetectionModel model;
  int32_t status;  // 0, 15 model not loaded, 2/3/4 after a failed step (final)

  // One list of detections per image, or no entry at all after a failure (see status).
  std::vector<std::vector<PlateDetection>> detectPlates(std::vector<cv::Mat> images);
};

}  // namespace zorvik
