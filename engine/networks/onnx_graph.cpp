/*
 * Turns the bytes of an ONNX file into an OnnxGraph. parseOnnxGraph parses the protobuf model,
 * then takes the opset, the initializers, the input, the output and the nodes in that order,
 * returning the first failure it meets, so a caller gets a whole graph or a status. Values of
 * Constant nodes land in the same name-to-tensor map as the initializers, and such nodes leave the
 * node list. The attribute getters answer from the maps readNode filled, and readOnnxInputShape
 * shares the parsing and input steps without converting tensors.
 */
#include "engine/networks/onnx_graph.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include <onnx/onnx_pb.h>

namespace zorvik {

namespace {

// Little-endian raw bytes (the ONNX format's own byte order) of `count` elements of T.
template <typename T>
bool fromRawData(const std::string& raw, std::size_t count, std::vector<T>& out) {
  // The exact size check keeps the copy below inside both buffers; a tensor of zero elements must
  // come with zero bytes.
  if (raw.size() != count * sizeof(T)) return false;
  out.resize(count);
  if (count) std::memcpy(out.data(), raw.data(), raw.size());
  return true;
}

// Multiplies the dimensions into an element count, then requires the data to hold exactly that
// many. No dimensions at all means a scalar, one element. On failure the tensor may be partly
// filled, so callers drop it.
qoks::Status readTensor(const onnx::TensorProto& proto, OnnxTensor& tensor) {
  tensor.dims.assign(proto.dims().begin(), proto.dims().end());
  int64_t count = 1;
  for (int64_t d : tensor.dims) {
    // Dividing first keeps the product from overflowing: for {65536, 32768} the second step
    // compares 65536 with 2147483647 / 32768 = 65535 and refuses. A zero dimension skips the
    // division and makes the count 0.
    if (d < 0 || (d > 0 && count > std::numeric_limits<int32_t>::max() / d))
      return qoks::Status::corruption("tensor " + proto.name() + " has a bad dimension");
    count *= d;
  }
  const auto n = static_cast<std::size_t>(count);
  bool ok = true;
  switch (proto.data_type()) {
    case onnx::TensorProto::FLOAT:
      if (proto.has_raw_data())
        ok = fromRawData(proto.raw_data(), n, tensor.values);
      else
        tensor.values.assign(proto.float_data().begin(), proto.float_data().end());
      // The typed list is copied at whatever length the file gives, so its size is tested here;
      // raw data was already tested in fromRawData.
      ok = ok && tensor.values.size() == n;
      break;
    case onnx::TensorProto::INT64:
      tensor.isInteger = true;
      if (proto.has_raw_data())
        ok = fromRawData(proto.raw_data(), n, tensor.integers);
      else
        tensor.integers.assign(proto.int64_data().begin(), proto.int64_data().end());
      ok = ok && tensor.integers.size() == n;
      break;
    case onnx::TensorProto::INT32: {
      tensor.isInteger = true;
      std::vector<int32_t> narrow;
      if (proto.has_raw_data())
        ok = fromRawData(proto.raw_data(), n, narrow);
      else
        narrow.assign(proto.int32_data().begin(), proto.int32_data().end());
      // Widened to 64 bits so that users of the tensor meet one integer type, whichever the file
      // stored.
      tensor.integers.assign(narrow.begin(), narrow.end());
      ok = ok && tensor.integers.size() == n;
      break;
    }
    default:
      return qoks::Status::notSupported("tensor " + proto.name() + " of data type " +
                                        std::to_string(proto.data_type()));
  }
  if (!ok) return qoks::Status::corruption("tensor " + proto.name() + " holds the wrong size");
  return {};
}

// Sorts the attributes by type into the maps behind the getters. An attribute of another type
// leaves no trace, so a getter asked for it gives the fallback.
qoks::Status readNode(const onnx::NodeProto& proto, OnnxNode& node) {
  node.op = proto.op_type();
  node.inputs.assign(proto.input().begin(), proto.input().end());
  node.outputs.assign(proto.output().begin(), proto.output().end());
  for (const onnx::AttributeProto& a : proto.attribute()) {
    switch (a.type()) {
      case onnx::AttributeProto::INT:
        // A single INT is kept as a list of one, so intAttribute and intsAttribute both find it.
        node.ints[a.name()] = {a.i()};
        break;
      case onnx::AttributeProto::INTS:
        node.ints[a.name()].assign(a.ints().begin(), a.ints().end());
        break;
      case onnx::AttributeProto::FLOAT:
        node.floats[a.name()] = a.f();
        break;
      case onnx::AttributeProto::STRING:
        node.strings[a.name()] = a.s();
        break;
      default:
        break;  // tensors (Constant's value) are read by the caller; others are not used
    }
  }
  return {};
}

// The graph's input: the first one that is not an initializer (older models list those among
// the inputs too).
qoks::Status readInput(const onnx::GraphProto& graph, OnnxGraph& out) {
  std::set<std::string> initializerNames;
  for (const onnx::TensorProto& t : graph.initializer()) initializerNames.insert(t.name());
  int inputs = 0;
  for (const onnx::ValueInfoProto& input : graph.input()) {
    if (initializerNames.count(input.name())) continue;
    // The loop runs on past the first real input just to detect a second one.
    if (++inputs > 1) return qoks::Status::notSupported("a model with more than one input");
    out.inputName = input.name();
    if (!input.type().has_tensor_type() || !input.type().tensor_type().has_shape())
      return qoks::Status::corruption("the input " + input.name() + " has no shape");
    // Named, missing and negative dimensions all become 0: a named batch size before 3, 640, 640
    // gives {0, 3, 640, 640}.
    for (const auto& dim : input.type().tensor_type().shape().dim())
      out.inputShape.push_back(dim.has_dim_value() ? std::max<int64_t>(dim.dim_value(), 0) : 0);
  }
  if (inputs == 0) return qoks::Status::corruption("the model has no input");
  return {};
}

// ParseFromArray takes its length as an int, hence the size limit. Empty bytes parse as a valid
// empty message, so the graph's presence has to be checked as well.
bool parseModel(const std::string& bytes, onnx::ModelProto& model) {
  return bytes.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
         model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())) && model.has_graph();
}

}  // namespace

