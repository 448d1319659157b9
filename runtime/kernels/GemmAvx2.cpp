// AVX2 + FMA versions of the matrix kernels. This file alone is built with -mavx2 -mfma; it is
// only called after the CPU check in Gemm.cpp.
#include "runtime/kernels/Gemm.h"

#include "runtime/kernels/Bf16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstring>

namespace nrt::kernels::avx2 {
namespace {

// Adds the eight lanes by halving: the upper four onto the lower four, then lanes 2 and 3 onto 0
// and 1, then lane 1 onto 0. The sum is ((0+4)+(2+6)) + ((1+5)+(3+7)), so its rounding can differ
// from adding left to right.
inline float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_add_ss(lo, _mm_shuffle_ps(lo, lo, 1));
    return _mm_cvtss_f32(lo);
}

// Sets the first r lanes by sliding a window over eight ones and eight zeros. r must lie in 0..8,
// as nothing clamps it here. For r = 3 the load starts at m[5] and picks up three ones, then five
// zeros.
inline __m256i tailMask(int64_t r) {
    alignas(32) static const int32_t m[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 8 - r));
}

/// Lanes below `count` (clamped to 0..8) set.
inline __m256i firstLanes(int64_t count) {
    alignas(32) static const int32_t m[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    // The clamp lets callers pass the columns left from a vector's start, even when that start is
    // past the end: with 20 columns, the vectors at 16 and 24 ask for 4 and -4 lanes and get four
    // and none.
    count = count < 0 ? 0 : (count > 8 ? 8 : count);
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 8 - count));
}

/// The two halves of 8 lanes of packed bfloat16 as floats: low halves (shifted up), high halves (masked).
inline __m256 lowHalves(__m256i v) { return _mm256_castsi256_ps(_mm256_slli_epi32(v, 16)); }
// The low half must go: left in place, it would act as mantissa bits below the seven that bfloat16
// stores and change the value.
inline __m256 highHalves(__m256i v, __m256i hiMask) { return _mm256_castsi256_ps(_mm256_and_si256(v, hiMask)); }

}  // namespace

// Eight weights per step widened to float32 (sign extension, conversion) and multiplied with FMA;
// four rows share each load of x. Past the last whole eight, the row's zero padding is read with x
// masked to zero.
void gemvInt8(const int8_t* W, int64_t ldw, const float* scale, const int32_t*, const float* x, const float* bias,
              float* y, int64_t N, int64_t K) noexcept {
    const int64_t whole = K / 8 * 8;
    // Masked lanes are not read from memory, so x is never touched at or past K. With K = 20,
    // whole is 16 and xt holds x[16..19] followed by four zeros.
    const __m256 xt = _mm256_maskload_ps(x + whole, firstLanes(K - whole));
    // Loads eight bytes even in the last, partial step, so a row must extend to the next multiple
    // of eight: 24 bytes for K = 20.
    auto widen = [](const int8_t* w) {
        return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w))));
    };
    // The scale is applied once to the finished row sum; until then the accumulators count in
    // units of the stored bytes.
    auto finish = [&](int64_t n, __m256 a) { y[n] = (bias ? bias[n] : 0.0f) + scale[n] * hsum(a); };
    int64_t n = 0;
    for (; n + 4 <= N; n += 4) {
        const int8_t* w0 = W + n * ldw;
        const int8_t* w1 = w0 + ldw;
        const int8_t* w2 = w1 + ldw;
        const int8_t* w3 = w2 + ldw;
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        // The bound is inclusive so that a last pass at k == whole handles the partial eight; the
        // break drops that pass when K is a multiple of eight. K = 20 runs k = 0, 8, 16 and K = 16
        // runs 0 and 8.
        for (int64_t k = 0; k <= whole; k += 8) {
            if (k == whole && k == K) break;
            const __m256 xv = k < whole ? _mm256_loadu_ps(x + k) : xt;
            a0 = _mm256_fmadd_ps(widen(w0 + k), xv, a0);
            a1 = _mm256_fmadd_ps(widen(w1 + k), xv, a1);
            a2 = _mm256_fmadd_ps(widen(w2 + k), xv, a2);
            a3 = _mm256_fmadd_ps(widen(w3 + k), xv, a3);
        }
        finish(n, a0);
        finish(n + 1, a1);
        finish(n + 2, a2);
        finish(n + 3, a3);
    }
    for (; n < N; ++n) {
        const int8_t* w = W + n * ldw;
        __m256 a = _mm256_setzero_ps();
        // Leftover rows take the same steps as the groups of four; here the bound k < K alone
        // decides whether the partial step runs.
        for (int64_t k = 0; k < K; k += 8) a = _mm256_fmadd_ps(widen(w + k), k < whole ? _mm256_loadu_ps(x + k) : xt, a);
        finish(n, a);
    }
}

