// The 8-bit matrix-vector product with the processor's byte dot product (AVX512_VNNI: vpdpbusd
// multiplies 64 unsigned bytes by 64 signed bytes and adds each four into a 32-bit lane). This file
// alone is built with those flags; it is only called after the processor check in KernelSet.cpp.
//
// x is carried as a 16-bit integer t = round(x / sx), sx = max|x| / 32767, split into two unsigned
// digits: t + 32768 = 256 hi + lo. Then sum_k q x = sx (256 (sum_k q hi - 128 sum_k q) + sum_k q lo),
// every sum exact in 32 bits for rows up to 65,000 columns; x keeps about 16 significant bits of its
// largest value, as the bfloat16 dot product keeps of each value (Gemm.h).
#include "runtime/kernels/Gemm.h"

#include "runtime/kernels/Int8.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cmath>

namespace nrt::kernels::avx512 {
namespace {

constexpr int64_t kDigitBlocks = 64;  // x of up to 4096 columns split on the stack (8 KiB)

// Lane i of the result: the sum of the lanes of a[i] (integer sums, order free).
inline __m512i sumLanes16(__m512i (&a)[16]) noexcept {
    __m512i s[8], t[4];
    for (int i = 0; i < 8; ++i)
        s[i] = _mm512_add_epi32(_mm512_shuffle_i32x4(a[2 * i], a[2 * i + 1], 0x44),
                                _mm512_shuffle_i32x4(a[2 * i], a[2 * i + 1], 0xee));
    for (int i = 0; i < 4; ++i)
        t[i] = _mm512_add_epi32(_mm512_shuffle_i32x4(s[2 * i], s[2 * i + 1], _MM_SHUFFLE(2, 0, 2, 0)),
                                _mm512_shuffle_i32x4(s[2 * i], s[2 * i + 1], _MM_SHUFFLE(3, 1, 3, 1)));
    const __m512i u0 = _mm512_add_epi32(_mm512_unpacklo_epi32(t[0], t[1]), _mm512_unpackhi_epi32(t[0], t[1]));
    const __m512i u1 = _mm512_add_epi32(_mm512_unpacklo_epi32(t[2], t[3]), _mm512_unpackhi_epi32(t[2], t[3]));
    const __m512i v = _mm512_add_epi32(_mm512_unpacklo_epi32(u0, u1), _mm512_unpackhi_epi32(u0, u1));
    // Lane 4k+j of v holds a[k + {0, 8, 4, 12}[j]].
    return _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 2, 6, 10, 14, 1, 5, 9, 13, 3, 7, 11, 15), v);
}

}  // namespace

