/*
 * Turns an ONNX graph into a fixed list of oneDNN primitives and runs it on the calling thread.
 * The planner walks the nodes in graph order, keeps each tensor's memory by name and folds
 * activations and constant scalings into neighbouring primitives where it can. A run then only
 * executes the steps over the same buffers: the caller fills the input, runs, and reads the output
 * before the next run. After a run, a float plan's convolution inputs also yield magnitude
 * histograms and the ranges that a later 8-bit plan takes.
 */
#include "engine/dnnl_network.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <oneapi/dnnl/dnnl.hpp>

#include "common/platform/atomic_file.h"

// Debian's oneDNN is built on GNU OpenMP: a thread's team size is its own setting, read when a
// primitive is made and when it runs.
extern "C" void omp_set_num_threads(int threads);

namespace zorvik {

namespace {

using dnnl::memory;
using Dims = memory::dims;
using qoks::Status;

// The engine is single-threaded per instance: oneDNN's kernels run on the caller's thread.
void runOnCallingThreadOnly() { omp_set_num_threads(1); }

// One engine serves every network in the process, since memories, streams and primitives that work
// together must belong to the same one. The static is built on first use, once, even when several
// threads ask together.
const dnnl::engine& cpuEngine() {
  static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  return engine;
}

// The product starts at one, so an empty list counts as one element. Flatten relies on this when
// all axes fall on one side of its split.
int64_t elementCount(const Dims& dims) {
  return std::accumulate(dims.begin(), dims.end(), int64_t{1}, std::multiplies<int64_t>());
}

// Works back from the last axis, whose stride is one: [2, 3, 4] gives [12, 4, 1]. The index is
// signed so that a list of one axis or none skips the loop.
Dims denseStrides(const Dims& dims) {
  Dims strides(dims.size(), 1);
  for (int i = static_cast<int>(dims.size()) - 2; i >= 0; --i)
    strides[i] = strides[i + 1] * dims[i + 1];
  return strides;
}

// Row-major float layout of `dims`: the layout of ONNX tensors, and the one every shape
// operator (Slice, Reshape, Transpose, ...) works on.
memory::desc plainDesc(const Dims& dims) {
  return memory::desc(dims, memory::data_type::f32, denseStrides(dims));
}

// Leaves the layout for oneDNN to choose. Such a description has no strides yet, so the memory has
// to be made from the primitive descriptor's answer, not from this.
memory::desc anyDesc(const Dims& dims) {
  return memory::desc(dims, memory::data_type::f32, memory::format_tag::any);
}

// The largest magnitudes of signed and unsigned 8-bit integers, the ends of the ranges that
// calibrated tensors and weights are mapped onto.
constexpr float kS8Max = 127.0f;
constexpr float kU8Max = 255.0f;

// oneDNN's 8-bit convolutions sum products without overflow only with the dot-product
// instructions (VNNI); without them it multiplies in pairs into 16 bits, which saturate.
bool hasInt8DotProduct() {
  const auto isa = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
  auto has = [isa](dnnl::cpu_isa feature) {
    const auto bits = static_cast<unsigned>(feature);
    // An instruction set's value also holds the bits of the sets it builds on. All of them have to
    // be present: one bit in common would already match an older processor.
    return (isa & bits) == bits;
  };
  return has(dnnl::cpu_isa::avx512_core_vnni) || has(dnnl::cpu_isa::avx2_vnni);
}

std::string dimsText(const Dims& dims) {
  std::string text = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) text += (i ? ", " : "") + std::to_string(dims[i]);
  return text + "]";
}

// An axis attribute in [-rank, rank) made non-negative, or -1 when out of range.
int normalizeAxis(int64_t axis, std::size_t rank) {
  // Made signed so that the comparisons work for negative axes: with rank 4, axis -1 gives 3,
  // while 4 and -5 both give -1.
  const auto r = static_cast<int64_t>(rank);
  if (axis < -r || axis >= r) return -1;
  return static_cast<int>(axis < 0 ? axis + r : axis);
}

}  // namespace

// A built network. Copies of a dnnl::memory share one buffer and keep it alive, but the views made
// from a raw pointer (slices, reshapes, transposes) only borrow theirs. What keeps those buffers
// alive is the step that writes them, or the plan's own input, so a step must not be removed while
// a view of its output is in use.
struct DnnlNetwork::Plan {
  struct Step {
    dnnl::primitive primitive;
    std::unordered_map<int, memory> args;
  };

  // Planning, running and countMagnitudes() share this stream and the plan's buffers, so two of
  // them must not overlap on one network.
  dnnl::stream stream{cpuEngine()};
  std::shared_ptr<const OnnxGraph> graph;
  std::vector<int64_t> inputShape;
  std::vector<int64_t> outputShape;
  memory input;
  memory inputBytes;  // InterleavedBytes: the caller's bytes, converted into `input` if need be
  memory output;
  std::vector<Step> steps;
  // Each convolution's float input by tensor name, read for calibration.
  std::vector<std::pair<std::string, memory>> convolutionInputs;
  // Set as soon as one convolution is planned in 8 bits. The calibration methods then do nothing,
  // because the recorded inputs may no longer be floats.
  bool int8 = false;
};

namespace {

// A tensor of the graph while it is planned: its memory (whose layout may be one of oneDNN's
// blocked ones) and its logical dimensions.
struct Value {
  memory mem;
  Dims dims;
  // The description covers the data type as well as the strides, so an 8-bit tensor is not plain
  // even in row-major order.
  bool plain() const { return mem.get_desc() == plainDesc(dims); }
};

// Plans one graph, once. Each operator method looks up its input values by name, appends its steps
// and publishes its output under the output's name. A method may also leave notes for later nodes
// (a fused activation, a folded scaling), so the nodes have to be visited in order.
class Planner {
 public:
  // The plan counts as batched when the graph's own first dimension is 1 and the one asked for is
  // larger, as a graph of [1, 3, 64, 64] planned for [8, 3, 64, 64]. Operators then refuse to work
  // along the first axis or to move it. A first dimension that the graph leaves free does not
  // count.
  Planner(DnnlNetwork::Plan& plan, const OnnxGraph& graph, DnnlNetwork::InputLayout layout,
          const TensorRanges* int8)
      : plan_(plan),
        graph_(graph),
        layout_(layout),
        int8_(int8),
        batched_(!graph.inputShape.empty() && graph.inputShape[0] == 1 &&
                 !plan.inputShape.empty() && plan.inputShape[0] > 1) {}

  // Stops at the first operator that cannot be planned and names it in the status. The plan is
  // then half filled, and create() discards it.
  Status build() {
    // Readers are counted before any node is planned, because fusing asks how many there are. A
    // node that takes the same tensor twice counts twice and so does not pass for a sole reader.
    for (const OnnxNode& node : graph_.nodes)
      for (const std::string& name : node.inputs)
        if (!name.empty()) ++uses_[name];
    // The caller reads the output as well, so it counts as one more use.
    ++uses_[graph_.outputName];

    const Dims inputDims(plan_.inputShape.begin(), plan_.inputShape.end());
    const bool bytes = layout_ == DnnlNetwork::InputLayout::InterleavedBytes;
    // The dimensions stay in the order batch, channels, height, width for every layout, and only
    // the strides differ. A picture 64 wide and 48 high is {1, 3, 48, 64} even when its channels
    // lie interleaved, so the operators need not know the caller's layout.
    plan_.input =
        memory(layout_ == DnnlNetwork::InputLayout::Planar
                   ? plainDesc(inputDims)
                   : memory::desc(inputDims, memory::data_type::f32, memory::format_tag::nhwc),
               cpuEngine());
    if (bytes)
      plan_.inputBytes = memory(
          memory::desc(inputDims, memory::data_type::u8, memory::format_tag::nhwc), cpuEngine());
    // The float input is published even when the caller gives bytes; convolution() switches to the
    // bytes by itself where it can take them.
    values_[graph_.inputName] = {plan_.input, inputDims};

    for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
      // A fused node's output was already published by the node that absorbed it.
      if (fused_.count(i)) continue;
      const OnnxNode& node = graph_.nodes[i];
      if (Status s = plan(i, node); !s.ok())
        return s.withContext("operator " + node.op + " (" +
                             (node.outputs.empty() ? std::string() : node.outputs[0]) + ")");
    }
    auto out = values_.find(graph_.outputName);
    if (out == values_.end())
      return Status::notSupported("the output " + graph_.outputName + " is not computed");
    // The caller gets row-major floats: a result in a blocked layout gets one last reorder step,
    // while a plain one is handed out from its own buffer.
    Value result = plainCopy(out->second);
    plan_.output = result.mem;
    plan_.outputShape.assign(result.dims.begin(), result.dims.end());
    // The bytes become floats first when some step reads the float input (not an 8-bit first
    // convolution, which takes the bytes).
    const bool floatInputRead = std::any_of(
        plan_.steps.begin(), plan_.steps.end(), [this](const DnnlNetwork::Plan::Step& s) {
          // Buffers are compared by address, so a step that reads the input through a reshaped or
          // sliced view counts too.
          return std::any_of(s.args.begin(), s.args.end(), [this](const auto& arg) {
            return arg.second.get_data_handle() == plan_.input.get_data_handle();
          });
        });
    // The conversion goes to the front, because the steps already planned read the floats it
    // writes. It is decided only now, when it is known whether such a step exists.
    if (bytes && floatInputRead)
      plan_.steps.insert(
          plan_.steps.begin(),
          DnnlNetwork::Plan::Step{dnnl::reorder(plan_.inputBytes, plan_.input),
                                  {{DNNL_ARG_FROM, plan_.inputBytes}, {DNNL_ARG_TO, plan_.input}}});
    return {};
  }

