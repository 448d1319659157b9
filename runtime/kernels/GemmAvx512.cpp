// AVX-512 versions of the matrix kernels. This file alone is built with the AVX-512 flags; each
// version is only called after the processor check in KernelSet.cpp (AVX512F, or AVX512_BF16 for
// the versions named Dot).
#include "runtime/kernels/Gemm.h"

#include "runtime/kernels/Bf16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstring>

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
void gemvBf16DotByFour(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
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

// x split as gemvBf16DotByFour does it, once per call: block b's high parts at (b*2), low at (b*2+1).
// Columns past K are zero.
inline void splitBf16(const float* x, int64_t K, __m512bh* out) noexcept {
    const __m512i hiMask = _mm512_set1_epi32(int32_t(0xffff0000u));
    for (int64_t k = 0, b = 0; k < K; k += kBf16Block, ++b) {
        const int64_t left = K - k;
        const __mmask16 mLo = __mmask16(left >= 16 ? 0xffff : (1u << left) - 1);
        const __mmask16 mHi = __mmask16(left >= 32 ? 0xffff : left <= 16 ? 0 : (1u << (left - 16)) - 1);
        const __m512 xLo = _mm512_maskz_loadu_ps(mLo, x + k), xHi = _mm512_maskz_loadu_ps(mHi, x + k + 16);
        const __m512i a = _mm512_castps_si512(xLo), c = _mm512_castps_si512(xHi);
        const __m512i ah = _mm512_and_si512(a, hiMask), ch = _mm512_and_si512(c, hiMask);
        out[2 * b] = (__m512bh)_mm512_or_si512(ch, _mm512_srli_epi32(a, 16));
        const __m512i ra = _mm512_castps_si512(_mm512_sub_ps(xLo, _mm512_castsi512_ps(ah)));
        const __m512i rc = _mm512_castps_si512(_mm512_sub_ps(xHi, _mm512_castsi512_ps(ch)));
        out[2 * b + 1] = (__m512bh)_mm512_or_si512(_mm512_and_si512(rc, hiMask), _mm512_srli_epi32(ra, 16));
    }
}

// The sums of the lanes of a[0..15] as one vector, lane i the sum of a[i]: halves added in four
// rounds of shuffles (47 instructions for 16 rows, against about 9 per row reduced one at a time).
inline __m512 sumLanes16(__m512 (&a)[16]) noexcept {
    __m512 s[8], t[4];
    for (int i = 0; i < 8; ++i)  // blocks 0,1 of a[2i] + blocks 2,3 | the same of a[2i+1]
        s[i] = _mm512_add_ps(_mm512_shuffle_f32x4(a[2 * i], a[2 * i + 1], 0x44),
                             _mm512_shuffle_f32x4(a[2 * i], a[2 * i + 1], 0xee));
    for (int i = 0; i < 4; ++i)  // one 128-bit block per row: rows 4i .. 4i+3
        t[i] = _mm512_add_ps(_mm512_shuffle_f32x4(s[2 * i], s[2 * i + 1], _MM_SHUFFLE(2, 0, 2, 0)),
                             _mm512_shuffle_f32x4(s[2 * i], s[2 * i + 1], _MM_SHUFFLE(3, 1, 3, 1)));
    const __m512 u0 = _mm512_add_ps(_mm512_unpacklo_ps(t[0], t[1]), _mm512_unpackhi_ps(t[0], t[1]));
    const __m512 u1 = _mm512_add_ps(_mm512_unpacklo_ps(t[2], t[3]), _mm512_unpackhi_ps(t[2], t[3]));
    const __m512 v = _mm512_add_ps(_mm512_unpacklo_ps(u0, u1), _mm512_unpackhi_ps(u0, u1));
    // Lane 4k+j of v holds row k + {0, 8, 4, 12}[j].
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 2, 6, 10, 14, 1, 5, 9, 13, 3, 7, 11, 15);
    return _mm512_permutexvar_ps(order, v);
}

constexpr int64_t kSplitBlocks = 64;  // x of up to 2048 columns split on the stack (8 KiB)

}  // namespace

