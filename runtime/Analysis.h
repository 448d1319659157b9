// Load-time graph passes: input and output selection, the mask-reduction node, pruning, type and
// shape inference with the streaming axis, constant folding and the streaming conversion.
// [message thread] Allocates; throws nrt::Error.
#pragma once

#include "runtime/OnnxLoader.h"

namespace nrt {

struct AnalysedGraph {
    Graph graph;
    std::vector<int> inputs;   ///< value ids in the order of NetworkSpec::inputs
    std::vector<int> outputs;  ///< value ids in the order of NetworkSpec::outputs (0 possibly reduced)
    std::vector<int> order;    ///< live nodes that run, in execution order
};

AnalysedGraph analyse(LoadedModel model, const NetworkSpec& spec);

/// Runs a node's kernel once over constant inputs (float folding). Also used by tests.
void foldWithKernel(Graph& g, Node& n);

}  // namespace nrt