 private:
  // An operator outside this list fails the whole network, since its readers would have no input.
  Status plan(std::size_t index, const OnnxNode& node) {
    const std::string& op = node.op;
    if (op == "Conv") return convolution(index, node);
    if (op == "Gemm") return gemm(index, node);
    if (op == "LeakyRelu" || op == "Relu" || op == "Sigmoid") return elementwise(node);
    if (op == "Add" || op == "Mul") return arithmetic(index, node);
    if (op == "MaxPool" || op == "AveragePool") return pooling(node);
    if (op == "GlobalAveragePool" || op == "GlobalMaxPool") return globalPooling(node);
    if (op == "Resize") return resize(node);
    if (op == "Concat") return concat(node);
    if (op == "Slice") return slice(node);
    if (op == "Split") return split(node);
    if (op == "Reshape" || op == "Flatten") return reshape(node);
    if (op == "Transpose") return transpose(node);
    if (op == "Softmax") return softmax(node);
    if (op == "Identity" || op == "Dropout") {
      Value* x = nullptr;
      if (Status s = activation(node, 0, x); !s.ok()) return s;
      // No step is added: the output's name becomes a second handle to the same buffer. This works
      // because the operators write into memory of their own and do not change their input in
      // place. Dropout passes its input through, as it does in inference.
      values_[node.outputs.at(0)] = *x;
      return {};
    }
    return Status::notSupported("this executor has no such operator");
  }

  // --- values, constants and layouts ---

  Status activation(const OnnxNode& node, std::size_t input, Value*& out) {
    if (input >= node.inputs.size() || node.inputs[input].empty())
      return Status::invalidArgument("input " + std::to_string(input) + " is missing");
    // Finds only what earlier nodes have published, so the graph has to list producers before
    // readers. The pointer given out stays good while outputs are added, since a std::map does not
    // move its elements, and the operator methods rely on that.
    auto found = values_.find(node.inputs[input]);
    if (found == values_.end())
      return Status::notSupported("input " + node.inputs[input] + " is not a computed tensor");
    out = &found->second;
    return {};
  }

  // A constant input, or nullptr when the input is absent or not constant.
  const OnnxTensor* constant(const OnnxNode& node, std::size_t input) const {
    if (input >= node.inputs.size() || node.inputs[input].empty()) return nullptr;
    auto found = graph_.constants.find(node.inputs[input]);
    return found == graph_.constants.end() ? nullptr : &found->second;
  }

  // Steps run in the order they are added, so a reorder that an operator needs has to be added
  // before the operator itself.
  void add(dnnl::primitive primitive, std::unordered_map<int, memory> args) {
    plan_.steps.push_back({std::move(primitive), std::move(args)});
  }

  // Copies the values into memory of its own, so the caller's vector may go away. The length
  // copied comes from `values` and the buffer's size from `dims`: the two have to agree.
  memory constantMemory(const std::vector<float>& values, const Dims& dims) {
    memory mem(plainDesc(dims), cpuEngine());
    std::memcpy(mem.get_data_handle(), values.data(), values.size() * sizeof(float));
    return mem;
  }

  // A constant put into the layout a primitive asked for, once, while planning.
  memory constantIn(const std::vector<float>& values, const Dims& dims, const memory::desc& want) {
    memory plain = constantMemory(values, dims);
    if (want == plain.get_desc()) return plain;
    memory mem(want, cpuEngine());
    // Executed here instead of being added as a step, so that runs reuse the result without paying
    // for it. The wait has to come before `plain` leaves scope, because the reorder reads its
    // buffer.
    dnnl::reorder(plain, mem).execute(plan_.stream, plain, mem);
    plan_.stream.wait();
    return mem;
  }

  // 8-bit weights put into the layout a convolution asked for, once, while planning.
  memory weightsIn(const std::vector<int8_t>& values, const Dims& dims, const memory::desc& want) {
    memory plain(memory::desc(dims, memory::data_type::s8, denseStrides(dims)), cpuEngine());
    std::memcpy(plain.get_data_handle(), values.data(), values.size());
    memory mem(want, cpuEngine());
    // For signed 8-bit input the wanted layout may carry correction values that oneDNN's reorder
    // computes along the way, so the weights go through it in every case and are not just copied.
    dnnl::reorder(plain, mem).execute(plan_.stream, plain, mem);
    plan_.stream.wait();
    return mem;
  }

  // The tensor `name` as 8-bit integers in `want`'s layout, `scale` integer steps to one: a
  // quantising reorder step, shared by the convolutions that read the tensor.
  memory quantized(const std::string& name, const Value& v, const memory::desc& want, float scale) {
    auto found = quantizedOf_.find(name);
    // Shared only in the same layout; a request for another one adds its own reorder and takes
    // over the place in the map. The scale need not be compared, because it follows from the
    // tensor's range and is thus the same for each reader.
    if (found != quantizedOf_.end() && found->second.get_desc() == want) return found->second;
    memory mem(want, cpuEngine());
    dnnl::primitive_attr attr;
    // Mask 0 means one scale for the whole tensor. The reorder multiplies, rounds and saturates:
    // at 25.5 steps to one, 10 becomes 255, and so does 12, which lies past the calibrated range.
    attr.set_output_scales(0, {scale});
    const dnnl::reorder::primitive_desc pd(cpuEngine(), v.mem.get_desc(), cpuEngine(), want, attr);
    add(dnnl::reorder(pd), {{DNNL_ARG_FROM, v.mem}, {DNNL_ARG_TO, mem}});
    quantizedOf_[name] = mem;
    return mem;
  }

  // How a tensor of `range` is held in 8 bits: unsigned when the range holds no negative value,
  // `scale` steps to one; the network's input within 0..255 is 8-bit pixels, whole numbers, exact
  // at one step each.
  struct Quantization {
    memory::data_type type;
    float scale;
  };
  // A range of -4..2 is signed with scale 127 / 4 = 31.75, so -4 becomes -127; a range of 0..10 is
  // unsigned with scale 255 / 10 = 25.5. There is no offset, so zero stays exactly zero, as the
  // zero padding of convolutions needs. A range of nothing but zero takes scale 1 to avoid a
  // division by zero.
  static Quantization quantization(const TensorRange& range, bool networkInput) {
    const bool isUnsigned = range.low >= 0.0f;
    const float largest = std::max(std::abs(range.low), std::abs(range.high));
    const memory::data_type type = isUnsigned ? memory::data_type::u8 : memory::data_type::s8;
    if (networkInput && isUnsigned && range.high <= kU8Max) return {type, 1.0f};
    return {type, largest > 0.0f ? (isUnsigned ? kU8Max : kS8Max) / largest : 1.0f};
  }

  // The range of tensor `name` when only convolutions that take it in 8 bits read it (its
  // producer then writes it in 8 bits), else nullptr.
  const TensorRange* quantizedByEveryReader(const std::string& name) const {
    // The graph's output is kept in floats, because the caller reads it as such.
    if (!int8_ || name == graph_.outputName) return nullptr;
    auto found = int8_->find(name);
    if (found == int8_->end()) return nullptr;
    // Each use has to be the data input of an ungrouped convolution. convolution() plans grouped
    // ones in floats, so a single grouped reader, or any other operator, keeps the tensor in
    // floats for all of them.
    for (const OnnxNode& node : graph_.nodes)
      for (std::size_t i = 0; i < node.inputs.size(); ++i)
        if (node.inputs[i] == name &&
            (node.op != "Conv" || i != 0 || node.intAttribute("group", 1) != 1))
          return nullptr;
    return &found->second;
  }

  // The value in `want`'s layout: itself, or a reorder step into a new memory.
  memory inLayout(const Value& v, const memory::desc& want) {
    if (v.mem.get_desc() == want) return v.mem;
    memory mem(want, cpuEngine());
    add(dnnl::reorder(v.mem, mem), {{DNNL_ARG_FROM, v.mem}, {DNNL_ARG_TO, mem}});
    return mem;
  }

  // Copies only when the layout differs; a row-major float value comes back on its own buffer, so
  // the result is not to be written to.
  Value plainCopy(const Value& v) { return {inLayout(v, plainDesc(v.dims)), v.dims}; }

  // The value in row-major layout, converted once however many operators want it so.
  Value plain(const std::string& name, const Value& v) {
    if (v.plain()) return v;
    // Kept by name, so `v` has to be the value published under that name.
    auto found = plainOf_.find(name);
    if (found != plainOf_.end()) return found->second;
    Value p = plainCopy(v);
    plainOf_[name] = p;
    return p;
  }

