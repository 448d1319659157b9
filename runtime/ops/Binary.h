// Shared body of the broadcasting binary operators (Add, Mul, Sub, Div).
#pragma once

#include "runtime/ops/OpUtil.h"

namespace nrt::binary {

// Requires exactly two inputs of one element type, accepts no attributes and gives the output
// their broadcast shape.
void infer(Graph& g, Node& n);

/// Folds integer (shape arithmetic) inputs with `op` on symbolic values; float inputs are left
/// to the kernel.
void foldInts(Graph& g, Node& n, Dim (*op)(const Node&, Dim, Dim));

// Applies F to two float buffers it does not own. Strides and the element count are worked out at
// construction, so run only walks memory.
template <class F>
class BinaryKernel final : public Kernel {
public:
    BinaryKernel(PlanContext& c) : a_(c.in[0]), b_(c.in[1]), o_(c.out[0]), dims_(c.outDims[0]) {
        sa_ = broadcastStrides(c.inDims[0], dims_);
        sb_ = broadcastStrides(c.inDims[1], dims_);
        total_ = 1;
        for (int64_t d : dims_) total_ *= d;
        // With no broadcasting, all three buffers share one index and run can use a single flat
        // loop.
        same_ = c.inDims[0] == dims_ && c.inDims[1] == dims_;
    }
    void run() noexcept override {
        F f;
        if (same_) {
            for (int64_t k = 0; k < total_; ++k) o_[k] = f(a_[k], b_[k]);
            return;
        }
        const int rank = int(dims_.size());
        if (rank == 0) { o_[0] = f(a_[0], b_[0]); return; }
        const int64_t inner = dims_[size_t(rank - 1)];
        const int64_t ia = sa_[size_t(rank - 1)], ib = sb_[size_t(rank - 1)];
        std::array<int64_t, kMaxRank> idx{};
        int64_t pa = 0, pb = 0;
        // inner is a factor of total_, so an inner of 0 makes total_ 0 and the loop never starts.
        for (int64_t o = 0; o < total_; o += inner) {
            for (int64_t k = 0; k < inner; ++k) o_[o + k] = f(a_[pa + k * ia], b_[pb + k * ib]);
            // Steps the outer axes like an odometer. With dims {2, 3}, sa_ {3, 1} and sb_ {0, 1},
            // the second row starts at pa = 3, pb = 0 and so reads b again.
            for (int ax = rank - 2; ax >= 0; --ax) {
                pa += sa_[size_t(ax)];
                pb += sb_[size_t(ax)];
                if (++idx[size_t(ax)] < dims_[size_t(ax)]) break;
                // A full axis has advanced by stride times size; this takes it back before the
                // next axis out moves.
                pa -= sa_[size_t(ax)] * dims_[size_t(ax)];
                pb -= sb_[size_t(ax)] * dims_[size_t(ax)];
                idx[size_t(ax)] = 0;
            }
        }
    }

private:
    const float* a_;
    const float* b_;
    float* o_;
    std::vector<int64_t> dims_;
    std::array<int64_t, kMaxRank> sa_{}, sb_{};
    int64_t total_ = 0;
    bool same_ = false;
};

}  // namespace nrt::binary
