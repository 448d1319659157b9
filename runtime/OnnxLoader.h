// Reads the subset of the ONNX schema the runtime needs (model, graph, node, attribute, tensor,
// value info, opset) from bytes into a Graph. [message thread] Allocates; throws nrt::Error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Graph.h"

namespace nrt {

struct LoadedModel {
    Graph graph;
    /// Dimensions each graph input declares (-1 where the file names a symbol or leaves it open).
    std::vector<std::vector<int64_t>> declaredInputDims;
    /// Declared element type of each graph input (ONNX data type number, 0 when absent).
    std::vector<int32_t> declaredInputTypes;
};

LoadedModel loadOnnx(const uint8_t* data, size_t size);

/// Parses one TensorProto into a constant value. Exposed for the attribute parser and tests.
Value parseTensor(const uint8_t* data, size_t size);

}  // namespace nrt
