/*
 * Loads ONNX models and runs them on images, for detectors that give boxes and for a classifier
 * that gives scores. A model's constructor reads the file and has loadNetwork try oneDNN first,
 * then OpenCV, with a warm-up run that checks the output size; failures end up in `status`. After
 * that the calls go setInputs, infer, readOutputs, handing data on through inputs_ and
 * lastOutput_, so their order matters. The classifier's classify does all of this in one call and
 * overwrites lastOutput_ as well. The compute target and the runtime are process-wide settings
 * read when a model is loaded, so changing them leaves loaded networks as they are.
 */
#include "engine/networks/model_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <string_view>

#include <openssl/sha.h>
#include <opencv2/core/ocl.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

namespace zorvik {

using qoks::Status;

// What the models need from a runtime, so that they need not know which one they got. Failures
// come back as a Status, and the implementations below turn OpenCV's exceptions into one.
class Network {
 public:
  virtual ~Network() = default;
  virtual NetworkRuntime runtime() const = 0;
  virtual bool int8() const { return false; }
  // Runs the network on one image of its input size (8-bit, the network's channel count) and
  // leaves the output in `output`; swapRB turns BGR into RGB.
  virtual Status forward(const cv::Mat& image, bool swapRB, cv::Mat& output) = 0;
  // Likewise on as many images as the network was planned for side by side (its batch), the
  // output's first dimension that count.
  virtual Status forwardBatch(const std::vector<cv::Mat>& images, bool swapRB, cv::Mat& output) {
    // A runtime without batch support still serves a batch of one through forward, and refuses
    // other counts.
    if (images.size() != 1) return Status::invalidArgument("a batch for a network of one image");
    return forward(images[0], swapRB, output);
  }
};

namespace {

// Atomic because it may be set while another thread loads a model. loadNetwork takes one snapshot
// at its start.
std::atomic<ComputeTarget> gComputeTarget{ComputeTarget::Cpu};
// oneDNN unless the environment names another (QOKS_NETWORK_RUNTIME=onednn-float or opencv), for
// comparing them in a program that loads the engine as it is.
NetworkRuntime runtimeFromEnvironment() {
  // getenv gives null for an unset variable, and a string_view must not be built from null. An
  // unknown name is treated like an unset one.
  const char* name = std::getenv("QOKS_NETWORK_RUNTIME");
  const std::string_view chosen = name ? name : "";
  if (chosen == "opencv") return NetworkRuntime::OpenCv;
  if (chosen == "onednn-float") return NetworkRuntime::OneDnnFloat;
  return NetworkRuntime::OneDnn;
}

// The environment is read while the program's static objects are set up, so changing the variable
// later has no effect; setNetworkRuntime is the way to switch at run time.
std::atomic<NetworkRuntime> gNetworkRuntime{runtimeFromEnvironment()};

// `ok` tells whether the file opened. An empty file gives an empty string with `ok` true and fails
// later, when it is read as a model.
std::string readFileBytes(const std::string& path, bool& ok) {
  // Binary mode matters: newline translation would change the model's bytes and with them its
  // digest.
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failure of OpenCV (it throws) as the runner reports it: the exception's own text.
Status failureOf(const std::exception& e) { return Status::unavailable(e.what()); }

// Writes a failed step's message to the log and gives it back, for the steps that have always
// written theirs.
Status logged(Logger& logger, Status status) {
  // Passes the status through unchanged, so a caller can log and return, or log and test, in one
  // expression.
  if (!status.ok()) logger.log(status.message());
  return status;
}

// A network on OpenCV's dnn module: on OpenCL when that target is chosen and works, else on
// the CPU.
class OpenCvNetwork : public Network {
 public:
  NetworkRuntime runtime() const override { return NetworkRuntime::OpenCv; }

  // Gives null for a network without layers; a file OpenCV cannot parse makes it throw instead,
  // which loadNetwork catches. The network starts on the CPU and moves to OpenCL only through
  // useOpenCl.
  static std::unique_ptr<OpenCvNetwork> load(const std::string& bytes) {
    auto network = std::make_unique<OpenCvNetwork>();
    network->net_ = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
    if (network->net_.empty()) return nullptr;
    network->net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    network->net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return network;
  }

  // Moves to OpenCL, or stays on the CPU when that fails on `warmUp`.
  void useOpenCl(const cv::Mat& warmUp, Logger& logger) {
    // The target has to be set before the trial run, since that run is what tests it. A failure is
    // logged and not returned, because the network remains usable on the CPU.
    net_.setPreferableTarget(cv::dnn::DNN_TARGET_OPENCL);
    cv::Mat output;
    if (!logged(logger, forward(warmUp, false, output)).ok())
      net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  }

  Status forward(const cv::Mat& image, bool swapRB, cv::Mat& output) override {
    try {
      // [1, C, H, W]: the pixels as floats, no scaling.
      cv::dnn::blobFromImage(image, blob_, 1.0, cv::Size(), cv::Scalar(), swapRB, false, CV_32F);
      net_.setInput(blob_);
      // Copied out because the result may refer to memory inside the network, which the next run
      // writes over.
      net_.forward().copyTo(output);
    } catch (const std::exception& e) {
      return failureOf(e);
    }
    return {};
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
                                                     NetworkRuntime runtime,
                                                     const EngineOptions& options) {
    const std::vector<int64_t> shape(inputShape.begin(), inputShape.end());
    // Starts as notFound, which means "nothing to report" below: without a ranges file, the float
    // plan is made silently.
    qoks::Result<std::unique_ptr<DnnlNetwork>> planned = qoks::Status::notFound("no 8-bit plan");
    // Calibration records value ranges from a float run, so it skips the 8-bit plan even where a
    // ranges file exists.
    if (runtime == NetworkRuntime::OneDnn && !options.calibration) {
      std::string calibratedFor;
      qoks::Result<TensorRanges> ranges =
          readTensorRanges(int8RangesPath(modelPath), &calibratedFor);
      // The ranges fit one exact model file. If the digest stored with them differs from that of
      // these bytes, they are dropped and the model runs in float.
      if (ranges && calibratedFor != modelDigest(modelBytes))
        ranges = qoks::Status::invalidArgument(
            "its 8-bit ranges were calibrated for another model file");
      // The graph is passed as a copy of the shared pointer here, because the float plan below
      // still needs it when this one fails.
      if (ranges)
        planned = DnnlNetwork::create(graph, shape, DnnlNetwork::InputLayout::InterleavedBytes,
                                      &ranges.value());
      // At most one of these two messages is written: unusable ranges leave `planned` at notFound,
      // and a failed 8-bit plan implies that the ranges were read.
      if (!planned && planned.status().code() != qoks::Status::Code::notFound)
        options.logger->log("Model " + modelPath + " runs in float (" +
                            planned.status().toString() + ")");
      if (!ranges && ranges.status().code() != qoks::Status::Code::notFound)
        options.logger->log("Model " + modelPath + " runs in float (" + ranges.status().toString() +
                            ")");
    }
    if (!planned)
      planned =
          DnnlNetwork::create(std::move(graph), shape, DnnlNetwork::InputLayout::InterleavedBytes);
    if (!planned) return planned.status();
    auto network = std::make_unique<OneDnnNetwork>();
    network->net_ = std::move(planned).value();
    network->shape_ = inputShape;
    // This is the runtime that was asked for. It stays OneDnn when the network fell back to float,
    // so int8() is what tells the two apart.
    network->runtime_ = runtime;
    network->modelPath_ = modelPath;
    network->calibration_ = options.calibration;
    return std::unique_ptr<Network>(std::move(network));
  }

  Status forward(const cv::Mat& image, bool swapRB, cv::Mat& output) override {
    // The plan's batch size is fixed, and a run with one slot filled would use old pixels in the
    // others.
    if (shape_[0] != 1) return Status::invalidArgument("one image for a network of a batch");
    if (Status s = write(image, 0, swapRB); !s.ok()) return s;
    return runInto(output);
  }

  Status forwardBatch(const std::vector<cv::Mat>& images, bool swapRB, cv::Mat& output) override {
    // The slots are filled one by one and the network runs once for all of them. If an image is
    // refused, nothing runs and `output` keeps what it held.
    if (images.size() != static_cast<std::size_t>(shape_[0]))
      return Status::invalidArgument("a batch of another size than the network's");
    for (std::size_t slot = 0; slot < images.size(); ++slot)
      if (Status s = write(images[slot], slot, swapRB); !s.ok()) return s;
    return runInto(output);
  }

 private:
  // The pixels go into the network's input as they are laid out, channels interleaved, image
  // `slot` of the batch after the others.
  Status write(const cv::Mat& image, std::size_t slot, bool swapRB) {
    // shape_ is [N, C, H, W]. The exact match keeps the copy inside its slot and is also what lets
    // the calls below write in place.
    if (image.rows != shape_[2] || image.cols != shape_[3] || image.channels() != shape_[1] ||
        image.depth() != CV_8U)
      return Status::invalidArgument("an image other than the network's input");
    try {
      // A Mat header over the network's own input buffer. cvtColor and copyTo keep a destination
      // of the right size and type; with another one they would allocate a new buffer and the
      // network would not see the pixels. For 640 x 640 images of 3 channels, slot 1 starts at
      // byte 640 * 640 * 3 = 1228800.
      cv::Mat input(image.rows, image.cols, CV_8UC(image.channels()),
                    net_->inputBytes() + slot * image.total() * image.elemSize());
      if (swapRB && image.channels() == 3)
        cv::cvtColor(image, input, cv::COLOR_BGR2RGB);
      else
        image.copyTo(input);
    } catch (const std::exception& e) {
      return failureOf(e);
    }
    return {};
  }

  Status runInto(cv::Mat& output) {
    // The executor's message in full ("Unavailable: oneDNN: ..."), as it has always been logged.
    if (Status s = net_->run(); !s.ok()) return Status::unavailable(s.toString());
    // After the run and before the next one, while the network still holds the values of this
    // image.
    if (calibration_) calibration_->record(modelPath_, *net_);
    const std::vector<int64_t>& outShape = net_->outputShape();
    const std::vector<int> dims(outShape.begin(), outShape.end());
    // A header over the executor's output, copied at once because the next run reuses that memory.
    // The const_cast is there for Mat's constructor, which takes a plain pointer; the data is only
    // read.
    cv::Mat(static_cast<int>(dims.size()), dims.data(), CV_32F, const_cast<float*>(net_->output()))
        .copyTo(output);
    return {};
  }

  std::unique_ptr<DnnlNetwork> net_;
  std::vector<int> shape_;
  NetworkRuntime runtime_ = NetworkRuntime::OneDnn;
  std::string modelPath_;
  Calibration* calibration_ = nullptr;
};

// The model file as each runtime reads it: the bytes for OpenCV, the parsed graph for oneDNN
// (parsed on first need).
struct ModelSource {
  // References to what the caller owns, so a ModelSource must not outlive the call it is made for.
  const std::string& path;
  const std::string& bytes;
  // A reference to the owner's pointer: a graph parsed in loadNetwork stays with the model, which
  // can plan other heights or batch sizes from it without parsing again.
  std::shared_ptr<const OnnxGraph>& graph;
};

// Loads the network for `inputShape` [1, C, H, W] on the runtime in force and runs one
// inference on a zero input, so that a model the runtime cannot run fails here and not on the
// first image. Gives the warm-up output's element count; a failure's message is the line the
// caller logs. That oneDNN cannot run it (and OpenCV does) is logged here.
qoks::Result<std::size_t> loadNetwork(const ModelSource& source, const std::vector<int>& inputShape,
                                      const EngineOptions& options, std::unique_ptr<Network>& net) {
  // Cleared first, so that a failure leaves `net` null and not on an earlier network.
  net.reset();
  if (inputShape.size() != 4 || (inputShape[1] != 1 && inputShape[1] != 3))
    return Status::invalidArgument("Model " + source.path + " takes neither 1 nor 3 channels");
  const cv::Mat zeros(inputShape[2], inputShape[3], inputShape[1] == 1 ? CV_8UC1 : CV_8UC3,
                      cv::Scalar::all(0));
  cv::Mat output;
  try {
    const bool openCl = gComputeTarget.load() == ComputeTarget::OpenCl;
    const NetworkRuntime runtime = gNetworkRuntime.load();
    // oneDNN runs on the CPU here, so choosing OpenCL goes straight to OpenCV whatever runtime is
    // set.
    if (!openCl && runtime != NetworkRuntime::OpenCv) {
      // A graph that cannot be parsed ends the load as corruption, without a try on OpenCV. OpenCV
      // takes over when the graph parses but cannot be planned, or when its first run fails.
      if (!source.graph) {
        qoks::Result<OnnxGraph> parsed = parseOnnxGraph(source.bytes);
        if (!parsed)
          return Status::corruption("Failed to read model file: " + source.path + " (" +
                                    parsed.status().toString() + ")");
        source.graph = std::make_shared<const OnnxGraph>(std::move(parsed).value());
      }
      qoks::Result<std::unique_ptr<Network>> planned = OneDnnNetwork::load(
          source.graph, inputShape, source.path, source.bytes, runtime, options);
      if (planned) {
        net = std::move(planned).value();
        // A plan can be made and still fail when it runs. It is then logged and dropped, and
        // control goes on to OpenCV below.
        if (logged(*options.logger, net->forward(zeros, false, output)).ok()) return output.total();
        net.reset();
      } else {
        options.logger->log("Model " + source.path + " does not run on oneDNN (" +
                            planned.status().toString() + "), OpenCV runs it");
      }
    }
    std::unique_ptr<OpenCvNetwork> reference = OpenCvNetwork::load(source.bytes);
    if (!reference) return Status::corruption("Failed to read model file: " + source.path);
    // A failed OpenCL trial leaves the network on the CPU, so the run below takes place on the
    // target that will be used later and its output count holds for that one.
    if (openCl && cv::ocl::haveOpenCL()) reference->useOpenCl(zeros, *options.logger);
    if (Status s = reference->forward(zeros, false, output); !s.ok()) return s;
    net = std::move(reference);
    return output.total();
  } catch (const std::exception& e) {
    // An exception may arrive after `net` was set, so it is cleared here too, to keep a failed
    // load and a null network together.
    net.reset();
    return failureOf(e);
  }
}

}  // namespace

void setComputeTarget(ComputeTarget target) { gComputeTarget.store(target); }
ComputeTarget computeTarget() { return gComputeTarget.load(); }

void setNetworkRuntime(NetworkRuntime runtime) { gNetworkRuntime.store(runtime); }
NetworkRuntime networkRuntime() { return gNetworkRuntime.load(); }
const char* networkRuntimeName(NetworkRuntime runtime) {
  switch (runtime) {
    // There is no default label, so a compiler can warn when a runtime is added without a name.
    // OpenCv leaves the switch for the final return.
    case NetworkRuntime::OneDnn:
      return "oneDNN";
    case NetworkRuntime::OneDnnFloat:
      return "oneDNN float";
    case NetworkRuntime::OpenCv:
      break;
  }
  return "OpenCV";
}

// The SHA-256 of the file's bytes as 64 lower-case hex digits. It is compared as text with the
// digest stored beside the 8-bit ranges, so the format must not change on one side alone.
std::string modelDigest(const std::string& modelBytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(modelBytes.data()), modelBytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    // High half first: the byte 0x3f gives "3f".
    text += kHex[byte >> 4];
    text += kHex[byte & 0xf];
  }
  return text;
}

namespace {
// The model file's name without ".onnx".
std::string modelStem(const std::string& modelPath) {
  constexpr std::string_view kOnnx = ".onnx";
  // Cuts only at the very end: "m/a.onnx" gives "m/a", so the ranges are looked for in
  // "m/a.int8.json" beside the model. A path without the ending is used whole.
  return modelPath.substr(0, modelPath.size() - (modelPath.ends_with(kOnnx) ? kOnnx.size() : 0));
}
}  // namespace

std::string int8RangesPath(const std::string& modelPath) {
  return modelStem(modelPath) + ".int8.json";
}
std::string int8HistogramsPath(const std::string& modelPath) {
  return modelStem(modelPath) + ".int8-histograms.json";
}

// ------------------------------------------------------------------------------------------

DetectorModelBase::DetectorModelBase(const std::string& modelPath, uint64_t batch, int32_t /*mode*/,
                                     uint64_t maxBatch, int32_t defaultSize, int32_t classes,
                                     float threshold, std::size_t slots, bool allowFreeHeight,
                                     const EngineOptions& options)
    : batchSize(batch),
      inputWidth(defaultSize),
      inputHeight(defaultSize),
      classCount(classes),
      scoreThreshold(threshold),
      sourceSizes(slots),
      outputs(slots),
      options_(options),
      modelPath_(modelPath) {
  // Status 1 is a batch that is too large, 2 a model that could not be loaded or does not fit. A
  // negative batch given to PlateDetector arrives as UINT64_MAX and stops here, and PlateDetector
  // then reports 15.
  if (batchSize > maxBatch) {
    status = 1;
    return;
  }
  bool ok = true;
  std::string bytes = readFileBytes(modelPath, ok);
  if (!ok) {
    options_.logger->log("Failed to open model file: " + modelPath);
    status = 2;
    return;
  }
  // The input size comes from the model: [N, C, H, W].
  std::vector<int64_t> shape;
  const bool fixed = readOnnxInputShape(bytes, shape);
  // The limit of 65536 per side keeps the casts to int32_t below from cutting a value off.
  const bool sane = shape.size() == 4 && shape[2] <= 1 << 16 && shape[3] <= 1 << 16;
  if (fixed && sane) {
    inputHeight = static_cast<int32_t>(shape[2]);
    inputWidth = static_cast<int32_t>(shape[3]);
  } else if (allowFreeHeight && sane && shape[2] == 0 && shape[3] > 0 &&
             shape[3] % kCoarsestStride == 0) {
    // A height of 0 stands for one the model leaves open. Such a model starts square, at its
    // width, and this is also the largest height useInputHeight accepts later. A shape that fits
    // neither case keeps the default size.
    inputWidth = inputHeight = static_cast<int32_t>(shape[3]);
    freeHeight = true;
  }
  // Set together with the key in nets_, as the lookups go by heightInUse_. The subscript creates
  // the entry before the load, so after a failure it is there with a null network, and readers of
  // nets_ have to test for that.
  heightInUse_ = inputHeight;
  const qoks::Result<std::size_t> produced = loadNetwork(
      {modelPath, bytes, graph_}, {1, 3, inputHeight, inputWidth}, options_, nets_[inputHeight]);
  if (!produced) {
    options_.logger->log(produced.status().message());
    status = 2;
    return;
  }
  // The decoder reads the output as raw floats and relies on this count, so a model with another
  // number of classes or another input size is turned away here.
  const std::size_t expected = detectorOutputSize(inputWidth, inputHeight, classCount);
  if (*produced != expected) {
    options_.logger->log("Model " + modelPath + " gives " + std::to_string(*produced) +
                         " output values, expected " + std::to_string(expected));
    status = 2;
    return;
  }
  // Other heights are planned later from the bytes and the graph, so a free-height model keeps
  // both. A fixed one needs neither again and gives the memory back.
  if (freeHeight)
    modelBytes_ = std::move(bytes);
  else
    graph_.reset();
}

// Defined here because destroying the Network pointers needs the complete class, which is defined
// in this file.
DetectorModelBase::~DetectorModelBase() = default;

NetworkRuntime DetectorModelBase::runtimeInUse() const {
  auto net = nets_.find(heightInUse_);
  // Without a loaded network, the answer is the runtime a load would ask for now.
  return net == nets_.end() || !net->second ? networkRuntime() : net->second->runtime();
}

bool DetectorModelBase::int8InUse() const {
  auto net = nets_.find(heightInUse_);
  return net != nets_.end() && net->second && net->second->int8();
}

// Switches to a smaller height, planning a network for it on first use and keeping it for later.
// Call it before setInputs: the images are scaled to the height in use, and readOutputs expects
// the output size of that same height.
Status DetectorModelBase::useInputHeight(int32_t height) {
  if (height == inputHeight) {
    heightInUse_ = height;
    return {};
  }
  if (!freeHeight || status != 0 || height <= 0 || height > inputHeight ||
      height % kCoarsestStride != 0)
    return Status::invalidArgument("Model " + modelPath_ + " does not take the height " +
                                   std::to_string(height));
  auto found = nets_.find(height);
  if (found == nets_.end()) {
    // Loaded into a local pointer and stored only once its output size is right. After a failure
    // the map and the height in use are unchanged, and the next call for this height tries again.
    std::unique_ptr<Network> net;
    const qoks::Result<std::size_t> produced =
        loadNetwork({modelPath_, modelBytes_, graph_}, {1, 3, height, inputWidth}, options_, net);
    if (!produced) return logged(*options_.logger, produced.status());
    const std::size_t expected = detectorOutputSize(inputWidth, height, classCount);
    if (*produced != expected)
      return logged(
          *options_.logger,
          Status::corruption("Model " + modelPath_ + " gives " + std::to_string(*produced) +
                             " output values at height " + std::to_string(height) + ", expected " +
                             std::to_string(expected)));
    nets_.emplace(height, std::move(net));
  }
  heightInUse_ = height;
  return {};
}

// Checks the whole batch before anything is changed, then scales the images to the network's
// input. The scaling does not keep the aspect ratio: width and height are stretched independently.
Status DetectorModelBase::setInputs(std::vector<cv::Mat> images) {
  if (images.empty() || images.size() != batchSize || images.size() > sourceSizes.size())
    return Status::invalidArgument("a batch of " + std::to_string(images.size()) +
                                   " images for a model of " + std::to_string(batchSize));
  for (const cv::Mat& image : images) {
    if (image.empty() || image.type() != CV_8UC3)
      return Status::invalidArgument("an image other than 8-bit BGR");
  }
  // The scaled images keep their buffers from frame to frame.
  inputs_.resize(images.size());
  try {
    for (std::size_t j = 0; j < images.size(); ++j) {
      cv::resize(images[j], inputs_[j], cv::Size(inputWidth, heightInUse_), 0, 0, cv::INTER_LINEAR);
    }
  } catch (const std::exception& e) {
    return logged(*options_.logger, failureOf(e));
  }
  // The sizes before scaling, which readOutputs hands to the decoder. They are stored once every
  // resize has worked.
  for (std::size_t j = 0; j < images.size(); ++j) sourceSizes[j] = {images[j].rows, images[j].cols};
  return {};
}

Status DetectorModelBase::infer() {
  // Emptied before the run, so that a failure does not leave the detections of an earlier frame to
  // be read as new ones.
  for (std::size_t j = 0; j < batchSize && j < outputs.size(); ++j) outputs[j].clear();
  auto net = nets_.find(heightInUse_);
  if (net == nets_.end() || !net->second)
    return Status::unavailable("Model " + modelPath_ + " is not loaded");
  // [1, 3, H, W], RGB, 0..255.
  for (const cv::Mat& image : inputs_)
    if (Status s = net->second->forward(image, true, lastOutput_); !s.ok())
      return logged(*options_.logger, s);
  return {};
}

Status DetectorModelBase::readOutputs() {
  // Computed from the height in use now. If that changed after infer, the count no longer matches
  // and this reports corruption instead of decoding with the wrong grid.
  const std::size_t expected = detectorOutputSize(inputWidth, heightInUse_, classCount);
  if (lastOutput_.empty() || lastOutput_.type() != CV_32F || !lastOutput_.isContinuous() ||
      lastOutput_.total() != expected)
    return logged(*options_.logger,
                  Status::corruption("Model output holds " + std::to_string(lastOutput_.total()) +
                                     " values, expected " + std::to_string(expected)));
  decodeDetections(lastOutput_.ptr<float>(), outputs[0], sourceSizes[0].width,
                   sourceSizes[0].height, inputWidth, heightInUse_, scoreThreshold, classCount);
  return {};
}

// Takes up to 32 images, falls back to an input of 640 x 640, and expects 6 classes with a score
// threshold of 0.1. The height must be fixed by the model or by that default.
DetectionModel::DetectionModel(const std::string& modelPath, uint64_t batchSize, int32_t mode,
                               const EngineOptions& options)
    : DetectorModelBase(modelPath, batchSize, mode, 32, 640, 6, 0.1f, 32, false, options) {}

// One image at a time, a fallback size of 320 x 320 and 14 classes. Unlike DetectionModel it
// allows a free height, so useInputHeight can give it flatter inputs.
SymbolsDetectionModel::SymbolsDetectionModel(const std::string& modelPath, uint64_t batchSize,
                                             int32_t mode, const EngineOptions& options)
    : DetectorModelBase(modelPath, batchSize, mode, 1, 320, 14, kScoreThreshold, 1, true, options) {
}

// ------------------------------------------------------------------------------------------

ClassificationModel::ClassificationModel(const std::string& modelPath,
                                         int32_t /*mode: no effect here*/,
                                         const EngineOptions& options)
    : options_(options) {
  bool ok = true;
  // Set before the first return, since later error messages name the model even when loading
  // failed.
  modelPath_ = modelPath;
  // Kept for the life of the model: batchNetwork loads further plans, and each of those loads
  // compares the digest of these bytes with the ranges file.
  modelBytes_ = readFileBytes(modelPath, ok);
  const std::string& bytes = modelBytes_;
  if (!ok) {
    options_.logger->log("Failed to open model file: " + modelPath);
    status = 2;
    return;
  }
  const qoks::Result<std::size_t> produced =
      loadNetwork({modelPath, bytes, graph_}, {1, 1, inputHeight, inputWidth}, options_, net_);
  if (!produced) {
    options_.logger->log(produced.status().message());
    status = 2;
    return;
  }
  // At least, not exactly: the readers take the first kClassCount values and ignore the rest.
  if (*produced < static_cast<std::size_t>(kClassCount)) {
    options_.logger->log("Model " + modelPath + " gives " + std::to_string(*produced) +
                         " output values, expected at least " + std::to_string(kClassCount));
    status = 2;
  }
}

// Out of line for the same reason as the detector's: Network is a complete class only here.
ClassificationModel::~ClassificationModel() = default;

NetworkRuntime ClassificationModel::runtimeInUse() const {
  return net_ ? net_->runtime() : networkRuntime();
}

bool ClassificationModel::int8InUse() const { return net_ && net_->int8(); }

// Scores any number of images, giving one row of kClassCount values per image in the order they
// came. It works in chunks and leaves inputs_ and outputs alone. After an error, `scores` may hold
// the rows of earlier chunks, so go by the status and not by its size.
Status ClassificationModel::classify(const std::vector<cv::Mat>& images,
                                     std::vector<std::vector<float>>& scores) {
  scores.clear();
  if (!net_) return Status::unavailable("Model " + modelPath_ + " is not loaded");
  std::vector<cv::Mat> scaled(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (images[i].empty() || images[i].type() != CV_8UC1)
      return Status::invalidArgument("an image other than 8-bit grey");
    // Shares the caller's pixels, which is enough when the size already fits. Otherwise resize
    // gives scaled[i] a buffer of its own, as the size differs, and the caller's image is not
    // written to.
    scaled[i] = images[i];
    try {
      if (scaled[i].cols != inputWidth || scaled[i].rows != inputHeight)
        cv::resize(images[i], scaled[i], cv::Size(inputWidth, inputHeight), 0, 0, cv::INTER_LINEAR);
    } catch (const std::exception& e) {
      return logged(*options_.logger, failureOf(e));
    }
  }
  for (std::size_t first = 0; first < scaled.size();) {
    // The last chunk takes what is left and may be smaller, so networks for several batch sizes
    // can come into use.
    const std::size_t count = std::min<std::size_t>(scaled.size() - first, kBatch);
    const std::vector<cv::Mat> batch(scaled.begin() + static_cast<std::ptrdiff_t>(first),
                                     scaled.begin() + static_cast<std::ptrdiff_t>(first + count));
    Network* net = batchNetwork(count);
    if (net) {
      if (Status s = net->forwardBatch(batch, false, lastOutput_); !s.ok())
        return logged(*options_.logger, s);
    } else {
      // One at a time: the network's first dimension is the batch, one.
      cv::Mat rows;
      for (const cv::Mat& image : batch) {
        if (Status s = net_->forward(image, false, lastOutput_); !s.ok())
          return logged(*options_.logger, s);
        // Each output is flattened to one row and copied, because the next forward overwrites
        // lastOutput_. The rows then form the same count x values block that a batched run gives,
        // and the code below handles both alike.
        rows.push_back(lastOutput_.reshape(1, 1));
      }
      lastOutput_ = rows;
    }
    // With 4 images and 40 values there are 10 per image, and the scores of image 2 start at value
    // 20. The count is at least 1 inside this loop.
    const std::size_t perImage = lastOutput_.total() / count;
    if (!lastOutput_.isContinuous() || lastOutput_.type() != CV_32F ||
        perImage < static_cast<std::size_t>(kClassCount))
      return Status::corruption("Model output holds " + std::to_string(perImage) +
                                " values per image, expected at least " +
                                std::to_string(kClassCount));
    for (std::size_t i = 0; i < count; ++i) {
      const float* p = lastOutput_.ptr<float>() + i * perImage;
      scores.emplace_back(p, p + kClassCount);
    }
    first += count;
  }
  return {};
}

// Gives the network planned for `count` images, or null when they have to be run one at a time.
// The caller must have checked net_. The pointer stays owned by batchNets_.
Network* ClassificationModel::batchNetwork(std::size_t count) {
  // The graph alone does not show that oneDNN is in use: it is also there when oneDNN failed its
  // warm-up and OpenCV took over, hence the test of the runtime.
  if (count == 1 || !graph_ || net_->runtime() == NetworkRuntime::OpenCv) return nullptr;
  auto found = batchNets_.find(count);
  // A null entry is an answer too: planning for this count failed before and is not tried again
  // for later chunks.
  if (found != batchNets_.end()) return found->second.get();
  // A graph that cannot take several images (a reshape to a batch of one, say) reads them one at
  // a time, as it always did: nothing to report.
  qoks::Result<std::unique_ptr<Network>> planned =
      OneDnnNetwork::load(graph_, {static_cast<int>(count), 1, inputHeight, inputWidth}, modelPath_,
                          modelBytes_, net_->runtime(), options_);
  // Taken before the move below. Moving a unique_ptr does not move the network it points to, so
  // the address stays good.
  Network* net = planned ? planned->get() : nullptr;
  batchNets_.emplace(count, planned ? std::move(planned).value() : nullptr);
  return net;
}

Status ClassificationModel::setInputs(std::vector<cv::Mat> images) {
  if (images.size() != 1 || images[0].empty() || images[0].type() != CV_8UC1)
    return Status::invalidArgument("other than one 8-bit grey image");
  // When the size already fits, r and then inputs_ share the caller's pixels, so the image must
  // not be changed before infer has run.
  cv::Mat r = images[0];
  try {
    if (r.cols != inputWidth || r.rows != inputHeight)
      cv::resize(images[0], r, cv::Size(inputWidth, inputHeight), 0, 0, cv::INTER_LINEAR);
  } catch (const std::exception& e) {
    return logged(*options_.logger, failureOf(e));
  }
  sourceSizes[0] = {images[0].rows, images[0].cols};
  inputs_ = {r};
  return {};
}

Status ClassificationModel::infer() {
  // Cleared ahead of the checks, so that a failed run leaves no scores of an earlier image.
  outputs[0].clear();
  if (!net_) return Status::unavailable("Model " + modelPath_ + " is not loaded");
  for (const cv::Mat& image : inputs_)
    if (Status s = net_->forward(image, false, lastOutput_); !s.ok())
      return logged(*options_.logger, s);
  return {};
}

Status ClassificationModel::readOutputs() {
  // Guards the raw read below: the values must be floats, lie in one block and number at least
  // kClassCount. It also catches a call made before any successful run, when lastOutput_ is empty.
  if (lastOutput_.empty() || lastOutput_.type() != CV_32F || !lastOutput_.isContinuous() ||
      lastOutput_.total() < static_cast<std::size_t>(kClassCount))
    return logged(*options_.logger,
                  Status::corruption("Model output holds " + std::to_string(lastOutput_.total()) +
                                     " values, expected at least " + std::to_string(kClassCount)));
  const float* p = lastOutput_.ptr<float>();
  outputs[0].assign(p, p + kClassCount);
  return {};
}

// ------------------------------------------------------------------------------------------

PlateDetector::PlateDetector(const std::string& modelPath, int32_t batch, int32_t mode,
                             const EngineOptions& options)
    : batchSize(batch),
      model(modelPath, batch < 0 ? UINT64_MAX : static_cast<uint64_t>(batch), mode, options),
      status(model.status == 0 ? 0 : 15) {}

}  // namespace zorvik
