// Concat: joins tensors along one axis, which must not be the streaming axis.
#include "runtime/ops/DataMovement.h"

namespace nrt {
namespace {

// The first input sets the element type, the rank and the sizes off the axis; the others must
// match it, symbolic sizes included.
void infer(Graph& g, Node& n) {
    n.checkAttrs({"axis"});
    if (n.inputs.empty()) n.fail("has no inputs");
    const Value& first = inputOf(g, n, 0);
    const int64_t rank = int64_t(first.shape.size());
    const int64_t axis = normAxis(n, n.attrInt("axis", 0), rank);
    Shape out = first.shape;
    // Cleared because the loop below adds up every input, the first included: {2, 3} and {2, 5} on
    // axis 1 give {2, 8}.
    out[size_t(axis)] = Dim::of(0);
    for (size_t k = 0; k < n.inputs.size(); ++k) {
        const Value& x = inputOf(g, n, k);
        if (x.dtype != first.dtype) n.fail("mixes element types");
        if (int64_t(x.shape.size()) != rank) n.fail("inputs differ in rank");
        for (int64_t ax = 0; ax < rank; ++ax) {
            if (ax == axis) continue;
            if (x.shape[size_t(ax)] != first.shape[size_t(ax)])
                n.fail("inputs " + toString(first.shape) + " and " + toString(x.shape) + " differ off the concat axis");
        }
        Dim d = x.shape[size_t(axis)];
        if (d.symbolic()) n.fail("concatenates along the streaming axis, which cannot be streamed");
        out[size_t(axis)].off += d.off;
    }
    setOutput(g, n, 0, first.dtype, std::move(out));
}

// Describes the join as outer rounds, each taking one contiguous block from every input in order.
// Shapes {2, 3, 4} and {2, 5, 4} on axis 1 give outer 2 and blocks 12 and 20, so 64 elements in
// all.
struct Layout {
    int64_t outer = 1;
    std::vector<int64_t> blocks;
};

Layout layoutOf(const Node& n, const std::vector<std::vector<int64_t>>& ins) {
    Layout l;
    const int64_t axis = normAxis(n, n.attrInt("axis", 0), int64_t(ins[0].size()));
    // Reading the first input is enough, since infer has checked that sizes before the axis agree.
    for (int64_t ax = 0; ax < axis; ++ax) l.outer *= ins[0][size_t(ax)];
    for (const auto& d : ins) {
        int64_t b = 1;
        // Starts at the axis itself, so a block holds that input's whole extent along it. On axis
        // 0, outer stays 1 and each block is a complete input.
        for (size_t ax = size_t(axis); ax < d.size(); ++ax) b *= d[ax];
        l.blocks.push_back(b);
    }
    return l;
}

// Does at load time the same copy that ConcatKernel does in run, for either element type.
void fold(Graph& g, Node& n) {
    std::vector<std::vector<int64_t>> dims;
    for (int id : n.inputs) dims.push_back(concrete(g.v(id).shape));
    Layout l = layoutOf(n, dims);
    Value& y = g.v(n.outputs[0]);
    if (y.dtype == DType::F32) {
        std::vector<const float*> src;
        for (int id : n.inputs) src.push_back(g.v(id).f.data());
        // Sized before the copy, which writes through a raw pointer.
        y.f.resize(size_t(elementCount(concrete(y.shape), n.label())));
        concatCopy(src, l.blocks, l.outer, y.f.data());
    } else {
        // Integers are copied as Dim, so symbolic values pass through unchanged.
        std::vector<const Dim*> src;
        for (int id : n.inputs) src.push_back(g.v(id).i.data());
        y.i.resize(size_t(elementCount(concrete(y.shape), n.label())));
        concatCopy(src, l.blocks, l.outer, y.i.data());
    }
    y.isConst = true;
}

// Keeps pointers to the planned input and output buffers without owning them; the layout is fixed
// at construction, so run does nothing but copy.
class ConcatKernel final : public Kernel {
public:
    explicit ConcatKernel(PlanContext& c) : out_(c.out[0]) {
        Layout l = layoutOf(c.node, c.inDims);
        outer_ = l.outer;
        blocks_ = l.blocks;
        src_.assign(c.in.begin(), c.in.end());
    }
    void run() noexcept override { concatCopy(src_, blocks_, outer_, out_); }

private:
    std::vector<const float*> src_;
    std::vector<int64_t> blocks_;
    int64_t outer_ = 1;
    float* out_;
};

}  // namespace

extern const OpDef kConcatOp{
    .type = "Concat",
    .infer = infer,
    .fold = fold,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<ConcatKernel>(c); },
};

}  // namespace nrt
