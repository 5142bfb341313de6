#pragma once
// The planning of a DnnlNetwork, shared by the executor's files and private to them:
//   dnnl_planner.cpp      the graph walk (Planner::build) and what every operator needs: its
//                         inputs, the graph's constants, layouts and the steps it adds;
//   dnnl_convolution.cpp  Conv and Gemm, with the activation that follows them fused in, and
//                         the 8-bit path of the convolutions;
//   dnnl_pooling.cpp      MaxPool, AveragePool, GlobalAveragePool and Resize;
//   dnnl_shape_ops.cpp    the element-wise operators (LeakyRelu, Sigmoid, Add, Mul, Softmax) and
//                         the shape operators (Concat, Slice, Split, Reshape, Flatten, Transpose,
//                         Identity);
//   dnnl_network.cpp      DnnlNetwork itself: create, run and the calibration measurements.
// Each operator file gives its operators by name (OperatorEntry); the walk looks a node's
// operator up among them and refuses one it does not find.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "common/platform/status.h"
#include "engine/networks/dnnl_network.h"
#include "engine/networks/onnx_graph.h"

namespace zorvik {

struct DnnlNetwork::Plan {
  struct Step {
    dnnl::primitive primitive;
    std::unordered_map<int, dnnl::memory> args;
  };

  dnnl::stream stream;
  std::shared_ptr<const OnnxGraph> graph;
  std::vector<int64_t> inputShape;
  std::vector<int64_t> outputShape;
  dnnl::memory input;
  dnnl::memory
      inputBytes;  // InterleavedBytes: the caller's bytes, converted into `input` if need be
  dnnl::memory output;
  std::vector<Step> steps;
  // Each convolution's float input by tensor name, read for calibration.
  std::vector<std::pair<std::string, dnnl::memory>> convolutionInputs;
  bool int8 = false;

  Plan();
};

namespace dnnl_plan {

using dnnl::memory;
using Dims = memory::dims;

const dnnl::engine& cpuEngine();
int64_t elementCount(const Dims& dims);
Dims denseStrides(const Dims& dims);
// Row-major float layout of `dims`: the layout of ONNX tensors, and the one every shape
// operator (Slice, Reshape, Transpose, ...) works on.
memory::desc plainDesc(const Dims& dims);
// Float, in whatever layout the primitive prefers.
memory::desc anyDesc(const Dims& dims);
std::string dimsText(const Dims& dims);
// An axis attribute in [-rank, rank) made non-negative, or -1 when out of range.
int normalizeAxis(int64_t axis, std::size_t rank);

// A tensor of the graph while it is planned: its memory (whose layout may be one of oneDNN's
// blocked ones) and its logical dimensions.
struct Value {
  memory mem;
  Dims dims;
  bool plain() const { return mem.get_desc() == plainDesc(dims); }
};

// Walks the graph once, node by node, each operator adding its steps to the plan; the helpers
// below are what the operators build their steps from.
class Planner {
 public:
  Planner(DnnlNetwork::Plan& plan, const OnnxGraph& graph, DnnlNetwork::InputLayout layout,
          const TensorRanges* int8);

  qoks::Status build();

  const OnnxGraph& graph() const { return graph_; }
  DnnlNetwork::Plan& plan() { return plan_; }
  // The calibrated ranges of an 8-bit plan, or nullptr for a float one.
  const TensorRanges* int8Ranges() const { return int8_; }
  // Several inputs side by side in a graph made for one: no operator may mix them.
  bool batched() const { return batched_; }

  // --- values and constants ---

  // The computed tensor that is the node's input `input`.
  qoks::Status activation(const OnnxNode& node, std::size_t input, Value*& out);
  // A constant input, or nullptr when the input is absent or not constant.
  const OnnxTensor* constant(const OnnxNode& node, std::size_t input) const;
  // Gives tensor `name` its value.
  void publish(const std::string& name, Value value) { values_[name] = std::move(value); }

  // --- steps and layouts ---

  void add(dnnl::primitive primitive, std::unordered_map<int, memory> args);
  memory constantMemory(const std::vector<float>& values, const Dims& dims);
  // A constant put into the layout a primitive asked for, once, while planning.
  memory constantIn(const std::vector<float>& values, const Dims& dims, const memory::desc& want);
  // 8-bit weights put into the layout a convolution asked for, once, while planning.
  memory weightsIn(const std::vector<int8_t>& values, const Dims& dims, const memory::desc& want);
  // The tensor `name` as 8-bit integers in `want`'s layout, `scale` integer steps to one: a
  // quantising reorder step, shared by the convolutions that read the tensor.
  memory quantized(const std::string& name, const Value& v, const memory::desc& want, float scale);
  // The value in `want`'s layout: itself, or a reorder step into a new memory.
  memory inLayout(const Value& v, const memory::desc& want);
  Value plainCopy(const Value& v) { return {inLayout(v, plainDesc(v.dims)), v.dims}; }
  // The value in row-major layout, converted once however many operators want it so.
  Value plain(const std::string& name, const Value& v);

  // --- the nodes around one ---

  // The node that alone reads node `index`'s output (and the graph does not give it out), or
  // nullptr.
  const OnnxNode* soleReader(std::size_t index, std::size_t* readerIndex = nullptr);
  // Node `index` is planned as part of another's step: the walk skips it.
  void fuse(std::size_t index) { fused_.insert(index); }
  // A scaling of the input by a constant (the networks' x / 255) that only a convolution reads
  // goes into that convolution's weights: with zero padding, conv(k x) = (k W) x + b.
  bool foldScaleIntoConvolution(std::size_t index, const Value& x, float k);
  // The factor folded into the weights of the convolutions reading tensor `name` (1 if none).
  float foldedScale(const std::string& name) const;

 private:
  qoks::Status planNode(std::size_t index, const OnnxNode& node);

  DnnlNetwork::Plan& plan_;
  const OnnxGraph& graph_;
  const DnnlNetwork::InputLayout layout_;
  const TensorRanges* int8_;
  const bool batched_;
  std::map<std::string, Value> values_;
  std::map<std::string, memory> quantizedOf_;
  std::map<std::string, Value> plainOf_;
  std::map<std::string, int> uses_;
  std::set<std::size_t> fused_;
  std::map<std::string, float> scaleOf_;  // inputs of convolutions to scale their weights by
};

// Plans node `index` of the graph (`node`), adding its steps and publishing its outputs.
using OperatorPlan = qoks::Status (*)(Planner& planner, std::size_t index, const OnnxNode& node);
struct OperatorEntry {
  const char* op;
  OperatorPlan plan;
};

// The operators of each file, by ONNX name.
const std::vector<OperatorEntry>& convolutionOperators();
const std::vector<OperatorEntry>& poolingOperators();
const std::vector<OperatorEntry>& shapeOperators();

// Every operator the executor runs, by name.
const std::map<std::string, OperatorPlan>& operatorRegistry();

}  // namespace dnnl_plan
}  // namespace zorvik