int64_t OnnxTensor::elementCount() const {
  return static_cast<int64_t>(isInteger ? integers.size() : values.size());
}

int64_t OnnxNode::intAttribute(const std::string& name, int64_t fallback) const {
  const auto found = ints.find(name);
  // An attribute present with an empty list also gives the fallback, since there is no first
  // element to return; intsAttribute returns the empty list instead.
  return found == ints.end() || found->second.empty() ? fallback : found->second[0];
}

std::vector<int64_t> OnnxNode::intsAttribute(const std::string& name,
                                             std::vector<int64_t> fallback) const {
  const auto found = ints.find(name);
  return found == ints.end() ? fallback : found->second;
}

float OnnxNode::floatAttribute(const std::string& name, float fallback) const {
  const auto found = floats.find(name);
  return found == floats.end() ? fallback : found->second;
}

std::string OnnxNode::stringAttribute(const std::string& name, std::string fallback) const {
  const auto found = strings.find(name);
  return found == strings.end() ? fallback : found->second;
}

qoks::Result<OnnxGraph> parseOnnxGraph(const std::string& bytes) {
  onnx::ModelProto model;
  if (!parseModel(bytes, model)) return qoks::Status::corruption("not an ONNX model");
  const onnx::GraphProto& graph = model.graph();

  OnnxGraph out;
  // The default domain may be written as an empty string or by its name. Without such an import
  // the opset stays 0.
  for (const auto& opset : model.opset_import())
    if (opset.domain().empty() || opset.domain() == "ai.onnx") out.opset = opset.version();

  for (const onnx::TensorProto& t : graph.initializer()) {
    OnnxTensor tensor;
    if (qoks::Status s = readTensor(t, tensor); !s.ok()) return s;
    // Assignment by name means a repeated name keeps the last tensor read, and a Constant node's
    // output read later replaces an initializer of the same name.
    out.constants[t.name()] = std::move(tensor);
  }
  if (qoks::Status s = readInput(graph, out); !s.ok()) return s;
  if (graph.output_size() != 1)
    return qoks::Status::notSupported("a model with other than one output");
  out.outputName = graph.output(0).name();

  for (const onnx::NodeProto& proto : graph.node()) {
    if (!proto.domain().empty() && proto.domain() != "ai.onnx")
      return qoks::Status::notSupported("operator " + proto.op_type() + " of domain " +
                                        proto.domain());
    if (proto.op_type() == "Constant") {
      if (proto.output_size() != 1)
        return qoks::Status::corruption("a Constant node without one output");
      const auto value =
          std::find_if(proto.attribute().begin(), proto.attribute().end(),
                       [](const onnx::AttributeProto& a) { return a.name() == "value"; });
      // Constant nodes that carry their value in another attribute, such as value_float or
      // value_ints, end here.
      if (value == proto.attribute().end() || !value->has_t())
        return qoks::Status::notSupported("a Constant node without a tensor value");
      OnnxTensor tensor;
      if (qoks::Status s = readTensor(value->t(), tensor); !s.ok()) return s;
      out.constants[proto.output(0)] = std::move(tensor);
      continue;
    }
    OnnxNode node;
    if (qoks::Status s = readNode(proto, node); !s.ok()) return s;
    out.nodes.push_back(std::move(node));
  }
  return out;
}

bool readOnnxInputShape(const std::string& bytes, std::vector<int64_t>& shape) {
  shape.clear();
  onnx::ModelProto model;
  OnnxGraph graph;
  // Output count, tensor types and operators are not examined, so a model that parseOnnxGraph
  // refuses for those can still give its shape. On failure here the shape stays empty.
  if (!parseModel(bytes, model) || !readInput(model.graph(), graph).ok()) return false;
  shape = graph.inputShape;
  // all_of is true for an empty list, so an input without dimensions needs its own test.
  return !shape.empty() && std::all_of(shape.begin(), shape.end(), [](int64_t d) { return d > 0; });
}

}  // namespace zorvik