// Sixteen rows at a time against x split once: each 64-byte load of weights is two dot products,
// and the sixteen sums are reduced together. The next sixteen rows are prefetched alongside: their
// lines sit 2*ldw bytes apart, a stride the hardware prefetchers follow poorly (on an AMD EPYC core,
// 10-30 % faster with the weights in the last-level cache or in the core's own). Rows past the last multiple of sixteen, and rows
// longer than the stack buffer, go by four.
void gemvBf16Dot(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
                 int64_t K) noexcept {
    const int64_t blocks = (K + kBf16Block - 1) / kBf16Block;
    if (blocks > kSplitBlocks || N < 16) {
        gemvBf16DotByFour(W, ldw, x, bias, y, N, K);
        return;
    }
    __m512bh xs[2 * kSplitBlocks];
    splitBf16(x, K, xs);
    int64_t n = 0;
    for (; n + 16 <= N; n += 16) {
        const uint16_t* w = W + n * ldw;
        __m512 a[16];
        for (auto& v : a) v = _mm512_setzero_ps();
        for (int64_t b = 0; b < blocks; ++b) {
            const __m512bh h = xs[2 * b], l = xs[2 * b + 1];
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i) {
                _mm_prefetch(reinterpret_cast<const char*>(w + (16 + i) * ldw + b * kBf16Block), _MM_HINT_T0);
                const __m512bh v = (__m512bh)_mm512_loadu_si512(w + i * ldw + b * kBf16Block);
                a[i] = _mm512_dpbf16_ps(_mm512_dpbf16_ps(a[i], v, h), v, l);
            }
        }
        __m512 sums = sumLanes16(a);
        if (bias) sums = _mm512_add_ps(sums, _mm512_loadu_ps(bias + n));
        _mm512_storeu_ps(y + n, sums);
    }
    if (n < N) gemvBf16DotByFour(W + n * ldw, ldw, x, bias ? bias + n : nullptr, y + n, N - n, K);
}

