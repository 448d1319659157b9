// DelayLine (internal): prepends the last `frames` frames seen along the streaming axis to the
// current one. It replaces time padding; its history starts filled with the pad value.
#include <algorithm>

#include "runtime/ops/OpUtil.h"

namespace nrt {
namespace {

void infer(Graph& g, Node& n) {
    n.checkAttrs({"axis", "frames", "value"});
    const Value& x = inputOf(g, n, 0);
    const int64_t axis = normAxis(n, n.attrInt("axis", 0), int64_t(x.shape.size()));
    Shape out = x.shape;
    out[size_t(axis)].off += n.attrInt("frames", 0);
    setOutput(g, n, 0, DType::F32, std::move(out));
}

class DelayLineKernel final : public Kernel {
public:
    explicit DelayLineKernel(PlanContext& c) : x_(c.in[0]), y_(c.out[0]) {
        const auto& d = c.inDims[0];
        const size_t axis = size_t(c.node.attrInt("axis", 0));
        for (size_t k = 0; k < axis; ++k) outer_ *= d[k];
        for (size_t k = axis + 1; k < d.size(); ++k) inner_ *= d[k];
        inFrames_ = d[axis];
        frames_ = c.node.attrInt("frames", 0);
        value_ = c.node.attrFloat("value", 0.0f);
        history_.assign(size_t(outer_ * frames_ * inner_), value_);
    }
    void run() noexcept override {
        const int64_t hist = frames_ * inner_, cur = inFrames_ * inner_, total = hist + cur;
        for (int64_t o = 0; o < outer_; ++o) {
            float* y = y_ + o * total;
            float* h = history_.data() + o * hist;
            std::copy(h, h + hist, y);
            std::copy(x_ + o * cur, x_ + o * cur + cur, y + hist);
            std::copy(y + total - hist, y + total, h);
        }
    }
    void reset() noexcept override { std::fill(history_.begin(), history_.end(), value_); }
    size_t stateSize() const override { return history_.size(); }

private:
    const float* x_;
    float* y_;
    int64_t outer_ = 1, inner_ = 1, inFrames_ = 1, frames_ = 0;
    float value_ = 0.0f;
    std::vector<float> history_;
};

}  // namespace

extern const OpDef kDelayLineOp{
    .type = "DelayLine",
    .infer = infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<DelayLineKernel>(c); },
    .stateful = true,
    .internal = true,
};

}  // namespace nrt
