#include "engine/networks/dnnl_network.h"

#include <algorithm>
#include <string>

#include <oneapi/dnnl/dnnl.hpp>

#include "engine/networks/dnnl_planner.h"

// Debian's oneDNN is built on GNU OpenMP: a thread's team size is its own setting, read when a
// primitive is made and when it runs.
extern "C" void omp_set_num_threads(int threads);

namespace zorvik {

namespace {

using dnnl::memory;
using dnnl_plan::cpuEngine;
using dnnl_plan::Dims;
using dnnl_plan::dimsText;
using dnnl_plan::elementCount;
using dnnl_plan::plainDesc;
using qoks::Status;

// The engine is single-threaded per instance: oneDNN's kernels run on the caller's thread.
void runOnCallingThreadOnly() { omp_set_num_threads(1); }

// oneDNN's 8-bit convolutions sum products without overflow only with the dot-product
// instructions (VNNI); without them it multiplies in pairs into 16 bits, which saturate.
bool hasInt8DotProduct() {
  const auto isa = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
  auto has = [isa](dnnl::cpu_isa feature) {
    const auto bits = static_cast<unsigned>(feature);
    return (isa & bits) == bits;
  };
  return has(dnnl::cpu_isa::avx512_core_vnni) || has(dnnl::cpu_isa::avx2_vnni);
}

}  // namespace

DnnlNetwork::DnnlNetwork(std::unique_ptr<Plan> plan) : plan_(std::move(plan)) {}
DnnlNetwork::~DnnlNetwork() = default;

qoks::Result<std::unique_ptr<DnnlNetwork>> DnnlNetwork::create(
    std::shared_ptr<const OnnxGraph> graph, const std::vector<int64_t>& inputShape,
    InputLayout layout, const TensorRanges* int8) {
  if (!graph) return Status::invalidArgument("no graph");
  if (int8 && !hasInt8DotProduct())
    return Status::notSupported("8-bit integers on a processor without VNNI");
  if (layout != InputLayout::Planar && inputShape.size() != 4)
    return Status::invalidArgument("an interleaved input of other than four dimensions");
  if (inputShape.size() != graph->inputShape.size())
    return Status::invalidArgument("an input of " + std::to_string(inputShape.size()) +
                                   " dimensions for a graph of " +
                                   std::to_string(graph->inputShape.size()));
  for (std::size_t i = 0; i < inputShape.size(); ++i)
    if (inputShape[i] < 1 || (graph->inputShape[i] > 0 && graph->inputShape[i] != inputShape[i] &&
                              !(i == 0 && graph->inputShape[0] == 1)))
      return Status::invalidArgument("input " + dimsText(inputShape) + " for a graph of input " +
                                     dimsText(graph->inputShape));
  runOnCallingThreadOnly();
  auto plan = std::make_unique<Plan>();
  plan->graph = std::move(graph);
  plan->inputShape = inputShape;
  try {
    dnnl_plan::Planner planner(*plan, *plan->graph, layout, int8);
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
  return plan_->inputBytes ? nullptr : static_cast<float*>(plan_->input.get_data_handle());
}
uint8_t* DnnlNetwork::inputBytes() {
  return plan_->inputBytes ? static_cast<uint8_t*>(plan_->inputBytes.get_data_handle()) : nullptr;
}
const float* DnnlNetwork::output() const {
  return static_cast<const float*>(plan_->output.get_data_handle());
}

std::vector<std::string> DnnlNetwork::operators() {
  std::vector<std::string> names;
  for (const auto& entry : dnnl_plan::operatorRegistry()) names.push_back(entry.first);
  return names;
}

bool DnnlNetwork::int8() const { return plan_->int8; }
bool DnnlNetwork::int8Supported() { return hasInt8DotProduct(); }

void DnnlNetwork::widenRanges(TensorRanges& ranges) const {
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
    if (desc != plain) {
      values = memory(plain, cpuEngine());
      dnnl::reorder(source, values).execute(plan_->stream, source, values);
      plan_->stream.wait();
    }
    auto [entry, added] = histograms.try_emplace(name);
    if (added) entry->second.order = static_cast<int>(i);
    std::vector<uint64_t>& counts = entry->second.counts;
    const auto* v = static_cast<const float*>(values.get_data_handle());
    const auto count = static_cast<std::size_t>(elementCount(dims));
    for (std::size_t k = 0; k < count; ++k) ++counts[histogramBin(v[k])];
  }
}

Status DnnlNetwork::run() {
  runOnCallingThreadOnly();
  try {
    for (Plan::Step& step : plan_->steps) step.primitive.execute(plan_->stream, step.args);
    plan_->stream.wait();
  } catch (const dnnl::error& e) {
    return Status::unavailable(std::string("oneDNN: ") + e.what());
  }
  return {};
}

}  // namespace zorvik
