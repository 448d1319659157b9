/*
 * Packs a constant factor once in the constructor, and multiply then runs it against fresh
 * activations in the same layout and format. Whether wb_ was allocated records the format choice,
 * and multiply branches on it. The bfloat16 path also reserves the activation buffer xb_ up front,
 * which each multiply overwrites.
 */
#include "runtime/kernels/PackedGemm.h"

#include <algorithm>

#include "runtime/kernels/Bf16.h"

namespace nrt::kernels {
namespace {

/// A row stride of n values of size bytes each that starts every row on a 64-byte boundary.
int64_t alignedStride(int64_t n, int64_t bytes) noexcept {
    // Values per 64 bytes, 16 floats or 32 bfloat16: 20 floats get a stride of 32.
    const int64_t per = 64 / bytes;
    return (n + per - 1) / per * per;
}

}  // namespace

PackedGemm::Layout PackedGemm::layoutFor(int64_t M, int64_t N, Layout onTie) noexcept {
    // For M = 64, N = 8, lanes along N take 64 * 1 vectors and lanes along M 8 * 4 = 32, so
    // Transposed wins. M = 32, N = 16 ties at 32 and the last line picks Transposed.
    const int64_t vectorsAlongN = M * ((N + 15) / 16), vectorsAlongM = N * ((M + 15) / 16);
    if (vectorsAlongM != vectorsAlongN) return vectorsAlongM < vectorsAlongN ? Layout::Transposed : Layout::Direct;
    return N <= 16 && M > 16 ? Layout::Transposed : onTie;
}

PackedGemm::PackedGemm(const float* W, int64_t M, int64_t K, int64_t ldw, int64_t N, Layout layout,
                       const KernelSet& kernels)
    : M_(M),
      K_(K),
      N_(N),
      layout_(layout),
      gemm_(kernels.gemm),
      gemmBf16_(kernels.gemmBf16),
      packPairs_(kernels.packBf16Pairs),
      packRows_(kernels.packBf16Rows) {
    const bool direct = layout == Layout::Direct;
    // Int8 is not excluded here, so it packs as bfloat16 under the same conditions.
    if (kernels.weights == WeightFormat::Float32 || !kernels.bf16Products || M < kMinBf16Rows) {
        ld_ = alignedStride(direct ? K : M, 4);
        w_ = allocateRows<float>((direct ? M : K) * ld_);
        for (int64_t m = 0; m < M; ++m)
            for (int64_t k = 0; k < K; ++k) w_[size_t(direct ? m * ld_ + k : k * ld_ + m)] = W[m * ldw + k];
        return;
    }
    const int64_t Kp = bf16PairedLength(K) / 2;
    if (direct) {
        ld_ = alignedStride(2 * Kp, 2);
        wb_ = allocateRows<uint16_t>(M * ld_);
        for (int64_t m = 0; m < M; ++m)
            for (int64_t k = 0; k < K; ++k) wb_[size_t(m * ld_ + k)] = toBf16(W[m * ldw + k]);
        ldx_ = alignedStride(2 * N, 2);
        xb_ = allocateRows<uint16_t>(Kp * ldx_);
    } else {
        ld_ = alignedStride(2 * M, 2);
        wb_ = allocateRows<uint16_t>(Kp * ld_);
        // Columns k and k + 1 (k even) of a row sit side by side, as the pair product takes them:
        // m = 3, k = 5 lands in row 2 at position 7.
        for (int64_t m = 0; m < M; ++m)
            for (int64_t k = 0; k < K; ++k) wb_[size_t(k / 2 * ld_ + 2 * m + k % 2)] = toBf16(W[m * ldw + k]);
        ldx_ = alignedStride(2 * Kp, 2);
        xb_ = allocateRows<uint16_t>(N * ldx_);
    }
}

void PackedGemm::multiply(const float* X, int64_t ldx, float* Y, int64_t ldy) noexcept {
    const bool direct = layout_ == Layout::Direct;
    if (!wb_) {
        if (direct)
            gemm_(w_.get(), ld_, X, ldx, Y, ldy, M_, N_, K_, false);
        else
            gemm_(X, ldx, w_.get(), ld_, Y, ldy, N_, M_, K_, false);
        return;
    }
    // The inner dimension passed to the bfloat16 product counts pairs, not single values.
    const int64_t Kp = bf16PairedLength(K_) / 2;
    if (direct) {
        packPairs_(X, ldx, K_, N_, xb_.get(), ldx_);
        gemmBf16_(wb_.get(), ld_, xb_.get(), ldx_, Y, ldy, M_, N_, Kp, false);
    } else {
        packRows_(X, ldx, N_, K_, xb_.get(), ldx_);
        // The activations become the left factor, so N_ and M_ swap places as output rows and
        // columns.
        gemmBf16_(xb_.get(), ldx_, wb_.get(), ld_, Y, ldy, N_, M_, Kp, false);
    }
}

}  // namespace nrt::kernels
