// Matrix kernels behind MatMul, Conv, ConvTranspose, Einsum and GRU. Row-major, single precision.
// The public entry points dispatch once, at first use, to the best version the CPU runs
// (AVX2 + FMA, or the portable one). [any thread] Never allocate.
#pragma once

#include <cstdint>

namespace nrt::kernels {

/// y[n] = bias[n] + sum_k W[n*ldw + k] * x[k], n < N, k < K. bias may be null (then 0).
void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept;

/// C[m*ldc + n] = (accumulate ? C : 0) + sum_k A[m*lda + k] * B[k*ldb + n].
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept;

/// Name of the selected implementation ("avx2-fma" or "portable").
const char* gemmImplementation() noexcept;

namespace ref {
void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept;
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept;
}  // namespace ref

}  // namespace nrt::kernels
