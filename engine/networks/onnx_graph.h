#pragma once
// An ONNX file as the engine's network executor sees it: the graph's one input and one output,
// its nodes in file order (which ONNX keeps topologically sorted) and its constant tensors (the
// initializers and the values of Constant nodes). Read with the ONNX library.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/platform/status.h"

namespace zorvik {

// A constant tensor: float values, or integer values for the index tensors of shape operators
// (Reshape's shape, Slice's starts and ends).
struct OnnxTensor {
  std::vector<int64_t> dims;
  std::vector<float> values;
  std::vector<int64_t> integers;
  bool isInteger = false;

  int64_t elementCount() const;
};

struct OnnxNode {
  std::string op;
  std::vector<std::string> inputs;  // "" for an optional input left out
  std::vector<std::string> outputs;
  std::map<std::string, std::vector<int64_t>> ints;  // INT and INTS attributes
  std::map<std::string, float> floats;
  std::map<std::string, std::string> strings;

  // An INT attribute, or `fallback` when the node has none.
  int64_t intAttribute(const std::string& name, int64_t fallback) const;
  std::vector<int64_t> intsAttribute(const std::string& name,
                                     std::vector<int64_t> fallback = {}) const;
  float floatAttribute(const std::string& name, float fallback) const;
  std::string stringAttribute(const std::string& name, std::string fallback) const;
};

struct OnnxGraph {
  int64_t opset = 0;  // of the default domain
  std::string inputName;
  // The input's dimensions; a dimension without a fixed size (a named one) is 0.
  std::vector<int64_t> inputShape;
  std::string outputName;
  std::vector<OnnxNode> nodes;
  std::map<std::string, OnnxTensor> constants;
};

// Parses the bytes of an ONNX file. Fails with corruption when they are not a model, and with
// notSupported for what the executor cannot hold (more than one input or output, a constant of
// a type other than float and 32/64-bit integers).
[[nodiscard]] qoks::Result<OnnxGraph> parseOnnxGraph(const std::string& bytes);

// Reads the fixed input shape [N, C, H, W] of an ONNX model's first graph input (not an
// initializer). Gives false when the bytes are not a model or the shape is not fully fixed; a
// dimension without a fixed size (a named one) is then 0 in `shape`.
bool readOnnxInputShape(const std::string& bytes, std::vector<int64_t>& shape);

}  // namespace zorvik
