// Gather: picks entries along one axis with constant indices; not along the streaming axis.
#include "runtime/ops/DataMovement.h"

namespace nrt {
namespace {

// Copies chosen entries of one axis, with the indices fixed at load time. The input is viewed as
// [outer][axisLen][inner], so shape [2, 5, 3] with axis 1 has outer 2, axisLen 5 and inner 3, and
// index -1 becomes 4. Shape inference, constant folding and the kernel build this same plan, and
// the latter two pass it to one copy loop.
struct Plan {
    int64_t outer = 1, axisLen = 1, inner = 1;
    std::vector<int64_t> index;
};

Plan planOf(const Graph& g, const Node& n) {
    const Value& x = inputOf(g, n, 0);
    const int64_t axis = normAxis(n, n.attrInt("axis", 0), int64_t(x.shape.size()));
    Plan p;
    auto d = concrete(x.shape);
    for (int64_t ax = 0; ax < axis; ++ax) p.outer *= d[size_t(ax)];
    p.axisLen = d[size_t(axis)];
    for (size_t ax = size_t(axis) + 1; ax < d.size(); ++ax) p.inner *= d[ax];
    for (int64_t i : concreteIntsOf(g, n, 1, "indices")) {
        if (i < -p.axisLen || i >= p.axisLen) n.fail("index " + std::to_string(i) + " is out of range");
        p.index.push_back(i < 0 ? i + p.axisLen : i);
    }
    return p;
}

void infer(Graph& g, Node& n) {
    n.checkAttrs({"axis"});
    requireInputs(n, 2, 2);
    const Value& x = inputOf(g, n, 0);
    const Value& idx = inputOf(g, n, 1);
    if (idx.dtype != DType::I64) n.fail("indices must be integers");
    if (!idx.isConst) n.fail("indices must be known at load time");
    if (x.shape.empty()) n.fail("cannot gather from a scalar");
    const int64_t axis = normAxis(n, n.attrInt("axis", 0), int64_t(x.shape.size()));
    if (x.shape[size_t(axis)].symbolic()) n.fail("gathers along the streaming axis, which cannot be streamed");
    // Called just for its range check on the indices; the plan itself is discarded.
    planOf(g, n);
    // The index shape replaces the axis: input [4, 5, 6], axis 1 and indices [2, 3] give [4, 2, 3,
    // 6], and a scalar index drops the axis.
    Shape out(x.shape.begin(), x.shape.begin() + axis);
    out.insert(out.end(), idx.shape.begin(), idx.shape.end());
    out.insert(out.end(), x.shape.begin() + axis + 1, x.shape.end());
    setOutput(g, n, 0, x.dtype, std::move(out));
}

// The loops follow the output's row-major order, so y simply advances. With axisLen 5 and inner 3,
// outer 1 and index 4 read from offset (1 * 5 + 4) * 3 = 27.
template <class T>
void gather(const Plan& p, const T* x, T* y) noexcept {
    for (int64_t o = 0; o < p.outer; ++o)
        for (int64_t i : p.index) {
            const T* s = x + (o * p.axisLen + i) * p.inner;
            for (int64_t e = 0; e < p.inner; ++e) *y++ = s[e];
        }
}

class GatherKernel final : public Kernel {
public:
    explicit GatherKernel(PlanContext& c) : p_(planOf(c.graph, c.node)), x_(c.in[0]), y_(c.out[0]) {}
    void run() noexcept override { gather(p_, x_, y_); }

private:
    Plan p_;
    const float* x_;
    float* y_;
};

}  // namespace

extern const OpDef kGatherOp{
    .type = "Gather",
    .infer = infer,
    .fold = [](Graph& g, Node& n) {
        Plan p = planOf(g, n);
        foldMoved(g, n, [&](const auto* x, auto* y) { gather(p, x, y); });
    },
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<GatherKernel>(c); },
};

}  // namespace nrt