  // The node that alone reads node `index`'s output (and the graph does not give it out), or
  // nullptr.
  const OnnxNode* soleReader(std::size_t index, std::size_t* readerIndex = nullptr) {
    const std::string& out = graph_.nodes[index].outputs.at(0);
    // An output that no node reads still has one use, the caller's, so the count alone is not
    // enough and the name is compared as well.
    if (uses_[out] != 1 || out == graph_.outputName) return nullptr;
    for (std::size_t j = index + 1; j < graph_.nodes.size(); ++j) {
      const OnnxNode& next = graph_.nodes[j];
      if (std::find(next.inputs.begin(), next.inputs.end(), out) == next.inputs.end()) continue;
      if (readerIndex) *readerIndex = j;
      return &next;
    }
    return nullptr;
  }

  // The activation that follows node `index` when it alone reads the node's output: fused into
  // the node's primitive as a post-op. Gives the node's output name to publish.
  std::string fuseActivation(std::size_t index, dnnl::primitive_attr& attr) {
    std::size_t j = 0;
    const OnnxNode* next = soleReader(index, &j);
    if (!next || (next->op != "LeakyRelu" && next->op != "Relu"))
      return graph_.nodes[index].outputs.at(0);
    dnnl::post_ops ops;
    // oneDNN's relu takes the slope for negative values: 0 gives the plain ReLU, and 0.01 is
    // ONNX's default for a LeakyRelu without alpha.
    ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu,
                       next->op == "Relu" ? 0.0f : next->floatAttribute("alpha", 0.01f), 0.0f);
    attr.set_post_ops(ops);
    // build() will pass over the activation, so the caller has to publish its result under the
    // name returned here. Under the node's own name, the nodes after the activation would not find
    // their input.
    fused_.insert(j);
    return next->outputs.at(0);
  }

  // A scaling of the input by a constant (the networks' x / 255) that only a convolution reads
  // goes into that convolution's weights: with zero padding, conv(k x) = (k W) x + b.
  bool foldScaleIntoConvolution(std::size_t index, const Value& x, float k) {
    const OnnxNode* next = soleReader(index);
    const std::string& out = graph_.nodes[index].outputs.at(0);
    // The scaled tensor has to be the convolution's data, not its weights or bias.
    if (!next || next->op != "Conv" || next->inputs.at(0) != out) return false;
    // The unscaled value is published under the scaled tensor's name, with the factor beside it
    // for convolution() to apply; this is sound only because no other node reads that name. For
    // pixels times 1/255 the convolution thus reads the network's input itself: its calibrated
    // range is that of the pixels, and an 8-bit plan can take the caller's bytes as they are.
    values_[out] = x;
    scaleOf_[out] = k;
    return true;
  }

  // --- operators ---

  Status convolution(std::size_t index, const OnnxNode& node) {
    // Planned in a fixed order: check the shapes, size the output, scale the weights, fuse the
    // activation, choose floats or 8 bits, and let oneDNN pick the layouts. Only then can the
    // input and weights be brought into those layouts and the primitive be added.
    Value* x = nullptr;
    if (Status s = activation(node, 0, x); !s.ok()) return s;
    const OnnxTensor* w = constant(node, 1);
    const OnnxTensor* b = constant(node, 2);
    if (!w || w->isInteger || w->dims.size() != 4 || x->dims.size() != 4)
      return Status::notSupported("a convolution other than 2-D with constant weights");
    if (node.inputs.size() > 2 && !node.inputs[2].empty() && (!b || b->isInteger))
      return Status::notSupported("a bias that is not a constant");
    const std::string autoPad = node.stringAttribute("auto_pad", "NOTSET");
    if (autoPad != "NOTSET" && autoPad != "") return Status::notSupported("auto_pad " + autoPad);
    const int64_t groups = node.intAttribute("group", 1);
    const int64_t outChannels = w->dims[0];
    // ONNX weights are [outputs, inputs per group, height, width], so the kernel's size is taken
    // from them and not from an attribute.
    const Dims kernel{w->dims[2], w->dims[3]};
    const Dims strides = node.intsAttribute("strides", {1, 1});
    const Dims dilations = node.intsAttribute("dilations", {1, 1});
    const Dims pads = node.intsAttribute("pads", {0, 0, 0, 0});
    // The groups are checked first: with zero groups the remainder further on would divide by
    // zero.
    if (groups < 1 || x->dims[1] != w->dims[1] * groups || outChannels % groups != 0 ||
        strides.size() != 2 || dilations.size() != 2 || pads.size() != 4 ||
        (b && b->elementCount() != outChannels))
      return Status::invalidArgument("weights " + dimsText(w->dims) + " for input " +
                                     dimsText(x->dims));
    Dims outDims{x->dims[0], outChannels, 0, 0};
    for (int k = 0; k < 2; ++k) {
      const int64_t span = (kernel[k] - 1) * dilations[k] + 1;
      // Pads come as top, left, bottom, right, so k and k + 2 are the two sides of one axis. A
      // size of 416 with kernel 3, stride 2 and padding 1 on both sides gives (416 + 2 - 3) / 2 +
      // 1 = 208.
      outDims[2 + k] = (x->dims[2 + k] + pads[k] + pads[k + 2] - span) / strides[k] + 1;
      if (strides[k] < 1 || outDims[2 + k] < 1)
        return Status::invalidArgument("the input " + dimsText(x->dims) + " is too small");
    }
    // Works on a copy, because the graph is constant. A folded factor goes in before the
    // quantisation below, so the 8-bit weight scales already account for it.
    std::vector<float> weights = w->values;
    if (auto scale = scaleOf_.find(node.inputs[0]); scale != scaleOf_.end())
      for (float& v : weights) v *= scale->second;
    // oneDNN wants the group as an axis of its own: depthwise weights [32, 1, 3, 3] are described
    // as [32, 1, 1, 3, 3], with the same values in the same order.
    const Dims weightDims =
        groups == 1 ? Dims{outChannels, w->dims[1], kernel[0], kernel[1]}
                    : Dims{groups, outChannels / groups, w->dims[1], kernel[0], kernel[1]};
    dnnl::primitive_attr attr;
    // Fusing has to come before the primitive descriptor is made, which reads the post-op from
    // `attr`. From here on the output's name may be the activation's, and its range is the one
    // looked up below.
    const std::string out = fuseActivation(index, attr);
    // Recorded before any reorder, so calibration sees the tensor as its producer wrote it. After
    // a folded scaling this is the unscaled value, the one an 8-bit plan will quantise.
    plan_.convolutionInputs.emplace_back(node.inputs[0], x->mem);
    const memory::desc biasDesc = plainDesc({outChannels});
    std::vector<float> bias = b ? b->values : std::vector<float>();

    // In 8-bit integers: input and weights quantised, their product's scale (per output
    // channel) undone on the 32-bit sums, the bias given in the sums' units.
    const TensorRange* range = nullptr;
    if (int8_)
      if (auto found = int8_->find(node.inputs[0]); found != int8_->end()) range = &found->second;
    // Without a known range, or with groups, the convolution stays in floats, so one plan can mix
    // both kinds.
    const bool quantize = range && groups == 1;
    // Compares memories, not names, so an input reached through a folded scaling still counts as
    // the network's input.
    const bool networkInput = x->mem == plan_.input;
    const Quantization in =
        quantize ? quantization(*range, networkInput) : Quantization{memory::data_type::f32, 1.0f};
    const float inputScale = in.scale;
    // An output that only 8-bit convolutions read is written in 8 bits, in their scale.
    const TensorRange* outRange = quantize ? quantizedByEveryReader(out) : nullptr;
    std::vector<int8_t> quantizedWeights;
    // The layouts stay open in both cases; the 8-bit branch only changes the data types.
    memory::desc srcDesc = anyDesc(x->dims);
    memory::desc weightsDesc = anyDesc(weightDims);
    memory::desc dstDesc = anyDesc(outDims);
    if (quantize) {
      std::vector<float> sumScales(static_cast<std::size_t>(outChannels));
      // The output channel is the first axis of the row-major weights, so each channel's weights
      // lie together: [32, 16, 3, 3] has 16 * 3 * 3 = 144 per channel.
      const std::size_t perChannel = weights.size() / static_cast<std::size_t>(outChannels);
      quantizedWeights.resize(weights.size());
      for (std::size_t oc = 0; oc < sumScales.size(); ++oc) {
        const auto first = weights.begin() + static_cast<std::ptrdiff_t>(oc * perChannel);
        float wLargest = 0.0f;
        for (auto w = first; w != first + static_cast<std::ptrdiff_t>(perChannel); ++w)
          wLargest = std::max(wLargest, std::abs(*w));
        // Each output channel has its own scale, so that small weights keep their precision beside
        // a channel of large ones. A channel of zeros takes scale 1 to avoid a division by zero.
        const float wScale = wLargest > 0.0f ? kS8Max / wLargest : 1.0f;
        // With a largest weight of 0.5 the scale is 254, and -0.25 becomes -63.5, rounded to -64.
        // The clamp keeps a product that float rounding carried past 127 inside the symmetric
        // range.
        for (std::size_t i = 0; i < perChannel; ++i)
          quantizedWeights[oc * perChannel + i] =
              static_cast<int8_t>(std::lround(std::clamp(first[i] * wScale, -kS8Max, kS8Max)));
        // A sum of products carries both scales. With an input scale of 25.5 and a weight scale of
        // 254, one is 6477 units of the sum, so multiplying by 1 / 6477 gives the real value back.
        sumScales[oc] = 1.0f / (inputScale * wScale);
        // The bias joins the sums before they are scaled, so it is put into their units: in the
        // example, 0.5 becomes 3238.5. This has to happen before the output's scale is multiplied
        // into sumScales below, or the bias would be off by that factor.
        if (b) bias[oc] /= sumScales[oc];
      }
      // The activation commutes with a positive scale: leaky(k y) = k leaky(y).
      if (outRange) {
        // Gives the same type and scale that the reading convolution will work out for its input.
        // The two have to agree, because the reader takes these bytes without scaling them again.
        // The output of a convolution is not the network's input, hence false.
        const Quantization next = quantization(*outRange, false);
        for (float& s : sumScales) s *= next.scale;
        dstDesc = memory::desc(outDims, next.type, memory::format_tag::any);
      }
      // The mask has bit 1 set: one scale for each index of axis 1, the output channels.
      attr.set_output_scales(1 << 1, sumScales);
      srcDesc = memory::desc(x->dims, in.type, memory::format_tag::any);
      weightsDesc = memory::desc(weightDims, memory::data_type::s8, memory::format_tag::any);
      plan_.int8 = true;
    }
    // oneDNN counts a dilation as the gap between kernel points, so ONNX's 1 becomes 0. An empty
    // description stands for an absent bias.
    const dnnl::convolution_forward::desc desc(
        dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, srcDesc,
        weightsDesc, b ? biasDesc : memory::desc(), dstDesc, strides,
        {dilations[0] - 1, dilations[1] - 1}, {pads[0], pads[1]}, {pads[2], pads[3]});
    const dnnl::convolution_forward::primitive_desc pd(desc, attr, cpuEngine());
    std::unordered_map<int, memory> args;
    if (quantize) {
      // The caller's bytes, the producer's 8-bit output, or the float value quantised.
      const bool alreadyQuantized = x->mem.get_desc().data_type() != memory::data_type::f32;
      // The bytes can be taken directly only at one step to one, where a pixel's byte is already
      // its quantised value. inLayout() may still add a reorder of their layout.
      if (networkInput && plan_.inputBytes && inputScale == 1.0f)
        args[DNNL_ARG_SRC] = inLayout({plan_.inputBytes, x->dims}, pd.src_desc());
      else if (alreadyQuantized)
        args[DNNL_ARG_SRC] = inLayout(*x, pd.src_desc());
      else
        args[DNNL_ARG_SRC] = quantized(node.inputs[0], *x, pd.src_desc(), inputScale);
      args[DNNL_ARG_WEIGHTS] = weightsIn(quantizedWeights, weightDims, pd.weights_desc());
    } else {
      args[DNNL_ARG_SRC] = inLayout(*x, pd.src_desc());
      args[DNNL_ARG_WEIGHTS] = constantIn(weights, weightDims, pd.weights_desc());
    }
    if (b) args[DNNL_ARG_BIAS] = constantMemory(bias, {outChannels});
    memory dst(pd.dst_desc(), cpuEngine());
    args[DNNL_ARG_DST] = dst;
    add(dnnl::convolution_forward(pd), std::move(args));
    // Published in the layout oneDNN chose. The next operator takes it as it is or asks plain()
    // for a row-major version.
    values_[out] = {dst, outDims};
    return {};
  }

  Status gemm(std::size_t index, const OnnxNode& node) {
    Value* a = nullptr;
    if (Status s = activation(node, 0, a); !s.ok()) return s;
    const OnnxTensor* w = constant(node, 1);
    const OnnxTensor* c = constant(node, 2);
    if (!w || w->isInteger || w->dims.size() != 2 || a->dims.size() != 2)
      return Status::notSupported("a Gemm other than a 2-D input by constant weights");
    // beta scales only the bias, so it matters only when there is one.
    if (node.intAttribute("transA", 0) != 0 || node.floatAttribute("alpha", 1.0f) != 1.0f ||
        (c && node.floatAttribute("beta", 1.0f) != 1.0f))
      return Status::notSupported("transA, alpha or beta");
    const bool transB = node.intAttribute("transB", 0) != 0;
    // With transB the weights already lie as [outputs, inputs]; without it they are [inputs,
    // outputs] and are turned round below.
    const int64_t inputs = transB ? w->dims[1] : w->dims[0];
    const int64_t outputs = transB ? w->dims[0] : w->dims[1];
    if (inputs != a->dims[1] || (c && (c->isInteger || c->elementCount() != outputs)))
      return Status::invalidArgument("weights " + dimsText(w->dims) + " for input " +
                                     dimsText(a->dims));
    // The fully connected primitive's weights are [outputs, inputs].
    std::vector<float> weights = w->values;
    // The weight of input i for output o moves from i * outputs + o to o * inputs + i. With 3
    // inputs and 2 outputs, that of input 2 for output 0 moves from place 4 to place 2.
    if (!transB)
      for (int64_t o = 0; o < outputs; ++o)
        for (int64_t i = 0; i < inputs; ++i) weights[o * inputs + i] = w->values[i * outputs + o];
    const Value src = plain(node.inputs[0], *a);
    dnnl::primitive_attr attr;
    const std::string out = fuseActivation(index, attr);
    const Dims outDims{a->dims[0], outputs};
    const dnnl::inner_product_forward::desc desc(
        dnnl::prop_kind::forward_inference, src.mem.get_desc(), anyDesc({outputs, inputs}),
        c ? plainDesc({outputs}) : memory::desc(), plainDesc(outDims));
    const dnnl::inner_product_forward::primitive_desc pd(desc, attr, cpuEngine());
    std::unordered_map<int, memory> args{
        {DNNL_ARG_SRC, src.mem},
        {DNNL_ARG_WEIGHTS, constantIn(weights, {outputs, inputs}, pd.weights_desc())},
    };
    if (c) args[DNNL_ARG_BIAS] = constantMemory(c->values, {outputs});
    memory dst(pd.dst_desc(), cpuEngine());
    args[DNNL_ARG_DST] = dst;
    add(dnnl::inner_product_forward(pd), std::move(args));
    values_[out] = {dst, outDims};
    return {};
  }

  // The output takes the input's layout, so a blocked tensor passes through without a reorder.
  Status eltwise(const Value& x, dnnl::algorithm algorithm, float alpha, float beta,
                 const std::string& out) {
    const dnnl::eltwise_forward::desc desc(dnnl::prop_kind::forward_inference, algorithm,
                                           x.mem.get_desc(), alpha, beta);
    const dnnl::eltwise_forward::primitive_desc pd(desc, cpuEngine());
    memory dst(pd.dst_desc(), cpuEngine());
    add(dnnl::eltwise_forward(pd), {{DNNL_ARG_SRC, x.mem}, {DNNL_ARG_DST, dst}});
    values_[out] = {dst, x.dims};
    return {};
  }

  // Reached only by activations that were not fused: a Sigmoid, a ReLU whose input has another
  // reader, or one that follows something other than a convolution or Gemm.
  Status elementwise(const OnnxNode& node) {
    Value* x = nullptr;
    if (Status s = activation(node, 0, x); !s.ok()) return s;
    if (node.op == "Sigmoid")
      return eltwise(*x, dnnl::algorithm::eltwise_logistic, 0, 0, node.outputs.at(0));
    const float alpha = node.op == "Relu" ? 0.0f : node.floatAttribute("alpha", 0.01f);
    return eltwise(*x, dnnl::algorithm::eltwise_relu, alpha, 0, node.outputs.at(0));
  }

  // Add and Mul: by a constant scalar (one linear step), or of two tensors whose dimensions
  // match or broadcast (numpy rules, the second to the first).
  Status arithmetic(std::size_t index, const OnnxNode& node) {
    if (node.inputs.size() != 2) return Status::invalidArgument("two inputs expected");
    const bool sum = node.op == "Add";
    const std::string& out = node.outputs.at(0);
    // Either operand may be the constant: both operators commute.
    const std::size_t constantSide = constant(node, 1) ? 1 : constant(node, 0) ? 0 : 2;
    if (constantSide == 2) {
      Value* a = nullptr;
      Value* b = nullptr;
      if (Status s = activation(node, 0, a); !s.ok()) return s;
      if (Status s = activation(node, 1, b); !s.ok()) return s;
      // With equal dimensions the second tensor is brought into the first one's layout, blocked or
      // not, which costs at most one reorder. When one is broadcast, both go row-major, a layout
      // that tensors of different sizes can share.
      if (a->dims == b->dims) return binary(sum, *a, inLayout(*b, a->mem.get_desc()), out);
      return binary(sum, plain(node.inputs[0], *a), plain(node.inputs[1], *b).mem, out);
    }
    Value* x = nullptr;
    if (Status s = activation(node, 1 - constantSide, x); !s.ok()) return s;
    const OnnxTensor& c = *constant(node, constantSide);
    if (c.isInteger) return Status::notSupported("integer arithmetic");
    if (c.elementCount() == 1) {
      const float k = c.values[0];
      // Only a factor can move into the weights; an added constant cannot, so an Add keeps its
      // step.
      if (!sum && foldScaleIntoConvolution(index, *x, k)) return {};
      // oneDNN's linear step computes alpha * x + beta: adding 3 is (1, 3), multiplying by 3 is
      // (3, 0).
      return eltwise(*x, dnnl::algorithm::eltwise_linear, sum ? 1.0f : k, sum ? k : 0.0f, out);
    }
    if (c.dims.size() > x->dims.size())
      return Status::invalidArgument("a constant of more dimensions than its tensor");
    // Dimensions are lined up from the last one, with ones put in front: a constant [16, 1, 1] for
    // a tensor [1, 16, 26, 26] becomes [1, 16, 1, 1].
    Dims cDims(x->dims.size() - c.dims.size(), 1);
    cDims.insert(cDims.end(), c.dims.begin(), c.dims.end());
    for (std::size_t i = 0; i < cDims.size(); ++i)
      if (cDims[i] != 1 && cDims[i] != x->dims[i])
        return Status::invalidArgument("a constant " + dimsText(c.dims) + " for a tensor " +
                                       dimsText(x->dims));
    // A constant of full size is put into the tensor's layout while planning, which spares the
    // tensor a reorder at every run.
    if (cDims == x->dims)
      return binary(sum, *x, constantIn(c.values, cDims, x->mem.get_desc()), out);
    return binary(sum, plain(node.inputs[1 - constantSide], *x), constantMemory(c.values, cDims),
                  out);
  }

  Status binary(bool sum, const Value& a, memory b, const std::string& out) {
    const dnnl::binary::desc desc(sum ? dnnl::algorithm::binary_add : dnnl::algorithm::binary_mul,
                                  a.mem.get_desc(), b.get_desc(), a.mem.get_desc());
    const dnnl::binary::primitive_desc pd(desc, cpuEngine());
    memory dst(pd.dst_desc(), cpuEngine());
    add(dnnl::binary(pd), {{DNNL_ARG_SRC_0, a.mem}, {DNNL_ARG_SRC_1, b}, {DNNL_ARG_DST, dst}});
    values_[out] = {dst, a.dims};
    return {};
  }

  Status poolingStep(const Value& x, dnnl::algorithm algorithm, const Dims& kernel,
                     const Dims& strides, const Dims& padL, const Dims& padR,
                     const std::string& out) {
    Dims outDims{x.dims[0], x.dims[1], 0, 0};
    for (int k = 0; k < 2; ++k) {
      // The division rounds down, as ONNX asks without ceil_mode. A size of 26 with kernel 3,
      // stride 1 and padding 1 on both sides stays (26 + 2 - 3) / 1 + 1 = 26.
      outDims[2 + k] = (x.dims[2 + k] + padL[k] + padR[k] - kernel[k]) / strides[k] + 1;
      if (strides[k] < 1 || kernel[k] < 1 || outDims[2 + k] < 1)
        return Status::invalidArgument("the input " + dimsText(x.dims) + " is too small");
    }
    const dnnl::pooling_forward::desc desc(dnnl::prop_kind::forward_inference, algorithm,
                                           x.mem.get_desc(), anyDesc(outDims), strides, kernel,
                                           padL, padR);
    const dnnl::pooling_forward::primitive_desc pd(desc, cpuEngine());
    memory dst(pd.dst_desc(), cpuEngine());
    add(dnnl::pooling_forward(pd), {{DNNL_ARG_SRC, x.mem}, {DNNL_ARG_DST, dst}});
    values_[out] = {dst, outDims};
    return {};
  }

  Status pooling(const OnnxNode& node) {
    Value* x = nullptr;
    if (Status s = activation(node, 0, x); !s.ok()) return s;
    const Dims kernel = node.intsAttribute("kernel_shape");
    const Dims strides = node.intsAttribute("strides", {1, 1});
    const Dims pads = node.intsAttribute("pads", {0, 0, 0, 0});
    const Dims dilations = node.intsAttribute("dilations", {1, 1});
    const std::string autoPad = node.stringAttribute("auto_pad", "NOTSET");
    if (x->dims.size() != 4 || kernel.size() != 2 || strides.size() != 2 || pads.size() != 4)
      return Status::notSupported("a pooling other than 2-D");
    // poolingStep() rounds sizes down and knows no gaps in the kernel, so a graph that asks for
    // either is refused instead of being computed differently.
    if (node.intAttribute("ceil_mode", 0) != 0 || dilations != Dims{1, 1} ||
        (autoPad != "NOTSET" && autoPad != ""))
      return Status::notSupported("ceil_mode, dilations or auto_pad");
    const bool max = node.op == "MaxPool";
    // By default ONNX divides an average by the real pixels under the kernel only: a 3x3 kernel at
    // a corner with padding 1 divides by 4, and by 9 with count_include_pad.
    const dnnl::algorithm algorithm = max ? dnnl::algorithm::pooling_max
                                      : node.intAttribute("count_include_pad", 0)
                                          ? dnnl::algorithm::pooling_avg_include_padding
                                          : dnnl::algorithm::pooling_avg_exclude_padding;
    return poolingStep(*x, algorithm, kernel, strides, {pads[0], pads[1]}, {pads[2], pads[3]},
                       node.outputs.at(0));
  }

  Status globalPooling(const OnnxNode& node) {
    Value* x = nullptr;
    if (Status s = activation(node, 0, x); !s.ok()) return s;
    if (x->dims.size() != 4) return Status::notSupported("a pooling other than 2-D");
    const dnnl::algorithm algorithm = node.op == "GlobalMaxPool"
                                          ? dnnl::algorithm::pooling_max
                                          : dnnl::algorithm::pooling_avg_exclude_padding;
    // The kernel covers the whole height and width, so each channel gives one value.
    return poolingStep(*x, algorithm, {x->dims[2], x->dims[3]}, {1, 1}, {0, 0}, {0, 0},
                       node.outputs.at(0));
  }

  // Nearest-neighbour upsampling by whole factors. With whole factors the source pixel of every
  // coordinate rule below is floor(output / factor), which is what oneDNN's nearest computes.
  Status resize(const OnnxNode& node) {
    Value* x = nullptr;
    if (Status s = activation(node, 0, x); !s.ok()) return s;
    const std::string mode = node.stringAttribute("mode", "nearest");
    const std::string coordinates =
        node.stringAttribute("coordinate_transformation_mode", "half_pixel");
    const std::string rounding = node.stringAttribute("nearest_mode", "round_prefer_floor");
    // For half_pixel with factor 2, output 2 maps to 2.5 / 2 - 0.5 = 0.75, rounded to 1, and
    // output 3 to 1.25, also rounded to 1: the same as floor(2 / 2) and floor(3 / 2).
    const bool floorRule = (coordinates == "asymmetric" && rounding == "floor") ||
                           ((coordinates == "half_pixel" || coordinates == "pytorch_half_pixel") &&
                            rounding == "round_prefer_floor");
    if (mode != "nearest" || !floorRule || x->dims.size() != 4)
      return Status::notSupported("a resize other than 2-D nearest (" + coordinates + ", " +
                                  rounding + ")");
    // Opset 10: (X, scales); later: (X, roi, scales, sizes), scales or sizes given.
    const std::size_t scalesInput = graph_.opset < 11 ? 1 : 2;
    const OnnxTensor* scales = constant(node, scalesInput);
    const OnnxTensor* sizes = graph_.opset < 11 ? nullptr : constant(node, 3);
    Dims outDims;
    // An empty scales tensor, as may stand beside given sizes, fails the count of four and leaves
    // the choice to the sizes.
    if (scales && scales->elementCount() == 4 && !scales->isInteger) {
      for (int i = 0; i < 4; ++i)
        outDims.push_back(static_cast<int64_t>(std::floor(x->dims[i] * scales->values[i])));
    } else if (sizes && sizes->elementCount() == 4 && sizes->isInteger) {
      outDims = sizes->integers;
    } else {
      return Status::notSupported("scales or sizes that are not constant");
    }
    for (int i = 0; i < 4; ++i) {
      const bool spatial = i >= 2;
      // 13 to 26 passes with factor 2. 13 to 20 leaves a remainder, as does shrinking 26 to 13,
      // and the batch and channel counts may not change at all.
      if (outDims[i] < 1 || outDims[i] % x->dims[i] != 0 || (!spatial && outDims[i] != x->dims[i]))
        return Status::notSupported("a resize of " + dimsText(x->dims) + " to " +
                                    dimsText(outDims) + " (whole spatial factors only)");
    }
    const dnnl::resampling_forward::desc desc(dnnl::prop_kind::forward_inference,
                                              dnnl::algorithm::resampling_nearest,
                                              x->mem.get_desc(), anyDesc(outDims));
    const dnnl::resampling_forward::primitive_desc pd(desc, cpuEngine());
    memory dst(pd.dst_desc(), cpuEngine());
    add(dnnl::resampling_forward(pd), {{DNNL_ARG_SRC, x->mem}, {DNNL_ARG_DST, dst}});
    values_[node.outputs.at(0)] = {dst, outDims};
    return {};
  }

  Status concat(const OnnxNode& node) {
    std::vector<const Value*> parts;
    for (std::size_t i = 0; i < node.inputs.size(); ++i) {
      Value* v = nullptr;
      if (Status s = activation(node, i, v); !s.ok()) return s;
      parts.push_back(v);
    }
    if (parts.empty()) return Status::invalidArgument("no inputs");
    const int axis = normalizeAxis(node.intAttribute("axis", 0), parts[0]->dims.size());
    if (axis < 0) return Status::invalidArgument("axis out of range");
    if (batched_ && axis == 0) return Status::notSupported("a concatenation across the batch");
    Dims outDims = parts[0]->dims;
    // The joined axis starts at zero and grows by each part, while the other axes have to equal
    // the first part's: [1, 16, 26, 26] and [1, 32, 26, 26] along axis 1 give 48 channels.
    outDims[axis] = 0;
    std::vector<memory::desc> descs;
    for (const Value* p : parts) {
      for (std::size_t d = 0; d < outDims.size(); ++d)
        if (p->dims.size() != outDims.size() ||
            (static_cast<int>(d) != axis && p->dims[d] != outDims[d]))
          return Status::invalidArgument("parts " + dimsText(parts[0]->dims) + " and " +
                                         dimsText(p->dims));
      outDims[axis] += p->dims[axis];
      descs.push_back(p->mem.get_desc());
    }
    // The parts are passed in the layouts they already have and no output layout is given, so
    // oneDNN picks one that suits them.
    const dnnl::concat::primitive_desc pd(axis, descs, cpuEngine());
    memory dst(pd.dst_desc(), cpuEngine());
    std::unordered_map<int, memory> args{{DNNL_ARG_DST, dst}};
    for (std::size_t i = 0; i < parts.size(); ++i)
      args[DNNL_ARG_MULTIPLE_SRC + static_cast<int>(i)] = parts[i]->mem;
    add(dnnl::concat(pd), std::move(args));
    values_[node.outputs.at(0)] = {dst, outDims};
    return {};
  }

  // Copies the box [offsets, offsets + dims) of a row-major value into a new row-major value.
  void sliceStep(const Value& x, const Dims& dims, const Dims& offsets, const std::string& out) {
    // A view into the buffer of `x`, described by an offset and the same strides; nothing is
    // copied until the step runs. The value has to be row-major, because a box in a blocked layout
    // need not begin at the edge of a block.
    const memory view(x.mem.get_desc().submemory_desc(dims, offsets), cpuEngine(),
                      x.mem.get_data_handle());
    memory dst(plainDesc(dims), cpuEngine());
    add(dnnl::reorder(view, dst), {{DNNL_ARG_FROM, view}, {DNNL_ARG_TO, dst}});
    values_[out] = {dst, dims};
  }

  Status slice(const OnnxNode& node) {
    Value* x = nullptr;
    if (Status s = activation(node, 0, x); !s.ok()) return s;
    Dims starts, ends, axes, steps;
    // Before opset 10 the bounds are attributes and there are no steps. From 10 on they are
    // inputs, and they have to be constants, since the output's size is fixed while planning.
    if (graph_.opset < 10) {
      starts = node.intsAttribute("starts");
      ends = node.intsAttribute("ends");
      axes = node.intsAttribute("axes");
    } else {
      const OnnxTensor* s = constant(node, 1);
      const OnnxTensor* e = constant(node, 2);
      const OnnxTensor* a = constant(node, 3);
      const OnnxTensor* st = constant(node, 4);
      if (!s || !e || !s->isInteger || !e->isInteger ||
          (node.inputs.size() > 3 && !node.inputs[3].empty() && (!a || !a->isInteger)) ||
          (node.inputs.size() > 4 && !node.inputs[4].empty() && (!st || !st->isInteger)))
        return Status::notSupported("starts, ends, axes or steps that are not constant");
      starts = s->integers;
      ends = e->integers;
      if (a) axes = a->integers;
      if (st) steps = st->integers;
    }
    // Without axes the bounds belong to the leading axes in order. Axes that are not named keep
    // their full size at offset 0.
    if (axes.empty())
      for (std::size_t i = 0; i < starts.size(); ++i) axes.push_back(static_cast<int64_t>(i));
    if (starts.size() != ends.size() || axes.size() != starts.size() ||
        (!steps.empty() && steps.size() != starts.size()))
      return Status::invalidArgument("starts, ends and axes of different lengths");
    if (std::any_of(steps.begin(), steps.end(), [](int64_t s) { return s != 1; }))
      return Status::notSupported("steps other than 1");
    Dims dims = x->dims;
    Dims offsets(dims.size(), 0);
    for (std::size_t i = 0; i < axes.size(); ++i) {
      const int axis = normalizeAxis(axes[i], dims.size());
      if (axis < 0) return Status::invalidArgument("axis out of range");
      if (batched_ && axis == 0) return Status::notSupported("a slice across the batch");
      const int64_t size = x->dims[axis];
      auto clampIndex = [size](int64_t v) {
        // On an axis of 85, a start of -5 becomes 80, and the largest 64-bit integer, the usual
        // way to say "to the end", becomes 85.
        if (v < 0) v += size;
        return std::clamp<int64_t>(v, 0, size);
      };
      const int64_t begin = clampIndex(starts[i]);
      const int64_t end = clampIndex(ends[i]);
      if (end <= begin) return Status::notSupported("an empty slice");
      offsets[axis] = begin;
      dims[axis] = end - begin;
    }
    sliceStep(plain(node.inputs[0], *x), dims, offsets, node.outputs.at(0));
    return {};
  }

  Status split(const OnnxNode& node) {
    Value* x = nullptr;
    if (Status s = activation(node, 0, x); !s.ok()) return s;
    const int axis = normalizeAxis(node.intAttribute("axis", 0), x->dims.size());
    if (axis < 0) return Status::invalidArgument("axis out of range");
    if (batched_ && axis == 0) return Status::notSupported("a split across the batch");
    // The sizes may be an attribute or a constant second input, which wins. With neither, the axis
    // is shared evenly: 255 over three outputs gives 85 each.
    Dims sizes = node.intsAttribute("split");
    if (const OnnxTensor* given = constant(node, 1)) sizes = given->integers;
    const auto parts = static_cast<int64_t>(node.outputs.size());
    if (sizes.empty()) {
      if (parts == 0 || x->dims[axis] % parts != 0)
        return Status::invalidArgument("an axis that does not split evenly");
      sizes.assign(parts, x->dims[axis] / parts);
    }
    if (static_cast<int64_t>(sizes.size()) != parts ||
        std::accumulate(sizes.begin(), sizes.end(), int64_t{0}) != x->dims[axis] ||
        std::any_of(sizes.begin(), sizes.end(), [](int64_t s) { return s < 1; }))
      return Status::invalidArgument("split sizes that do not add up to the axis");
    const Value source = plain(node.inputs[0], *x);
    Dims offsets(x->dims.size(), 0);
    for (int64_t i = 0; i < parts; ++i) {
      Dims dims = x->dims;
      dims[axis] = sizes[i];
      sliceStep(source, dims, offsets, node.outputs[i]);
      // The next part begins where this one ends: sizes 2, 2 and 81 lie at offsets 0, 2 and 4.
      offsets[axis] += sizes[i];
    }
    return {};
  }

  // Reshape and Flatten only re-read a row-major value's memory with other dimensions.
  Status reshape(const OnnxNode& node) {
    Value* x = nullptr;
    if (Status s = activation(node, 0, x); !s.ok()) return s;
    Dims dims;
    if (node.op == "Flatten") {
      const int64_t rank = static_cast<int64_t>(x->dims.size());
      int64_t axis = node.intAttribute("axis", 1);
      if (axis < 0) axis += rank;
      // The axis may equal the rank here, which normalizeAxis() would refuse: the inner part is
      // then empty and counts as 1. With axis 1, [1, 256, 6, 6] becomes [1, 9216].
      if (axis < 0 || axis > rank) return Status::invalidArgument("axis out of range");
      const Dims outer(x->dims.begin(), x->dims.begin() + axis);
      const Dims inner(x->dims.begin() + axis, x->dims.end());
      dims = {elementCount(outer), elementCount(inner)};
    } else {
      const OnnxTensor* shape = constant(node, 1);
      if (!shape || !shape->isInteger) return Status::notSupported("a shape that is not constant");
      int free = -1;
      int64_t known = 1;
      for (std::size_t i = 0; i < shape->integers.size(); ++i) {
        int64_t d = shape->integers[i];
        // Zero copies the input's dimension at the same place, and -1 is filled in at the end. For
        // [1, 255, 13, 13] and the shape [0, 3, 85, -1], `known` reaches 1 * 3 * 85 = 255, and
        // 43095 / 255 = 169 takes the free place. `known` stays at least 1, so it can be divided
        // by.
        if (d == 0 && i < x->dims.size()) d = x->dims[i];
        if (d == -1) {
          if (free >= 0) return Status::invalidArgument("two free dimensions");
          free = static_cast<int>(i);
        } else if (d < 1) {
          return Status::invalidArgument("a bad dimension in " + dimsText(shape->integers));
        } else {
          known *= d;
        }
        dims.push_back(d);
      }
      if (free >= 0) {
        if (elementCount(x->dims) % known != 0)
          return Status::invalidArgument("a free dimension that does not divide");
        dims[free] = elementCount(x->dims) / known;
      }
    }
    // Equal counts keep the view made below inside the source's buffer.
    if (elementCount(dims) != elementCount(x->dims))
      return Status::invalidArgument("shape " + dimsText(dims) + " for " + dimsText(x->dims));
    // For eight inputs, a shape [1, -1] passes the count but would run them together into one row,
    // so the first dimension has to stay the same.
    if (batched_ && (dims.empty() || dims[0] != x->dims[0]))
      return Status::notSupported("a reshape across the batch");
    const Value source = plain(node.inputs[0], *x);
    values_[node.outputs.at(0)] = {
        memory(plainDesc(dims), cpuEngine(), source.mem.get_data_handle()), dims};
    return {};
  }

  Status transpose(const OnnxNode& node) {
    Value* x = nullptr;
    if (Status s = activation(node, 0, x); !s.ok()) return s;
    const std::size_t rank = x->dims.size();
    Dims perm = node.intsAttribute("perm");
    // Without perm, ONNX reverses the axes.
    if (perm.empty())
      for (std::size_t i = 0; i < rank; ++i) perm.push_back(static_cast<int64_t>(rank - 1 - i));
    Dims sorted = perm;
    std::sort(sorted.begin(), sorted.end());
    // A permutation, sorted, reads 0, 1, 2 and so on; a repeated or foreign axis breaks that. The
    // length is compared first, so a short list is not read past its end.
    for (std::size_t i = 0; i < rank; ++i)
      if (sorted.size() != rank || sorted[i] != static_cast<int64_t>(i))
        return Status::invalidArgument("perm is not a permutation of the axes");
    if (batched_ && !perm.empty() && perm[0] != 0)
      return Status::notSupported("a transpose of the batch");
    const Value source = plain(node.inputs[0], *x);
    const Dims inStrides = denseStrides(x->dims);
    Dims dims(rank), strides(rank);
    for (std::size_t i = 0; i < rank; ++i) {
      // Each new axis takes the size and stride of the old axis it comes from: [2, 3] with strides
      // [3, 1] and perm [1, 0] becomes [3, 2] with strides [1, 3].
      dims[i] = x->dims[perm[i]];
      strides[i] = inStrides[perm[i]];
    }
    // The source read through permuted strides, written row-major.
    const memory view(memory::desc(dims, memory::data_type::f32, strides), cpuEngine(),
                      source.mem.get_data_handle());
    memory dst(plainDesc(dims), cpuEngine());
    add(dnnl::reorder(view, dst), {{DNNL_ARG_FROM, view}, {DNNL_ARG_TO, dst}});
    values_[node.outputs.at(0)] = {dst, dims};
    return {};
  }

  Status softmax(const OnnxNode& node) {
    Value* x = nullptr;
    if (Status s = activation(node, 0, x); !s.ok()) return s;
    // ONNX moved the default axis from 1 to the last one at opset 13.
    const int64_t fallback = graph_.opset < 13 ? 1 : -1;
    const int axis = normalizeAxis(node.intAttribute("axis", fallback), x->dims.size());
    if (axis < 0) return Status::invalidArgument("axis out of range");
    if (batched_ && axis == 0) return Status::notSupported("a softmax across the batch");
    const Value source = plain(node.inputs[0], *x);
    // Before opset 13 the input is taken as 2-D: the axes before `axis` and those from it on.
    Dims dims = x->dims;
    int along = axis;
    // With axis 1, a tensor [1, 2, 3] becomes [1, 6], and the six values share one sum; from opset
    // 13 on, only the values along the axis do.
    if (graph_.opset < 13) {
      dims = {elementCount(Dims(x->dims.begin(), x->dims.begin() + axis)),
              elementCount(Dims(x->dims.begin() + axis, x->dims.end()))};
      along = 1;
    }
    const memory src(plainDesc(dims), cpuEngine(), source.mem.get_data_handle());
    const dnnl::softmax_forward::desc desc(dnnl::prop_kind::forward_inference, src.get_desc(),
                                           along);
    const dnnl::softmax_forward::primitive_desc pd(desc, cpuEngine());
    memory dst(pd.dst_desc(), cpuEngine());
    add(dnnl::softmax_forward(pd), {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, dst}});
    // Gives the result its original dimensions back. The softmax writes in its input's row-major
    // layout, so another view of the same buffer is enough.
    values_[node.outputs.at(0)] = {memory(plainDesc(x->dims), cpuEngine(), dst.get_data_handle()),
                                   x->dims};
    return {};
  }

  DnnlNetwork::Plan& plan_;
  const OnnxGraph& graph_;
  const DnnlNetwork::InputLayout layout_;
  // Null for a float plan. It belongs to the caller of create() and is read only while planning.
  const TensorRanges* int8_;
  // Several inputs side by side in a graph made for one: no operator may mix them.
  const bool batched_;
  // The tensors computed so far; constants stay in the graph and are not found here.
  std::map<std::string, Value> values_;
  std::map<std::string, memory> quantizedOf_;
  std::map<std::string, Value> plainOf_;
  // Complete before the first node is planned, with the graph's output counted as a reader.
  std::map<std::string, int> uses_;
  // Indexes of the activations that an earlier node took over.
  std::set<std::size_t> fused_;
  std::map<std::string, float> scaleOf_;  // inputs of convolutions to scale their weights by
};

}  // namespace

