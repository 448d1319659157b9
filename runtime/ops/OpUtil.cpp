/*
 * Checks a node's inputs and does the shape arithmetic that operators need before a kernel can
 * run. A dimension is the pair coef and off, meaning coef * S + off, where S is the streaming
 * length and coef is 0 for a concrete size. Input checks go through inputOf, which proves that an
 * input is present, typed and shaped before its fields are read. Problems are reported through the
 * node's fail, and the code after each check relies on that call not returning. The stride helpers
 * at the end take concrete sizes only.
 */
#include "runtime/ops/OpUtil.h"

namespace nrt {

// The reference points into the graph's own value, so it is good only while that data is kept. A
// kernel that needs the numbers for longer must copy them.
const std::vector<float>& PlanContext::constInput(size_t k, const char* what) const {
    // Presence is tested first because input(k) would otherwise index the graph with a negative
    // id.
    if (!hasInput(k) || !input(k).isConst || input(k).dtype != DType::F32)
        node.fail(std::string(what) + " must be a constant float tensor");
    return input(k).f;
}

bool hasInput(const Node& n, size_t k) { return n.in(k) >= 0; }

const Value& inputOf(const Graph& g, const Node& n, size_t k) {
    if (n.in(k) < 0) n.fail("input " + std::to_string(k) + " is missing");
    const Value& v = g.v(n.inputs[k]);
    if (v.dtype == DType::Undefined || !v.hasShape) n.fail("input '" + v.name + "' has no known type and shape");
    return v;
}

void requireInputs(const Node& n, size_t minCount, size_t maxCount) {
    // Omitted optional inputs at the end do not count: ids {4, -1, -1} count as one input. A gap
    // before the last present input still counts, and is accepted only at or after minCount.
    size_t count = n.inputs.size();
    while (count > 0 && n.inputs[count - 1] < 0) --count;
    if (count < minCount || count > maxCount)
        n.fail("takes " + std::to_string(minCount) + (minCount == maxCount ? "" : " to " + std::to_string(maxCount)) +
               " inputs, has " + std::to_string(count));
    for (size_t k = 0; k < minCount; ++k)
        if (n.inputs[k] < 0) n.fail("input " + std::to_string(k) + " is missing");
    if (n.outputs.empty() || n.outputs[0] < 0) n.fail("has no output");
}

void requireF32(const Graph& g, const Node& n, size_t k) {
    const Value& v = inputOf(g, n, k);
    if (v.dtype != DType::F32) n.fail("input '" + v.name + "' must be float32, is " + dtypeName(v.dtype));
}

void requireConstF32(const Graph& g, const Node& n, size_t k, const char* what) {
    const Value& v = inputOf(g, n, k);
    if (!v.isConst) n.fail(std::string(what) + " '" + v.name + "' must be constant");
    if (v.dtype != DType::F32)
        n.fail(std::string(what) + " '" + v.name + "' must be float32, is " +
               (v.dtype == DType::I64 ? "an integer tensor" : dtypeName(v.dtype)));
}

const std::vector<Dim>& constIntsOf(const Graph& g, const Node& n, size_t k, const char* what) {
    const Value& v = inputOf(g, n, k);
    if (!v.isConst || v.dtype != DType::I64)
        n.fail(std::string(what) + " ('" + v.name + "') must be a constant integer tensor");
    return v.i;
}

// Once symbolic values are rejected, off alone is the whole value.
std::vector<int64_t> concreteIntsOf(const Graph& g, const Node& n, size_t k, const char* what) {
    std::vector<int64_t> r;
    for (Dim d : constIntsOf(g, n, k, what)) {
        if (d.symbolic()) n.fail(std::string(what) + " depends on the streaming axis");
        r.push_back(d.off);
    }
    return r;
}

// Rank and sizes are checked before the value is touched, so a rejected shape is never stored. The
// returned reference lets the caller attach constant data.
Value& setOutput(Graph& g, const Node& n, size_t k, DType t, Shape s) {
    if (n.out(k) < 0) n.fail("output " + std::to_string(k) + " is missing");
    requireRank(n, s);
    Value& v = g.v(n.outputs[k]);
    v.dtype = t;
    v.shape = std::move(s);
    v.hasShape = true;
    return v;
}

void requireRank(const Node& n, const Shape& s, size_t maxRank) {
    if (s.size() > maxRank) n.fail("tensors of rank " + std::to_string(s.size()) + " are not supported");
    // The offset of a symbolic dimension may be negative, provided the size is not negative at a
    // streaming length of 1.
    for (Dim d : s)
        if (d.at(1) < 0 || d.off > kMaxElements || d.coef > kMaxElements || d.coef < 0)
            n.fail("invalid dimension in shape " + toString(s));
}

// For rank 4, axis -1 becomes 3 and -5 is rejected. Rank 0 has no valid axis, so every value fails
// there.
int64_t normAxis(const Node& n, int64_t axis, int64_t rank) {
    if (axis < -rank || axis >= rank)
        n.fail("axis " + std::to_string(axis) + " is out of range for rank " + std::to_string(rank));
    return axis < 0 ? axis + rank : axis;
}

// Multiplies the half-open range [from, to); an empty range gives 1. For [4, 2S+1, 3] the product
// goes 4, then 8S+4, then 24S+12.
Dim productOf(const Node& n, const Shape& s, size_t from, size_t to) {
    Dim p = Dim::of(1);
    for (size_t k = from; k < to; ++k) {
        Dim d = s[k];
        if (p.symbolic() && d.symbolic()) n.fail("shape " + toString(s) + " multiplies the streaming axis with itself");
        // A hostile file can give any factor, so every product is checked before it is used.
        int64_t coef = 0, off = 0;
        // At most one side is symbolic here, so the new coef comes from that side's coef times the
        // other side's off, and no S squared term can arise.
        const bool overflow = d.symbolic() ? __builtin_mul_overflow(p.off, d.coef, &coef) ||
                                                 __builtin_mul_overflow(p.off, d.off, &off)
                                           : __builtin_mul_overflow(p.coef, d.off, &coef) ||
                                                 __builtin_mul_overflow(p.off, d.off, &off);
        if (overflow || off > kMaxElements || coef > kMaxElements) n.fail("shape " + toString(s) + " is too large");
        p = {coef, off};
    }
    return p;
}

// Shapes are aligned at their last axis and missing leading axes count as 1: [4, 1, S] with [3, 1]
// gives [4, 3, S]. A streaming dimension matches only itself or 1, never a fixed size that happens
// to equal it at run time.
Shape broadcastShapes(const Node& n, const Shape& a, const Shape& b) {
    const size_t r = std::max(a.size(), b.size());
    Shape out(r);
    for (size_t k = 0; k < r; ++k) {
        Dim da = k + a.size() >= r ? a[k + a.size() - r] : Dim::of(1);
        Dim db = k + b.size() >= r ? b[k + b.size() - r] : Dim::of(1);
        if (da == db || db == Dim::of(1)) out[k] = da;
        else if (da == Dim::of(1)) out[k] = db;
        else n.fail("cannot broadcast " + toString(a) + " with " + toString(b));
    }
    return out;
}

// The last axis has stride 1: {2, 3, 4} gives {12, 4, 1}. An empty shape gives an empty result.
std::vector<int64_t> stridesOf(const std::vector<int64_t>& dims) {
    std::vector<int64_t> s(dims.size(), 1);
    for (size_t k = dims.size(); k-- > 1;) s[k - 1] = s[k] * dims[k];
    return s;
}

// Requires in to have no more axes than out, and out at most kMaxRank, or the index would leave
// the array. Placing {3, 1} onto {2, 3, 4} gives {0, 1, 0}: a stride of 0 reads the same element
// again along that axis.
std::array<int64_t, kMaxRank> broadcastStrides(const std::vector<int64_t>& in, const std::vector<int64_t>& out) {
    std::array<int64_t, kMaxRank> r{};
    auto s = stridesOf(in);
    const size_t lead = out.size() - in.size();
    for (size_t k = 0; k < in.size(); ++k) r[lead + k] = in[k] == 1 ? 0 : s[k];
    return r;
}

}  // namespace nrt
