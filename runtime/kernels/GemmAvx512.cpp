// AVX-512 versions of the bfloat16 matrix-vector kernel. This file alone is built with the AVX-512
// flags; each version is only called after the processor check in KernelSet.cpp.
#include "runtime/kernels/Gemm.h"

#include "runtime/kernels/Bf16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace nrt::kernels::avx512 {

// Each block of 32 columns is one 64-byte load: shifting its lanes up by 16 gives the weights of
// columns k..k+15 as floats, masking their low halves those of k+16..k+31. Products and sums stay
// float32, so the result differs from the portable kernel only in the order of the additions.
void gemvBf16(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
              int64_t K) noexcept {
    const int64_t whole = K / kBf16Block * kBf16Block, rest = K - whole;
    const __m512i hiMask = _mm512_set1_epi32(int32_t(0xffff0000u));
    const __mmask16 restLo = __mmask16(rest >= 16 ? 0xffff : (1u << rest) - 1);
    const __mmask16 restHi = __mmask16(rest <= 16 ? 0 : (1u << (rest - 16)) - 1);
    const __m512 tLo = _mm512_maskz_loadu_ps(restLo, x + whole), tHi = _mm512_maskz_loadu_ps(restHi, x + whole + 16);
    auto row = [&](const uint16_t* w, __m512& a, __m512& b, const __m512 xLo, const __m512 xHi) {
        const __m512i v = _mm512_loadu_si512(w);
        a = _mm512_fmadd_ps(_mm512_castsi512_ps(_mm512_slli_epi32(v, 16)), xLo, a);
        b = _mm512_fmadd_ps(_mm512_castsi512_ps(_mm512_and_si512(v, hiMask)), xHi, b);
    };
    auto finish = [&](int64_t n, __m512 a, __m512 b) {
        y[n] = _mm512_reduce_add_ps(_mm512_add_ps(a, b)) + (bias ? bias[n] : 0.0f);
    };
    int64_t n = 0;
    // Four rows at a time share each load of x; two sums per row hide the latency of the FMAs.
    for (; n + 4 <= N; n += 4) {
        const uint16_t* w0 = W + n * ldw;
        const uint16_t* w1 = w0 + ldw;
        const uint16_t* w2 = w1 + ldw;
        const uint16_t* w3 = w2 + ldw;
        __m512 a0 = _mm512_setzero_ps(), b0 = a0, a1 = a0, b1 = a0, a2 = a0, b2 = a0, a3 = a0, b3 = a0;
        for (int64_t k = 0; k < whole; k += kBf16Block) {
            const __m512 xLo = _mm512_loadu_ps(x + k), xHi = _mm512_loadu_ps(x + k + 16);
            row(w0 + k, a0, b0, xLo, xHi);
            row(w1 + k, a1, b1, xLo, xHi);
            row(w2 + k, a2, b2, xLo, xHi);
            row(w3 + k, a3, b3, xLo, xHi);
        }
        if (rest) {
            row(w0 + whole, a0, b0, tLo, tHi);
            row(w1 + whole, a1, b1, tLo, tHi);
            row(w2 + whole, a2, b2, tLo, tHi);
            row(w3 + whole, a3, b3, tLo, tHi);
        }
        finish(n, a0, b0);
        finish(n + 1, a1, b1);
        finish(n + 2, a2, b2);
        finish(n + 3, a3, b3);
    }
    for (; n < N; ++n) {
        const uint16_t* w = W + n * ldw;
        __m512 a = _mm512_setzero_ps(), b = a;
        for (int64_t k = 0; k < whole; k += kBf16Block) row(w + k, a, b, _mm512_loadu_ps(x + k), _mm512_loadu_ps(x + k + 16));
        if (rest) row(w + whole, a, b, tLo, tHi);
        finish(n, a, b);
    }
}

