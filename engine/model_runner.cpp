/*
 * Runs ONNX networks on a oneDNN executor or on OpenCV's dnn module behind one interface, and
 * builds the detector and classifier models on it. loadNetwork picks the runtime from process-wide
 * settings, falls back from oneDNN to OpenCV and proves the choice with a warm-up inference. A
 * model round is setInputs, infer, readOutputs in that order, since each step reads members the
 * one before filled; a detector's height is chosen before setInputs. The settings count when a
 * network is loaded, so changing them leaves loaded networks as they are. Calibration data from
 * oneDNN runs gathers in maps shared under one mutex.
 */
#include "engine/model_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

#include <openssl/sha.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "common/platform/mutex.h"

namespace zorvik {

// What the models see of a network, whichever runtime holds it. The defaults suit a runtime
// without 8-bit plans or batches: int8() is false and forwardBatch takes exactly one image.
// OneDnnNetwork overrides both, OpenCvNetwork neither.
class Network {
 public:
  virtual ~Network() = default;
  virtual NetworkRuntime runtime() const = 0;
  virtual bool int8() const { return false; }
  // Runs the network on one image of its input size (8-bit, the network's channel count) and
  // leaves the output in `output`; swapRB turns BGR into RGB.
  virtual bool forward(const cv::Mat& image, bool swapRB, cv::Mat& output) = 0;
  // Likewise on as many images as the network was planned for side by side (its batch), the
  // output's first dimension that count.
  virtual bool forwardBatch(const std::vector<cv::Mat>& images, bool swapRB, cv::Mat& output) {
    return images.size() == 1 && forward(images[0], swapRB, output);
  }
};

namespace {

std::atomic<ComputeTarget> gComputeTarget{ComputeTarget::Cpu};
// oneDNN unless the environment names another (QOKS_NETWORK_RUNTIME=onednn-float or opencv), for
// comparing them in a program that loads the engine as it is.
NetworkRuntime runtimeFromEnvironment() {
  const char* name = std::getenv("QOKS_NETWORK_RUNTIME");
  // getenv gives null for an unset variable, and a string_view must not be built from null. An
  // unknown value falls through to oneDNN just as an unset one does.
  const std::string_view chosen = name ? name : "";
  if (chosen == "opencv") return NetworkRuntime::OpenCv;
  if (chosen == "onednn-float") return NetworkRuntime::OneDnnFloat;
  return NetworkRuntime::OneDnn;
}

// The environment is read once, when this variable is initialized; after that only
// setNetworkRuntime changes the choice.
std::atomic<NetworkRuntime> gNetworkRuntime{runtimeFromEnvironment()};

// Calibration (recordTensorRanges).
std::atomic<bool> gRecordRanges{false};
qoks::Mutex gRangesMutex;
// Keyed by model path, so networks of one model planned for different heights or batches add to
// the same entry.
std::map<std::string, TensorRanges> gRecordedRanges QOKS_GUARDED_BY(gRangesMutex);
std::map<std::string, TensorHistograms> gRecordedHistograms QOKS_GUARDED_BY(gRangesMutex);

std::string readFileBytes(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  // `ok` is what tells a file that could not be opened from an empty one, as both give an empty
  // string.
  ok = static_cast<bool>(in);
  if (!ok) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void reportFailure(const std::exception& e) { std::cerr << e.what() << std::endl; }

// A network on OpenCV's dnn module: on OpenCL when that target is chosen and works, else on
// the CPU.
class OpenCvNetwork : public Network {
 public:
  NetworkRuntime runtime() const override { return NetworkRuntime::OpenCv; }

  static std::unique_ptr<OpenCvNetwork> load(const std::string& bytes) {
    auto network = std::make_unique<OpenCvNetwork>();
    network->net_ = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    if (network->net_.empty()) return nullptr;
    network->net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    network->net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return network;
  }

  // Moves to OpenCL, or stays on the CPU when that fails on `warmUp`.
  void useOpenCl(const cv::Mat& warmUp) {
    net_.setPreferableTarget(cv::dnn::DNN_TARGET_OPENCL);
    cv::Mat output;
    // forward catches the exception and returns false, so a device that cannot run this network
    // shows up here and not on a real image.
    if (!forward(warmUp, false, output)) net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  }

  bool forward(const cv::Mat& image, bool swapRB, cv::Mat& output) override {
    try {
      // [1, C, H, W]: the pixels as floats, no scaling.
      cv::dnn::blobFromImage(image, blob_, 1.0, cv::Size(), cv::Scalar(), swapRB, false, CV_32F);
      net_.setInput(blob_);
      // Copied because the Mat that forward returns may refer to memory the net reuses on its next
      // run.
      net_.forward().copyTo(output);
    } catch (const std::exception& e) {
      reportFailure(e);
      return false;
    }
    return true;
  }

 private:
  cv::dnn::Net net_;
  cv::Mat blob_;  // the network input, reused from call to call
};

// A network on the engine's oneDNN executor, planned for one input shape.
class OneDnnNetwork : public Network {
 public:
  NetworkRuntime runtime() const override { return runtime_; }
  bool int8() const override { return net_->int8(); }

  // In 8-bit integers when `runtime` is OneDnn and the model's ranges file is there and usable
  // (else float, with a message when the file is there but not usable).
  static qoks::Result<std::unique_ptr<Network>> load(std::shared_ptr<const OnnxGraph> graph,
                                                     const std::vector<int>& inputShape,
                                                     const std::string& modelPath,
                                                     const std::string& modelBytes,
                                                     NetworkRuntime runtime) {
    const std::vector<int64_t> shape(inputShape.begin(), inputShape.end());
    // The notFound status stands for "no 8-bit plan was tried": it keeps the first message below
    // silent and lets the float plan follow.
    qoks::Result<std::unique_ptr<DnnlNetwork>> planned = qoks::Status::notFound("no 8-bit plan");
    // While ranges are being recorded the ranges file is passed over, so that the values measured
    // come from a float plan and not from an already quantized one.
    if (runtime == NetworkRuntime::OneDnn && !gRecordRanges.load()) {
      std::string calibratedFor;
      qoks::Result<TensorRanges> ranges =
          readTensorRanges(int8RangesPath(modelPath), &calibratedFor);
      // The ranges hold for one exact model file. When the file at this path was replaced, the
      // digests differ, `ranges` becomes an error, the 8-bit plan is skipped and the second
      // message below gives the reason.
      if (ranges && calibratedFor != modelDigest(modelBytes))
        ranges = qoks::Status::invalidArgument(
            "its 8-bit ranges were calibrated for another model file");
      if (ranges)
        planned = DnnlNetwork::create(graph, shape, DnnlNetwork::InputLayout::InterleavedBytes,
                                      &ranges.value());
      // At most one of the two messages appears: with unusable ranges `planned` still holds its
      // notFound start value, and with usable ones the second condition is false.
      if (!planned && planned.status().code() != qoks::Status::Code::notFound)
        std::cerr << "Model " << modelPath << " runs in float (" << planned.status().toString()
                  << ")" << std::endl;
      if (!ranges && ranges.status().code() != qoks::Status::Code::notFound)
        std::cerr << "Model " << modelPath << " runs in float (" << ranges.status().toString()
                  << ")" << std::endl;
    }
    // The 8-bit attempt above was given a copy of the graph pointer, so the graph is still there
    // to be moved into the float plan.
    if (!planned)
      planned =
          DnnlNetwork::create(std::move(graph), shape, DnnlNetwork::InputLayout::InterleavedBytes);
    if (!planned) return planned.status();
    auto network = std::make_unique<OneDnnNetwork>();
    network->net_ = std::move(planned).value();
    network->shape_ = inputShape;
    // The runtime asked for, not the precision reached: a network that fell back to float still
    // reports OneDnn here, and int8() tells the difference.
    network->runtime_ = runtime;
    network->modelPath_ = modelPath;
    return std::unique_ptr<Network>(std::move(network));
  }

  bool forward(const cv::Mat& image, bool swapRB, cv::Mat& output) override {
    // Refused on a network planned for a larger batch, where one image would leave the other slots
    // holding earlier pixels.
    return shape_[0] == 1 && write(image, 0, swapRB) && runInto(output);
  }

  bool forwardBatch(const std::vector<cv::Mat>& images, bool swapRB, cv::Mat& output) override {
    if (images.size() != static_cast<std::size_t>(shape_[0])) return false;
    // All slots are filled before the single run; an image that does not fit ends the call before
    // anything is computed.
    for (std::size_t slot = 0; slot < images.size(); ++slot)
      if (!write(images[slot], slot, swapRB)) return false;
    return runInto(output);
  }

 private:
  // The pixels go into the network's input as they are laid out, channels interleaved, image
  // `slot` of the batch after the others.
  bool write(const cv::Mat& image, std::size_t slot, bool swapRB) {
    // shape_ is [N, C, H, W]. An exact match is required because the slot's offset and the Mat
    // laid over the network's memory below are both computed from the image's own size.
    if (image.rows != shape_[2] || image.cols != shape_[3] || image.channels() != shape_[1] ||
        image.depth() != CV_8U)
      return false;
    try {
      // A Mat header over the network's input memory, so the conversion or copy writes straight
      // into it; OpenCV does not reallocate a destination that already has the right size and
      // type. The offset is in bytes: with 28 x 28 single-channel images a slot takes 784, and
      // slot 2 starts at 1568.
      cv::Mat input(image.rows, image.cols, CV_8UC(image.channels()),
                    net_->inputBytes() + slot * image.total() * image.elemSize());
      if (swapRB && image.channels() == 3)
        cv::cvtColor(image, input, cv::COLOR_BGR2RGB);
      else
        image.copyTo(input);
    } catch (const std::exception& e) {
      reportFailure(e);
      return false;
    }
    return true;
  }

  bool runInto(cv::Mat& output) {
    if (qoks::Status s = net_->run(); !s.ok()) {
      std::cerr << s.toString() << std::endl;
      return false;
    }
    // Done after the run, when the tensors hold this input's values. The entry for the model is
    // made on first use, and later runs add to it under the lock.
    if (gRecordRanges.load()) {
      qoks::MutexLock lock(gRangesMutex);
      net_->widenRanges(gRecordedRanges[modelPath_]);
      net_->countMagnitudes(gRecordedHistograms[modelPath_]);
    }
    const std::vector<int64_t>& outShape = net_->outputShape();
    const std::vector<int> dims(outShape.begin(), outShape.end());
    // The Mat constructor wants a non-const pointer, hence the cast; the buffer is only read. The
    // copy gives the caller data that the next run does not overwrite.
    cv::Mat(static_cast<int>(dims.size()), dims.data(), CV_32F, const_cast<float*>(net_->output()))
        .copyTo(output);
    return true;
  }

  std::unique_ptr<DnnlNetwork> net_;
  std::vector<int> shape_;
  NetworkRuntime runtime_ = NetworkRuntime::OneDnn;
  std::string modelPath_;
};

// The model file as each runtime reads it: the bytes for OpenCV, the parsed graph for oneDNN
// (parsed on first need).
struct ModelSource {
  const std::string& path;
  const std::string& bytes;
  // A reference to the caller's own pointer: a graph parsed by loadNetwork stays with the model
  // and serves its later loads for other heights or batches.
  std::shared_ptr<const OnnxGraph>& graph;
};

// Loads the network for `inputShape` [1, C, H, W] on the runtime in force and runs one
// inference on a zero input, so that a model the runtime cannot run fails here and not on the
// first image. Gives the warm-up output's element count, or 0 on failure (the message is on
// the error stream).
std::size_t loadNetwork(const ModelSource& source, const std::vector<int>& inputShape,
                        std::unique_ptr<Network>& net) {
  // Emptied first, so that after a failure the caller finds null and not a network from an earlier
  // load.
  net.reset();
  if (inputShape.size() != 4 || (inputShape[1] != 1 && inputShape[1] != 3)) return 0;
  const cv::Mat zeros(inputShape[2], inputShape[3], inputShape[1] == 1 ? CV_8UC1 : CV_8UC3,
                      cv::Scalar::all(0));
  cv::Mat output;
  try {
    const bool openCl = gComputeTarget.load() == ComputeTarget::OpenCl;
    const NetworkRuntime runtime = gNetworkRuntime.load();
    // The OpenCL target outranks the runtime setting: oneDNN is tried only for the CPU.
    if (!openCl && runtime != NetworkRuntime::OpenCv) {
      if (!source.graph) {
        qoks::Result<OnnxGraph> parsed = parseOnnxGraph(source.bytes);
        if (!parsed) {
          std::cerr << "Failed to read model file: " << source.path << " ("
                    << parsed.status().toString() << ")" << std::endl;
          // A file that does not parse ends the load here, whereas a graph that parses but cannot
          // be planned or run goes on to OpenCV below.
          return 0;
        }
        source.graph = std::make_shared<const OnnxGraph>(std::move(parsed).value());
      }
      qoks::Result<std::unique_ptr<Network>> planned =
          OneDnnNetwork::load(source.graph, inputShape, source.path, source.bytes, runtime);
      if (planned) {
        net = std::move(planned).value();
        // total() is the product of the output's dimensions, 37 for an output of [1, 37]. When the
        // warm-up fails, the network is dropped and OpenCV gets its turn.
        if (net->forward(zeros, false, output)) return output.total();
        net.reset();
      } else {
        std::cerr << "Model " << source.path << " does not run on oneDNN ("
                  << planned.status().toString() << "), OpenCV runs it" << std::endl;
      }
    }
    std::unique_ptr<OpenCvNetwork> reference = OpenCvNetwork::load(source.bytes);
    if (!reference) {
      std::cerr << "Failed to read model file: " << source.path << std::endl;
      return 0;
    }
    if (openCl && cv::ocl::haveOpenCL()) reference->useOpenCl(zeros);
    if (!reference->forward(zeros, false, output)) return 0;
    // Handed over only after the warm-up succeeded, so a network that cannot run does not reach
    // the caller.
    net = std::move(reference);
    return output.total();
  } catch (const std::exception& e) {
    reportFailure(e);
    net.reset();
    return 0;
  }
}

}  // namespace

void setComputeTarget(ComputeTarget target) { gComputeTarget.store(target); }
ComputeTarget computeTarget() { return gComputeTarget.load(); }

void setNetworkRuntime(NetworkRuntime runtime) { gNetworkRuntime.store(runtime); }
NetworkRuntime networkRuntime() { return gNetworkRuntime.load(); }
const char* networkRuntimeName(NetworkRuntime runtime) {
  switch (runtime) {
    case NetworkRuntime::OneDnn:
      return "oneDNN";
    case NetworkRuntime::OneDnnFloat:
      return "oneDNN float";
    case NetworkRuntime::OpenCv:
      break;
  }
  // Reached for OpenCv and for a value outside the enumeration. The switch has no default label,
  // which lets compilers warn when a new runtime is left out.
  return "OpenCV";
}

std::string modelDigest(const std::string& modelBytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(modelBytes.data()), modelBytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    // High half first, in lower case: the byte 0xa7 gives "a7", and the 32 bytes give 64
    // characters. OneDnnNetwork::load compares this text with the one in the ranges file, so a
    // change of format would disable existing ranges files.
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}

namespace {
// The model file's name without ".onnx".
std::string modelStem(const std::string& modelPath) {
  constexpr std::string_view kOnnx = ".onnx";
  // The directory is kept, so the files named from this stem lie beside the model: dir/a.onnx
  // leads to dir/a.int8.json. The match is case-sensitive, and a path without the suffix is used
  // whole.
  return modelPath.substr(0, modelPath.size() - (modelPath.ends_with(kOnnx) ? kOnnx.size() : 0));
}
}  // namespace

std::string int8RangesPath(const std::string& modelPath) {
  return modelStem(modelPath) + ".int8.json";
}
std::string int8HistogramsPath(const std::string& modelPath) {
  return modelStem(modelPath) + ".int8-histograms.json";
}

// Switch this on before loading the models. Runs look at the flag each time, but the choice
// between 8-bit and float is made at planning, so a network already planned in 8-bit would stay
// so. Switching off keeps what was recorded.
void recordTensorRanges(bool on) { gRecordRanges.store(on); }

std::map<std::string, TensorRanges> recordedTensorRanges() {
  qoks::MutexLock lock(gRangesMutex);
  // The returned copy is made before the lock is released, so the caller can read it while
  // networks go on recording.
  return gRecordedRanges;
}

std::map<std::string, TensorHistograms> recordedTensorHistograms() {
  qoks::MutexLock lock(gRangesMutex);
  return gRecordedHistograms;
}

// ------------------------------------------------------------------------------------------

DetectorModelBase::DetectorModelBase(const std::string& modelPath, uint64_t batch, int32_t /*mode*/,
                                     uint64_t maxBatch, int32_t defaultSize, int32_t classes,
                                     float threshold, std::size_t slots, bool allowFreeHeight)
    : batchSize(batch),
      inputWidth(defaultSize),
      inputHeight(defaultSize),
      classCount(classes),
      scoreThreshold(threshold),
      sourceSizes(slots),
      outputs(slots),
      modelPath_(modelPath) {
  // Checked before the file is touched. A negative batch given to PlateDetector arrives here as
  // UINT64_MAX and fails this test too.
  if (batchSize > maxBatch) {
    status = 1;
    return;
  }
  bool ok = true;
  std::string bytes = readFileBytes(modelPath, ok);
  if (!ok) {
    std::cerr << "Failed to open model file: " << modelPath << std::endl;
    status = 2;
    return;
  }
  // The input size comes from the model: [N, C, H, W].
  std::vector<int64_t> shape;
  const bool fixed = readOnnxInputShape(bytes, shape);
  // The length is tested first because the indexes after it rely on it. The bound of 65536 a side
  // also keeps the casts to int32_t below exact.
  const bool sane = shape.size() == 4 && shape[2] <= 1 << 16 && shape[3] <= 1 << 16;
  if (fixed && sane) {
    inputHeight = static_cast<int32_t>(shape[2]);
    inputWidth = static_cast<int32_t>(shape[3]);
  } else if (allowFreeHeight && sane && shape[2] == 0 && shape[3] > 0 &&
             shape[3] % kCoarsestStride == 0) {
    // A free height starts out square: a width of 320 gives 320 x 320. That is also the largest
    // height useInputHeight accepts. When neither branch applies, the default size from the
    // constructor stays.
    inputWidth = inputHeight = static_cast<int32_t>(shape[3]);
    freeHeight = true;
  }
  heightInUse_ = inputHeight;
  // nets_[inputHeight] creates the map entry before the load, and a failed load leaves it null.
  // This is why lookups in nets_ test the pointer as well as the iterator.
  const std::size_t produced =
      loadNetwork({modelPath, bytes, graph_}, {1, 3, inputHeight, inputWidth}, nets_[inputHeight]);
  if (produced == 0) {
    status = 2;
    return;
  }
  // The output size depends on the input size and the class count. A model made for other classes
  // is stopped here, since decodeDetections would otherwise step through its rows with the wrong
  // length.
  const std::size_t expected = detectorOutputSize(inputWidth, inputHeight, classCount);
  if (produced != expected) {
    std::cerr << "Model " << modelPath << " gives " << produced << " output values, expected "
              << expected << std::endl;
    status = 2;
    return;
  }
  // Only a model with a free height loads further networks, so it keeps the bytes and the graph;
  // for the others the graph is released here and the bytes go with the constructor.
  if (freeHeight)
    modelBytes_ = std::move(bytes);
  else
    graph_.reset();
}

// Defined in this file because destroying a unique_ptr to Network needs the complete type.
DetectorModelBase::~DetectorModelBase() = default;

NetworkRuntime DetectorModelBase::runtimeInUse() const {
  auto net = nets_.find(heightInUse_);
  // Without a loaded network the answer is the current setting, the runtime a load would ask for
  // now.
  return net == nets_.end() || !net->second ? networkRuntime() : net->second->runtime();
}

bool DetectorModelBase::int8InUse() const {
  auto net = nets_.find(heightInUse_);
  return net != nets_.end() && net->second && net->second->int8();
}

bool DetectorModelBase::useInputHeight(int32_t height) {
  // Accepted even when loading failed; infer then finds no network and returns false.
  if (height == inputHeight) {
    heightInUse_ = height;
    return true;
  }
  if (!freeHeight || status != 0 || height <= 0 || height > inputHeight ||
      height % kCoarsestStride != 0)
    return false;
  auto found = nets_.find(height);
  if (found == nets_.end()) {
    std::unique_ptr<Network> net;
    const std::size_t produced =
        loadNetwork({modelPath_, modelBytes_, graph_}, {1, 3, height, inputWidth}, net);
    if (produced != detectorOutputSize(inputWidth, height, classCount)) {
      // A count of zero means the load failed, which loadNetwork has already reported.
      if (produced != 0)
        std::cerr << "Model " << modelPath_ << " gives " << produced << " output values at height "
                  << height << ", expected " << detectorOutputSize(inputWidth, height, classCount)
                  << std::endl;
      // Nothing is stored and heightInUse_ is unchanged, so the model goes on at its previous
      // height and a later call tries this one again.
      return false;
    }
    nets_.emplace(height, std::move(net));
  }
  heightInUse_ = height;
  return true;
}

bool DetectorModelBase::setInputs(std::vector<cv::Mat> images) {
  if (images.empty() || images.size() != batchSize || images.size() > sourceSizes.size())
    return false;
  for (const cv::Mat& image : images) {
    if (image.empty() || image.type() != CV_8UC3) return false;
  }
  // The scaled images keep their buffers from frame to frame.
  inputs_.resize(images.size());
  try {
    for (std::size_t j = 0; j < images.size(); ++j) {
      // The image is stretched to the input size without keeping its proportions: 1280 x 720 on a
      // 640 x 640 input shrinks by 2 across and by 1.125 down.
      cv::resize(images[j], inputs_[j], cv::Size(inputWidth, heightInUse_), 0, 0, cv::INTER_LINEAR);
    }
  } catch (const std::exception& e) {
    reportFailure(e);
    return false;
  }
  // Kept for readOutputs, which passes the original size along with the input size to the
  // decoding. Written after all resizes succeeded, so a failure leaves the previous sizes.
  for (std::size_t j = 0; j < images.size(); ++j) sourceSizes[j] = {images[j].rows, images[j].cols};
  return true;
}

bool DetectorModelBase::infer() {
  // Cleared before anything can fail, so a failed step does not leave the last round's detections
  // to be read as new.
  for (std::size_t j = 0; j < batchSize && j < outputs.size(); ++j) outputs[j].clear();
  auto net = nets_.find(heightInUse_);
  if (net == nets_.end() || !net->second) return false;
  // [1, 3, H, W], RGB, 0..255.
  for (const cv::Mat& image : inputs_)
    if (!net->second->forward(image, true, lastOutput_)) return false;
  return true;
}

bool DetectorModelBase::readOutputs() {
  const std::size_t expected = detectorOutputSize(inputWidth, heightInUse_, classCount);
  // Decoding walks a plain float pointer, so type, continuity and count must all hold first. The
  // count is for the height in use: changing the height between infer and readOutputs makes it
  // differ, and the output is refused.
  if (lastOutput_.empty() || lastOutput_.type() != CV_32F || !lastOutput_.isContinuous() ||
      lastOutput_.total() != expected) {
    std::cerr << "Model output holds " << lastOutput_.total() << " values, expected " << expected
              << std::endl;
    return false;
  }
  decodeDetections(lastOutput_.ptr<float>(), outputs[0], sourceSizes[0].width,
                   sourceSizes[0].height, inputWidth, heightInUse_, scoreThreshold, classCount);
  return true;
}

// The batch limit and the number of slots, both 32, belong together: setInputs refuses more images
// than there are slots.
DetectionModel::DetectionModel(const std::string& modelPath, uint64_t batchSize, int32_t mode)
    : DetectorModelBase(modelPath, batchSize, mode, 32, 640, 6, 0.1f, 32, false) {}

SymbolsDetectionModel::SymbolsDetectionModel(const std::string& modelPath, uint64_t batchSize,
                                             int32_t mode)
    : DetectorModelBase(modelPath, batchSize, mode, 1, 320, 14, kScoreThreshold, 1, true) {}

// ------------------------------------------------------------------------------------------

ClassificationModel::ClassificationModel(const std::string& modelPath,
                                         int32_t /*mode: no effect here*/) {
  bool ok = true;
  // Path and bytes are kept for the model's lifetime, because batchNetwork may plan further
  // networks long after the constructor.
  modelPath_ = modelPath;
  modelBytes_ = readFileBytes(modelPath, ok);
  const std::string& bytes = modelBytes_;
  if (!ok) {
    std::cerr << "Failed to open model file: " << modelPath << std::endl;
    status = 2;
    return;
  }
  const std::size_t produced =
      loadNetwork({modelPath, bytes, graph_}, {1, 1, inputHeight, inputWidth}, net_);
  if (produced == 0) {
    status = 2;
    return;
  }
  // More outputs than kClassCount are accepted; the readers take the first kClassCount values and
  // leave the rest.
  if (produced < static_cast<std::size_t>(kClassCount)) {
    std::cerr << "Model " << modelPath << " gives " << produced
              << " output values, expected at least " << kClassCount << std::endl;
    status = 2;
  }
}

ClassificationModel::~ClassificationModel() = default;

NetworkRuntime ClassificationModel::runtimeInUse() const {
  return net_ ? net_->runtime() : networkRuntime();
}

bool ClassificationModel::int8InUse() const { return net_ && net_->int8(); }

// Scores come back one row per image, in the order given, computed in groups of at most kBatch;
// were that 8, 19 images would go as 8, 8 and 3. An empty list succeeds with no rows. On false,
// `scores` may hold the groups finished before. It overwrites lastOutput_, so it must not come
// between infer and readOutputs.
bool ClassificationModel::classify(const std::vector<cv::Mat>& images,
                                   std::vector<std::vector<float>>& scores) {
  scores.clear();
  if (!net_) return false;
  std::vector<cv::Mat> scaled(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (images[i].empty() || images[i].type() != CV_8UC1) return false;
    scaled[i] = images[i];
    try {
      // An image of the right size is used without copying its pixels. Otherwise the differing
      // size makes resize allocate a new buffer, so the caller's image stays untouched although
      // scaled[i] shared it.
      if (scaled[i].cols != inputWidth || scaled[i].rows != inputHeight)
        cv::resize(images[i], scaled[i], cv::Size(inputWidth, inputHeight), 0, 0, cv::INTER_LINEAR);
    } catch (const std::exception& e) {
      reportFailure(e);
      return false;
    }
  }
  for (std::size_t first = 0; first < scaled.size();) {
    const std::size_t count = std::min<std::size_t>(scaled.size() - first, kBatch);
    const std::vector<cv::Mat> batch(scaled.begin() + static_cast<std::ptrdiff_t>(first),
                                     scaled.begin() + static_cast<std::ptrdiff_t>(first + count));
    Network* net = batchNetwork(count);
    if (net) {
      if (!net->forwardBatch(batch, false, lastOutput_)) return false;
    } else {
      // One at a time: the network's first dimension is the batch, one.
      cv::Mat rows;
      for (const cv::Mat& image : batch) {
        if (!net_->forward(image, false, lastOutput_)) return false;
        // push_back copies the row, so the next forward may overwrite lastOutput_. The result has
        // the same layout as a batch output, one row after another.
        rows.push_back(lastOutput_.reshape(1, 1));
      }
      lastOutput_ = rows;
    }
    // For 4 images and an output of [4, 37] this is 148 / 4 = 37. Image i then starts at i *
    // perImage, which also steps over values beyond the first kClassCount.
    const std::size_t perImage = lastOutput_.total() / count;
    if (!lastOutput_.isContinuous() || lastOutput_.type() != CV_32F ||
        perImage < static_cast<std::size_t>(kClassCount))
      return false;
    for (std::size_t i = 0; i < count; ++i) {
      const float* p = lastOutput_.ptr<float>() + i * perImage;
      scores.emplace_back(p, p + kClassCount);
    }
    first += count;
  }
  return true;
}

// Gives the network planned for `count` images, or null when the caller must go one by one. The
// map keeps ownership. net_ must be loaded, which classify checks first.
Network* ClassificationModel::batchNetwork(std::size_t count) {
  if (count == 1 || !graph_ || net_->runtime() == NetworkRuntime::OpenCv) return nullptr;
  auto found = batchNets_.find(count);
  // The stored pointer may be null: a count that could not be planned is remembered as such and
  // not tried again.
  if (found != batchNets_.end()) return found->second.get();
  // A graph that cannot take several images (a reshape to a batch of one, say) reads them one at
  // a time, as it always did: nothing to report.
  qoks::Result<std::unique_ptr<Network>> planned =
      OneDnnNetwork::load(graph_, {static_cast<int>(count), 1, inputHeight, inputWidth}, modelPath_,
                          modelBytes_, net_->runtime());
  // Taken before the move below; the network itself stays at its address when the map takes over
  // the pointer.
  Network* net = planned ? planned->get() : nullptr;
  batchNets_.emplace(count, planned ? std::move(planned).value() : nullptr);
  return net;
}

bool ClassificationModel::setInputs(std::vector<cv::Mat> images) {
  if (images.size() != 1 || images[0].empty() || images[0].type() != CV_8UC1) return false;
  // Shares the caller's pixels. When no resize is needed, inputs_ refers to that same memory, so
  // it must stay unchanged until infer has run.
  cv::Mat r = images[0];
  try {
    if (r.cols != inputWidth || r.rows != inputHeight)
      cv::resize(images[0], r, cv::Size(inputWidth, inputHeight), 0, 0, cv::INTER_LINEAR);
  } catch (const std::exception& e) {
    reportFailure(e);
    return false;
  }
  sourceSizes[0] = {images[0].rows, images[0].cols};
  inputs_ = {r};
  return true;
}

bool ClassificationModel::infer() {
  // Emptied first, so that scores of the previous symbol do not survive a failed inference.
  outputs[0].clear();
  if (!net_) return false;
  for (const cv::Mat& image : inputs_)
    if (!net_->forward(image, false, lastOutput_)) return false;
  return true;
}

bool ClassificationModel::readOutputs() {
  if (lastOutput_.empty() || lastOutput_.type() != CV_32F || !lastOutput_.isContinuous() ||
      lastOutput_.total() < static_cast<std::size_t>(kClassCount)) {
    std::cerr << "Model output holds " << lastOutput_.total() << " values, expected at least "
              << kClassCount << std::endl;
    return false;
  }
  const float* p = lastOutput_.ptr<float>();
  outputs[0].assign(p, p + kClassCount);
  return true;
}

// ------------------------------------------------------------------------------------------

PlateDetector::PlateDetector(const std::string& modelPath, int32_t batch, int32_t mode)
    : batchSize(batch),
      model(modelPath, batch < 0 ? UINT64_MAX : static_cast<uint64_t>(batch), mode),
      status(model.status == 0 ? 0 : 15) {}

}  // namespace zorvik