DnnlNetwork::DnnlNetwork(std::unique_ptr<Plan> plan) : plan_(std::move(plan)) {}
// Defined here, where Plan is complete, as its unique_ptr needs in order to destroy it.
DnnlNetwork::~DnnlNetwork() = default;

qoks::Result<std::unique_ptr<DnnlNetwork>> DnnlNetwork::create(
    std::shared_ptr<const OnnxGraph> graph, const std::vector<int64_t>& inputShape,
    InputLayout layout, const TensorRanges* int8) {
  if (!graph) return Status::invalidArgument("no graph");
  // Refused outright rather than planned in floats, so the caller knows which kind it got;
  // int8Supported() tells beforehand.
  if (int8 && !hasInt8DotProduct())
    return Status::notSupported("8-bit integers on a processor without VNNI");
  if (layout != InputLayout::Planar && inputShape.size() != 4)
    return Status::invalidArgument("an interleaved input of other than four dimensions");
  if (inputShape.size() != graph->inputShape.size())
    return Status::invalidArgument("an input of " + std::to_string(inputShape.size()) +
                                   " dimensions for a graph of " +
                                   std::to_string(graph->inputShape.size()));
  // A dimension of zero or less in the graph is free and takes any size from 1 up. A fixed one has
  // to match, except that a first dimension of 1 may grow to a batch: [1, 3, 64, 64] accepts [8,
  // 3, 64, 64] but not [1, 3, 96, 64].
  for (std::size_t i = 0; i < inputShape.size(); ++i)
    if (inputShape[i] < 1 || (graph->inputShape[i] > 0 && graph->inputShape[i] != inputShape[i] &&
                              !(i == 0 && graph->inputShape[0] == 1)))
      return Status::invalidArgument("input " + dimsText(inputShape) + " for a graph of input " +
                                     dimsText(graph->inputShape));
  // Set before planning, because oneDNN reads it when it makes a primitive. The setting stays with
  // the calling thread afterwards.
  runOnCallingThreadOnly();
  auto plan = std::make_unique<Plan>();
  // Moved in before planning, because the planner reads the graph through this pointer; `graph`
  // itself is empty from here on.
  plan->graph = std::move(graph);
  plan->inputShape = inputShape;
  // oneDNN's C++ interface throws when it cannot make a primitive, and callers get a status
  // instead.
  try {
    Planner planner(*plan, *plan->graph, layout, int8);
    if (Status s = planner.build(); !s.ok()) return s;
  } catch (const dnnl::error& e) {
    return Status::notSupported(std::string("oneDNN: ") + e.what());
  }
  return std::unique_ptr<DnnlNetwork>(new DnnlNetwork(std::move(plan)));
}

