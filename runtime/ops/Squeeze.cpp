// Squeeze: removes axes of size 1 (attribute axes before opset 13, input after).
#include "runtime/ops/DataMovement.h"

namespace nrt {
namespace {

// Only axes of size 1 go, so no element moves and the output can share the input's buffer.
void infer(Graph& g, Node& n) {
    n.checkAttrs({"axes"});
    requireInputs(n, 1, 2);
    const Value& x = inputOf(g, n, 0);
    const int64_t rank = int64_t(x.shape.size());
    std::vector<int64_t> axes = hasInput(n, 1) ? concreteIntsOf(g, n, 1, "axes") : n.attrInts("axes");
    std::vector<bool> drop(size_t(rank), false);
    // Without axes, every dimension that is exactly 1 is dropped: [1, S, 1, 4] becomes [S, 4]. A
    // symbolic dimension never equals 1, so the streaming axis stays.
    if (axes.empty()) {
        for (int64_t k = 0; k < rank; ++k) drop[size_t(k)] = x.shape[size_t(k)] == Dim::of(1);
    }
    for (int64_t a : axes) {
        a = normAxis(n, a, rank);
        // Naming an axis of another size is an error, not a no-op.
        if (x.shape[size_t(a)] != Dim::of(1))
            n.fail("squeezes axis " + std::to_string(a) + " of size " + toString(x.shape[size_t(a)]));
        drop[size_t(a)] = true;
    }
    Shape out;
    for (int64_t k = 0; k < rank; ++k)
        if (!drop[size_t(k)]) out.push_back(x.shape[size_t(k)]);
    setOutput(g, n, 0, x.dtype, std::move(out));
}

}  // namespace

extern const OpDef kSqueezeOp{.type = "Squeeze", .infer = infer, .fold = foldAlias, .alias = true};

}  // namespace nrt
