// What every operator provides, and the registry that finds an operator by its type.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "runtime/Graph.h"
#include "runtime/kernels/KernelSet.h"

namespace nrt {

/// One prepared step of an execution plan. Its buffers are bound when it is prepared.
class Kernel {
public:
    virtual ~Kernel() = default;
    /// [audio thread] Never allocates, locks or throws.
    virtual void run() noexcept = 0;
    /// Restores the streaming state, if any. Frees nothing.
    virtual void reset() noexcept {}
    /// Floats of streaming state this step keeps (delay lines, recurrent state), for introspection.
    virtual size_t stateSize() const { return 0; }
    /// Floating-point operations of one run (a multiply-add counts two), for benchmarks.
    virtual double flops() const { return 0.0; }
};

/// What an operator's prepare() is given: the node and its buffers bound to concrete per-frame shapes.
struct PlanContext {
    const Graph& graph;
    const Node& node;
    const kernels::KernelSet& kernels;  ///< chosen when the network is built; kernels keep what they call
    std::vector<float*> in;   ///< run-time or constant data of each input (nullptr if omitted)
    std::vector<float*> out;  ///< buffers of each output (nullptr if omitted)
    std::vector<std::vector<int64_t>> inDims, outDims;

    const Value& input(size_t k) const { return graph.v(node.inputs[k]); }
    bool hasInput(size_t k) const { return node.in(k) >= 0; }
    /// Constant data of input k; fails the node when it is not a constant.
    const std::vector<float>& constInput(size_t k, const char* what) const;

    /// The kernel keeps its own copy of constant input k (packed weights, a bias): the planner frees
    /// the original once no other step reads it.
    void keepsCopyOf(size_t k) {
        if (copied.size() <= k) copied.resize(k + 1, false);
        copied[k] = true;
    }
    std::vector<bool> copied;  ///< by input index, set through keepsCopyOf
};

struct OpDef {
    std::string_view type;
    /// Checks attributes (rejecting unknown ones) and inputs, sets output types and symbolic shapes,
    /// and rejects any use of the streaming axis that cannot be run one frame at a time.
    void (*infer)(Graph& g, Node& n);
    /// Computes the outputs as constants when every input is constant. Null: the driver folds
    /// float results by running the prepared kernel once.
    void (*fold)(Graph& g, Node& n) = nullptr;
    /// Binds a kernel to buffers. Null for operators that are always folded.
    std::unique_ptr<Kernel> (*prepare)(PlanContext& c) = nullptr;
    /// Output 0 is input 0's data under another shape: no kernel, shared buffer.
    bool alias = false;
    /// Keeps state between runs: never folded.
    bool stateful = false;
    /// Created only by the runtime's own rewrites, never read from a file.
    bool internal = false;
    /// Output 0 keeps its content from one run to the next (no other tensor shares its memory).
    bool persistentOutput = false;
};

/// The operator of this type, or nullptr.
const OpDef* findOp(std::string_view type);

}  // namespace nrt