void gemvBf16(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
              int64_t K) noexcept {
    const int64_t whole = K / kBf16Block * kBf16Block;
    const __m256i hiMask = _mm256_set1_epi32(int32_t(0xffff0000u));
    // A block's activations: columns k0..k0+7, +8..+15 (low halves), +16..+23, +24..+31 (high halves);
    // in the last, partial block the columns from K on read as zeros.
    __m256 t0, t1, t2, t3;
    const int64_t rest = K - whole;
    // With K = 50, whole is 32 and rest is 18: t0 and t1 take x[32..47], t2 takes x[48] and x[49],
    // and t3 asks for -6 lanes, which firstLanes turns into an empty mask that reads nothing.
    // Doing this once here spares each row the masked loads.
    if (rest) {
        t0 = _mm256_maskload_ps(x + whole, firstLanes(rest));
        t1 = _mm256_maskload_ps(x + whole + 8, firstLanes(rest - 8));
        t2 = _mm256_maskload_ps(x + whole + 16, firstLanes(rest - 16));
        t3 = _mm256_maskload_ps(x + whole + 24, firstLanes(rest - 24));
    } else {
        t0 = t1 = t2 = t3 = _mm256_setzero_ps();
    }
    // Adds one block of one row. v0 holds lanes 0..7 of the block, v1 lanes 8..15. The low halves
    // of v0 are columns 0..7 and its high halves columns 16..23, so v0 goes with x0 and x2, and v1
    // with x1 and x3; swapping x1 and x2 would multiply the wrong columns.
    auto row = [&](const uint16_t* w, __m256& a, __m256& b, const __m256 x0, const __m256 x1, const __m256 x2,
                   const __m256 x3) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16));
        a = _mm256_fmadd_ps(lowHalves(v0), x0, a);
        b = _mm256_fmadd_ps(highHalves(v0, hiMask), x2, b);
        a = _mm256_fmadd_ps(lowHalves(v1), x1, a);
        b = _mm256_fmadd_ps(highHalves(v1, hiMask), x3, b);
    };
    auto finish = [&](int64_t n, __m256 a, __m256 b) { y[n] = hsum(_mm256_add_ps(a, b)) + (bias ? bias[n] : 0.0f); };
    int64_t n = 0;
    // Four rows at a time share each load of x; two sums per row hide the latency of the FMAs.
    for (; n + 4 <= N; n += 4) {
        const uint16_t* w0 = W + n * ldw;
        const uint16_t* w1 = w0 + ldw;
        const uint16_t* w2 = w1 + ldw;
        const uint16_t* w3 = w2 + ldw;
        __m256 a0 = _mm256_setzero_ps(), b0 = a0, a1 = a0, b1 = a0, a2 = a0, b2 = a0, a3 = a0, b3 = a0;
        for (int64_t k = 0; k < whole; k += kBf16Block) {
            const __m256 x0 = _mm256_loadu_ps(x + k), x1 = _mm256_loadu_ps(x + k + 8),
                         x2 = _mm256_loadu_ps(x + k + 16), x3 = _mm256_loadu_ps(x + k + 24);
            row(w0 + k, a0, b0, x0, x1, x2, x3);
            row(w1 + k, a1, b1, x0, x1, x2, x3);
            row(w2 + k, a2, b2, x0, x1, x2, x3);
            row(w3 + k, a3, b3, x0, x1, x2, x3);
        }
        // The weights are loaded as a full block of 32 here too, so each row must extend to
        // bf16RowStride(K); only x is masked, and its zero lanes meet the zeros that packBf16Row
        // stores past K.
        if (rest) {
            row(w0 + whole, a0, b0, t0, t1, t2, t3);
            row(w1 + whole, a1, b1, t0, t1, t2, t3);
            row(w2 + whole, a2, b2, t0, t1, t2, t3);
            row(w3 + whole, a3, b3, t0, t1, t2, t3);
        }
        finish(n, a0, b0);
        finish(n + 1, a1, b1);
        finish(n + 2, a2, b2);
        finish(n + 3, a3, b3);
    }
    for (; n < N; ++n) {
        const uint16_t* w = W + n * ldw;
        __m256 a = _mm256_setzero_ps(), b = a;
        for (int64_t k = 0; k < whole; k += kBf16Block)
            row(w + k, a, b, _mm256_loadu_ps(x + k), _mm256_loadu_ps(x + k + 8), _mm256_loadu_ps(x + k + 16),
                _mm256_loadu_ps(x + k + 24));
        if (rest) row(w + whole, a, b, t0, t1, t2, t3);
        finish(n, a, b);
    }
}

