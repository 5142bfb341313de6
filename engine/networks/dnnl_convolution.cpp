// The executor's convolutions (Conv) and fully connected layers (Gemm), each one oneDNN primitive
// with the LeakyRelu that alone reads its output fused in as a post-op; and the 8-bit path of
// the convolutions (see DnnlNetwork's `int8`): the input quantised over its calibrated range, the
// weights per output channel, the 32-bit sums scaled back to floats, or straight into the 8 bits
// of the next convolution when only such convolutions read the output.
#include <algorithm>
#include <cmath>

#include "engine/networks/dnnl_planner.h"

namespace zorvik::dnnl_plan {

namespace {

using qoks::Status;

// The largest magnitudes of signed and unsigned 8-bit integers, the ends of the ranges that
// calibrated tensors and weights are mapped onto.
constexpr float kS8Max = 127.0f;
constexpr float kU8Max = 255.0f;

// How a tensor of `range` is held in 8 bits: unsigned when the range holds no negative value,
// `scale` steps to one; the network's input within 0..255 is 8-bit pixels, whole numbers, exact
// at one step each.
struct Quantization {
  memory::data_type type;
  float scale;
};
Quantization quantization(const TensorRange& range, bool networkInput) {
  const bool isUnsigned = range.low >= 0.0f;
  const float largest = std::max(std::abs(range.low), std::abs(range.high));
  const memory::data_type type = isUnsigned ? memory::data_type::u8 : memory::data_type::s8;
  if (networkInput && isUnsigned && range.high <= kU8Max) return {type, 1.0f};
  return {type, largest > 0.0f ? (isUnsigned ? kU8Max : kS8Max) / largest : 1.0f};
}

// The range of tensor `name` when only convolutions that take it in 8 bits read it (its
// producer then writes it in 8 bits), else nullptr.
const TensorRange* quantizedByEveryReader(const Planner& planner, const std::string& name) {
  const TensorRanges* ranges = planner.int8Ranges();
  const OnnxGraph& graph = planner.graph();
  if (!ranges || name == graph.outputName) return nullptr;
  auto found = ranges->find(name);
  if (found == ranges->end()) return nullptr;
  for (const OnnxNode& node : graph.nodes)
    for (std::size_t i = 0; i < node.inputs.size(); ++i)
      if (node.inputs[i] == name &&
          (node.op != "Conv" || i != 0 || node.intAttribute("group", 1) != 1))
        return nullptr;
  return &found->second;
}

// The activation that follows node `index` when it alone reads the node's output: fused into
// the node's primitive as a post-op. Gives the node's output name to publish.
std::string fuseActivation(Planner& planner, std::size_t index, dnnl::primitive_attr& attr) {
  std::size_t j = 0;
  const OnnxNode* next = planner.soleReader(index, &j);
  if (!next || next->op != "LeakyRelu") return planner.graph().nodes[index].outputs.at(0);
  dnnl::post_ops ops;
  ops.append_eltwise(1.0f, dnnl::algorithm::eltwise_relu, next->floatAttribute("alpha", 0.01f),
                     0.0f);
  attr.set_post_ops(ops);
  planner.fuse(j);
  return next->outputs.at(0);
}

// The weights of an 8-bit convolution, the scales of its sums and its bias in their units.
struct QuantizedWeights {
  std::vector<int8_t> weights;
  std::vector<float> sumScales;  // per output channel: the product's scale undone
};

// Quantises `weights` (outChannels rows) per output channel for an input of `inputScale` steps
// to one, and puts `bias` into the 32-bit sums' units.
QuantizedWeights quantizeWeights(const std::vector<float>& weights, int64_t outChannels,
                                 float inputScale, std::vector<float>& bias) {
  QuantizedWeights q;
  q.sumScales.resize(static_cast<std::size_t>(outChannels));
  const std::size_t perChannel = weights.size() / static_cast<std::size_t>(outChannels);
  q.weights.resize(weights.size());
  for (std::size_t oc = 0; oc < q.sumScales.size(); ++oc) {
    const auto first = weights.begin() + static_cast<std::ptrdiff_t>(oc * perChannel);
    float wLargest = 0.0f;
    for (auto w = first; w != first + static_cast<std::ptrdiff_t>(perChannel); ++w)
      wLargest = std::max(wLargest, std::abs(*w));
    const float wScale = wLargest > 0.0f ? kS8Max / wLargest : 1.0f;
    for (std::size_t i = 0; i < perChannel; ++i)
      q.weights[oc * perChannel + i] =
          static_cast<int8_t>(std::lround(std::clamp(first[i] * wScale, -kS8Max, kS8Max)));
    q.sumScales[oc] = 1.0f / (inputScale * wScale);
    if (!bias.empty()) bias[oc] /= q.sumScales[oc];
  }
  return q;
}

Status convolution(Planner& planner, std::size_t index, const OnnxNode& node) {
  Value* x = nullptr;
  if (Status s = planner.activation(node, 0, x); !s.ok()) return s;
  const OnnxTensor* w = planner.constant(node, 1);
  const OnnxTensor* b = planner.constant(node, 2);
  if (!w || w->isInteger || w->dims.size() != 4 || x->dims.size() != 4)
    return Status::notSupported("a convolution other than 2-D with constant weights");
  if (node.inputs.size() > 2 && !node.inputs[2].empty() && (!b || b->isInteger))
    return Status::notSupported("a bias that is not a constant");
  const std::string autoPad = node.stringAttribute("auto_pad", "NOTSET");
  if (autoPad != "NOTSET" && autoPad != "") return Status::notSupported("auto_pad " + autoPad);
  const int64_t groups = node.intAttribute("group", 1);
  const int64_t outChannels = w->dims[0];
  const Dims kernel{w->dims[2], w->dims[3]};
  const Dims strides = node.intsAttribute("strides", {1, 1});
  const Dims dilations = node.intsAttribute("dilations", {1, 1});
  const Dims pads = node.intsAttribute("pads", {0, 0, 0, 0});
  if (groups < 1 || x->dims[1] != w->dims[1] * groups || outChannels % groups != 0 ||
      strides.size() != 2 || dilations.size() != 2 || pads.size() != 4 ||
      (b && b->elementCount() != outChannels))
    return Status::invalidArgument("weights " + dimsText(w->dims) + " for input " +
                                   dimsText(x->dims));
  Dims outDims{x->dims[0], outChannels, 0, 0};
  for (int k = 0; k < 2; ++k) {
    const int64_t span = (kernel[k] - 1) * dilations[k] + 1;
    outDims[2 + k] = (x->dims[2 + k] + pads[k] + pads[k + 2] - span) / strides[k] + 1;
    if (strides[k] < 1 || outDims[2 + k] < 1)
      return Status::invalidArgument("the input " + dimsText(x->dims) + " is too small");
  }
  std::vector<float> weights = w->values;
  if (const float k = planner.foldedScale(node.inputs[0]); k != 1.0f)
    for (float& v : weights) v *= k;
  const Dims weightDims =
      groups == 1 ? Dims{outChannels, w->dims[1], kernel[0], kernel[1]}
                  : Dims{groups, outChannels / groups, w->dims[1], kernel[0], kernel[1]};
  dnnl::primitive_attr attr;
  const std::string out = fuseActivation(planner, index, attr);
  DnnlNetwork::Plan& plan = planner.plan();
  plan.convolutionInputs.emplace_back(node.inputs[0], x->mem);
  const memory::desc biasDesc = plainDesc({outChannels});
  std::vector<float> bias = b ? b->values : std::vector<float>();

  // In 8-bit integers: input and weights quantised, their product's scale (per output
  // channel) undone on the 32-bit sums, the bias given in the sums' units.
  const TensorRange* range = nullptr;
  if (const TensorRanges* ranges = planner.int8Ranges())
    if (auto found = ranges->find(node.inputs[0]); found != ranges->end()) range = &found->second;
  const bool quantize = range && groups == 1;
  const bool networkInput = x->mem == plan.input;
  const Quantization in =
      quantize ? quantization(*range, networkInput) : Quantization{memory::data_type::f32, 1.0f};
  const float inputScale = in.scale;
  // An output that only 8-bit convolutions read is written in 8 bits, in their scale.
  const TensorRange* outRange = quantize ? quantizedByEveryReader(planner, out) : nullptr;
  QuantizedWeights quantized;
  memory::desc srcDesc = anyDesc(x->dims);
  memory::desc weightsDesc = anyDesc(weightDims);
  memory::desc dstDesc = anyDesc(outDims);
  if (quantize) {
    quantized = quantizeWeights(weights, outChannels, inputScale, bias);
    // The activation commutes with a positive scale: leaky(k y) = k leaky(y).
    if (outRange) {
      const Quantization next = quantization(*outRange, false);
      for (float& s : quantized.sumScales) s *= next.scale;
      dstDesc = memory::desc(outDims, next.type, memory::format_tag::any);
    }
    attr.set_output_scales(1 << 1, quantized.sumScales);
    srcDesc = memory::desc(x->dims, in.type, memory::format_tag::any);
    weightsDesc = memory::desc(weightDims, memory::data_type::s8, memory::format_tag::any);
    plan.int8 = true;
  }
  const dnnl::convolution_forward::desc desc(
      dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, srcDesc, weightsDesc,
      b ? biasDesc : memory::desc(), dstDesc, strides, {dilations[0] - 1, dilations[1] - 1},
      {pads[0], pads[1]}, {pads[2], pads[3]});
  const dnnl::convolution_forward::primitive_desc pd(desc, attr, cpuEngine());
  std::unordered_map<int, memory> args;
  if (quantize) {
    // The caller's bytes, the producer's 8-bit output, or the float value quantised.
    const bool alreadyQuantized = x->mem.get_desc().data_type() != memory::data_type::f32;
    if (networkInput && plan.inputBytes && inputScale == 1.0f)
      args[DNNL_ARG_SRC] = planner.inLayout({plan.inputBytes, x->dims}, pd.src_desc());
    else if (alreadyQuantized)
      args[DNNL_ARG_SRC] = planner.inLayout(*x, pd.src_desc());
    else
      args[DNNL_ARG_SRC] = planner.quantized(node.inputs[0], *x, pd.src_desc(), inputScale);
    args[DNNL_ARG_WEIGHTS] = planner.weightsIn(quantized.weights, weightDims, pd.weights_desc());
  } else {
    args[DNNL_ARG_SRC] = planner.inLayout(*x, pd.src_desc());
    args[DNNL_ARG_WEIGHTS] = planner.constantIn(weights, weightDims, pd.weights_desc());
  }
  if (b) args[DNNL_ARG_BIAS] = planner.constantMemory(bias, {outChannels});
  memory dst(pd.dst_desc(), cpuEngine());
  args[DNNL_ARG_DST] = dst;
  planner.add(dnnl::convolution_forward(pd), std::move(args));
  planner.publish(out, {dst, outDims});
  return {};
}

Status gemm(Planner& planner, std::size_t index, const OnnxNode& node) {
  Value* a = nullptr;
  if (Status s = planner.activation(node, 0, a); !s.ok()) return s;
  const OnnxTensor* w = planner.constant(node, 1);
  const OnnxTensor* c = planner.constant(node, 2);
  if (!w || w->isInteger || w->dims.size() != 2 || a->dims.size() != 2)
    return Status::notSupported("a Gemm other than a 2-D input by constant weights");
  if (node.intAttribute("transA", 0) != 0 || node.floatAttribute("alpha", 1.0f) != 1.0f ||
      (c && node.floatAttribute("beta", 1.0f) != 1.0f))
    return Status::notSupported("transA, alpha or beta");
  const bool transB = node.intAttribute("transB", 0) != 0;
  const int64_t inputs = transB ? w->dims[1] : w->dims[0];
  const int64_t outputs = transB ? w->dims[0] : w->dims[1];
  if (inputs != a->dims[1] || (c && (c->isInteger || c->elementCount() != outputs)))
    return Status::invalidArgument("weights " + dimsText(w->dims) + " for input " +
                                   dimsText(a->dims));
  // The fully connected primitive's weights are [outputs, inputs].
  std::vector<float> weights = w->values;
  if (!transB)
    for (int64_t o = 0; o < outputs; ++o)
      for (int64_t i = 0; i < inputs; ++i) weights[o * inputs + i] = w->values[i * outputs + o];
  const Value src = planner.plain(node.inputs[0], *a);
  dnnl::primitive_attr attr;
  const std::string out = fuseActivation(planner, index, attr);
  const Dims outDims{a->dims[0], outputs};
  const dnnl::inner_product_forward::desc desc(
      dnnl::prop_kind::forward_inference, src.mem.get_desc(), anyDesc({outputs, inputs}),
      c ? plainDesc({outputs}) : memory::desc(), plainDesc(outDims));
  const dnnl::inner_product_forward::primitive_desc pd(desc, attr, cpuEngine());
  std::unordered_map<int, memory> args{
      {DNNL_ARG_SRC, src.mem},
      {DNNL_ARG_WEIGHTS, planner.constantIn(weights, {outputs, inputs}, pd.weights_desc())},
  };
  if (c) args[DNNL_ARG_BIAS] = planner.constantMemory(c->values, {outputs});
  memory dst(pd.dst_desc(), cpuEngine());
  args[DNNL_ARG_DST] = dst;
  planner.add(dnnl::inner_product_forward(pd), std::move(args));
  planner.publish(out, {dst, outDims});
  return {};
}

}  // namespace

const std::vector<OperatorEntry>& convolutionOperators() {
  static const std::vector<OperatorEntry> operators{{"Conv", convolution}, {"Gemm", gemm}};
  return operators;
}

}  // namespace zorvik::dnnl_plan
