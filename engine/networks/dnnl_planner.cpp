#include "engine/networks/dnnl_planner.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

namespace zorvik {

DnnlNetwork::Plan::Plan() : stream(dnnl_plan::cpuEngine()) {}

namespace dnnl_plan {

using qoks::Status;

const dnnl::engine& cpuEngine() {
  static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  return engine;
}

int64_t elementCount(const Dims& dims) {
  return std::accumulate(dims.begin(), dims.end(), int64_t{1}, std::multiplies<int64_t>());
}

Dims denseStrides(const Dims& dims) {
  Dims strides(dims.size(), 1);
  for (int i = static_cast<int>(dims.size()) - 2; i >= 0; --i)
    strides[i] = strides[i + 1] * dims[i + 1];
  return strides;
}

memory::desc plainDesc(const Dims& dims) {
  return memory::desc(dims, memory::data_type::f32, denseStrides(dims));
}

memory::desc anyDesc(const Dims& dims) {
  return memory::desc(dims, memory::data_type::f32, memory::format_tag::any);
}

std::string dimsText(const Dims& dims) {
  std::string text = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) text += (i ? ", " : "") + std::to_string(dims[i]);
  return text + "]";
}

int normalizeAxis(int64_t axis, std::size_t rank) {
  const auto r = static_cast<int64_t>(rank);
  if (axis < -r || axis >= r) return -1;
  return static_cast<int>(axis < 0 ? axis + r : axis);
}

const std::map<std::string, OperatorPlan>& operatorRegistry() {
  static const std::map<std::string, OperatorPlan> registry = [] {
    std::map<std::string, OperatorPlan> byName;
    for (const auto* family : {&convolutionOperators(), &poolingOperators(), &shapeOperators()})
      for (const OperatorEntry& entry : *family) byName.emplace(entry.op, entry.plan);
    return byName;
  }();
  return registry;
}

Planner::Planner(DnnlNetwork::Plan& plan, const OnnxGraph& graph, DnnlNetwork::InputLayout layout,
                 const TensorRanges* int8)
    : plan_(plan),
      graph_(graph),
      layout_(layout),
      int8_(int8),
      batched_(!graph.inputShape.empty() && graph.inputShape[0] == 1 && !plan.inputShape.empty() &&
               plan.inputShape[0] > 1) {}

Status Planner::build() {
  for (const OnnxNode& node : graph_.nodes)
    for (const std::string& name : node.inputs)
      if (!name.empty()) ++uses_[name];
  ++uses_[graph_.outputName];

  const Dims inputDims(plan_.inputShape.begin(), plan_.inputShape.end());
  const bool bytes = layout_ == DnnlNetwork::InputLayout::InterleavedBytes;
  plan_.input =
      memory(layout_ == DnnlNetwork::InputLayout::Planar
                 ? plainDesc(inputDims)
                 : memory::desc(inputDims, memory::data_type::f32, memory::format_tag::nhwc),
             cpuEngine());
  if (bytes)
    plan_.inputBytes = memory(
        memory::desc(inputDims, memory::data_type::u8, memory::format_tag::nhwc), cpuEngine());
  values_[graph_.inputName] = {plan_.input, inputDims};

  for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
    if (fused_.count(i)) continue;
    const OnnxNode& node = graph_.nodes[i];
    if (Status s = planNode(i, node); !s.ok())
      return s.withContext("operator " + node.op + " (" +
                           (node.outputs.empty() ? std::string() : node.outputs[0]) + ")");
  }
  auto out = values_.find(graph_.outputName);
  if (out == values_.end())
    return Status::notSupported("the output " + graph_.outputName + " is not computed");
  Value result = plainCopy(out->second);
  plan_.output = result.mem;
  plan_.outputShape.assign(result.dims.begin(), result.dims.end());
  // The bytes become floats first when some step reads the float input (not an 8-bit first
  // convolution, which takes the bytes).
  const bool floatInputRead =
      std::any_of(plan_.steps.begin(), plan_.steps.end(), [this](const DnnlNetwork::Plan::Step& s) {
        return std::any_of(s.args.begin(), s.args.end(), [this](const auto& arg) {
          return arg.second.get_data_handle() == plan_.input.get_data_handle();
        });
      });
  if (bytes && floatInputRead)
    plan_.steps.insert(
        plan_.steps.begin(),
        DnnlNetwork::Plan::Step{dnnl::reorder(plan_.inputBytes, plan_.input),
                                {{DNNL_ARG_FROM, plan_.inputBytes}, {DNNL_ARG_TO, plan_.input}}});
  return {};
}

