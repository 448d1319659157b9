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
/// gemmBf16: gemm over bfloat16 factors, K given in pairs (Kp = K/2 rounded up): A's rows in natural
///   order (A[m*lda + k]), B in the pair layout of Bf16.h (B[k][n] at B[(k/2)*ldb + 2n + k%2]),
///   lda and ldb counted in bfloat16 values. Products of bfloat16 values are exact in float32; sums
///   are float32.
/// packBf16Pairs: out[(k/2)*ldo + 2n + k%2] = toBf16(X[k*ldx + n]), k < K, n < N: X [K][N] as the
///   right-hand factor of gemmBf16, the partner of an odd K's last row zero.
/// packBf16Rows: out[r*ldo + k] = toBf16(X[r*ldx + k]), k < K, r < rows: X [rows][K] as the
///   left-hand factor, out[r*ldo + K] = 0 when K is odd.
/// gemvInt8: y[n] = bias[n] + scale[n] * sum_k W[n*ldw + k] x[k] over rows of signed bytes as
///   Int8.h packs them (ldw a multiple of kInt8Block, at least int8RowStride(K), rowSum[n] the
///   row's sum); products and sums in float32.
namespace ref {
void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept;
void gemvBf16(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
              int64_t K) noexcept;
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept;
void transpose(const float* src, int64_t lds, float* dst, int64_t ldd, int64_t rows, int64_t cols,
               const float* bias) noexcept;
void gemmBf16(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
              int64_t N, int64_t Kp, bool accumulate) noexcept;
void packBf16Pairs(const float* X, int64_t ldx, int64_t K, int64_t N, uint16_t* out, int64_t ldo) noexcept;
void packBf16Rows(const float* X, int64_t ldx, int64_t rows, int64_t K, uint16_t* out, int64_t ldo) noexcept;
void gemvInt8(const int8_t* W, int64_t ldw, const float* scale, const int32_t* rowSum, const float* x,
              const float* bias, float* y, int64_t N, int64_t K) noexcept;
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
/// Widens both factors to float32 (a shift or a mask per pair) and multiplies with FMA.
void gemmBf16(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
              int64_t N, int64_t Kp, bool accumulate) noexcept;
void packBf16Pairs(const float* X, int64_t ldx, int64_t K, int64_t N, uint16_t* out, int64_t ldo) noexcept;
void packBf16Rows(const float* X, int64_t ldx, int64_t rows, int64_t K, uint16_t* out, int64_t ldo) noexcept;
/// Widens eight weights at a time to float32, four rows at a time.
void gemvInt8(const int8_t* W, int64_t ldw, const float* scale, const int32_t* rowSum, const float* x,
              const float* bias, float* y, int64_t N, int64_t K) noexcept;
}  // namespace avx2

/// AVX-512 (GemmAvx512.cpp): gemvBf16 widens the weights to float32 (AVX512F);
/// gemvBf16Dot multiplies with the processor's bfloat16 dot product (AVX512_BF16), x carried as a
/// sum of two bfloat16 values (about 16 significant bits instead of 24), sixteen rows at a time;
/// gemvBf16DotByFour is the same four rows at a time, each reduced on its own (its tail rows).
namespace avx512 {
void gemvBf16(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
              int64_t K) noexcept;
void gemvBf16Dot(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
                 int64_t K) noexcept;
void gemvBf16DotByFour(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
                       int64_t K) noexcept;
/// gemm with AVX512F: register tiles of 8 x 16, 8 x 32 or 6 x 48 outputs, masked edges.
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept;
/// gemmBf16 in the same tiles: widening to float32 with AVX512F, or with the bfloat16 dot product
/// (AVX512_BF16: one instruction multiplies and adds 16 pairs, 32 products against an FMA's 16).
void gemmBf16(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
              int64_t N, int64_t Kp, bool accumulate) noexcept;
void gemmBf16Dot(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
                 int64_t N, int64_t Kp, bool accumulate) noexcept;
void packBf16Pairs(const float* X, int64_t ldx, int64_t K, int64_t N, uint16_t* out, int64_t ldo) noexcept;
void packBf16Rows(const float* X, int64_t ldx, int64_t rows, int64_t K, uint16_t* out, int64_t ldo) noexcept;
/// gemvInt8 with the byte dot product (AVX512_VNNI, GemvInt8Avx512.cpp), x carried to 16 bits of
/// its largest value; x with an infinity or NaN goes to the avx2 version.
void gemvInt8Vnni(const int8_t* W, int64_t ldw, const float* scale, const int32_t* rowSum, const float* x,
                  const float* bias, float* y, int64_t N, int64_t K) noexcept;
}  // namespace avx512

}  // namespace nrt::kernels