void gemvInt8Vnni(const int8_t* W, int64_t ldw, const float* scale, const int32_t* rowSum, const float* x,
                  const float* bias, float* y, int64_t N, int64_t K) noexcept {
    const int64_t blocks = (K + kInt8Block - 1) / kInt8Block;
    __m512 m = _mm512_setzero_ps();
    __mmask16 nan = 0;
    for (int64_t k = 0; k < K; k += 16) {
        const __mmask16 lanes = __mmask16(K - k >= 16 ? 0xffff : (1u << (K - k)) - 1);
        const __m512 v = _mm512_maskz_loadu_ps(lanes, x + k);
        nan |= _mm512_cmp_ps_mask(v, v, _CMP_UNORD_Q);
        m = _mm512_max_ps(m, _mm512_abs_ps(v));
    }
    const float mx = _mm512_reduce_max_ps(m);
    // x of zeros, or with an infinity or NaN: the widening kernel keeps IEEE results.
    if (blocks > kDigitBlocks || nan || !(mx > 0.0f) || !std::isfinite(mx)) {
        avx2::gemvInt8(W, ldw, scale, rowSum, x, bias, y, N, K);
        return;
    }
    alignas(64) uint8_t hi[kDigitBlocks * kInt8Block], lo[kDigitBlocks * kInt8Block];
    const __m512 inv = _mm512_set1_ps(32767.0f / mx);
    const __m512i offset = _mm512_set1_epi32(32768), low = _mm512_set1_epi32(255);
    for (int64_t k = 0; k < blocks * kInt8Block; k += 16) {
        const __mmask16 lanes = __mmask16(K - k >= 16 ? 0xffff : (K - k <= 0 ? 0 : (1u << (K - k)) - 1));
        const __m512i t = _mm512_add_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(_mm512_maskz_loadu_ps(lanes, x + k), inv)),
                                           offset);
        _mm_store_si128(reinterpret_cast<__m128i*>(hi + k), _mm512_cvtepi32_epi8(_mm512_srli_epi32(t, 8)));
        _mm_store_si128(reinterpret_cast<__m128i*>(lo + k), _mm512_cvtepi32_epi8(_mm512_and_si512(t, low)));
    }
    const __m512 sx = _mm512_set1_ps(mx / 32767.0f);
    int64_t n = 0;
    // Eight rows at a time, each with a sum for either digit: sixteen sums reduced together.
    for (; n + 8 <= N; n += 8) {
        const int8_t* w = W + n * ldw;
        __m512i a[16];
        for (auto& v : a) v = _mm512_setzero_si512();
        for (int64_t b = 0; b < blocks; ++b) {
            const __m512i h = _mm512_load_si512(hi + b * kInt8Block), l = _mm512_load_si512(lo + b * kInt8Block);
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                const int8_t* row = w + i * ldw + b * kInt8Block;
                _mm_prefetch(reinterpret_cast<const char*>(row + 8 * ldw), _MM_HINT_T0);
                const __m512i v = _mm512_loadu_si512(row);
                a[i] = _mm512_dpbusd_epi32(a[i], h, v);
                a[8 + i] = _mm512_dpbusd_epi32(a[8 + i], l, v);
            }
        }
        const __m512i s = sumLanes16(a);  // lanes 0..7: the high digits' sums, 8..15: the low digits'
        const __m256i sh = _mm256_sub_epi32(_mm512_castsi512_si256(s),
                                            _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowSum + n)), 7));
        const __m256i sl = _mm512_extracti32x8_epi32(s, 1);
        __m256 r = _mm256_fmadd_ps(_mm256_cvtepi32_ps(sh), _mm256_set1_ps(256.0f), _mm256_cvtepi32_ps(sl));
        r = _mm256_mul_ps(_mm256_mul_ps(r, _mm512_castps512_ps256(sx)), _mm256_loadu_ps(scale + n));
        if (bias) r = _mm256_add_ps(r, _mm256_loadu_ps(bias + n));
        _mm256_storeu_ps(y + n, r);
    }
    for (; n < N; ++n) {
        const int8_t* w = W + n * ldw;
        __m512i ah = _mm512_setzero_si512(), al = ah;
        for (int64_t b = 0; b < blocks; ++b) {
            const __m512i v = _mm512_loadu_si512(w + b * kInt8Block);
            ah = _mm512_dpbusd_epi32(ah, _mm512_load_si512(hi + b * kInt8Block), v);
            al = _mm512_dpbusd_epi32(al, _mm512_load_si512(lo + b * kInt8Block), v);
        }
        const int32_t sh = _mm512_reduce_add_epi32(ah) - 128 * rowSum[n], sl = _mm512_reduce_add_epi32(al);
        y[n] = (256.0f * float(sh) + float(sl)) * (mx / 32767.0f) * scale[n] + (bias ? bias[n] : 0.0f);
    }
}

}  // namespace nrt::kernels::avx512

#else

namespace nrt::kernels::avx512 {
void gemvInt8Vnni(const int8_t* W, int64_t ldw, const float* scale, const int32_t* rowSum, const float* x,
                  const float* bias, float* y, int64_t N, int64_t K) noexcept {
    ref::gemvInt8(W, ldw, scale, rowSum, x, bias, y, N, K);
}
}  // namespace nrt::kernels::avx512

#endif