Status Planner::planNode(std::size_t index, const OnnxNode& node) {
  const auto& registry = operatorRegistry();
  const auto found = registry.find(node.op);
  if (found == registry.end()) return Status::notSupported("this executor has no such operator");
  return found->second(*this, index, node);
}

Status Planner::activation(const OnnxNode& node, std::size_t input, Value*& out) {
  if (input >= node.inputs.size() || node.inputs[input].empty())
    return Status::invalidArgument("input " + std::to_string(input) + " is missing");
  auto found = values_.find(node.inputs[input]);
  if (found == values_.end())
    return Status::notSupported("input " + node.inputs[input] + " is not a computed tensor");
  out = &found->second;
  return {};
}

const OnnxTensor* Planner::constant(const OnnxNode& node, std::size_t input) const {
  if (input >= node.inputs.size() || node.inputs[input].empty()) return nullptr;
  auto found = graph_.constants.find(node.inputs[input]);
  return found == graph_.constants.end() ? nullptr : &found->second;
}

void Planner::add(dnnl::primitive primitive, std::unordered_map<int, memory> args) {
  plan_.steps.push_back({std::move(primitive), std::move(args)});
}

memory Planner::constantMemory(const std::vector<float>& values, const Dims& dims) {
  memory mem(plainDesc(dims), cpuEngine());
  std::memcpy(mem.get_data_handle(), values.data(), values.size() * sizeof(float));
  return mem;
}

memory Planner::constantIn(const std::vector<float>& values, const Dims& dims,
                           const memory::desc& want) {
  memory plain = constantMemory(values, dims);
  if (want == plain.get_desc()) return plain;
  memory mem(want, cpuEngine());
  dnnl::reorder(plain, mem).execute(plan_.stream, plain, mem);
  plan_.stream.wait();
  return mem;
}

memory Planner::weightsIn(const std::vector<int8_t>& values, const Dims& dims,
                          const memory::desc& want) {
  memory plain(memory::desc(dims, memory::data_type::s8, denseStrides(dims)), cpuEngine());
  std::memcpy(plain.get_data_handle(), values.data(), values.size());
  memory mem(want, cpuEngine());
  dnnl::reorder(plain, mem).execute(plan_.stream, plain, mem);
  plan_.stream.wait();
  return mem;
}

memory Planner::quantized(const std::string& name, const Value& v, const memory::desc& want,
                          float scale) {
  auto found = quantizedOf_.find(name);
  if (found != quantizedOf_.end() && found->second.get_desc() == want) return found->second;
  memory mem(want, cpuEngine());
  dnnl::primitive_attr attr;
  attr.set_output_scales(0, {scale});
  const dnnl::reorder::primitive_desc pd(cpuEngine(), v.mem.get_desc(), cpuEngine(), want, attr);
  add(dnnl::reorder(pd), {{DNNL_ARG_FROM, v.mem}, {DNNL_ARG_TO, mem}});
  quantizedOf_[name] = mem;
  return mem;
}

memory Planner::inLayout(const Value& v, const memory::desc& want) {
  if (v.mem.get_desc() == want) return v.mem;
  memory mem(want, cpuEngine());
  add(dnnl::reorder(v.mem, mem), {{DNNL_ARG_FROM, v.mem}, {DNNL_ARG_TO, mem}});
  return mem;
}

Value Planner::plain(const std::string& name, const Value& v) {
  if (v.plain()) return v;
  auto found = plainOf_.find(name);
  if (found != plainOf_.end()) return found->second;
  Value p = plainCopy(v);
  plainOf_[name] = p;
  return p;
}

const OnnxNode* Planner::soleReader(std::size_t index, std::size_t* readerIndex) {
  const std::string& out = graph_.nodes[index].outputs.at(0);
  if (uses_[out] != 1 || out == graph_.outputName) return nullptr;
  for (std::size_t j = index + 1; j < graph_.nodes.size(); ++j) {
    const OnnxNode& next = graph_.nodes[j];
    if (std::find(next.inputs.begin(), next.inputs.end(), out) == next.inputs.end()) continue;
    if (readerIndex) *readerIndex = j;
    return &next;
  }
  return nullptr;
}

bool Planner::foldScaleIntoConvolution(std::size_t index, const Value& x, float k) {
  const OnnxNode* next = soleReader(index);
  const std::string& out = graph_.nodes[index].outputs.at(0);
  if (!next || next->op != "Conv" || next->inputs.at(0) != out) return false;
  values_[out] = x;
  scaleOf_[out] = k;
  return true;
}

float Planner::foldedScale(const std::string& name) const {
  auto found = scaleOf_.find(name);
  return found == scaleOf_.end() ? 1.0f : found->second;
}

}  // namespace dnnl_plan
}  // namespace zorvik
