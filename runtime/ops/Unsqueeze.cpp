// Unsqueeze: inserts axes of size 1 (attribute axes before opset 13, input after).
#include <algorithm>

#include "runtime/ops/DataMovement.h"

namespace nrt {
namespace {

void infer(Graph& g, Node& n) {
    n.checkAttrs({"axes"});
    requireInputs(n, 1, 2);
    const Value& x = inputOf(g, n, 0);
    std::vector<int64_t> axes = hasInput(n, 1) ? concreteIntsOf(g, n, 1, "axes") : n.attrInts("axes");
    // Axes count positions in the output, so they are normalized against the output rank: for a
    // rank 2 input, axes {0, -1} mean 0 and 3.
    const int64_t rank = int64_t(x.shape.size() + axes.size());
    if (axes.empty()) n.fail("has no axes");
    std::vector<bool> added(size_t(rank), false);
    for (int64_t a : axes) {
        a = normAxis(n, a, rank);
        if (added[size_t(a)]) n.fail("repeats axis " + std::to_string(a));
        added[size_t(a)] = true;
    }
    Shape out;
    size_t src = 0;
    // The axes are distinct, so exactly as many positions remain as x has axes, and src can't run
    // past its shape.
    for (int64_t k = 0; k < rank; ++k) out.push_back(added[size_t(k)] ? Dim::of(1) : x.shape[src++]);
    setOutput(g, n, 0, x.dtype, std::move(out));
}

}  // namespace

extern const OpDef kUnsqueezeOp{.type = "Unsqueeze", .infer = infer, .fold = foldAlias, .alias = true};

}  // namespace nrt
