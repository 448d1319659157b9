// The constant factor W [M][K] of a matrix product that runs every frame against activations X
// [K][N] (a convolution's weights against its im2col matrix), packed once when a network is built.
//
// Vector lanes run along one dimension of the output. With few activation columns (a convolution
// whose output is 8 positions wide) lanes along N would stay mostly idle, so the product is then
// computed transposed, Y^T [N][M] = X^T W^T, with lanes along the many rows of W and W stored
// transposed as the right-hand factor. The caller supplies X in the orientation the layout asks for
// and receives Y in the same orientation.
//
// In the kernel set's bfloat16 format, on a processor with the bfloat16 dot product
// (KernelSet::bf16Products), W is rounded to bfloat16 once, here, and X as it is packed for each
// product (gemmBf16, the pair layout of Bf16.h); products are exact and sums float32. That pays
// when each activation meets many rows of W: with fewer than kMinBf16Rows the rounding of the
// activations costs more than the dot product saves (a convolution into 10 channels over 30720
// inputs: float32 3.4 us, bfloat16 1.9 us plus 1.6 us of rounding), so such products, like every
// product in the float32 format, run the plain float32 gemm. Without the dot product every product
// runs in float32: widening both factors back costs more than the rounding saves (on an AVX2 core
// the encoder's and decoders' convolutions took 1.2-1.5x their float32 time), so there the output
// differs from a processor with the dot product by the activations' rounding, about -60 dB.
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

    /// Rows of W from which the bfloat16 format packs W in bfloat16.
    static constexpr int64_t kMinBf16Rows = 16;

    PackedGemm() = default;
    /// Copies W (row m at W + m*ldw, K columns) for products with N activation columns, in the
    /// given layout and in kernels.weights (float32 below kMinBf16Rows rows and without
    /// kernels.bf16Products), bound to kernels' product. [message thread] Allocates.
    PackedGemm(const float* W, int64_t M, int64_t K, int64_t ldw, int64_t N, Layout layout, const KernelSet& kernels);
    /// The same in layoutFor(M, N).
    PackedGemm(const float* W, int64_t M, int64_t K, int64_t ldw, int64_t N, const KernelSet& kernels)
        : PackedGemm(W, M, K, ldw, N, layoutFor(M, N), kernels) {}

    /// Direct:     Y[m*ldy + n] = sum_k W[m][k] * X[k*ldx + n]   (m < M, n < N)
    /// Transposed: Y[n*ldy + m] = sum_k X[n*ldx + k] * W[m][k]
    /// Uses the object's own buffer for bfloat16 activations, so one thread at a time.
    /// [audio thread] Never allocates.
    void multiply(const float* X, int64_t ldx, float* Y, int64_t ldy) noexcept;

    Layout layout() const noexcept { return layout_; }
    WeightFormat format() const noexcept { return wb_ ? WeightFormat::BFloat16 : WeightFormat::Float32; }

private:
    int64_t M_ = 0, K_ = 0, N_ = 0, ld_ = 0, ldx_ = 0;
    Layout layout_ = Layout::Direct;
    AlignedRows<float> w_;      ///< float32: W [M][ld] (Direct) or W^T [K][ld] (Transposed)
    AlignedRows<uint16_t> wb_;  ///< bfloat16: W's rows [M][ld] (Direct) or W^T in pairs [K/2][ld] (Transposed)
    AlignedRows<uint16_t> xb_;  ///< bfloat16 activations: X in pairs [K/2][ldx] (Direct) or X^T's rows [N][ldx]
    decltype(KernelSet::gemm) gemm_ = nullptr;
    decltype(KernelSet::gemmBf16) gemmBf16_ = nullptr;
    decltype(KernelSet::packBf16Pairs) packPairs_ = nullptr;
    decltype(KernelSet::packBf16Rows) packRows_ = nullptr;
};

}  // namespace nrt::kernels
