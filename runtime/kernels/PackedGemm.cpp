#include "runtime/kernels/PackedGemm.h"

#include <algorithm>

namespace nrt::kernels {

PackedGemm::Layout PackedGemm::layoutFor(int64_t M, int64_t N, Layout onTie) noexcept {
    const int64_t vectorsAlongN = M * ((N + 15) / 16), vectorsAlongM = N * ((M + 15) / 16);
    if (vectorsAlongM != vectorsAlongN) return vectorsAlongM < vectorsAlongN ? Layout::Transposed : Layout::Direct;
    return N <= 16 && M > 16 ? Layout::Transposed : onTie;
}

PackedGemm::PackedGemm(const float* W, int64_t M, int64_t K, int64_t ldw, int64_t N, Layout layout,
                       const KernelSet& kernels)
    : M_(M), K_(K), N_(N), layout_(layout), gemm_(kernels.gemm) {
    if (layout == Layout::Direct) {
        ld_ = (K + 15) / 16 * 16;  // rows start on 64-byte boundaries
        w_ = allocateRows<float>(M * ld_);
        for (int64_t m = 0; m < M; ++m) std::copy(W + m * ldw, W + m * ldw + K, w_.get() + m * ld_);
    } else {
        ld_ = (M + 15) / 16 * 16;
        w_ = allocateRows<float>(K * ld_);
        for (int64_t m = 0; m < M; ++m)
            for (int64_t k = 0; k < K; ++k) w_[size_t(k * ld_ + m)] = W[m * ldw + k];
    }
}

}  // namespace nrt::kernels