namespace {

inline __mmask16 firstLanes(int64_t count) noexcept {
    return __mmask16(count >= 16 ? 0xffff : (count <= 0 ? 0 : (1u << count) - 1));
}

// One step along k of a register tile, per element type. B's vectors hold 16 columns; A's value
// (or pair of values) for one row is broadcast and multiplied into each of them.

/// float32: one k per step, one FMA.
struct F32Step {
    using T = float;
    static constexpr int kValues = 1;  ///< values of a row of A (and of B per column) per step
    using BVec = __m512;
    using AVec = __m512;
    static BVec loadB(const float* b, __mmask16 m) noexcept { return _mm512_maskz_loadu_ps(m, b); }
    static AVec broadcastA(const float* a) noexcept { return _mm512_set1_ps(*a); }
    static __m512 madd(__m512 c, AVec a, BVec b) noexcept { return _mm512_fmadd_ps(a, b, c); }
};

inline uint32_t loadPair(const uint16_t* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

/// bfloat16 pairs widened to float32 (a shift for the first of a pair, a mask for the second): two FMAs.
struct Bf16WidenStep {
    using T = uint16_t;
    static constexpr int kValues = 2;
    struct BVec {
        __m512 first, second;
    };
    struct AVec {
        __m512 first, second;
    };
    static BVec loadB(const uint16_t* b, __mmask16 m) noexcept {
        const __m512i v = _mm512_maskz_loadu_epi32(m, b);
        return {_mm512_castsi512_ps(_mm512_slli_epi32(v, 16)),
                _mm512_castsi512_ps(_mm512_and_si512(v, _mm512_set1_epi32(int32_t(0xffff0000u))))};
    }
    static AVec broadcastA(const uint16_t* a) noexcept {
        const uint32_t p = loadPair(a);
        return {_mm512_set1_ps(fromBf16(uint16_t(p))), _mm512_set1_ps(fromBf16(uint16_t(p >> 16)))};
    }
    static __m512 madd(__m512 c, AVec a, BVec b) noexcept {
        return _mm512_fmadd_ps(a.second, b.second, _mm512_fmadd_ps(a.first, b.first, c));
    }
};

/// bfloat16 pairs through the processor's dot product: one instruction per 16 pairs.
struct Bf16DotStep {
    using T = uint16_t;
    static constexpr int kValues = 2;
    using BVec = __m512bh;
    using AVec = __m512bh;
    static BVec loadB(const uint16_t* b, __mmask16 m) noexcept { return (__m512bh)_mm512_maskz_loadu_epi32(m, b); }
    static AVec broadcastA(const uint16_t* a) noexcept { return (__m512bh)_mm512_set1_epi32(int32_t(loadPair(a))); }
    static __m512 madd(__m512 c, AVec a, BVec b) noexcept { return _mm512_dpbf16_ps(c, a, b); }
};

/// C[MR rows][NV*16 columns from n] over `steps` steps along k, columns from `cols` on masked off.
/// MR*NV sums stay in registers.
template <class Step, int MR, int NV>
inline void gemmTile(const typename Step::T* A, int64_t lda, const typename Step::T* B, int64_t ldb, float* C,
                     int64_t ldc, int64_t n, int64_t cols, int64_t steps, bool accumulate) noexcept {
    __mmask16 mask[NV];
#pragma GCC unroll 16
    for (int v = 0; v < NV; ++v) mask[v] = firstLanes(cols - n - 16 * v);
    __m512 c[MR][NV];
#pragma GCC unroll 16
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) c[r][v] = _mm512_setzero_ps();
    const typename Step::T* a = A;
    const typename Step::T* b = B + Step::kValues * n;
    for (int64_t k = 0; k < steps; ++k, a += Step::kValues, b += ldb) {
        typename Step::BVec bv[NV];
#pragma GCC unroll 16
        for (int v = 0; v < NV; ++v) bv[v] = Step::loadB(b + Step::kValues * 16 * v, mask[v]);
#pragma GCC unroll 16
        for (int r = 0; r < MR; ++r) {
            const typename Step::AVec av = Step::broadcastA(a + r * lda);
#pragma GCC unroll 16
            for (int v = 0; v < NV; ++v) c[r][v] = Step::madd(c[r][v], av, bv[v]);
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
template <class Step, int R, int NV>
void gemmTailRows(const typename Step::T* A, int64_t lda, const typename Step::T* B, int64_t ldb, float* C,
                  int64_t ldc, int64_t rows, int64_t N, int64_t steps, bool accumulate) noexcept {
    if constexpr (R >= 1) {
        if (rows < R) return gemmTailRows<Step, R - 1, NV>(A, lda, B, ldb, C, ldc, rows, N, steps, accumulate);
        for (int64_t n = 0; n < N; n += 16 * NV) gemmTile<Step, R, NV>(A, lda, B, ldb, C, ldc, n, N, steps, accumulate);
    }
}

/// Rows of C in tiles of MR rows, the remaining ones in one tile of as many rows; NV*16 columns each.
template <class Step, int MR, int NV>
void gemmRows(const typename Step::T* A, int64_t lda, const typename Step::T* B, int64_t ldb, float* C, int64_t ldc,
              int64_t M, int64_t N, int64_t steps, bool accumulate) noexcept {
    int64_t m = 0;
    for (; m + MR <= M; m += MR)
        for (int64_t n = 0; n < N; n += 16 * NV)
            gemmTile<Step, MR, NV>(A + m * lda, lda, B, ldb, C + m * ldc, ldc, n, N, steps, accumulate);
    if (m < M)
        gemmTailRows<Step, MR - 1, NV>(A + m * lda, lda, B, ldb, C + m * ldc, ldc, M - m, N, steps, accumulate);
}

/// Each step along k loads NV vectors of B and broadcasts MR values of A for MR*NV products; 16 or
/// 18 sums keep both FMA units busy. Tiles 32 columns wide, or 48 where that leaves fewer lanes
/// masked off (48 positions of a convolution), or 16 for matrices 16 columns wide or narrower.
template <class Step>
void gemmTiled(const typename Step::T* A, int64_t lda, const typename Step::T* B, int64_t ldb, float* C, int64_t ldc,
               int64_t M, int64_t N, int64_t steps, bool accumulate) noexcept {
    const int64_t idle32 = (32 - N % 32) % 32, idle48 = (48 - N % 48) % 48;
    if (N <= 16)
        gemmRows<Step, 8, 1>(A, lda, B, ldb, C, ldc, M, N, steps, accumulate);
    else if (idle48 < idle32)
        gemmRows<Step, 6, 3>(A, lda, B, ldb, C, ldc, M, N, steps, accumulate);
    else
        gemmRows<Step, 8, 2>(A, lda, B, ldb, C, ldc, M, N, steps, accumulate);
}

/// Lanes whose high halves are x rounded to bfloat16 as toBf16 does (nearest, ties to even; NaN
/// quiet); the low halves are left over.
inline __m512i roundToBf16High(__m512 x) noexcept {
    const __m512i u = _mm512_castps_si512(x);
    const __m512i lsb = _mm512_and_si512(_mm512_srli_epi32(u, 16), _mm512_set1_epi32(1));
    const __m512i rounded = _mm512_add_epi32(u, _mm512_add_epi32(lsb, _mm512_set1_epi32(0x7fff)));
    const __mmask16 nan = _mm512_cmpgt_epu32_mask(_mm512_and_si512(u, _mm512_set1_epi32(0x7fffffff)),
                                                  _mm512_set1_epi32(0x7f800000));
    return _mm512_mask_mov_epi32(rounded, nan, _mm512_or_si512(u, _mm512_set1_epi32(0x00400000)));
}

}  // namespace

void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept {
    gemmTiled<F32Step>(A, lda, B, ldb, C, ldc, M, N, K, accumulate);
}

void gemmBf16(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
              int64_t N, int64_t Kp, bool accumulate) noexcept {
    gemmTiled<Bf16WidenStep>(A, lda, B, ldb, C, ldc, M, N, Kp, accumulate);
}

void gemmBf16Dot(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
                 int64_t N, int64_t Kp, bool accumulate) noexcept {
    gemmTiled<Bf16DotStep>(A, lda, B, ldb, C, ldc, M, N, Kp, accumulate);
}

void packBf16Pairs(const float* X, int64_t ldx, int64_t K, int64_t N, uint16_t* out, int64_t ldo) noexcept {
    const __m512i high = _mm512_set1_epi32(int32_t(0xffff0000u));
    for (int64_t k = 0; k < K; k += 2) {
        const float* x0 = X + k * ldx;
        const float* x1 = x0 + ldx;
        const bool partner = k + 1 < K;
        uint16_t* o = out + k / 2 * ldo;
        for (int64_t n = 0; n < N; n += 16) {
            const __mmask16 m = firstLanes(N - n);
            const __m512i first = _mm512_srli_epi32(roundToBf16High(_mm512_maskz_loadu_ps(m, x0 + n)), 16);
            const __m512i second = partner ? _mm512_and_si512(roundToBf16High(_mm512_maskz_loadu_ps(m, x1 + n)), high)
                                           : _mm512_setzero_si512();
            _mm512_mask_storeu_epi32(o + 2 * n, m, _mm512_or_si512(first, second));
        }
    }
}

void packBf16Rows(const float* X, int64_t ldx, int64_t rows, int64_t K, uint16_t* out, int64_t ldo) noexcept {
    for (int64_t r = 0; r < rows; ++r) {
        const float* x = X + r * ldx;
        uint16_t* o = out + r * ldo;
        for (int64_t k = 0; k < K; k += 16) {
            const __mmask16 m = firstLanes(K - k);
            const __m512i v = _mm512_srli_epi32(roundToBf16High(_mm512_maskz_loadu_ps(m, x + k)), 16);
            _mm512_mask_cvtepi32_storeu_epi16(o + k, m, v);
        }
        if (K % 2) o[K] = 0;
    }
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
void gemvBf16DotByFour(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
                       int64_t K) noexcept {
    ref::gemvBf16(W, ldw, x, bias, y, N, K);
}
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept {
    ref::gemm(A, lda, B, ldb, C, ldc, M, N, K, accumulate);
}
void gemmBf16(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
              int64_t N, int64_t Kp, bool accumulate) noexcept {
    ref::gemmBf16(A, lda, B, ldb, C, ldc, M, N, Kp, accumulate);
}
void gemmBf16Dot(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
                 int64_t N, int64_t Kp, bool accumulate) noexcept {
    ref::gemmBf16(A, lda, B, ldb, C, ldc, M, N, Kp, accumulate);
}
void packBf16Pairs(const float* X, int64_t ldx, int64_t K, int64_t N, uint16_t* out, int64_t ldo) noexcept {
    ref::packBf16Pairs(X, ldx, K, N, out, ldo);
}
void packBf16Rows(const float* X, int64_t ldx, int64_t rows, int64_t K, uint16_t* out, int64_t ldo) noexcept {
    ref::packBf16Rows(X, ldx, rows, K, out, ldo);
}
}  // namespace nrt::kernels::avx512

#endif
