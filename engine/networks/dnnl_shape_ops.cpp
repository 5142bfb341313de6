// The executor's element-wise operators (LeakyRelu, Sigmoid, Add, Mul, Softmax) and its shape
// operators (Concat, Slice, Split, Reshape, Flatten, Transpose, Identity). The element-wise
// ones run in the layout their input comes in where they can; the shape ones work on row-major
// values (a Reshape or a Flatten only re-reads one with other dimensions).
#include <algorithm>
#include <numeric>

#include "engine/networks/dnnl_planner.h"

namespace zorvik::dnnl_plan {

namespace {

using qoks::Status;

// Builds one step whose source and destination share x's own memory descriptor, so a blocked
// layout passes through without a reorder. What alpha and beta mean depends on the algorithm: relu
// takes alpha as the slope below zero, linear computes alpha * v + beta, and logistic uses
// neither.
Status eltwise(Planner& planner, const Value& x, dnnl::algorithm algorithm, float alpha, float beta,
               const std::string& out) {
  const dnnl::eltwise_forward::desc desc(dnnl::prop_kind::forward_inference, algorithm,
                                         x.mem.get_desc(), alpha, beta);
  const dnnl::eltwise_forward::primitive_desc pd(desc, cpuEngine());
  memory dst(pd.dst_desc(), cpuEngine());
  planner.add(dnnl::eltwise_forward(pd), {{DNNL_ARG_SRC, x.mem}, {DNNL_ARG_DST, dst}});
  planner.publish(out, {dst, x.dims});
  return {};
}

// LeakyRelu and Sigmoid (a LeakyRelu after a convolution is fused into it instead).
Status elementwise(Planner& planner, std::size_t, const OnnxNode& node) {
  Value* x = nullptr;
  if (Status s = planner.activation(node, 0, x); !s.ok()) return s;
  // Whatever is not Sigmoid ends in the relu branch below, so another operator mapped to this
  // function needs its own test first. With the default alpha of 0.01 an input of -2 becomes
  // -0.02, while positive inputs pass unchanged.
  if (node.op == "Sigmoid")
    return eltwise(planner, *x, dnnl::algorithm::eltwise_logistic, 0, 0, node.outputs.at(0));
  return eltwise(planner, *x, dnnl::algorithm::eltwise_relu, node.floatAttribute("alpha", 0.01f), 0,
                 node.outputs.at(0));
}

// The result takes a's layout and dimensions, so `a` must be the operand of the full shape. A
// dimension of b may be 1, and oneDNN then repeats it along a. Both operations commute, which is
// why a constant can go in as b whichever input of the node it was.
Status binary(Planner& planner, bool sum, const Value& a, memory b, const std::string& out) {
  const dnnl::binary::desc desc(sum ? dnnl::algorithm::binary_add : dnnl::algorithm::binary_mul,
                                a.mem.get_desc(), b.get_desc(), a.mem.get_desc());
  const dnnl::binary::primitive_desc pd(desc, cpuEngine());
  memory dst(pd.dst_desc(), cpuEngine());
  planner.add(dnnl::binary(pd),
              {{DNNL_ARG_SRC_0, a.mem}, {DNNL_ARG_SRC_1, b}, {DNNL_ARG_DST, dst}});
  planner.publish(out, {dst, a.dims});
  return {};
}

// Add and Mul: by a constant scalar (one linear step), or of two tensors whose dimensions
// match or broadcast (numpy rules, the second to the first).
Status arithmetic(Planner& planner, std::size_t index, const OnnxNode& node) {
  if (node.inputs.size() != 2) return Status::invalidArgument("two inputs expected");
  const bool sum = node.op == "Add";
  const std::string& out = node.outputs.at(0);
  // Either operand may be the constant: both operators commute.
  const std::size_t constantSide = planner.constant(node, 1)   ? 1
                                   : planner.constant(node, 0) ? 0
                                                               : 2;
  // The value 2 means that neither input is constant. With 0 or 1, the expression 1 - constantSide
  // further down gives the index of the other input, the tensor.
  if (constantSide == 2) {
    Value* a = nullptr;
    Value* b = nullptr;
    if (Status s = planner.activation(node, 0, a); !s.ok()) return s;
    if (Status s = planner.activation(node, 1, b); !s.ok()) return s;
    // With equal dimensions it is enough to bring b into a's layout, and a stays as it is.
    // Broadcasting puts both operands in row-major order first, because a dimension of 1 does not
    // fit a blocked layout made for the full size.
    if (a->dims == b->dims)
      return binary(planner, sum, *a, planner.inLayout(*b, a->mem.get_desc()), out);
    return binary(planner, sum, planner.plain(node.inputs[0], *a),
                  planner.plain(node.inputs[1], *b).mem, out);
  }
  Value* x = nullptr;
  if (Status s = planner.activation(node, 1 - constantSide, x); !s.ok()) return s;
  const OnnxTensor& c = *planner.constant(node, constantSide);
  if (c.isInteger) return Status::notSupported("integer arithmetic");
  // One element counts as a scalar whatever its shape, so [1, 1, 1] takes this path too. Adding 5
  // becomes 1 * v + 5 and multiplying by 0.5 becomes 0.5 * v + 0, both in x's own layout.
  if (c.elementCount() == 1) {
    const float k = c.values[0];
    // A product may disappear into the convolution that made x. This then returns without adding a
    // step or publishing anything, so the fold has to account for the node's output itself. A sum
    // is not offered to it.
    if (!sum && planner.foldScaleIntoConvolution(index, *x, k)) return {};
    return eltwise(planner, *x, dnnl::algorithm::eltwise_linear, sum ? 1.0f : k, sum ? k : 0.0f,
                   out);
  }
  // Must come before the padding below: the subtraction of the two ranks is unsigned and would
  // wrap to a huge count of ones.
  if (c.dims.size() > x->dims.size())
    return Status::invalidArgument("a constant of more dimensions than its tensor");
  // Pads the constant with leading ones up to x's rank, as numpy aligns shapes from the right. A
  // constant [3, 1, 1] for a tensor [1, 3, 80, 80] becomes [1, 3, 1, 1], one value per channel.
  Dims cDims(x->dims.size() - c.dims.size(), 1);
  cDims.insert(cDims.end(), c.dims.begin(), c.dims.end());
  // The constant may stretch to the tensor but not the other way round, since the result takes x's
  // dimensions: a 1 in x against a 3 in the constant is refused.
  for (std::size_t i = 0; i < cDims.size(); ++i)
    if (cDims[i] != 1 && cDims[i] != x->dims[i])
      return Status::invalidArgument("a constant " + dimsText(c.dims) + " for a tensor " +
                                     dimsText(x->dims));
  // A constant of the full shape is laid out like x, which spares x a reorder. A broadcast one
  // stays row-major and x is brought to row-major order instead.
  if (cDims == x->dims)
    return binary(planner, sum, *x, planner.constantIn(c.values, cDims, x->mem.get_desc()), out);
  return binary(planner, sum, planner.plain(node.inputs[1 - constantSide], *x),
                planner.constantMemory(c.values, cDims), out);
}

Status concat(Planner& planner, std::size_t, const OnnxNode& node) {
  std::vector<const Value*> parts;
  for (std::size_t i = 0; i < node.inputs.size(); ++i) {
    Value* v = nullptr;
    if (Status s = planner.activation(node, i, v); !s.ok()) return s;
    parts.push_back(v);
  }
  if (parts.empty()) return Status::invalidArgument("no inputs");
  const int axis = normalizeAxis(node.intAttribute("axis", 0), parts[0]->dims.size());
  if (axis < 0) return Status::invalidArgument("axis out of range");
  // Axis 0 holds the images of a batch, and joining along it would change their number. The other
  // operators here refuse to work across it as well.
  if (planner.batched() && axis == 0)
    return Status::notSupported("a concatenation across the batch");
  Dims outDims = parts[0]->dims;
  // Starts at zero because the loop below adds up the parts, the first one included: [1, 16, 40,
  // 40] and [1, 32, 40, 40] on axis 1 give 16 + 32 = 48.
  outDims[axis] = 0;
  std::vector<memory::desc> descs;
  for (const Value* p : parts) {
    // The rank is compared first, so that p->dims[d] is not read past the end of a shorter part.
    // Apart from the concatenation axis, the sizes must agree with the first part.
    for (std::size_t d = 0; d < outDims.size(); ++d)
      if (p->dims.size() != outDims.size() ||
          (static_cast<int>(d) != axis && p->dims[d] != outDims[d]))
        return Status::invalidArgument("parts " + dimsText(parts[0]->dims) + " and " +
                                       dimsText(p->dims));
    outDims[axis] += p->dims[axis];
    descs.push_back(p->mem.get_desc());
  }
  // No destination layout is given, so oneDNN chooses one from the layouts of the parts. They can
  // go in as they are, without being made row-major.
  const dnnl::concat::primitive_desc pd(axis, descs, cpuEngine());
  memory dst(pd.dst_desc(), cpuEngine());
  std::unordered_map<int, memory> args{{DNNL_ARG_DST, dst}};
  for (std::size_t i = 0; i < parts.size(); ++i)
    args[DNNL_ARG_MULTIPLE_SRC + static_cast<int>(i)] = parts[i]->mem;
  planner.add(dnnl::concat(pd), std::move(args));
  planner.publish(node.outputs.at(0), {dst, outDims});
  return {};
}

// Copies the box [offsets, offsets + dims) of a row-major value into a new row-major value.
void sliceStep(Planner& planner, const Value& x, const Dims& dims, const Dims& offsets,
               const std::string& out) {
  // A window on x's own buffer: the sub-descriptor keeps x's strides and adds the offset, so
  // nothing is copied until the reorder runs. The view does not own that buffer, which must still
  // be there when the step runs.
  const memory view(x.mem.get_desc().submemory_desc(dims, offsets), cpuEngine(),
                    x.mem.get_data_handle());
  memory dst(plainDesc(dims), cpuEngine());
  planner.add(dnnl::reorder(view, dst), {{DNNL_ARG_FROM, view}, {DNNL_ARG_TO, dst}});
  planner.publish(out, {dst, dims});
}

Status slice(Planner& planner, std::size_t, const OnnxNode& node) {
  Value* x = nullptr;
  if (Status s = planner.activation(node, 0, x); !s.ok()) return s;
  Dims starts, ends, axes, steps;
  // ONNX moved these from attributes to inputs in opset 10, and steps came with the inputs. In the
  // older form `steps` therefore stays empty, which counts as steps of 1.
  if (planner.graph().opset < 10) {
    starts = node.intsAttribute("starts");
    ends = node.intsAttribute("ends");
    axes = node.intsAttribute("axes");
  } else {
    const OnnxTensor* s = planner.constant(node, 1);
    const OnnxTensor* e = planner.constant(node, 2);
    const OnnxTensor* a = planner.constant(node, 3);
    const OnnxTensor* st = planner.constant(node, 4);
    // An optional input may be left out by ending the list early or by an empty name. One that is
    // named but not constant must be refused here, or it would pass for a missing one and its
    // default would be used.
    if (!s || !e || !s->isInteger || !e->isInteger ||
        (node.inputs.size() > 3 && !node.inputs[3].empty() && (!a || !a->isInteger)) ||
        (node.inputs.size() > 4 && !node.inputs[4].empty() && (!st || !st->isInteger)))
      return Status::notSupported("starts, ends, axes or steps that are not constant");
    starts = s->integers;
    ends = e->integers;
    if (a) axes = a->integers;
    if (st) steps = st->integers;
  }
  // Without axes, the starts apply to the leading axes in order.
  if (axes.empty())
    for (std::size_t i = 0; i < starts.size(); ++i) axes.push_back(static_cast<int64_t>(i));
  if (starts.size() != ends.size() || axes.size() != starts.size() ||
      (!steps.empty() && steps.size() != starts.size()))
    return Status::invalidArgument("starts, ends and axes of different lengths");
  if (std::any_of(steps.begin(), steps.end(), [](int64_t s) { return s != 1; }))
    return Status::notSupported("steps other than 1");
  // Axes that are not named keep their full size and an offset of 0.
  Dims dims = x->dims;
  Dims offsets(dims.size(), 0);
  for (std::size_t i = 0; i < axes.size(); ++i) {
    const int axis = normalizeAxis(axes[i], dims.size());
    if (axis < 0) return Status::invalidArgument("axis out of range");
    if (planner.batched() && axis == 0) return Status::notSupported("a slice across the batch");
    const int64_t size = x->dims[axis];
    // Negative indices count from the end, and whatever lies outside is pulled to the border. For
    // a size of 10, a start of -3 becomes 7 and an end of INT64_MAX, a common way to say "to the
    // end", becomes 10, which leaves 3 elements.
    auto clampIndex = [size](int64_t v) {
      if (v < 0) v += size;
      return std::clamp<int64_t>(v, 0, size);
    };
    const int64_t begin = clampIndex(starts[i]);
    const int64_t end = clampIndex(ends[i]);
    if (end <= begin) return Status::notSupported("an empty slice");
    offsets[axis] = begin;
    dims[axis] = end - begin;
  }
  sliceStep(planner, planner.plain(node.inputs[0], *x), dims, offsets, node.outputs.at(0));
  return {};
}

Status split(Planner& planner, std::size_t, const OnnxNode& node) {
  Value* x = nullptr;
  if (Status s = planner.activation(node, 0, x); !s.ok()) return s;
  const int axis = normalizeAxis(node.intAttribute("axis", 0), x->dims.size());
  if (axis < 0) return Status::invalidArgument("axis out of range");
  if (planner.batched() && axis == 0) return Status::notSupported("a split across the batch");
  // The sizes come from an attribute or, in newer opsets, from a second input, which wins when
  // both are there. Empty sizes mean equal parts.
  Dims sizes = node.intsAttribute("split");
  if (const OnnxTensor* given = planner.constant(node, 1)) sizes = given->integers;
  const auto parts = static_cast<int64_t>(node.outputs.size());
  if (sizes.empty()) {
    // The test for zero parts protects the remainder from a division by zero. An axis of 6 with 3
    // outputs gives sizes of 2, 2, 2, while 7 is refused.
    if (parts == 0 || x->dims[axis] % parts != 0)
      return Status::invalidArgument("an axis that does not split evenly");
    sizes.assign(parts, x->dims[axis] / parts);
  }
  // One size per output keeps sizes[i] and node.outputs[i] in range below, and positive sizes with
  // the right sum keep the boxes inside the axis without gaps or overlaps.
  if (static_cast<int64_t>(sizes.size()) != parts ||
      std::accumulate(sizes.begin(), sizes.end(), int64_t{0}) != x->dims[axis] ||
      std::any_of(sizes.begin(), sizes.end(), [](int64_t s) { return s < 1; }))
    return Status::invalidArgument("split sizes that do not add up to the axis");
  // Brought to row-major order once, ahead of the loop, so that the parts are cut from the same
  // source.
  const Value source = planner.plain(node.inputs[0], *x);
  Dims offsets(x->dims.size(), 0);
  for (int64_t i = 0; i < parts; ++i) {
    Dims dims = x->dims;
    dims[axis] = sizes[i];
    sliceStep(planner, source, dims, offsets, node.outputs[i]);
    // A running start: sizes of 2 and 4 are cut at offsets 0 and 2.
    offsets[axis] += sizes[i];
  }
  return {};
}

// Reshape and Flatten only re-read a row-major value's memory with other dimensions.
Status reshape(Planner& planner, std::size_t, const OnnxNode& node) {
  Value* x = nullptr;
  if (Status s = planner.activation(node, 0, x); !s.ok()) return s;
  Dims dims;
  if (node.op == "Flatten") {
    // Flatten accepts an axis equal to the rank, which leaves the inner part without dimensions,
    // so the range is checked by hand here. [2, 3, 4, 5] with axis 1 becomes [2, 60], and with
    // axis -1 it becomes [24, 5].
    const int64_t rank = static_cast<int64_t>(x->dims.size());
    int64_t axis = node.intAttribute("axis", 1);
    if (axis < 0) axis += rank;
    if (axis < 0 || axis > rank) return Status::invalidArgument("axis out of range");
    const Dims outer(x->dims.begin(), x->dims.begin() + axis);
    const Dims inner(x->dims.begin() + axis, x->dims.end());
    dims = {elementCount(outer), elementCount(inner)};
  } else {
    const OnnxTensor* shape = planner.constant(node, 1);
    if (!shape || !shape->isInteger) return Status::notSupported("a shape that is not constant");
    int free = -1;
    int64_t known = 1;
    // A 0 copies the input's dimension at the same place and one -1 takes what is left. For an
    // input [1, 3, 4, 5], the shape [0, -1, 5] gives 1 and 5, so known is 5 and the free dimension
    // 60 / 5 = 12. Every factor of `known` is at least 1, so the division is defined.
    for (std::size_t i = 0; i < shape->integers.size(); ++i) {
      int64_t d = shape->integers[i];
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
  // Catches a shape without a free dimension whose product differs, which would make the new
  // descriptor read another number of values than the buffer holds.
  if (elementCount(dims) != elementCount(x->dims))
    return Status::invalidArgument("shape " + dimsText(dims) + " for " + dimsText(x->dims));
  if (planner.batched() && (dims.empty() || dims[0] != x->dims[0]))
    return Status::notSupported("a reshape across the batch");
  // The same bytes can stand for other dimensions only in row-major order; a blocked layout would
  // mix up the values. The published memory borrows the source's buffer and adds no step, so that
  // buffer must live as long as the new value is read.
  const Value source = planner.plain(node.inputs[0], *x);
  planner.publish(node.outputs.at(0),
                  {memory(plainDesc(dims), cpuEngine(), source.mem.get_data_handle()), dims});
  return {};
}

Status transpose(Planner& planner, std::size_t, const OnnxNode& node) {
  Value* x = nullptr;
  if (Status s = planner.activation(node, 0, x); !s.ok()) return s;
  const std::size_t rank = x->dims.size();
  Dims perm = node.intsAttribute("perm");
  // ONNX reverses the axes when perm is missing. In a batched plan with more than one axis, that
  // moves axis 0 and is refused below.
  if (perm.empty())
    for (std::size_t i = 0; i < rank; ++i) perm.push_back(static_cast<int64_t>(rank - 1 - i));
  Dims sorted = perm;
  std::sort(sorted.begin(), sorted.end());
  // Sorted, a permutation reads 0, 1, 2 and so on, which rules out duplicates and indices out of
  // range. The length is tested first so that sorted[i] stays inside the vector.
  for (std::size_t i = 0; i < rank; ++i)
    if (sorted.size() != rank || sorted[i] != static_cast<int64_t>(i))
      return Status::invalidArgument("perm is not a permutation of the axes");
  if (planner.batched() && !perm.empty() && perm[0] != 0)
    return Status::notSupported("a transpose of the batch");
  const Value source = planner.plain(node.inputs[0], *x);
  const Dims inStrides = denseStrides(x->dims);
  Dims dims(rank), strides(rank);
  // Only the strides are permuted and the data stays put. Row-major [1, 3, 4, 5] has strides 60,
  // 20, 5, 1; perm [0, 2, 3, 1] reads it as [1, 4, 5, 3] with strides 60, 5, 1, 20, and the
  // reorder then writes that densely.
  for (std::size_t i = 0; i < rank; ++i) {
    dims[i] = x->dims[perm[i]];
    strides[i] = inStrides[perm[i]];
  }
  // The source read through permuted strides, written row-major.
  const memory view(memory::desc(dims, memory::data_type::f32, strides), cpuEngine(),
                    source.mem.get_data_handle());
  memory dst(plainDesc(dims), cpuEngine());
  planner.add(dnnl::reorder(view, dst), {{DNNL_ARG_FROM, view}, {DNNL_ARG_TO, dst}});
  planner.publish(node.outputs.at(0), {dst, dims});
  return {};
}

Status softmax(Planner& planner, std::size_t, const OnnxNode& node) {
  Value* x = nullptr;
  if (Status s = planner.activation(node, 0, x); !s.ok()) return s;
  // ONNX changed the default axis from 1 to the last one in opset 13, along with the meaning of
  // the axis handled below.
  const int64_t fallback = planner.graph().opset < 13 ? 1 : -1;
  const int axis = normalizeAxis(node.intAttribute("axis", fallback), x->dims.size());
  if (axis < 0) return Status::invalidArgument("axis out of range");
  if (planner.batched() && axis == 0) return Status::notSupported("a softmax across the batch");
  const Value source = planner.plain(node.inputs[0], *x);
  // Before opset 13 the input is taken as 2-D: the axes before `axis` and those from it on.
  Dims dims = x->dims;
  int along = axis;
  if (planner.graph().opset < 13) {
    // For [1, 6, 10, 10] and axis 1 this gives [1, 600]: the 600 values sum to 1 together, where
    // opset 13 would normalise the 6 values at each position.
    dims = {elementCount(Dims(x->dims.begin(), x->dims.begin() + axis)),
            elementCount(Dims(x->dims.begin() + axis, x->dims.end()))};
    along = 1;
  }
  const memory src(plainDesc(dims), cpuEngine(), source.mem.get_data_handle());
  const dnnl::softmax_forward::desc desc(dnnl::prop_kind::forward_inference, src.get_desc(), along);
  const dnnl::softmax_forward::primitive_desc pd(desc, cpuEngine());
  memory dst(pd.dst_desc(), cpuEngine());
  planner.add(dnnl::softmax_forward(pd), {{DNNL_ARG_SRC, src}, {DNNL_ARG_DST, dst}});
  // The result is read again with x's dimensions, undoing the 2-D form. This memory only borrows
  // dst's buffer, which depends on the step's arguments keeping a reference to it.
  planner.publish(node.outputs.at(0),
                  {memory(plainDesc(x->dims), cpuEngine(), dst.get_data_handle()), x->dims});
  return {};
}

// Identity passes its input on as it is.
Status identity(Planner& planner, std::size_t, const OnnxNode& node) {
  Value* x = nullptr;
  if (Status s = planner.activation(node, 0, x); !s.ok()) return s;
  // No step is added: both names stand for the same memory, so a step that wrote into one in place
  // would change the other.
  planner.publish(node.outputs.at(0), *x);
  return {};
}

}  // namespace

// Maps operator names to the functions that plan them. Some functions serve two names and tell
// them apart by node.op, so an entry added for one of them needs a branch there. The table is
// built on the first call and lives to the end of the program, which keeps the returned reference
// valid.
const std::vector<OperatorEntry>& shapeOperators() {
  static const std::vector<OperatorEntry> operators{
      {"LeakyRelu", elementwise}, {"Sigmoid", elementwise}, {"Add", arithmetic},
      {"Mul", arithmetic},        {"Softmax", softmax},     {"Concat", concat},
      {"Slice", slice},           {"Split", split},         {"Reshape", reshape},
      {"Flatten", reshape},       {"Transpose", transpose}, {"Identity", identity},
  };
  return operators;
}

}  // namespace zorvik::dnnl_plan
