// Transpose: reorders axes (reversed when no permutation is given).
#include "runtime/ops/DataMovement.h"

namespace nrt {
namespace {

// Reads the permutation for both shape inference and the stride computation, so the two can't
// disagree about the default order. For rank 3 without the attribute the loop pushes 2, 1, 0.
std::vector<int64_t> permOf(const Node& n, size_t rank) {
    std::vector<int64_t> perm = n.attrInts("perm");
    if (perm.empty())
        for (size_t k = rank; k-- > 0;) perm.push_back(int64_t(k));
    if (perm.size() != rank) n.fail("permutation does not match the rank " + std::to_string(rank));
    // With the length already equal to the rank, being in range and never repeating is enough to
    // prove that each axis appears exactly once.
    std::vector<bool> seen(rank, false);
    for (int64_t p : perm) {
        if (p < 0 || p >= int64_t(rank) || seen[size_t(p)]) n.fail("invalid permutation");
        seen[size_t(p)] = true;
    }
    return perm;
}

void infer(Graph& g, Node& n) {
    n.checkAttrs({"perm"});
    requireInputs(n, 1, 1);
    const Value& x = inputOf(g, n, 0);
    Shape out;
    // Output axis k takes the size of input axis perm[k]: [2, 3, 4] under {0, 2, 1} becomes [2, 4,
    // 3].
    for (int64_t p : permOf(n, x.shape.size())) out.push_back(x.shape[size_t(p)]);
    setOutput(g, n, 0, x.dtype, std::move(out));
}

/// Source strides of each output axis.
std::array<int64_t, kMaxRank> sourceStrides(const Node& n, const std::vector<int64_t>& inDims) {
    auto s = stridesOf(inDims);
    auto perm = permOf(n, inDims.size());
    std::array<int64_t, kMaxRank> r{};
    // Source strides 12, 4, 1 under {0, 2, 1} become 12, 1, 4. Slots past the rank stay 0.
    for (size_t k = 0; k < perm.size(); ++k) r[k] = s[size_t(perm[k])];
    return r;
}

class TransposeKernel final : public Kernel {
public:
    explicit TransposeKernel(PlanContext& c)
        : x_(c.in[0]), y_(c.out[0]), dims_(c.outDims[0]), strides_(sourceStrides(c.node, c.inDims[0])) {}
    void run() noexcept override { stridedCopy(x_, y_, dims_, strides_, 0); }

private:
    const float* x_;
    float* y_;
    std::vector<int64_t> dims_;
    std::array<int64_t, kMaxRank> strides_;
};

}  // namespace

extern const OpDef kTransposeOp{
    .type = "Transpose",
    .infer = infer,
    .fold = [](Graph& g, Node& n) {
        auto in = concrete(g.v(n.inputs[0]).shape);
        auto out = concrete(g.v(n.outputs[0]).shape);
        auto st = sourceStrides(n, in);
        // The lambda is generic because constants, unlike the kernel's float buffers, can have
        // other element types.
        foldMoved(g, n, [&](const auto* x, auto* y) { stridedCopy(x, y, out, st, 0); });
    },
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<TransposeKernel>(c); },
};

}  // namespace nrt
