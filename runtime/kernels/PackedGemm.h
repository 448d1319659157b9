// The constant factor W [M][K] of a matrix product that runs every frame against activations X
// [K][N] (a convolution's weights against its im2col matrix), packed once when a network is built.
//
// Vector lanes run along one dimension of the output. With few activation columns (a convolution
// whose output is 8 positions wide) lanes along N would stay mostly idle, so the product is then
// computed transposed, Y^T [N][M] = X^T W^T, with lanes along the many rows of W and W stored
// transposed as the right-hand factor. The caller supplies X in the orientation the layout asks for
// and receives Y in the same orientation; the summation over k runs in the same order either way.
#pragma once

#include <cstdint>

#include "runtime/kernels/AlignedRows.h"
#include "runtime/kernels/KernelSet.h"

namespace nrt::kernels {

class PackedGemm {
public:
    enum class Layout {
        Direct,      ///< Y [M][N] = W X, X given as [K][N]: lanes along N
        Transposed,  ///< Y^T [N][M] = X^T W^T, X given as X^T [N][K]: lanes along M
    };

    /// The layout that leaves fewer vector lanes idle for an M x N output: the one that needs fewer
    /// 16-lane vectors. When both need as many: Transposed while N fits one vector and M fills two
    /// or more (each activation then feeds several vectors of W instead of one), else onTie (a
    /// caller whose transposed operand is cheaper to prepare says so).
    static Layout layoutFor(int64_t M, int64_t N, Layout onTie = Layout::Direct) noexcept;

    PackedGemm() = default;
    /// Copies W (row m at W + m*ldw, K columns) for products with N activation columns, in the
    /// given layout, for kernels' gemm. [message thread] Allocates.
    PackedGemm(const float* W, int64_t M, int64_t K, int64_t ldw, int64_t N, Layout layout, const KernelSet& kernels);
    /// The same in layoutFor(M, N).
    PackedGemm(const float* W, int64_t M, int64_t K, int64_t ldw, int64_t N, const KernelSet& kernels)
        : PackedGemm(W, M, K, ldw, N, layoutFor(M, N), kernels) {}

    /// Direct:     Y[m*ldy + n] = sum_k W[m][k] * X[k*ldx + n]   (m < M, n < N)
    /// Transposed: Y[n*ldy + m] = sum_k X[n*ldx + k] * W[m][k]
    /// [audio thread] Never allocates.
    void multiply(const float* X, int64_t ldx, float* Y, int64_t ldy) const noexcept {
        if (layout_ == Layout::Direct)
            gemm_(w_.get(), ld_, X, ldx, Y, ldy, M_, N_, K_, false);
        else
            gemm_(X, ldx, w_.get(), ld_, Y, ldy, N_, M_, K_, false);
    }

    Layout layout() const noexcept { return layout_; }
    int64_t rows() const noexcept { return M_; }
    int64_t depth() const noexcept { return K_; }
    int64_t columns() const noexcept { return N_; }

private:
    int64_t M_ = 0, K_ = 0, N_ = 0, ld_ = 0;
    Layout layout_ = Layout::Direct;
    AlignedRows<float> w_;  ///< W [M][ld] (Direct) or W^T [K][ld] (Transposed)
    decltype(KernelSet::gemm) gemm_ = nullptr;
};

}  // namespace nrt::kernels
