// Slice: a strided window per axis. Along the streaming axis only the whole axis may be taken.
#include <algorithm>
#include <limits>

#include "runtime/ops/DataMovement.h"

namespace nrt {
namespace {

// The resolved slice, with negative indices, defaults and clamping already applied. Type
// inference, folding and the kernel all take it from windowOf, so they agree on the same elements.
struct Window {
    Shape outShape;
    std::vector<int64_t> start, step;  ///< per input axis, at any streaming length
};

Window windowOf(const Graph& g, const Node& n) {
    const Value& x = inputOf(g, n, 0);
    const int64_t rank = int64_t(x.shape.size());
    std::vector<Dim> starts, ends;
    std::vector<int64_t> axes, steps;
    if (g.opset < 10) {
        for (int64_t v : n.attrInts("starts")) starts.push_back(Dim::of(v));
        for (int64_t v : n.attrInts("ends")) ends.push_back(Dim::of(v));
        axes = n.attrInts("axes");
    } else {
        // Bounds may be symbolic here because an end may be written as the streaming axis's own
        // length. Axes and steps must be plain numbers.
        starts = constIntsOf(g, n, 1, "starts");
        ends = constIntsOf(g, n, 2, "ends");
        if (hasInput(n, 3)) axes = concreteIntsOf(g, n, 3, "axes");
        if (hasInput(n, 4)) steps = concreteIntsOf(g, n, 4, "steps");
    }
    // Without axes, the bounds apply to the first axes in order; without steps, each step is 1.
    if (axes.empty())
        for (size_t k = 0; k < starts.size(); ++k) axes.push_back(int64_t(k));
    if (steps.empty()) steps.assign(starts.size(), 1);
    if (starts.size() != ends.size() || axes.size() != starts.size() || steps.size() != starts.size())
        n.fail("starts, ends, axes and steps differ in length");
    Window w;
    w.outShape = x.shape;
    // Axes that are not listed, and the streaming axis, keep these defaults and are taken whole.
    w.start.assign(size_t(rank), 0);
    w.step.assign(size_t(rank), 1);
    std::vector<bool> seen(size_t(rank), false);
    for (size_t k = 0; k < axes.size(); ++k) {
        const int64_t ax = normAxis(n, axes[k], rank);
        if (seen[size_t(ax)]) n.fail("repeats axis " + std::to_string(ax));
        seen[size_t(ax)] = true;
        const Dim dim = x.shape[size_t(ax)];
        const int64_t step = steps[k];
        if (step == 0) n.fail("has a step of 0");
        if (dim.symbolic()) {
            // The whole streaming axis, written as [0, huge) or [0, its own length), step 1.
            const bool whole = step == 1 && starts[k] == Dim::of(0) &&
                               (ends[k] == dim || (!ends[k].symbolic() && ends[k].off >= (int64_t(1) << 31)));
            if (!whole) n.fail("slices the streaming axis, which cannot be streamed");
            continue;
        }
        if (starts[k].symbolic() || ends[k].symbolic()) n.fail("slice bounds depend on the streaming axis");
        const int64_t d = dim.off;
        // A negative index counts from the end, and the result is then clamped: with d = 5, -2
        // becomes 3 and 100 becomes the upper limit.
        auto clampIndex = [&](int64_t v, int64_t lo, int64_t hi) {
            if (v < 0) v += d;
            return std::clamp(v, lo, hi);
        };
        int64_t s, e;
        if (step > 0) {
            s = clampIndex(starts[k].off, 0, d);
            e = clampIndex(ends[k].off, 0, d);
        } else {
            // Going backwards, the first element read is at most d - 1, and the end may be -1, one
            // place before element 0, so that element 0 can be included. With d = 5, start -1, end
            // -100 and step -2, s is 4 and e is -1.
            s = clampIndex(starts[k].off, -1, d - 1);
            e = ends[k].off < -d ? -1 : clampIndex(ends[k].off, -1, d - 1);
        }
        // Steps may be as large as int64 allows: count without adding the step to anything.
        const int64_t span = step > 0 ? e - s : s - e;  // |span| <= d + 1
        // Negating as unsigned is defined even for the smallest int64, whose positive counterpart
        // does not fit in int64.
        const uint64_t stride = step > 0 ? uint64_t(step) : uint64_t(0) - uint64_t(step);
        // Division rounded up, written so that nothing can overflow. In the example above, span 5
        // and stride 2 give (5 - 1) / 2 + 1 = 3 elements: 4, 2 and 0.
        const int64_t count = span > 0 ? int64_t((uint64_t(span) - 1) / stride + 1) : 0;
        w.outShape[size_t(ax)] = Dim::of(count);
        // For an empty window this may lie outside the axis, at -1 or d. That does no harm, since
        // stridedCopy returns before reading when there is nothing to copy.
        w.start[size_t(ax)] = s;
        // With two or more elements |step| < span <= d + 1, so strides scaled by it stay within the tensor. With
        // one or none the step is never taken, and an extreme one would overflow the stride product.
        w.step[size_t(ax)] = count > 1 ? step : 1;
    }
    return w;
}

// From opset 10 on the bounds arrive as inputs, so any attribute is rejected. Axes and steps stay
// optional.
void infer(Graph& g, Node& n) {
    if (g.opset < 10) n.checkAttrs({"starts", "ends", "axes"});
    else n.checkAttrs({});
    requireInputs(n, g.opset < 10 ? 1 : 3, g.opset < 10 ? 1 : 5);
    const Value& x = inputOf(g, n, 0);
    Window w = windowOf(g, n);
    setOutput(g, n, 0, x.dtype, w.outShape);
}

// Turns the window into the form stridedCopy takes. For input {4, 5} sliced on axis 1 from 4 with
// step -2, the strides {5, 1} become {5, -2} and off is 4, so the first row reads elements 4, 2
// and 0.
void stridesFor(const Window& w, const std::vector<int64_t>& inDims, std::array<int64_t, kMaxRank>& st, int64_t& off) {
    auto s = stridesOf(inDims);
    off = 0;
    for (size_t k = 0; k < inDims.size(); ++k) {
        st[k] = s[k] * w.step[k];
        off += s[k] * w.start[k];
    }
}

// The window is resolved again in the constructor against the concrete sizes, so run() is a single
// copy without allocation.
class SliceKernel final : public Kernel {
public:
    explicit SliceKernel(PlanContext& c) : x_(c.in[0]), y_(c.out[0]), dims_(c.outDims[0]) {
        stridesFor(windowOf(c.graph, c.node), c.inDims[0], strides_, off_);
    }
    void run() noexcept override { stridedCopy(x_, y_, dims_, strides_, off_); }

private:
    const float* x_;
    float* y_;
    std::vector<int64_t> dims_;
    std::array<int64_t, kMaxRank> strides_{};
    int64_t off_ = 0;
};

}  // namespace

extern const OpDef kSliceOp{
    .type = "Slice",
    .infer = infer,
    .fold = [](Graph& g, Node& n) {
        // Folding needs its own path because constants may be integers, such as shape values,
        // while the kernel handles floats only. The generic lambda lets one copy routine serve
        // either element type.
        Window w = windowOf(g, n);
        std::array<int64_t, kMaxRank> st{};
        int64_t off = 0;
        stridesFor(w, concrete(g.v(n.inputs[0]).shape), st, off);
        auto out = concrete(g.v(n.outputs[0]).shape);
        foldMoved(g, n, [&](const auto* x, auto* y) { stridedCopy(x, y, out, st, off); });
    },
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<SliceKernel>(c); },
};

}  // namespace nrt