const std::vector<int64_t>& DnnlNetwork::inputShape() const { return plan_->inputShape; }
const std::vector<int64_t>& DnnlNetwork::outputShape() const { return plan_->outputShape; }
std::size_t DnnlNetwork::outputSize() const {
  return static_cast<std::size_t>(elementCount(plan_->outputShape));
}

float* DnnlNetwork::input() {
  // Null for a network that takes bytes: its float input is written by the conversion step, if
  // there is one, so values put there by a caller would be lost.
  return plan_->inputBytes ? nullptr : static_cast<float*>(plan_->input.get_data_handle());
}
uint8_t* DnnlNetwork::inputBytes() {
  return plan_->inputBytes ? static_cast<uint8_t*>(plan_->inputBytes.get_data_handle()) : nullptr;
}
const float* DnnlNetwork::output() const {
  // Every run writes to this same buffer, so the values hold until the next run.
  return static_cast<const float*>(plan_->output.get_data_handle());
}

bool DnnlNetwork::int8() const { return plan_->int8; }
bool DnnlNetwork::int8Supported() { return hasInt8DotProduct(); }

void DnnlNetwork::widenRanges(TensorRanges& ranges) const {
  // Reads what the last run left in the buffers, so it has to follow a run(). The planner gives
  // each computed tensor a buffer of its own, which is why the early ones are still intact at the
  // end; sharing buffers between steps would break this. Repeated over many pictures, the ranges
  // grow to cover all of them.
  if (plan_->int8) return;
  for (const auto& [name, mem] : plan_->convolutionInputs) {
    // Every element of the buffer, a blocked layout's padding included: that padding is zero,
    // which at most takes a range to zero, where the quantisation has to reach anyway.
    const auto* values = static_cast<const float*>(mem.get_data_handle());
    const std::size_t count = mem.get_desc().get_size() / sizeof(float);
    if (count == 0) continue;
    const auto [low, high] = std::minmax_element(values, values + count);
    mergeRanges(ranges, {{name, TensorRange{*low, *high}}});
  }
}

