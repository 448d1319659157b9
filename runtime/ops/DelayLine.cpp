// DelayLine (internal): prepends the last `frames` frames seen along the streaming axis to the
// current one. It replaces time padding; its history starts filled with the pad value.
// Correct only while the input carries whole frames: the streaming conversion guarantees it.
#include <algorithm>
#include <cstring>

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

/// The output buffer is the history itself: each run shifts it by one frame and appends the input.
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
        reset();
    }
    void run() noexcept override {
        const int64_t hist = frames_ * inner_, cur = inFrames_ * inner_, total = hist + cur;
        for (int64_t o = 0; o < outer_; ++o) {
            float* y = y_ + o * total;
            std::memmove(y, y + cur, size_t(hist) * sizeof(float));
            std::memcpy(y + hist, x_ + o * cur, size_t(cur) * sizeof(float));
        }
    }
    void reset() noexcept override { std::fill(y_, y_ + outer_ * (frames_ + inFrames_) * inner_, value_); }
    size_t stateSize() const override { return size_t(outer_ * frames_ * inner_); }

private:
    const float* x_;
    float* y_;
    int64_t outer_ = 1, inner_ = 1, inFrames_ = 1, frames_ = 0;
    float value_ = 0.0f;
};

}  // namespace

extern const OpDef kDelayLineOp{
    .type = "DelayLine",
    .infer = infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<DelayLineKernel>(c); },
    .stateful = true,
    .internal = true,
    .persistentOutput = true,
};

}  // namespace nrt