void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept {
    const int64_t K8 = K & ~int64_t(7);
    // K - K8 is 0..7, which is within the range tailMask needs.
    const __m256i mask = tailMask(K - K8);
    int64_t n = 0;
    // Four rows at a time share each load of x.
    for (; n + 4 <= N; n += 4) {
        const float* w0 = W + n * ldw;
        const float* w1 = w0 + ldw;
        const float* w2 = w1 + ldw;
        const float* w3 = w2 + ldw;
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        int64_t k = 0;
        for (; k < K8; k += 8) {
            const __m256 xv = _mm256_loadu_ps(x + k);
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w0 + k), xv, a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w1 + k), xv, a1);
            a2 = _mm256_fmadd_ps(_mm256_loadu_ps(w2 + k), xv, a2);
            a3 = _mm256_fmadd_ps(_mm256_loadu_ps(w3 + k), xv, a3);
        }
        // Plain float rows need have no padding, so the weights go through the mask as well as x:
        // with K = 13, five floats of each are read at k = 8.
        if (k < K) {
            const __m256 xv = _mm256_maskload_ps(x + k, mask);
            a0 = _mm256_fmadd_ps(_mm256_maskload_ps(w0 + k, mask), xv, a0);
            a1 = _mm256_fmadd_ps(_mm256_maskload_ps(w1 + k, mask), xv, a1);
            a2 = _mm256_fmadd_ps(_mm256_maskload_ps(w2 + k, mask), xv, a2);
            a3 = _mm256_fmadd_ps(_mm256_maskload_ps(w3 + k, mask), xv, a3);
        }
        // The bias joins after the lanes are summed, whereas ref::gemv starts from it, so the last
        // bits of the two can differ.
        y[n] = hsum(a0) + (bias ? bias[n] : 0.0f);
        y[n + 1] = hsum(a1) + (bias ? bias[n + 1] : 0.0f);
        y[n + 2] = hsum(a2) + (bias ? bias[n + 2] : 0.0f);
        y[n + 3] = hsum(a3) + (bias ? bias[n + 3] : 0.0f);
    }
    for (; n < N; ++n) {
        const float* w = W + n * ldw;
        __m256 a = _mm256_setzero_ps();
        int64_t k = 0;
        for (; k < K8; k += 8) a = _mm256_fmadd_ps(_mm256_loadu_ps(w + k), _mm256_loadu_ps(x + k), a);
        if (k < K) a = _mm256_fmadd_ps(_mm256_maskload_ps(w + k, mask), _mm256_maskload_ps(x + k, mask), a);
        y[n] = hsum(a) + (bias ? bias[n] : 0.0f);
    }
}

