// AVX2 + FMA sigmoid, tanh and relu. Built with -mavx2 -mfma; called only after the CPU check.
//
// exp(x) = 2^n * p(r), n = round(x / ln 2), r = x - n ln 2 (two-part ln 2), p a degree-6
// polynomial: relative error below 2 ulp on the clamped range. tanh(x) = 1 - 2 / (exp(2x) + 1),
// with the odd Taylor series near 0, where that form would cancel.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace nrt::kernels::avx2 {
namespace {

inline __m256 expClamped(__m256 x) {
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.0f / 720);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
    const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(e));
}

inline __m256 sigmoid8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_div_ps(one, _mm256_add_ps(one, expClamped(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

inline __m256 tanh8(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 e = expClamped(_mm256_add_ps(x, x));
    const __m256 big = _mm256_sub_ps(one, _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(e, one)));
    // |x| < 0.0625: x - x^3/3 + 2x^5/15 - 17x^7/315
    const __m256 x2 = _mm256_mul_ps(x, x);
    __m256 s = _mm256_set1_ps(-17.0f / 315);
    s = _mm256_fmadd_ps(s, x2, _mm256_set1_ps(2.0f / 15));
    s = _mm256_fmadd_ps(s, x2, _mm256_set1_ps(-1.0f / 3));
    s = _mm256_fmadd_ps(_mm256_mul_ps(s, x2), x, x);
    const __m256 absx = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    return _mm256_blendv_ps(big, s, _mm256_cmp_ps(absx, _mm256_set1_ps(0.0625f), _CMP_LT_OQ));
}

template <__m256 (*F)(__m256)>
void apply(const float* x, float* y, int64_t n, float (*scalar)(float)) {
    int64_t k = 0;
    for (; k + 8 <= n; k += 8) _mm256_storeu_ps(y + k, F(_mm256_loadu_ps(x + k)));
    for (; k < n; ++k) y[k] = scalar(x[k]);
}

float sigmoid1(float v) { return _mm256_cvtss_f32(sigmoid8(_mm256_set1_ps(v))); }
float tanh1(float v) { return _mm256_cvtss_f32(tanh8(_mm256_set1_ps(v))); }

}  // namespace

void sigmoid(const float* x, float* y, int64_t n) noexcept { apply<sigmoid8>(x, y, n, sigmoid1); }
void tanh(const float* x, float* y, int64_t n) noexcept { apply<tanh8>(x, y, n, tanh1); }

// maxps returns its second operand when the first is NaN: NaN becomes 0, as in the plain version.
void relu(const float* x, float* y, int64_t n) noexcept {
    const __m256 zero = _mm256_setzero_ps();
    int64_t k = 0;
    for (; k + 32 <= n; k += 32) {
        _mm256_storeu_ps(y + k, _mm256_max_ps(_mm256_loadu_ps(x + k), zero));
        _mm256_storeu_ps(y + k + 8, _mm256_max_ps(_mm256_loadu_ps(x + k + 8), zero));
        _mm256_storeu_ps(y + k + 16, _mm256_max_ps(_mm256_loadu_ps(x + k + 16), zero));
        _mm256_storeu_ps(y + k + 24, _mm256_max_ps(_mm256_loadu_ps(x + k + 24), zero));
    }
    for (; k + 8 <= n; k += 8) _mm256_storeu_ps(y + k, _mm256_max_ps(_mm256_loadu_ps(x + k), zero));
    for (; k < n; ++k) y[k] = x[k] > 0.0f ? x[k] : 0.0f;
}

}  // namespace nrt::kernels::avx2

#else

#include "runtime/kernels/Activations.h"

namespace nrt::kernels::avx2 {
void sigmoid(const float* x, float* y, int64_t n) noexcept { ref::sigmoid(x, y, n); }
void tanh(const float* x, float* y, int64_t n) noexcept { ref::tanh(x, y, n); }
void relu(const float* x, float* y, int64_t n) noexcept { ref::relu(x, y, n); }
}  // namespace nrt::kernels::avx2

#endif