std::size_t histogramBin(float magnitude) {
  // Infinities and NaN have no usable exponent and are counted with the largest magnitudes.
  if (!std::isfinite(magnitude)) return kHistogramBins - 1;
  int exponent = 0;
  const float mantissa = std::frexp(std::abs(magnitude), &exponent);
  // Zero is tested by its mantissa, because frexp gives it exponent 0, which would place it with
  // the values from 0.5 to 1. Zero and whatever lies below the lowest octave share bin 0.
  if (mantissa == 0.0f || exponent < kHistogramLowestExponent) return 0;
  // The exponent picks the octave and the mantissa, in [0.5, 1), the place within it. 6 is 0.75 *
  // 2^3, so it lies (0.75 - 0.5) * 2 = half way through the octave of exponent 3.
  const auto bin =
      static_cast<int64_t>(exponent - kHistogramLowestExponent) * kHistogramBinsPerOctave +
      static_cast<int64_t>((mantissa - 0.5f) * 2.0f * kHistogramBinsPerOctave);
  // Magnitudes past the last octave gather in the last bin, so the result is always a valid index.
  return static_cast<std::size_t>(std::min<int64_t>(bin, kHistogramBins - 1));
}

void DnnlNetwork::countMagnitudes(TensorHistograms& histograms) const {
  if (plan_->int8) return;
  for (std::size_t i = 0; i < plan_->convolutionInputs.size(); ++i) {
    const auto& [name, mem] = plan_->convolutionInputs[i];
    // The tensor's own elements: a blocked layout's padding would add zeros of no pixel.
    memory source = mem;
    const memory::desc desc = source.get_desc();
    const Dims dims = desc.dims();
    const memory::desc plain = plainDesc(dims);
    memory values = source;
    // Reordered at once into a temporary memory, outside the plan's steps; a row-major tensor is
    // read where it lies.
    if (desc != plain) {
      values = memory(plain, cpuEngine());
      dnnl::reorder(source, values).execute(plan_->stream, source, values);
      plan_->stream.wait();
    }
    auto [entry, added] = histograms.try_emplace(name);
    // The place of the first convolution that reads the tensor; later readers find the entry and
    // leave it alone.
    if (added) entry->second.order = static_cast<int>(i);
    std::vector<uint64_t>& counts = entry->second.counts;
    const auto* v = static_cast<const float*>(values.get_data_handle());
    const auto count = static_cast<std::size_t>(elementCount(dims));
    for (std::size_t k = 0; k < count; ++k) ++counts[histogramBin(v[k])];
  }
}