namespace {

/// C[MR rows][NV*8 columns from n] over all K, columns from `cols` on masked off. MR*NV sums stay in
/// registers; the sizes below keep eight of them, enough for two FMA units of latency four.
template <int MR, int NV>
inline void gemmTile(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t n,
                     int64_t cols, int64_t K, bool accumulate) noexcept {
    // One mask per vector of the tile. With 20 columns and NV = 2, the tile at n = 16 gets a first
    // vector with four lanes on and a second with none; full is then false and the loads of B
    // below use the masks. Tiles that lie wholly inside the matrix take plain loads instead.
    __m256i mask[NV];
    bool full = true;
#pragma GCC unroll 2
    for (int v = 0; v < NV; ++v) {
        mask[v] = firstLanes(cols - n - 8 * v);
        full = full && cols - n - 8 * v >= 8;
    }
    __m256 c[MR][NV];
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 2
        for (int v = 0; v < NV; ++v) c[r][v] = _mm256_setzero_ps();
    const float* a = A;
    const float* b = B + n;
    // a steps along a row of A while b steps down the rows of B, so pass k adds column k of A
    // times row k of B. The sums stay in c, and C is not touched until the loop ends.
    for (int64_t k = 0; k < K; ++k, ++a, b += ldb) {
        __m256 bv[NV];
#pragma GCC unroll 2
        for (int v = 0; v < NV; ++v) bv[v] = full ? _mm256_loadu_ps(b + 8 * v) : _mm256_maskload_ps(b + 8 * v, mask[v]);
#pragma GCC unroll 8
        for (int r = 0; r < MR; ++r) {
            // a points at column k of the tile's first row; r * lda reaches the same column in the
            // other rows. One broadcast serves all NV vectors.
            const __m256 av = _mm256_broadcast_ss(a + r * lda);
#pragma GCC unroll 2
            for (int v = 0; v < NV; ++v) c[r][v] = _mm256_fmadd_ps(av, bv[v], c[r][v]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 2
        for (int v = 0; v < NV; ++v) {
            float* out = C + r * ldc + n + 8 * v;
            // C is read only when accumulating, so its old contents do not matter otherwise.
            // Masked lanes are neither read nor written, which preserves what lies between N and
            // ldc. With K = 0 this stores zeros, or the old values when accumulating.
            const __m256 sum = accumulate ? _mm256_add_ps(_mm256_maskload_ps(out, mask[v]), c[r][v]) : c[r][v];
            _mm256_maskstore_ps(out, mask[v], sum);
        }
}

/// Rows of C in tiles of MR rows, then the remaining rows in tiles of half as many, NV*8 columns each.
template <int MR, int NV>
void gemmRows(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
              int64_t K, bool accumulate) noexcept {
    constexpr int64_t NR = 8 * NV;
    int64_t m = 0;
    for (; m + MR <= M; m += MR)
        for (int64_t n = 0; n < N; n += NR) gemmTile<MR, NV>(A + m * lda, lda, B, ldb, C + m * ldc, ldc, n, N, K, accumulate);
    // Fewer than MR rows are left, so each smaller size runs at most once: M = 7 with MR = 4 is
    // covered by tiles of 4, 2 and 1 rows. At MR = 1 the loop leaves no row over, and the
    // constexpr test ends the recursion there.
    if constexpr (MR > 1)
        if (m < M) gemmRows<MR / 2, NV>(A + m * lda, lda, B, ldb, C + m * ldc, ldc, M - m, N, K, accumulate);
}

}  // namespace

// C must not overlap A or B: finished tiles are stored while later ones still read both factors.
// An M or N of zero stores nothing.
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept {
    // Each k step loads NV rows of B and broadcasts MR values of A for MR*NV FMAs: 16 columns by 4
    // rows, or 8 columns by 8 rows for matrices 8 columns wide or narrower.
    if (N > 8)
        gemmRows<4, 2>(A, lda, B, ldb, C, ldc, M, N, K, accumulate);
    else
        gemmRows<8, 1>(A, lda, B, ldb, C, ldc, M, N, K, accumulate);
}

namespace {

/// C[MR rows][NV*8 columns from n] of gemmBf16 over Kp pairs, both factors widened to float32.
template <int MR, int NV>
inline void gemmBf16Tile(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc,
                         int64_t n, int64_t cols, int64_t Kp, bool accumulate) noexcept {
    const __m256i hiMask = _mm256_set1_epi32(int32_t(0xffff0000u));
    __m256i mask[NV];
    bool full = true;
#pragma GCC unroll 4
    for (int v = 0; v < NV; ++v) {
        mask[v] = firstLanes(cols - n - 8 * v);
        full = full && cols - n - 8 * v >= 8;
    }
    __m256 c[MR][NV];
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) c[r][v] = _mm256_setzero_ps();
    // Each column takes two values, so column n starts at 2n and a vector of eight columns spans
    // 16 values, hence the 16 * v in the loads below.
    const uint16_t* b = B + 2 * n;
    for (int64_t j = 0; j < Kp; ++j, b += ldb) {
        __m256 first[NV], second[NV];
#pragma GCC unroll 4
        // A mask lane is 32 bits wide, the size of one pair, so the masks made for C's columns
        // also fit B. After the split, first holds row 2j of B and second row 2j + 1.
        for (int v = 0; v < NV; ++v) {
            const __m256i p = full ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 16 * v))
                                   : _mm256_maskload_epi32(reinterpret_cast<const int*>(b + 16 * v), mask[v]);
            first[v] = lowHalves(p);
            second[v] = highHalves(p, hiMask);
        }
#pragma GCC unroll 8
        for (int r = 0; r < MR; ++r) {
            // On little-endian x86 the low half of pair is the value at 2j and the high half the
            // one at 2j + 1. Both are read even for the last pair of an odd K, so A needs the zero
            // that packBf16Rows appends.
            uint32_t pair;
            std::memcpy(&pair, A + r * lda + 2 * j, 4);
            const __m256 a0 = _mm256_set1_ps(fromBf16(uint16_t(pair)));
            const __m256 a1 = _mm256_set1_ps(fromBf16(uint16_t(pair >> 16)));
#pragma GCC unroll 4
            // The inner FMA adds the first product and the outer one the second, the order
            // ref::gemmBf16 uses. The sums here start from zero and meet C's old value only at the
            // end, so accumulating can round differently from ref.
            for (int v = 0; v < NV; ++v)
                c[r][v] = _mm256_fmadd_ps(a1, second[v], _mm256_fmadd_ps(a0, first[v], c[r][v]));
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v) {
            float* out = C + r * ldc + n + 8 * v;
            const __m256 sum = accumulate ? _mm256_add_ps(_mm256_maskload_ps(out, mask[v]), c[r][v]) : c[r][v];
            _mm256_maskstore_ps(out, mask[v], sum);
        }
}

// Splits the rows as gemmRows does: M = 3 with MR = 4 skips the loop and goes to tiles of 2 and 1
// rows. n counts columns here; the tile itself turns it into an offset of 2n within B.
template <int MR, int NV>
void gemmBf16Rows(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
                  int64_t N, int64_t Kp, bool accumulate) noexcept {
    int64_t m = 0;
    for (; m + MR <= M; m += MR)
        for (int64_t n = 0; n < N; n += 8 * NV)
            gemmBf16Tile<MR, NV>(A + m * lda, lda, B, ldb, C + m * ldc, ldc, n, N, Kp, accumulate);
    if constexpr (MR > 1)
        if (m < M) gemmBf16Rows<MR / 2, NV>(A + m * lda, lda, B, ldb, C + m * ldc, ldc, M - m, N, Kp, accumulate);
}

/// Lanes whose high halves are x rounded to bfloat16 as toBf16 does (nearest, ties to even; NaN
/// quiet); the low halves are left over.
inline __m256i roundToBf16High(__m256 x) noexcept {
    const __m256i u = _mm256_castps_si256(x);
    const __m256i lsb = _mm256_and_si256(_mm256_srli_epi32(u, 16), _mm256_set1_epi32(1));
    // Adding 0x7fff carries into the upper half when the lower half exceeds 0x8000; the added lsb
    // makes an exact tie carry only if the kept half is odd. So 0x3f808000 becomes 0x3f80ffff and
    // keeps 0x3f80, while 0x3f818000 becomes 0x3f820000 and rounds up to 0x3f82.
    const __m256i rounded = _mm256_add_epi32(u, _mm256_add_epi32(lsb, _mm256_set1_epi32(0x7fff)));
    // |x| as a signed integer exceeds infinity's bits only for NaN.
    const __m256i nan = _mm256_cmpgt_epi32(_mm256_and_si256(u, _mm256_set1_epi32(0x7fffffff)), _mm256_set1_epi32(0x7f800000));
    // NaN lanes must bypass the addition: 0x7fffffff would carry into the sign bit and come out as
    // 0x8000, a negative zero. Setting bit 22 instead makes the NaN quiet and keeps its upper half
    // nonzero in the mantissa. The compare fills whole lanes, so the bytewise blend never splits
    // one.
    return _mm256_blendv_epi8(rounded, _mm256_or_si256(u, _mm256_set1_epi32(0x00400000)), nan);
}

}  // namespace

// Kp counts pairs, so factors with K = 5 are passed with Kp = 3. The tile shapes are chosen by the
// same width test as in gemm.
void gemmBf16(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
              int64_t N, int64_t Kp, bool accumulate) noexcept {
    if (N > 8)
        gemmBf16Rows<4, 2>(A, lda, B, ldb, C, ldc, M, N, Kp, accumulate);
    else
        gemmBf16Rows<8, 1>(A, lda, B, ldb, C, ldc, M, N, Kp, accumulate);
}

void packBf16Pairs(const float* X, int64_t ldx, int64_t K, int64_t N, uint16_t* out, int64_t ldo) noexcept {
    const __m256i high = _mm256_set1_epi32(int32_t(0xffff0000u));
    for (int64_t k = 0; k < K; k += 2) {
        const float* x0 = X + k * ldx;
        const float* x1 = x0 + ldx;
        // The last row of an odd K has no partner: x1 is then not loaded, and the high halves are
        // written as zeros.
        const bool partner = k + 1 < K;
        uint16_t* o = out + k / 2 * ldo;
        for (int64_t n = 0; n < N; n += 8) {
            // One mask serves both the loads and the store, because one input float and one output
            // pair each fill a 32-bit lane. With N = 10 the second step reads two floats per row
            // and writes o[16..19].
            const __m256i m = firstLanes(N - n);
            // The right shift moves the rounded value to the low half and clears the leftover
            // bits; the mask on the partner clears its leftovers in place. The two can then be
            // merged with a plain or.
            const __m256i first = _mm256_srli_epi32(roundToBf16High(_mm256_maskload_ps(x0 + n, m)), 16);
            const __m256i second = partner ? _mm256_and_si256(roundToBf16High(_mm256_maskload_ps(x1 + n, m)), high)
                                           : _mm256_setzero_si256();
            _mm256_maskstore_epi32(reinterpret_cast<int*>(o + 2 * n), m, _mm256_or_si256(first, second));
        }
    }
}

void packBf16Rows(const float* X, int64_t ldx, int64_t rows, int64_t K, uint16_t* out, int64_t ldo) noexcept {
    for (int64_t r = 0; r < rows; ++r) {
        const float* x = X + r * ldx;
        uint16_t* o = out + r * ldo;
        int64_t k = 0;
        for (; k + 16 <= K; k += 16) {
            // The shift must be logical: it leaves 0..0xffff in each lane, which packus passes
            // through unchanged. Sign-extended lanes of negative floats would saturate to zero.
            const __m256i a = _mm256_srli_epi32(roundToBf16High(_mm256_loadu_ps(x + k)), 16);
            const __m256i b = _mm256_srli_epi32(roundToBf16High(_mm256_loadu_ps(x + k + 8)), 16);
            // packus narrows within each 128-bit half; the permute puts the halves in order.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xd8);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + k), packed);
        }
        // toBf16 rounds as the vector path does, so a value's result does not depend on whether it
        // falls in a group of 16 or in this tail.
        for (; k < K; ++k) o[k] = toBf16(x[k]);
        // Writes at index K, so ldo must leave room for K + 1 values when K is odd.
        if (K % 2) o[K] = 0;
    }
}

void transpose(const float* src, int64_t lds, float* dst, int64_t ldd, int64_t rows, int64_t cols,
               const float* bias) noexcept {
    for (int64_t r0 = 0; r0 < rows; r0 += 8) {
        const int64_t nr = rows - r0 < 8 ? rows - r0 : 8;
        // Source rows become destination columns, so rowMask limits the stores and colMask the
        // loads. With 10 rows and 3 columns, the block at r0 = 8 loads three lanes from each of
        // two rows and stores two lanes into each of three rows.
        const __m256i rowMask = firstLanes(nr);
        for (int64_t c0 = 0; c0 < cols; c0 += 8) {
            const int64_t nc = cols - c0 < 8 ? cols - c0 : 8;
            const __m256i colMask = firstLanes(nc);
            __m256 v[8];
            // Rows past the end are replaced by zeros rather than read, so the shuffles below can
            // work on eight vectors in edge blocks too.
            for (int k = 0; k < 8; ++k)
                v[k] = k < nr ? _mm256_maskload_ps(src + (r0 + k) * lds + c0, colMask) : _mm256_setzero_ps();
            // Rows (a..h) -> pairs -> quads -> the transposed 8 x 8 block.
            const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
            const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
            const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
            const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
            // 0x44 joins the lower two lanes of each operand and 0xee the upper two, within each
            // 128-bit half. With t0 = a0 b0 a1 b1 and t2 = c0 d0 c1 d1 in the lower half, u0
            // becomes a0 b0 c0 d0 and u1 a1 b1 c1 d1; the upper halves hold columns 4 and 5 alike.
            const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
            const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
            const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
            const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
            // 0x20 joins the lower 128-bit halves, giving columns 0..3, and 0x31 the upper halves,
            // giving columns 4..7. v[0] ends as a0 to h0 and v[4] as a4 to h4.
            v[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
            v[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
            v[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
            v[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
            v[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
            v[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
            v[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
            v[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
            // Only the nc real columns are written. A source column is one destination row, so its
            // bias is a single constant for the whole vector.
            for (int k = 0; k < nc; ++k) {
                const __m256 out = bias ? _mm256_add_ps(v[k], _mm256_set1_ps(bias[c0 + k])) : v[k];
                _mm256_maskstore_ps(dst + (c0 + k) * ldd + r0, rowMask, out);
            }
        }
    }
}

}  // namespace nrt::kernels::avx2

#else

namespace nrt::kernels::avx2 {
// Without x86 intrinsics the avx2 names forward to the portable kernels, so references to them
// still link and read the same packed layouts.
void gemv(const float* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N, int64_t K) noexcept {
    ref::gemv(W, ldw, x, bias, y, N, K);
}
void gemvBf16(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
              int64_t K) noexcept {
    ref::gemvBf16(W, ldw, x, bias, y, N, K);
}
void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept {
    ref::gemm(A, lda, B, ldb, C, ldc, M, N, K, accumulate);
}
void transpose(const float* src, int64_t lds, float* dst, int64_t ldd, int64_t rows, int64_t cols,
               const float* bias) noexcept {
    ref::transpose(src, lds, dst, ldd, rows, cols, bias);
}
void gemmBf16(const uint16_t* A, int64_t lda, const uint16_t* B, int64_t ldb, float* C, int64_t ldc, int64_t M,
              int64_t N, int64_t Kp, bool accumulate) noexcept {
    ref::gemmBf16(A, lda, B, ldb, C, ldc, M, N, Kp, accumulate);
}
void packBf16Pairs(const float* X, int64_t ldx, int64_t K, int64_t N, uint16_t* out, int64_t ldo) noexcept {
    ref::packBf16Pairs(X, ldx, K, N, out, ldo);
}
void packBf16Rows(const float* X, int64_t ldx, int64_t rows, int64_t K, uint16_t* out, int64_t ldo) noexcept {
    ref::packBf16Rows(X, ldx, rows, K, out, ldo);
}
// rowSum is handed on to match the signature; ref::gemvInt8 computes its result without it.
void gemvInt8(const int8_t* W, int64_t ldw, const float* scale, const int32_t* rowSum, const float* x,
              const float* bias, float* y, int64_t N, int64_t K) noexcept {
    ref::gemvInt8(W, ldw, scale, rowSum, x, bias, y, N, K);
}
}  // namespace nrt::kernels::avx2

#endif
