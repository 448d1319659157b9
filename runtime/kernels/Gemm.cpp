#include "runtime/kernels/Gemm.h"

namespace nrt::kernels {

namespace ref {

void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept {
    for (int64_t n = 0; n < N; ++n) {
        float s = bias ? bias[n] : 0.0f;
        const float* w = W + n * ldw;
        for (int64_t k = 0; k < K; ++k) s += w[k] * x[k];
        y[n] = s;
    }
}

void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept {
    for (int64_t m = 0; m < M; ++m) {
        float* c = C + m * ldc;
        if (!accumulate)
            for (int64_t n = 0; n < N; ++n) c[n] = 0.0f;
        for (int64_t k = 0; k < K; ++k) {
            const float a = A[m * lda + k];
            const float* b = B + k * ldb;
            for (int64_t n = 0; n < N; ++n) c[n] += a * b[n];
        }
    }
}

}  // namespace ref

}  // namespace nrt::kernels
