// Pad (constant mode). Padding before the streaming axis is past context: the streaming conversion
// turns it into a DelayLine, so this kernel only ever pads the other axes.
#include "runtime/ops/OpUtil.h"

namespace nrt {
namespace {

// The list holds the amounts before every axis, then the amounts after every axis. streaming_pads
// wins at any opset, so once it is set the node's original pads are no longer read.
std::vector<int64_t> padsOf(const Graph& g, const Node& n) {
    if (const Attribute* a = n.attr("streaming_pads")) return a->ints;  // set by the streaming conversion
    if (g.opset < 11) return n.attrInts("pads");
    return concreteIntsOf(g, n, 1, "pads");
}

// An omitted value means 0. From opset 11 on it must be a constant with exactly one element,
// because the kernel reads it once, when it is built.
float valueOf(const Graph& g, const Node& n) {
    if (g.opset < 11) return n.attrFloat("value", 0.0f);
    if (!hasInput(n, 2)) return 0.0f;
    const Value& v = inputOf(g, n, 2);
    if (!v.isConst || v.dtype != DType::F32 || v.f.size() != 1) n.fail("constant_value must be a constant float scalar");
    return v.f[0];
}

void infer(Graph& g, Node& n) {
    if (g.opset < 11) n.checkAttrs({"mode", "pads", "value", "streaming_pads"});
    else n.checkAttrs({"mode", "streaming_pads"});
    requireInputs(n, g.opset < 11 ? 1 : 2, g.opset < 11 ? 1 : 3);
    if (n.attrString("mode", "constant") != "constant")
        n.fail("mode '" + n.attrString("mode", "") + "' is not supported (only constant)");
    const Value& x = inputOf(g, n, 0);
    auto pads = padsOf(g, n);
    // Called only for its checks, so that a bad value fails here and not later when the kernel is
    // prepared.
    valueOf(g, n);
    const size_t rank = x.shape.size();
    if (pads.size() != 2 * rank) n.fail("has " + std::to_string(pads.size()) + " pads for rank " + std::to_string(rank));
    Shape out = x.shape;
    for (size_t k = 0; k < rank; ++k) {
        const int64_t b = pads[k], e = pads[k + rank];
        if (b < 0 || e < 0) n.fail("negative pads (cropping) are not supported");
        // Each amount is bounded before the two are added, which keeps the sum below from
        // overflowing. setOutput then checks the resulting size.
        if (b > kMaxElements || e > kMaxElements) n.fail("pads are too large");
        // Only padding after the streaming axis is refused, since it would need frames that have
        // not arrived. Padding before it passes and turns S into, say, S+2.
        if (x.shape[k].symbolic() && e > 0)
            n.fail("pads the streaming axis with " + std::to_string(e) + " future frames, which cannot be streamed");
        out[k].off += b + e;
    }
    setOutput(g, n, 0, x.dtype, std::move(out));
}

// Fills the whole output with the value, then copies the input over it row by row. Sizes and
// strides are worked out in the constructor, so run() allocates nothing.
class PadKernel final : public Kernel {
public:
    explicit PadKernel(PlanContext& c)
        : x_(c.in[0]), y_(c.out[0]), inDims_(c.inDims[0]), value_(valueOf(c.graph, c.node)) {
        auto pads = padsOf(c.graph, c.node);
        auto os = stridesOf(c.outDims[0]);
        outCount_ = 1;
        for (int64_t d : c.outDims[0]) outCount_ *= d;
        base_ = 0;
        for (size_t k = 0; k < inDims_.size(); ++k) {
            // base_ is where input element 0 lands. For input {2, 3} with pads {1, 2, 0, 1} the
            // output is {3, 6} with strides {6, 1}, so base_ is 1*6 + 2 = 8. The trailing pads
            // need no handling here because outDims already includes them.
            base_ += pads[k] * os[k];
            outStrides_[k] = os[k];
        }
    }
    void run() noexcept override {
        for (int64_t k = 0; k < outCount_; ++k) y_[k] = value_;
        const int rank = int(inDims_.size());
        // A scalar has no last axis to take as the row length, so it is copied on its own.
        if (rank == 0) { y_[0] = x_[0]; return; }
        int64_t total = 1;
        for (int64_t d : inDims_) total *= d;
        const int64_t inner = inDims_[size_t(rank - 1)];
        std::array<int64_t, kMaxRank> idx{};
        int64_t o = base_;
        // An empty input makes total 0 and leaves pure padding. It also keeps a row length of 0
        // from looping forever.
        for (int64_t i = 0; i < total; i += inner) {
            for (int64_t e = 0; e < inner; ++e) y_[o + e] = x_[i + e];
            for (int ax = rank - 2; ax >= 0; --ax) {
                o += outStrides_[size_t(ax)];
                if (++idx[size_t(ax)] < inDims_[size_t(ax)]) break;
                // When an axis is used up, its whole travel is undone before the next outer axis
                // advances. In the example above, o goes 8, 14, 20 and back to 8.
                o -= outStrides_[size_t(ax)] * inDims_[size_t(ax)];
                idx[size_t(ax)] = 0;
            }
        }
    }

private:
    const float* x_;
    float* y_;
    std::vector<int64_t> inDims_;
    float value_;
    std::array<int64_t, kMaxRank> outStrides_{};
    int64_t outCount_ = 0, base_ = 0;
};

}  // namespace

extern const OpDef kPadOp{
    .type = "Pad",
    .infer = infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<PadKernel>(c); },
};

/// Pads of a Pad node, for the streaming conversion.
std::vector<int64_t> padAmounts(const Graph& g, const Node& n) { return padsOf(g, n); }
// Gives callers outside this file the same value, under the same checks, as the kernel uses.
float padValue(const Graph& g, const Node& n) { return valueOf(g, n); }

}  // namespace nrt
