#include "engine/model_runner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>

#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

namespace zorvik {

namespace {

std::atomic<ComputeTarget> gComputeTarget{ComputeTarget::Cpu};

// --- A minimal reader of the protobuf wire format, enough to find the graph's input shape ---

struct WireReader {
  const unsigned char* p;
  const unsigned char* end;

  bool varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
      const unsigned char b = *p++;
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  // Reads one field; for length-delimited fields `sub` holds the payload.
  bool field(uint32_t& number, uint32_t& wireType, uint64_t& value, WireReader& sub) {
    uint64_t key = 0;
    if (!varint(key)) return false;
    number = static_cast<uint32_t>(key >> 3);
    wireType = static_cast<uint32_t>(key & 7);
    switch (wireType) {
      case 0:
        return varint(value);
      case 1:
        if (end - p < 8) return false;
        p += 8;
        return true;
      case 5:
        if (end - p < 4) return false;
        p += 4;
        return true;
      case 2: {
        if (!varint(value) || value > static_cast<uint64_t>(end - p)) return false;
        sub = {p, p + value};
        p += value;
        return true;
      }
      default:
        return false;
    }
  }
  bool done() const { return p >= end; }
};

// Visits the fields of a message: fn(number, wireType, value, sub) returns false to stop.
template <typename Fn>
bool forEachField(WireReader r, Fn fn) {
  while (!r.done()) {
    uint32_t number = 0, wireType = 0;
    uint64_t value = 0;
    WireReader sub{nullptr, nullptr};
    if (!r.field(number, wireType, value, sub)) return false;
    if (!fn(number, wireType, value, sub)) return true;
  }
  return true;
}

std::string asString(const WireReader& r) {
  return std::string(reinterpret_cast<const char*>(r.p), r.end - r.p);
}

std::string readFileBytes(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void reportFailure(const std::exception& e) { std::cerr << e.what() << std::endl; }

// Runs the network on each input (8-bit pixels as floats, NCHW, no scaling) and keeps the
// output of the last one; swapRB turns BGR into RGB. `blob` and `lastOutput` keep their buffers
// from call to call while the input and output sizes stay the same.
bool runNetwork(cv::dnn::Net& net, const std::vector<cv::Mat>& inputs, bool swapRB, cv::Mat& blob,
                cv::Mat& lastOutput) {
  try {
    for (const cv::Mat& image : inputs) {
      cv::dnn::blobFromImage(image, blob, 1.0, cv::Size(), cv::Scalar(), swapRB, false, CV_32F);
      net.setInput(blob);
      net.forward().copyTo(lastOutput);
    }
  } catch (const std::exception& e) {
    reportFailure(e);
    return false;
  }
  return true;
}

// Loads the network and runs one inference on a zero input of `inputShape`, so that a model
// the runtime cannot run fails here and not on the first image. Gives the warm-up output's
// element count, or 0 on failure (the message is on the error stream).
std::size_t loadNetwork(const std::string& modelPath, const std::vector<int>& inputShape,
                        cv::dnn::Net& net, const std::string* bytes) {
  try {
    bool ok = true;
    std::string local;
    if (!bytes) {
      local = readFileBytes(modelPath, ok);
      bytes = &local;
    }
    if (!ok) {
      std::cerr << "Failed to open model file: " << modelPath << std::endl;
      return 0;
    }
    net = cv::dnn::readNetFromONNX(bytes->data(), bytes->size());
    if (net.empty()) {
      std::cerr << "Failed to read model file: " << modelPath << std::endl;
      return 0;
    }
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    const cv::Mat zeros(static_cast<int>(inputShape.size()), inputShape.data(), CV_32F,
                        cv::Scalar(0));
    if (gComputeTarget.load() == ComputeTarget::OpenCl && cv::ocl::haveOpenCL()) {
      try {
        net.setPreferableTarget(cv::dnn::DNN_TARGET_OPENCL);
        net.setInput(zeros);
        return net.forward().total();
      } catch (const std::exception& e) {
        reportFailure(e);  // the CPU below takes over
      }
    }
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    net.setInput(zeros);
    return net.forward().total();
  } catch (const std::exception& e) {
    reportFailure(e);
    return 0;
  }
}

}  // namespace

void setComputeTarget(ComputeTarget target) { gComputeTarget.store(target); }
ComputeTarget computeTarget() { return gComputeTarget.load(); }

bool readOnnxInputShape(const std::string& bytes, std::vector<int64_t>& shape) {
  shape.clear();
  WireReader model{reinterpret_cast<const unsigned char*>(bytes.data()),
                   reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()};
  WireReader graph{nullptr, nullptr};
  if (!forEachField(model,
                    [&](uint32_t n, uint32_t w, uint64_t, WireReader sub) {
                      if (n == 7 && w == 2) graph = sub;  // ModelProto.graph
                      return true;
                    }) ||
      !graph.p)
    return false;

  // Names of the initializers (older models list them among the inputs too).
  std::vector<std::string> initializers;
  std::vector<WireReader> inputs;
  if (!forEachField(graph, [&](uint32_t n, uint32_t w, uint64_t, WireReader sub) {
        if (w != 2) return true;
        if (n == 5) {  // GraphProto.initializer (TensorProto, name = 8)
          forEachField(sub, [&](uint32_t tn, uint32_t tw, uint64_t, WireReader ts) {
            if (tn == 8 && tw == 2) initializers.push_back(asString(ts));
            return true;
          });
        } else if (n == 11) {  // GraphProto.input (ValueInfoProto)
          inputs.push_back(sub);
        }
        return true;
      }))
    return false;

  for (const WireReader& input : inputs) {
    std::string name;
    WireReader type{nullptr, nullptr};
    forEachField(input, [&](uint32_t n, uint32_t w, uint64_t, WireReader sub) {
      if (n == 1 && w == 2) name = asString(sub);
      if (n == 2 && w == 2) type = sub;
      return true;
    });
    if (std::find(initializers.begin(), initializers.end(), name) != initializers.end()) continue;
    if (!type.p) return false;
    WireReader tensor{nullptr, nullptr}, shapeMsg{nullptr, nullptr};
    forEachField(type, [&](uint32_t n, uint32_t w, uint64_t, WireReader sub) {
      if (n == 1 && w == 2) tensor = sub;  // TypeProto.tensor_type
      return true;
    });
    if (!tensor.p) return false;
    forEachField(tensor, [&](uint32_t n, uint32_t w, uint64_t, WireReader sub) {
      if (n == 2 && w == 2) shapeMsg = sub;  // Tensor.shape
      return true;
    });
    if (!shapeMsg.p) return false;
    bool fixed = true;
    forEachField(shapeMsg, [&](uint32_t n, uint32_t w, uint64_t, WireReader dim) {
      if (n != 1 || w != 2) return true;
      bool hasValue = false;
      int64_t value = 0;
      forEachField(dim, [&](uint32_t dn, uint32_t dw, uint64_t v, WireReader) {
        if (dn == 1 && dw == 0) {
          hasValue = true;
          value = static_cast<int64_t>(v);
        }
        return true;
      });
      if (!hasValue || value <= 0) fixed = false;
      shape.push_back(value);
      return true;
    });
    return fixed && !shape.empty();
  }
  return false;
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
  const bool sane = shape.size() == 4 && shape[2] <= 1 << 16 && shape[3] <= 1 << 16;
  if (fixed && sane) {
    inputHeight = static_cast<int32_t>(shape[2]);
    inputWidth = static_cast<int32_t>(shape[3]);
  } else if (allowFreeHeight && sane && shape[2] == 0 && shape[3] > 0 &&
             shape[3] % kCoarsestStride == 0) {
    inputWidth = inputHeight = static_cast<int32_t>(shape[3]);
    freeHeight = true;
  }
  heightInUse_ = inputHeight;
  cv::dnn::Net& net = nets_[inputHeight];
  const std::size_t produced = loadNetwork(modelPath, {1, 3, inputHeight, inputWidth}, net, &bytes);
  if (produced == 0) {
    status = 2;
    return;
  }
  const std::size_t expected = detectorOutputSize(inputWidth, inputHeight, classCount);
  if (produced != expected) {
    std::cerr << "Model " << modelPath << " gives " << produced << " output values, expected "
              << expected << std::endl;
    status = 2;
    return;
  }
  if (freeHeight) modelBytes_ = std::move(bytes);
}

bool DetectorModelBase::useInputHeight(int32_t height) {
  if (height == inputHeight) {
    heightInUse_ = height;
    return true;
  }
  if (!freeHeight || status != 0 || height <= 0 || height > inputHeight ||
      height % kCoarsestStride != 0)
    return false;
  auto found = nets_.find(height);
  if (found == nets_.end()) {
    cv::dnn::Net net;
    const std::size_t produced =
        loadNetwork(modelPath_, {1, 3, height, inputWidth}, net, &modelBytes_);
    if (produced != detectorOutputSize(inputWidth, height, classCount)) {
      if (produced != 0)
        std::cerr << "Model " << modelPath_ << " gives " << produced << " output values at height "
                  << height << ", expected " << detectorOutputSize(inputWidth, height, classCount)
                  << std::endl;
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
      cv::resize(images[j], inputs_[j], cv::Size(inputWidth, heightInUse_), 0, 0, cv::INTER_LINEAR);
    }
  } catch (const std::exception& e) {
    reportFailure(e);
    return false;
  }
  for (std::size_t j = 0; j < images.size(); ++j) sourceSizes[j] = {images[j].rows, images[j].cols};
  return true;
}

bool DetectorModelBase::infer() {
  for (std::size_t j = 0; j < batchSize && j < outputs.size(); ++j) outputs[j].clear();
  auto net = nets_.find(heightInUse_);
  if (net == nets_.end()) return false;
  // [1, 3, H, W], RGB, 0..255.
  return runNetwork(net->second, inputs_, true, blob_, lastOutput_);
}

bool DetectorModelBase::readOutputs() {
  const std::size_t expected = detectorOutputSize(inputWidth, heightInUse_, classCount);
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

DetectionModel::DetectionModel(const std::string& modelPath, uint64_t batchSize, int32_t mode)
    : DetectorModelBase(modelPath, batchSize, mode, 32, 640, 6, 0.1f, 32, false) {}

SymbolsDetectionModel::SymbolsDetectionModel(const std::string& modelPath, uint64_t batchSize,
                                             int32_t mode)
    : DetectorModelBase(modelPath, batchSize, mode, 1, 320, 14, 0.3f, 1, true) {}

// ------------------------------------------------------------------------------------------

ClassificationModel::ClassificationModel(const std::string& modelPath,
                                         int32_t /*mode: no effect here*/) {
  const std::size_t produced =
      loadNetwork(modelPath, {1, 1, inputHeight, inputWidth}, net_, nullptr);
  if (produced == 0) {
    status = 2;
    return;
  }
  if (produced < static_cast<std::size_t>(kClassCount)) {
    std::cerr << "Model " << modelPath << " gives " << produced
              << " output values, expected at least " << kClassCount << std::endl;
    status = 2;
  }
}

bool ClassificationModel::setInputs(std::vector<cv::Mat> images) {
  if (images.size() != 1 || images[0].empty() || images[0].type() != CV_8UC1) return false;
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
  outputs[0].clear();
  return runNetwork(net_, inputs_, false, blob_, lastOutput_);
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
