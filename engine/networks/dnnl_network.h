#pragma once
// The engine's executor of its CPU networks: an ONNX graph run on oneDNN, which picks the
// kernels of the processor it runs on (its AVX2, AVX-512 or VNNI code paths).
//
// One DnnlNetwork is the graph planned for one input shape: one oneDNN primitive per operation
// (convolutions and fully connected layers with the activation that follows them fused in), in
// the memory layouts oneDNN prefers on this machine, with the weights put into those layouts
// once. The operators are those of the engine's networks: Conv, Gemm, MaxPool, AveragePool,
// GlobalAveragePool, LeakyRelu, Sigmoid, Softmax, Add and Mul, Resize (nearest, whole factors),
// Concat, Slice, Split, Reshape, Flatten, Transpose and Identity (operators()). Anything else is
// refused when the network is planned, never when it runs; such a network runs on OpenCV's dnn
// instead (see model_runner.h). The planning is split by operator family (dnnl_planner.h).
//
// In 8-bit integers (create's `int8`), each convolution whose input has a calibrated range takes
// that input as 8-bit integers over the range (unsigned when the range holds no negative value;
// the network's input, when its range lies within 0..255, as the whole numbers of 8-bit pixels)
// and its weights as 8-bit integers scaled per output channel; it sums in 32-bit integers and
// gives float outputs, so every other operation stays float; an output that only such
// convolutions read is written in 8 bits straight away. The ranges come from runs of the
// float plan over calibration images (widenRanges) and are stored beside the network
// (readTensorRanges, writeTensorRanges).
//
// A network runs on the calling thread alone (the engine is single-threaded per instance and a
// server runs several engines side by side), and is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/platform/status.h"
#include "engine/networks/calibration_files.h"
#include "engine/networks/onnx_graph.h"

namespace zorvik {

class DnnlNetwork {
 public:
  // How the caller lays out the input's elements: floats row-major (N, C, H, W), floats with the
  // channels interleaved (N, H, W, C), or 8-bit images as they come (bytes, channels
  // interleaved), which an 8-bit first convolution takes as they are.
  enum class InputLayout { Planar, Interleaved, InterleavedBytes };

  // Plans `graph` for `inputShape` (every dimension fixed and positive, as many as the graph's
  // input has; the graph's own fixed dimensions must match, but for a batch of one, which may be
  // planned as several inputs side by side when no operator of the graph mixes them: not along
  // the first axis, nor a reshape of it; four for an interleaved input).
  // Fails with notSupported for an operator or an attribute this executor does not run, with
  // invalidArgument for a shape the graph cannot take. With `int8` the convolutions whose input
  // it names run in 8-bit integers; that fails with notSupported on a processor without 8-bit
  // dot-product instructions (VNNI), where oneDNN's 8-bit kernels can overflow and gain little.
  [[nodiscard]] static qoks::Result<std::unique_ptr<DnnlNetwork>> create(
      std::shared_ptr<const OnnxGraph> graph, const std::vector<int64_t>& inputShape,
      InputLayout layout = InputLayout::Planar, const TensorRanges* int8 = nullptr);
  ~DnnlNetwork();
  DnnlNetwork(const DnnlNetwork&) = delete;
  DnnlNetwork& operator=(const DnnlNetwork&) = delete;

  const std::vector<int64_t>& inputShape() const;
  const std::vector<int64_t>& outputShape() const;
  std::size_t outputSize() const;

  // The input's elements, dense, in the layout the network was planned for (the dimensions
  // stay those of inputShape()): the caller writes the next input here before run(). Stays at
  // the same address for the network's life. input() for float layouts, inputBytes() for
  // InterleavedBytes; the other is nullptr.
  float* input();
  uint8_t* inputBytes();

  // Runs the network on the input; the output's outputSize() elements, dense and row-major, are
  // then at output() until the next run.
  [[nodiscard]] qoks::Status run();
  const float* output() const;

  // The names of the ONNX operators this executor runs, sorted.
  static std::vector<std::string> operators();

  // Whether some convolution runs in 8-bit integers.
  bool int8() const;
  // Whether this processor runs 8-bit plans (create's `int8`).
  static bool int8Supported();

  // Calibration: after a run of a float plan, widens `ranges` by the values each convolution's
  // input took in it (an 8-bit plan leaves them as they are: its inputs are not all float).
  void widenRanges(TensorRanges& ranges) const;
  // Likewise, counts the magnitudes each convolution's input took into `histograms`.
  void countMagnitudes(TensorHistograms& histograms) const;

  // The planned steps and their memory (the executor's own).
  struct Plan;

 private:
  explicit DnnlNetwork(std::unique_ptr<Plan> plan);
  std::unique_ptr<Plan> plan_;
};

}  // namespace zorvik
