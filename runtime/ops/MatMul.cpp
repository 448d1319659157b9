// MatMul: numpy matrix product with batch broadcasting. The contracted axis must not be the
// streaming axis.
#include "runtime/kernels/PackedMatrix.h"
#include "runtime/ops/OpUtil.h"

namespace nrt {
namespace {

// Multiplies stacks of matrices, reusing one matrix across batches where broadcasting asks for it.
// Shape inference promotes vector operands to matrices, broadcasts the batch dimensions and leaves
// the promoted axes out of the output. The constructor repeats the promotion, lists the offsets of
// each batch's pair of matrices and may store a transposed copy of a constant B. The run then
// walks that list and uses one of three product routines.
void infer(Graph& g, Node& n) {
    n.checkAttrs({});
    requireInputs(n, 2, 2);
    requireF32(g, n, 0);
    requireF32(g, n, 1);
    Shape a = inputOf(g, n, 0).shape, b = inputOf(g, n, 1).shape;
    if (a.empty() || b.empty()) n.fail("does not take scalars");
    const bool vecA = a.size() == 1, vecB = b.size() == 1;
    if (vecA) a.insert(a.begin(), Dim::of(1));
    if (vecB) b.push_back(Dim::of(1));
    const Dim k = a.back();
    if (k.symbolic() || b[b.size() - 2].symbolic()) n.fail("contracts the streaming axis, which cannot be streamed");
    if (k != b[b.size() - 2]) n.fail("inner dimensions differ: " + toString(a) + " x " + toString(b));
    Shape batch = broadcastShapes(n, Shape(a.begin(), a.end() - 2), Shape(b.begin(), b.end() - 2));
    Shape out = batch;
    // The 1 added to a vector is not part of the result: [K] times [B, K, N] gives [B, N].
    if (!vecA) out.push_back(a[a.size() - 2]);
    if (!vecB) out.push_back(b.back());
    setOutput(g, n, 0, DType::F32, std::move(out));
}

class MatMulKernel final : public Kernel {
public:
    explicit MatMulKernel(PlanContext& c)
        : a_(c.in[0]), b_(c.in[1]), y_(c.out[0]), gemv_(c.kernels.gemv), gemm_(c.kernels.gemm) {
        auto a = c.inDims[0], b = c.inDims[1];
        if (a.size() == 1) a.insert(a.begin(), 1);
        if (b.size() == 1) b.push_back(1);
        M_ = a[a.size() - 2];
        K_ = a.back();
        N_ = b.back();
        std::vector<int64_t> ab(a.begin(), a.end() - 2), bb(b.begin(), b.end() - 2);
        const size_t r = std::max(ab.size(), bb.size());
        std::vector<int64_t> batch(r, 1);
        for (size_t k = 0; k < r; ++k) {
            // Shapes align at their last axis, and missing leading axes count as 1: with r = 3 and
            // one batch axis in B, k = 2 reads bb[0] while k = 0 and k = 1 use 1.
            int64_t da = k + ab.size() >= r ? ab[k + ab.size() - r] : 1;
            int64_t db = k + bb.size() >= r ? bb[k + bb.size() - r] : 1;
            batch[k] = std::max(da, db);
        }
        // Offsets of each batch's A and B matrices, computed once.
        auto sa = broadcastStrides(ab, batch), sb = broadcastStrides(bb, batch);
        int64_t count = 1;
        for (int64_t d : batch) count *= d;
        auto bs = stridesOf(batch);
        for (int64_t e = 0; e < count; ++e) {
            // Splits e into one index per batch axis: for batch [2, 3], e = 4 gives index 1 on
            // both axes.
            int64_t oa = 0, ob = 0, rest = e;
            for (size_t ax = 0; ax < r; ++ax) {
                int64_t i = rest / bs[ax];
                rest %= bs[ax];
                oa += i * sa[ax];
                ob += i * sb[ax];
            }
            offA_.push_back(oa * M_ * K_);
            offB_.push_back(ob * K_ * N_);
        }
        // Constant weights with few rows per run (the streaming case): keep B transposed, so each
        // output is one contiguous dot product.
        if (c.input(1).isConst && M_ <= 4 && N_ > 1) {
            // Counts B's own matrices rather than the broadcast batches, so a matrix shared by
            // several batches is stored once.
            int64_t matrices = 1;
            for (int64_t d : bb) matrices *= d;
            std::vector<float> bt(size_t(matrices * N_ * K_));
            for (int64_t m = 0; m < matrices; ++m)
                for (int64_t k = 0; k < K_; ++k)
                    for (int64_t n = 0; n < N_; ++n)
                        bt[size_t((m * N_ + n) * K_ + k)] = b_[(m * K_ + k) * N_ + n];
            bt_ = kernels::PackedMatrix(bt.data(), matrices * N_, K_, K_, c.kernels);
            c.keepsCopyOf(1);
        }
    }
    void run() noexcept override {
        for (size_t e = 0; e < offA_.size(); ++e) {
            float* y = y_ + int64_t(e) * M_ * N_;
            // offB_ counts elements of B, so dividing by K_ turns it into the matrix's first row
            // in the transposed copy: matrix 2 with K_ = 8 and N_ = 4 starts at element 64, and 64
            // / 8 = 8 is row 2 * 4.
            if (!bt_.empty()) {
                for (int64_t m = 0; m < M_; ++m)
                    bt_.gemv(a_ + offA_[e] + m * K_, nullptr, y + m * N_, offB_[e] / K_, N_);
            } else if (N_ == 1) gemv_(a_ + offA_[e], K_, b_ + offB_[e], nullptr, y, M_, K_);  // B is a vector
            else gemm_(a_ + offA_[e], K_, b_ + offB_[e], N_, y, N_, M_, N_, K_, false);
        }
    }

    double flops() const override { return 2.0 * double(offA_.size()) * double(M_ * N_ * K_); }

private:
    const float* a_;
    const float* b_;
    float* y_;
    decltype(kernels::KernelSet::gemv) gemv_;
    decltype(kernels::KernelSet::gemm) gemm_;
    int64_t M_ = 1, K_ = 1, N_ = 1;
    // One entry per output batch, in output order, so the entry number also locates the result in
    // y_.
    std::vector<int64_t> offA_, offB_;
    kernels::PackedMatrix bt_;  ///< constant B transposed, [matrix][N][K]
};

}  // namespace

extern const OpDef kMatMulOp{
    .type = "MatMul",
    .infer = infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<MatMulKernel>(c); },
};

}  // namespace nrt
