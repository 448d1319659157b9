// Matrix kernels behind MatMul, Conv, ConvTranspose, Einsum and GRU. Row-major, single precision.
// Operators call the version chosen when their network was built (KernelSet.h). [any thread] Never
// allocate.
#pragma once

#include <cstdint>

namespace nrt::kernels {

/// The plain versions:
/// gemv: y[n] = bias[n] + sum_k W[n*ldw + k] * x[k], n < N, k < K. bias may be null (then 0).
/// gemm: C[m*ldc + n] = (accumulate ? C : 0) + sum_k A[m*lda + k] * B[k*ldb + n].
namespace ref {
void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept;
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept;
}  // namespace ref

/// The same with AVX2 and FMA (GemmAvx2.cpp); only for processors that run them.
namespace avx2 {
void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept;
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept;
}  // namespace avx2

}  // namespace nrt::kernels