// Adds bin by bin and keeps the lower order, so partial counts can be merged in whatever sequence
// they arrive. A name new to `into` is copied whole.
void mergeHistograms(TensorHistograms& into, const TensorHistograms& from) {
  for (const auto& [name, histogram] : from) {
    auto [entry, added] = into.try_emplace(name, histogram);
    if (added) continue;
    entry->second.order = std::min(entry->second.order, histogram.order);
    for (std::size_t i = 0; i < entry->second.counts.size(); ++i)
      entry->second.counts[i] += histogram.counts[i];
  }
}

qoks::Result<TensorHistograms> readTensorHistograms(const std::string& path) {
  std::ifstream in(path);
  if (!in) return Status::notFound("no histograms file " + path);
  // Parsed without exceptions: text that is not JSON gives a discarded value, which is checked
  // below.
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  const Status bad = Status::corruption(path + " is not a histograms file of " +
                                        std::to_string(kHistogramBins) + " bins");
  // The document has to be known as an object before value() is called, which throws on anything
  // else. The bin settings have to match this program's, since the same bin would otherwise stand
  // for other magnitudes.
  if (doc.is_discarded() || !doc.is_object() ||
      doc.value("bins_per_octave", 0) != kHistogramBinsPerOctave ||
      doc.value("lowest_exponent", 0) != kHistogramLowestExponent || !doc.contains("histograms") ||
      !doc["histograms"].is_object())
    return bad;
  TensorHistograms histograms;
  for (const auto& [name, entry] : doc["histograms"].items()) {
    // Unsigned integers are demanded, so a negative or fractional order or count makes the whole
    // file fail, and no partial result is returned.
    if (!entry.is_object() || !entry.contains("order") || !entry["order"].is_number_unsigned() ||
        !entry.contains("counts") || !entry["counts"].is_array() ||
        entry["counts"].size() != kHistogramBins)
      return bad;
    TensorHistogram& h = histograms[name];
    h.order = entry["order"].get<int>();
    for (std::size_t i = 0; i < h.counts.size(); ++i) {
      if (!entry["counts"][i].is_number_unsigned()) return bad;
      h.counts[i] = entry["counts"][i].get<uint64_t>();
    }
  }
  return histograms;
}