// The same with the processor's bfloat16 dot product (vdpbf16ps), which multiplies bfloat16 pairs:
// x is split into a high and a low bfloat16 part (x = hi + lo to about 16 significant bits, a
// relative error near 2^-16, far below the weights' own rounding of 2^-9) and both are multiplied
// with the weights. Two instructions per row and block instead of four: about 4 % faster than the
// version above on a frame's worth of weights (5.5 MB) on an AMD EPYC core with AVX512_BF16.
void gemvBf16Dot(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
                 int64_t K) noexcept {
    const int64_t whole = K / kBf16Block * kBf16Block, rest = K - whole;
    const __m512i hiMask = _mm512_set1_epi32(int32_t(0xffff0000u));
    // Lane i: x[k+i] in the low half, x[k+16+i] in the high half (truncated; the residual goes to lo).
    auto split = [&](__m512 xLo, __m512 xHi, __m512bh& hi, __m512bh& lo) {
        const __m512i a = _mm512_castps_si512(xLo), b = _mm512_castps_si512(xHi);
        const __m512i ah = _mm512_and_si512(a, hiMask), bh = _mm512_and_si512(b, hiMask);
        hi = (__m512bh)_mm512_or_si512(bh, _mm512_srli_epi32(a, 16));
        const __m512i ra = _mm512_castps_si512(_mm512_sub_ps(xLo, _mm512_castsi512_ps(ah)));
        const __m512i rb = _mm512_castps_si512(_mm512_sub_ps(xHi, _mm512_castsi512_ps(bh)));
        lo = (__m512bh)_mm512_or_si512(_mm512_and_si512(rb, hiMask), _mm512_srli_epi32(ra, 16));
    };
    const __mmask16 restLo = __mmask16(rest >= 16 ? 0xffff : (1u << rest) - 1);
    const __mmask16 restHi = __mmask16(rest <= 16 ? 0 : (1u << (rest - 16)) - 1);
    __m512bh tH, tL;
    split(_mm512_maskz_loadu_ps(restLo, x + whole), _mm512_maskz_loadu_ps(restHi, x + whole + 16), tH, tL);
    auto finish = [&](int64_t n, __m512 a, __m512 b) {
        y[n] = _mm512_reduce_add_ps(_mm512_add_ps(a, b)) + (bias ? bias[n] : 0.0f);
    };
    int64_t n = 0;
    for (; n + 4 <= N; n += 4) {
        const uint16_t* w0 = W + n * ldw;
        const uint16_t* w1 = w0 + ldw;
        const uint16_t* w2 = w1 + ldw;
        const uint16_t* w3 = w2 + ldw;
        __m512 a0 = _mm512_setzero_ps(), b0 = a0, a1 = a0, b1 = a0, a2 = a0, b2 = a0, a3 = a0, b3 = a0;
        auto block = [&](int64_t k, __m512bh h, __m512bh l) {
            const __m512bh v0 = (__m512bh)_mm512_loadu_si512(w0 + k), v1 = (__m512bh)_mm512_loadu_si512(w1 + k),
                           v2 = (__m512bh)_mm512_loadu_si512(w2 + k), v3 = (__m512bh)_mm512_loadu_si512(w3 + k);
            a0 = _mm512_dpbf16_ps(a0, v0, h); b0 = _mm512_dpbf16_ps(b0, v0, l);
            a1 = _mm512_dpbf16_ps(a1, v1, h); b1 = _mm512_dpbf16_ps(b1, v1, l);
            a2 = _mm512_dpbf16_ps(a2, v2, h); b2 = _mm512_dpbf16_ps(b2, v2, l);
            a3 = _mm512_dpbf16_ps(a3, v3, h); b3 = _mm512_dpbf16_ps(b3, v3, l);
        };
        for (int64_t k = 0; k < whole; k += kBf16Block) {
            __m512bh h, l;
            split(_mm512_loadu_ps(x + k), _mm512_loadu_ps(x + k + 16), h, l);
            block(k, h, l);
        }
        if (rest) block(whole, tH, tL);
        finish(n, a0, b0);
        finish(n + 1, a1, b1);
        finish(n + 2, a2, b2);
        finish(n + 3, a3, b3);
    }
    for (; n < N; ++n) {
        const uint16_t* w = W + n * ldw;
        __m512 a = _mm512_setzero_ps(), b = a;
        for (int64_t k = 0; k <= whole && k < K; k += kBf16Block) {
            __m512bh h = tH, l = tL;
            if (k < whole) split(_mm512_loadu_ps(x + k), _mm512_loadu_ps(x + k + 16), h, l);
            const __m512bh v = (__m512bh)_mm512_loadu_si512(w + k);
            a = _mm512_dpbf16_ps(a, v, h);
            b = _mm512_dpbf16_ps(b, v, l);
        }
        finish(n, a, b);
    }
}

