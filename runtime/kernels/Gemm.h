// Matrix kernels behind MatMul, Conv, ConvTranspose, Einsum and GRU. Row-major, single precision.
// Operators call the version chosen when their network was built (KernelSet.h). [any thread] Never
// allocate.
#pragma once

#include <cstdint>

namespace nrt::kernels {

/// The plain versions:
/// gemv: y[n] = bias[n] + sum_k W[n*ldw + k] * x[k], n < N, k < K. bias may be null (then 0).
/// gemvBf16: the same over bfloat16 rows in the block layout of Bf16.h (packBf16Row), ldw a
///   multiple of kBf16Block and at least bf16RowStride(K); products and sums in float32, x read
///   only below K.
/// gemm: C[m*ldc + n] = (accumulate ? C : 0) + sum_k A[m*lda + k] * B[k*ldb + n].
/// transpose: dst[c*ldd + r] = src[r*lds + c] + (bias ? bias[c] : 0), r < rows, c < cols.
namespace ref {
void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept;
void gemvBf16(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
              int64_t K) noexcept;
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept;
void transpose(const float* src, int64_t lds, float* dst, int64_t ldd, int64_t rows, int64_t cols,
               const float* bias) noexcept;
}  // namespace ref

/// The same with AVX2 and FMA (GemmAvx2.cpp); only for processors that run them.
namespace avx2 {
void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept;
void gemvBf16(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
              int64_t K) noexcept;
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept;
/// In blocks of 8 x 8 (also what the AVX-512 set uses).
void transpose(const float* src, int64_t lds, float* dst, int64_t ldd, int64_t rows, int64_t cols,
               const float* bias) noexcept;
}  // namespace avx2

/// AVX-512 (GemmAvx512.cpp): gemvBf16 widens the weights to float32 (AVX512F);
/// gemvBf16Dot multiplies with the processor's bfloat16 dot product (AVX512_BF16), x carried as a
/// sum of two bfloat16 values (about 16 significant bits instead of 24).
namespace avx512 {
void gemvBf16(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
              int64_t K) noexcept;
void gemvBf16Dot(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
                 int64_t K) noexcept;
/// gemm with AVX512F: register tiles of 8 x 16, 8 x 32 or 6 x 48 outputs, masked edges.
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept;
}  // namespace avx512

}  // namespace nrt::kernels