Status writeTensorHistograms(const std::string& path, const TensorHistograms& histograms) {
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [name, h] : histograms)
    entries[name] = {{"order", h.order}, {"counts", h.counts}};
  // The bin settings are stored with the counts so that readTensorHistograms() can refuse a file
  // made with others.
  const nlohmann::json doc = {{"bins_per_octave", kHistogramBinsPerOctave},
                              {"lowest_exponent", kHistogramLowestExponent},
                              {"histograms", entries}};
  return qoks::platform::writeFileReplacing(path, doc.dump() + "\n");
}

// Takes the union of the two: [-1, 2] and [0, 5] give [-1, 5].
void mergeRanges(TensorRanges& into, const TensorRanges& from) {
  for (const auto& [name, range] : from) {
    auto [entry, added] = into.try_emplace(name, range);
    if (!added) {
      entry->second.low = std::min(entry->second.low, range.low);
      entry->second.high = std::max(entry->second.high, range.high);
    }
  }
}

qoks::Result<TensorRanges> readTensorRanges(const std::string& path, std::string* modelDigest) {
  std::ifstream in(path);
  if (!in) return Status::notFound("no ranges file " + path);
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  // find() is asked only of an object. For anything else the check below rejects the document
  // before the iterator is followed.
  const auto entries = doc.is_object() ? doc.find("ranges") : doc.end();
  if (doc.is_discarded() || !doc.is_object() || entries == doc.end() || !entries->is_object())
    return Status::corruption(path + " is not a ranges file");
  TensorRanges ranges;
  for (const auto& [name, pair] : entries->items()) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
      return Status::corruption(path + ": the range of " + name + " is not [low, high]");
    const TensorRange range{pair[0].get<float>(), pair[1].get<float>()};
    // Checked after the conversion to float, the form in which the quantisation uses them. Equal
    // ends are allowed, as for a tensor of one constant value.
    if (!std::isfinite(range.low) || !std::isfinite(range.high) || range.low > range.high)
      return Status::corruption(path + ": the range of " + name + " is not [low, high]");
    ranges[name] = range;
  }
  const auto digest = doc.find("model_sha256");
  if (digest != doc.end() && !digest->is_string())
    return Status::corruption(path + ": model_sha256 is not text");
  // The digest is optional and is only passed on, not compared here: a file without one gives an
  // empty text. `modelDigest` may be null.
  if (modelDigest) *modelDigest = digest == doc.end() ? std::string() : digest->get<std::string>();
  return ranges;
}

Status writeTensorRanges(const std::string& path, const TensorRanges& ranges,
                         const std::string& modelDigest) {
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [name, range] : ranges) entries[name] = {range.low, range.high};
  nlohmann::json doc = {{"ranges", entries}};
  // An empty digest is left out, and readTensorRanges() gives it back as empty.
  if (!modelDigest.empty()) doc["model_sha256"] = modelDigest;
  return qoks::platform::writeFileReplacing(path, doc.dump(1) + "\n");
}

Status DnnlNetwork::run() {
  // Set again because a run may come from another thread than create(), with a team size of its
  // own.
  runOnCallingThreadOnly();
  try {
    // A primitive may still be working when execute() returns, so the output is ready only after
    // the wait.
    for (Plan::Step& step : plan_->steps) step.primitive.execute(plan_->stream, step.args);
    plan_->stream.wait();
  } catch (const dnnl::error& e) {
    // The buffers may be partly written by now, so the output is not to be read after a failure.
    return Status::unavailable(std::string("oneDNN: ") + e.what());
  }
  return {};
}

}  // namespace zorvik
