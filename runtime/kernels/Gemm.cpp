#include "runtime/kernels/Gemm.h"

#include "runtime/kernels/CpuFeatures.h"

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

namespace avx2 {
void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept;
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept;
}  // namespace avx2

namespace {

struct Table {
    decltype(&ref::gemv) gemv;
    decltype(&ref::gemm) gemm;
    const char* name;
};

Table select() noexcept {
    if (cpuHasAvx2Fma()) return {avx2::gemv, avx2::gemm, "avx2-fma"};
    return {ref::gemv, ref::gemm, "portable"};
}

const Table& table() noexcept {
    static const Table t = select();
    return t;
}

}  // namespace

void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept {
    table().gemv(W, ldw, x, bias, y, N, K);
}

void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept {
    table().gemm(A, lda, B, ldb, C, ldc, M, N, K, accumulate);
}

const char* gemmImplementation() noexcept { return table().name; }

}  // namespace nrt::kernels
