// Shared body of ReduceMax and ReduceSum over a list of axes (attribute), never the streaming axis.
#pragma once

#include <algorithm>
#include <limits>

#include "runtime/ops/OpUtil.h"

namespace nrt::reduce {

// Marks the axes to reduce. No axes means all of them, negative ones count from the end, and a
// repeated axis has no further effect.
inline std::vector<bool> axesOf(const Node& n, size_t rank) {
    std::vector<bool> r(rank, false);
    auto axes = n.attrInts("axes");
    if (axes.empty()) r.assign(rank, true);
    for (int64_t a : axes) r[size_t(normAxis(n, a, int64_t(rank)))] = true;
    return r;
}

inline void infer(Graph& g, Node& n) {
    n.checkAttrs({"axes", "keepdims"});
    requireInputs(n, 1, 1);
    requireF32(g, n, 0);
    const Value& x = inputOf(g, n, 0);
    auto axes = axesOf(n, x.shape.size());
    const bool keep = n.attrInt("keepdims", 1) != 0;
    Shape out;
    for (size_t k = 0; k < x.shape.size(); ++k) {
        // The streaming axis is refused even with keepdims set. Without keepdims, reducing every
        // axis leaves a scalar of rank 0.
        if (!axes[k]) out.push_back(x.shape[k]);
        else if (x.shape[k].symbolic()) n.fail("reduces over the streaming axis, which cannot be streamed");
        else if (keep) out.push_back(Dim::of(1));
    }
    setOutput(g, n, 0, DType::F32, std::move(out));
}

// Visits the input once in memory order while o follows the matching output element. The output is
// laid out as if keepdims were set; dropping axes of size 1 does not move any element, so keepdims
// needs no handling here.
template <bool IsMax>
class ReduceKernel final : public Kernel {
public:
    explicit ReduceKernel(PlanContext& c) : x_(c.in[0]), y_(c.out[0]), dims_(c.inDims[0]) {
        auto axes = axesOf(c.node, dims_.size());
        std::vector<int64_t> kept(dims_.size());
        for (size_t k = 0; k < dims_.size(); ++k) kept[k] = axes[k] ? 1 : dims_[k];
        // Reduced axes get stride 0, so all their elements meet in one output. For dims {2, 3}
        // reduced over axis 1, kept is {2, 1}, the strides are {1, 0} and o runs 0, 0, 0, 1, 1, 1.
        outStrides_ = broadcastStrides(kept, dims_);
        outCount_ = 1;
        for (int64_t d : kept) outCount_ *= d;
    }
    void run() noexcept override {
        // The starting value leaves the first element unchanged, and is also the result when a
        // reduced axis is empty: minus infinity for the maximum, 0 for the sum.
        const float init = IsMax ? -std::numeric_limits<float>::infinity() : 0.0f;
        for (int64_t k = 0; k < outCount_; ++k) y_[k] = init;
        const int rank = int(dims_.size());
        int64_t total = 1;
        for (int64_t d : dims_) total *= d;
        std::array<int64_t, kMaxRank> idx{};
        int64_t o = 0;
        for (int64_t i = 0; i < total; ++i) {
            y_[o] = IsMax ? std::max(y_[o], x_[i]) : y_[o] + x_[i];
            // Steps the index from the last axis outwards. At rank 0 this loop is skipped and the
            // single element is reduced alone.
            for (int ax = rank - 1; ax >= 0; --ax) {
                o += outStrides_[size_t(ax)];
                if (++idx[size_t(ax)] < dims_[size_t(ax)]) break;
                o -= outStrides_[size_t(ax)] * dims_[size_t(ax)];
                idx[size_t(ax)] = 0;
            }
        }
    }

private:
    const float* x_;
    float* y_;
    std::vector<int64_t> dims_;
    std::array<int64_t, kMaxRank> outStrides_{};
    int64_t outCount_ = 1;
};

}  // namespace nrt::reduce
