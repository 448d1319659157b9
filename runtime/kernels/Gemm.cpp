/*
 * Multiplies, transposes and packs matrices in plain loops without intrinsics; the avx2 names
 * forward here on processors other than x86. The packers write the operands gemmBf16 reads, so
 * packBf16Rows runs on the left factor and packBf16Pairs on the right before that product. The
 * functions share no state: callers own the buffers, and strides count elements, not bytes.
 */
#include "runtime/kernels/Gemm.h"

#include "runtime/kernels/Bf16.h"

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

void gemvBf16(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
              int64_t K) noexcept {
    constexpr int64_t half = kBf16Block / 2;
    const int64_t whole = K / kBf16Block * kBf16Block;
    for (int64_t n = 0; n < N; ++n) {
        const uint16_t* w = W + n * ldw;
        // One partial sum per lane of the block layout: a loop the compiler can vectorise as it stands.
        float acc[half] = {};
        int64_t k0 = 0;
        for (; k0 < whole; k0 += kBf16Block)
            for (int64_t i = 0; i < half; ++i)
                acc[i] += fromBf16(w[k0 + 2 * i]) * x[k0 + i] + fromBf16(w[k0 + 2 * i + 1]) * x[k0 + half + i];
        // With K = 40, k0 is 32: lanes 0..7 take columns 32..39 from the low halves, while the
        // high halves start at column 48 and are skipped. The tests keep x from being read at or
        // past K.
        for (int64_t i = 0; i < half && k0 < K; ++i) {
            if (k0 + i < K) acc[i] += fromBf16(w[k0 + 2 * i]) * x[k0 + i];
            if (k0 + half + i < K) acc[i] += fromBf16(w[k0 + 2 * i + 1]) * x[k0 + half + i];
        }
        float s = 0.0f;
        for (float a : acc) s += a;
        y[n] = (bias ? bias[n] : 0.0f) + s;
    }
}

void gemvInt8(const int8_t* W, int64_t ldw, const float* scale, const int32_t*, const float* x, const float* bias,
              float* y, int64_t N, int64_t K) noexcept {
    constexpr int64_t lanes = 16;
    for (int64_t n = 0; n < N; ++n) {
        const int8_t* w = W + n * ldw;
        float acc[lanes] = {};
        int64_t k = 0;
        for (; k + lanes <= K; k += lanes)
            for (int64_t i = 0; i < lanes; ++i) acc[i] += float(w[k + i]) * x[k + i];
        // Leftover columns all join lane 0: K = 20 adds columns 16..19 to acc[0].
        for (; k < K; ++k) acc[0] += float(w[k]) * x[k];
        float s = 0.0f;
        for (float a : acc) s += a;
        y[n] = (bias ? bias[n] : 0.0f) + scale[n] * s;
    }
}

void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept {
    for (int64_t m = 0; m < M; ++m) {
        float* c = C + m * ldc;
        // Clearing before the k loop makes K = 0 yield zeros, or leave C as it was when
        // accumulating.
        if (!accumulate)
            for (int64_t n = 0; n < N; ++n) c[n] = 0.0f;
        // With k outside n, the inner loop runs along one row of B and one of C, both contiguous.
        for (int64_t k = 0; k < K; ++k) {
            const float a = A[m * lda + k];
            const float* b = B + k * ldb;
            for (int64_t n = 0; n < N; ++n) c[n] += a * b[n];
        }
    }
}

void transpose(const float* src, int64_t lds, float* dst, int64_t ldd, int64_t rows, int64_t cols,
               const float* bias) noexcept {
    for (int64_t c = 0; c < cols; ++c)
        for (int64_t r = 0; r < rows; ++r) dst[c * ldd + r] = bias ? src[r * lds + c] + bias[c] : src[r * lds + c];
}

void gemmBf16(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
              int64_t N, int64_t Kp, bool accumulate) noexcept {
    for (int64_t m = 0; m < M; ++m) {
        float* c = C + m * ldc;
        if (!accumulate)
            for (int64_t n = 0; n < N; ++n) c[n] = 0.0f;
        for (int64_t j = 0; j < Kp; ++j) {
            // Pair j covers k = 2j and 2j + 1. An odd K needs its zero partner in both factors,
            // because zero times an infinity would put a NaN into the sum.
            const float a0 = fromBf16(A[m * lda + 2 * j]), a1 = fromBf16(A[m * lda + 2 * j + 1]);
            const uint16_t* b = B + j * ldb;
            for (int64_t n = 0; n < N; ++n) {
                c[n] += a0 * fromBf16(b[2 * n]);
                c[n] += a1 * fromBf16(b[2 * n + 1]);
            }
        }
    }
}

void packBf16Pairs(const float* X, int64_t ldx, int64_t K, int64_t N, uint16_t* out, int64_t ldo) noexcept {
    for (int64_t k = 0; k < K; k += 2) {
        const float* x0 = X + k * ldx;
        // K = 5 puts row 4 alone into packed row 2; the null x1 keeps row 5 from being read.
        const float* x1 = k + 1 < K ? x0 + ldx : nullptr;
        uint16_t* o = out + k / 2 * ldo;
        for (int64_t n = 0; n < N; ++n) {
            o[2 * n] = toBf16(x0[n]);
            o[2 * n + 1] = x1 ? toBf16(x1[n]) : 0;
        }
    }
}

void packBf16Rows(const float* X, int64_t ldx, int64_t rows, int64_t K, uint16_t* out, int64_t ldo) noexcept {
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t k = 0; k < K; ++k) out[r * ldo + k] = toBf16(X[r * ldx + k]);
        // An odd K writes one value past K, so ldo must be at least K + 1.
        if (K % 2) out[r * ldo + K] = 0;
    }
}

}  // namespace ref

}  // namespace nrt::kernels
