// The executor's poolings (MaxPool, AveragePool, GlobalAveragePool) and its Resize (nearest,
// whole factors): the operators that change a 2-D input's size, each one oneDNN primitive in the
// layout its input comes in.
#include <cmath>

#include "engine/networks/dnnl_planner.h"

namespace zorvik::dnnl_plan {

namespace {

using qoks::Status;

Status poolingStep(Planner& planner, const Value& x, dnnl::algorithm algorithm, const Dims& kernel,
                   const Dims& strides, const Dims& padL, const Dims& padR,
                   const std::string& out) {
  Dims outDims{x.dims[0], x.dims[1], 0, 0};
  for (int k = 0; k < 2; ++k) {
    outDims[2 + k] = (x.dims[2 + k] + padL[k] + padR[k] - kernel[k]) / strides[k] + 1;
    if (strides[k] < 1 || kernel[k] < 1 || outDims[2 + k] < 1)
      return Status::invalidArgument("the input " + dimsText(x.dims) + " is too small");
  }
  const dnnl::pooling_forward::desc desc(dnnl::prop_kind::forward_inference, algorithm,
                                         x.mem.get_desc(), anyDesc(outDims), strides, kernel, padL,
                                         padR);
  const dnnl::pooling_forward::primitive_desc pd(desc, cpuEngine());
  memory dst(pd.dst_desc(), cpuEngine());
  planner.add(dnnl::pooling_forward(pd), {{DNNL_ARG_SRC, x.mem}, {DNNL_ARG_DST, dst}});
  planner.publish(out, {dst, outDims});
  return {};
}

// MaxPool and AveragePool.
Status pooling(Planner& planner, std::size_t, const OnnxNode& node) {
  Value* x = nullptr;
  if (Status s = planner.activation(node, 0, x); !s.ok()) return s;
  const Dims kernel = node.intsAttribute("kernel_shape");
  const Dims strides = node.intsAttribute("strides", {1, 1});
  const Dims pads = node.intsAttribute("pads", {0, 0, 0, 0});
  const Dims dilations = node.intsAttribute("dilations", {1, 1});
  const std::string autoPad = node.stringAttribute("auto_pad", "NOTSET");
  if (x->dims.size() != 4 || kernel.size() != 2 || strides.size() != 2 || pads.size() != 4)
    return Status::notSupported("a pooling other than 2-D");
  if (node.intAttribute("ceil_mode", 0) != 0 || dilations != Dims{1, 1} ||
      (autoPad != "NOTSET" && autoPad != ""))
    return Status::notSupported("ceil_mode, dilations or auto_pad");
  const bool max = node.op == "MaxPool";
  const dnnl::algorithm algorithm = max ? dnnl::algorithm::pooling_max
                                    : node.intAttribute("count_include_pad", 0)
                                        ? dnnl::algorithm::pooling_avg_include_padding
                                        : dnnl::algorithm::pooling_avg_exclude_padding;
  return poolingStep(planner, *x, algorithm, kernel, strides, {pads[0], pads[1]},
                     {pads[2], pads[3]}, node.outputs.at(0));
}

Status globalAveragePool(Planner& planner, std::size_t, const OnnxNode& node) {
  Value* x = nullptr;
  if (Status s = planner.activation(node, 0, x); !s.ok()) return s;
  if (x->dims.size() != 4) return Status::notSupported("a pooling other than 2-D");
  return poolingStep(planner, *x, dnnl::algorithm::pooling_avg_exclude_padding,
                     {x->dims[2], x->dims[3]}, {1, 1}, {0, 0}, {0, 0}, node.outputs.at(0));
}

// Nearest-neighbour upsampling by whole factors. With whole factors the source pixel of every
// coordinate rule below is floor(output / factor), which is what oneDNN's nearest computes.
Status resize(Planner& planner, std::size_t, const OnnxNode& node) {
  Value* x = nullptr;
  if (Status s = planner.activation(node, 0, x); !s.ok()) return s;
  const std::string mode = node.stringAttribute("mode", "nearest");
  const std::string coordinates =
      node.stringAttribute("coordinate_transformation_mode", "half_pixel");
  const std::string rounding = node.stringAttribute("nearest_mode", "round_prefer_floor");
  const bool floorRule = (coordinates == "asymmetric" && rounding == "floor") ||
                         ((coordinates == "half_pixel" || coordinates == "pytorch_half_pixel") &&
                          rounding == "round_prefer_floor");
  if (mode != "nearest" || !floorRule || x->dims.size() != 4)
    return Status::notSupported("a resize other than 2-D nearest (" + coordinates + ", " +
                                rounding + ")");
  // Opset 10: (X, scales); later: (X, roi, scales, sizes), scales or sizes given.
  const int64_t opset = planner.graph().opset;
  const std::size_t scalesInput = opset < 11 ? 1 : 2;
  const OnnxTensor* scales = planner.constant(node, scalesInput);
  const OnnxTensor* sizes = opset < 11 ? nullptr : planner.constant(node, 3);
  Dims outDims;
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
    if (outDims[i] < 1 || outDims[i] % x->dims[i] != 0 || (!spatial && outDims[i] != x->dims[i]))
      return Status::notSupported("a resize of " + dimsText(x->dims) + " to " + dimsText(outDims) +
                                  " (whole spatial factors only)");
  }
  const dnnl::resampling_forward::desc desc(dnnl::prop_kind::forward_inference,
                                            dnnl::algorithm::resampling_nearest, x->mem.get_desc(),
                                            anyDesc(outDims));
  const dnnl::resampling_forward::primitive_desc pd(desc, cpuEngine());
  memory dst(pd.dst_desc(), cpuEngine());
  planner.add(dnnl::resampling_forward(pd), {{DNNL_ARG_SRC, x->mem}, {DNNL_ARG_DST, dst}});
  planner.publish(node.outputs.at(0), {dst, outDims});
  return {};
}

}  // namespace

const std::vector<OperatorEntry>& poolingOperators() {
  static const std::vector<OperatorEntry> operators{{"MaxPool", pooling},
                                                    {"AveragePool", pooling},
                                                    {"GlobalAveragePool", globalAveragePool},
                                                    {"Resize", resize}};
  return operators;
}

}  // namespace zorvik::dnnl_plan
