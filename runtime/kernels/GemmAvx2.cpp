// AVX2 + FMA versions of the matrix kernels. This file alone is built with -mavx2 -mfma; it is
// only called after the CPU check in Gemm.cpp.
#include "runtime/kernels/Gemm.h"

#include "runtime/kernels/Bf16.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace nrt::kernels::avx2 {
namespace {

inline float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
    lo = _mm_add_ps(lo, hi);
    lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
    lo = _mm_add_ss(lo, _mm_shuffle_ps(lo, lo, 1));
    return _mm_cvtss_f32(lo);
}

inline __m256i tailMask(int64_t r) {
    alignas(32) static const int32_t m[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 8 - r));
}

/// Lanes below `count` (clamped to 0..8) set.
inline __m256i firstLanes(int64_t count) {
    alignas(32) static const int32_t m[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    count = count < 0 ? 0 : (count > 8 ? 8 : count);
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 8 - count));
}

/// The two halves of 8 lanes of packed bfloat16 as floats: low halves (shifted up), high halves (masked).
inline __m256 lowHalves(__m256i v) { return _mm256_castsi256_ps(_mm256_slli_epi32(v, 16)); }
inline __m256 highHalves(__m256i v, __m256i hiMask) { return _mm256_castsi256_ps(_mm256_and_si256(v, hiMask)); }

}  // namespace

void gemvBf16(const uint16_t* W, int64_t ldw, const float* x, const float* bias, float* y, int64_t N,
              int64_t K) noexcept {
    const int64_t whole = K / kBf16Block * kBf16Block;
    const __m256i hiMask = _mm256_set1_epi32(int32_t(0xffff0000u));
    // A block's activations: columns k0..k0+7, +8..+15 (low halves), +16..+23, +24..+31 (high halves);
    // in the last, partial block the columns from K on read as zeros.
    __m256 t0, t1, t2, t3;
    const int64_t rest = K - whole;
    if (rest) {
        t0 = _mm256_maskload_ps(x + whole, firstLanes(rest));
        t1 = _mm256_maskload_ps(x + whole + 8, firstLanes(rest - 8));
        t2 = _mm256_maskload_ps(x + whole + 16, firstLanes(rest - 16));
        t3 = _mm256_maskload_ps(x + whole + 24, firstLanes(rest - 24));
    } else {
        t0 = t1 = t2 = t3 = _mm256_setzero_ps();
    }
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
        if (k < K) {
            const __m256 xv = _mm256_maskload_ps(x + k, mask);
            a0 = _mm256_fmadd_ps(_mm256_maskload_ps(w0 + k, mask), xv, a0);
            a1 = _mm256_fmadd_ps(_mm256_maskload_ps(w1 + k, mask), xv, a1);
            a2 = _mm256_fmadd_ps(_mm256_maskload_ps(w2 + k, mask), xv, a2);
            a3 = _mm256_fmadd_ps(_mm256_maskload_ps(w3 + k, mask), xv, a3);
        }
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

void gemm(const float* A, int64_t lda, const float* B, int64_t ldb, float* C, int64_t ldc, int64_t M, int64_t N,
          int64_t K, bool accumulate) noexcept {
    const int64_t N8 = N & ~int64_t(7);
    const __m256i mask = tailMask(N - N8);
    int64_t m = 0;
    // Four rows of C at a time share each load of B; columns go in blocks of 8 (masked tail).
    for (; m + 4 <= M; m += 4) {
        const float* a0 = A + m * lda;
        const float* a1 = a0 + lda;
        const float* a2 = a1 + lda;
        const float* a3 = a2 + lda;
        float* c0 = C + m * ldc;
        float* c1 = c0 + ldc;
        float* c2 = c1 + ldc;
        float* c3 = c2 + ldc;
        for (int64_t n = 0; n < N; n += 8) {
            const bool full = n < N8;
            auto load = [&](const float* p) { return full ? _mm256_loadu_ps(p) : _mm256_maskload_ps(p, mask); };
            __m256 s0 = accumulate ? load(c0 + n) : _mm256_setzero_ps();
            __m256 s1 = accumulate ? load(c1 + n) : _mm256_setzero_ps();
            __m256 s2 = accumulate ? load(c2 + n) : _mm256_setzero_ps();
            __m256 s3 = accumulate ? load(c3 + n) : _mm256_setzero_ps();
            for (int64_t k = 0; k < K; ++k) {
                const __m256 b = load(B + k * ldb + n);
                s0 = _mm256_fmadd_ps(_mm256_broadcast_ss(a0 + k), b, s0);
                s1 = _mm256_fmadd_ps(_mm256_broadcast_ss(a1 + k), b, s1);
                s2 = _mm256_fmadd_ps(_mm256_broadcast_ss(a2 + k), b, s2);
                s3 = _mm256_fmadd_ps(_mm256_broadcast_ss(a3 + k), b, s3);
            }
            if (full) {
                _mm256_storeu_ps(c0 + n, s0);
                _mm256_storeu_ps(c1 + n, s1);
                _mm256_storeu_ps(c2 + n, s2);
                _mm256_storeu_ps(c3 + n, s3);
            } else {
                _mm256_maskstore_ps(c0 + n, mask, s0);
                _mm256_maskstore_ps(c1 + n, mask, s1);
                _mm256_maskstore_ps(c2 + n, mask, s2);
                _mm256_maskstore_ps(c3 + n, mask, s3);
            }
        }
    }
    for (; m < M; ++m) {
        const float* a = A + m * lda;
        float* c = C + m * ldc;
        for (int64_t n = 0; n < N; n += 8) {
            const bool full = n < N8;
            auto load = [&](const float* p) { return full ? _mm256_loadu_ps(p) : _mm256_maskload_ps(p, mask); };
            __m256 s = accumulate ? load(c + n) : _mm256_setzero_ps();
            for (int64_t k = 0; k < K; ++k) s = _mm256_fmadd_ps(_mm256_broadcast_ss(a + k), load(B + k * ldb + n), s);
            if (full) _mm256_storeu_ps(c + n, s);
            else _mm256_maskstore_ps(c + n, mask, s);
        }
    }
}

}  // namespace nrt::kernels::avx2

#else

namespace nrt::kernels::avx2 {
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
}  // namespace nrt::kernels::avx2

#endif