namespace {

/// C[MR rows][NV*16 columns from n] over all K, columns from `cols` on masked off. MR*NV sums stay in
/// registers.
template <int MR, int NV>
inline void gemmTile(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t n,
                     int64_t cols, int64_t K, bool accumulate) noexcept {
    __mmask16 mask[NV];
    for (int v = 0; v < NV; ++v) {
        const int64_t left = cols - n - 16 * v;
        mask[v] = __mmask16(left >= 16 ? 0xffff : (left <= 0 ? 0 : (1u << left) - 1));
    }
    __m512 c[MR][NV];
#pragma GCC unroll 16
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) c[r][v] = _mm512_setzero_ps();
    const float* a = A;
    const float* b = B + n;
    for (int64_t k = 0; k < K; ++k, ++a, b += ldb) {
        __m512 bv[NV];
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) bv[v] = _mm512_maskz_loadu_ps(mask[v], b + 16 * v);
#pragma GCC unroll 16
        for (int r = 0; r < MR; ++r) {
            const __m512 av = _mm512_set1_ps(a[r * lda]);
#pragma GCC unroll 16
            for (int v = 0; v < NV; ++v) c[r][v] = _mm512_fmadd_ps(av, bv[v], c[r][v]);
        }
    }
#pragma GCC unroll 16
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) {
            float* out = C + r * ldc + n + 16 * v;
            const __m512 sum = accumulate ? _mm512_add_ps(_mm512_maskz_loadu_ps(mask[v], out), c[r][v]) : c[r][v];
            _mm512_mask_storeu_ps(out, mask[v], sum);
        }
}

/// All columns of `rows` rows of C in tiles of exactly that many rows, rows <= R.
template <int R, int NV>
void gemmTailRows(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t rows,
                  int64_t N, int64_t K, bool accumulate) noexcept {
    if constexpr (R >= 1) {
        if (rows < R) return gemmTailRows<R - 1, NV>(A, lda, B, ldb, C, ldc, rows, N, K, accumulate);
        for (int64_t n = 0; n < N; n += 16 * NV) gemmTile<R, NV>(A, lda, B, ldb, C, ldc, n, N, K, accumulate);
    }
}

/// Rows of C in tiles of MR rows, the remaining ones in one tile of as many rows; NV*16 columns each.
template <int MR, int NV>
void gemmRows(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
              int64_t K, bool accumulate) noexcept {
    int64_t m = 0;
    for (; m + MR <= M; m += MR)
        for (int64_t n = 0; n < N; n += 16 * NV)
            gemmTile<MR, NV>(A + m * lda, lda, B, ldb, C + m * ldc, ldc, n, N, K, accumulate);
    if (m < M) gemmTailRows<MR - 1, NV>(A + m * lda, lda, B, ldb, C + m * ldc, ldc, M - m, N, K, accumulate);
}

}  // namespace

void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept {
    // Each k step loads NV rows of B and broadcasts MR values of A for MR*NV FMAs; 16 or 18 sums
    // keep both FMA units busy. Tiles 32 columns wide, or 48 where that leaves fewer lanes masked
    // off (48 positions of a convolution), or 16 for matrices 16 columns wide or narrower.
    const int64_t idle32 = (32 - N % 32) % 32, idle48 = (48 - N % 48) % 48;
    if (N <= 16)
        gemmRows<8, 1>(A, lda, B, ldb, C, ldc, M, N, K, accumulate);
    else if (idle48 < idle32)
        gemmRows<6, 3>(A, lda, B, ldb, C, ldc, M, N, K, accumulate);
    else
        gemmRows<8, 2>(A, lda, B, ldb, C, ldc, M, N, K, accumulate);
}

}  // namespace nrt::kernels::avx512

#else

namespace nrt::kernels::avx512 {
void gemvBf16(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
              int64_t K) noexcept {
    ref::gemvBf16(W, ldw, x, bias, y, N, K);
}
void gemvBf16Dot(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
                 int64_t K) noexcept {
    ref::gemvBf16(W, ldw, x, bias, y, N, K);
}
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept {
    ref::gemm(A, lda, B, ldb, C, ldc, M, N, K, accumulate);
}
}  // namespace nrt::kernels::avx512

#endif
