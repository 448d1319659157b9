/*
 * Two spectral steps that edit interleaved (re, im) bins in place. The first rebuilds the low bins
 * as a complex weighted sum over the frames held in a ring; the second scales enhanced bins by a
 * real gain taken from their magnitude relative to the noisy ones. Frame history belongs to the
 * caller's ring, and neither function keeps state between calls. Errors come back from the first
 * as a literal string, with nullptr for success.
 */
#include "core/DeepFilter.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>

namespace dfnr {

// Bins from nb_df upward keep what the caller put in them. `spectrum` must not overlap the ring's
// frames, because it is cleared before they are read.
const char* df(const SpectrumRing& queue, const float* coefs, size_t coef_channels, size_t nb_df, size_t df_order,
               size_t n_freqs, size_t channels, float* spectrum)
{
    if (queue.size() == 0)
        return "deep filter: the spectrum queue is empty";
    const size_t queue_channels = queue.spectrum_size() / (2 * n_freqs);
    // The sums below accumulate, so the low bins must start at zero. This precedes the coefficient
    // check, so a failure there leaves them silent, whereas an empty queue returns with the
    // spectrum untouched.
    for (size_t c = 0; c < channels; ++c)
        std::fill_n(spectrum + 2 * c * n_freqs, 2 * std::min(nb_df, n_freqs), 0.0f);
    if (coefs == nullptr || nb_df > n_freqs || df_order == 0)
        return "deep filter: coefficients cannot be viewed as [channels, nb_df, df_order]";

    // Output channels beyond this count keep zeroed low bins: with 2 channels and 1 coefficient
    // channel, the second stays silent there.
    const size_t ch = std::min({channels, coef_channels, queue_channels});
    // A ring holding fewer frames than df_order simply omits the later taps.
    const size_t taps = std::min(df_order, queue.size());
    for (size_t i = 0; i < taps; ++i) {
        const float* x = queue.at(i);
        for (size_t c = 0; c < ch; ++c) {
            const float* xc = x + 2 * c * n_freqs;
            const float* cc = coefs + 2 * c * nb_df * df_order;
            float* y = spectrum + 2 * c * n_freqs;
            for (size_t f = 0; f < nb_df; ++f) {
                const float xr = xc[2 * f], xi = xc[2 * f + 1];
                // Taps of one bin are adjacent: with df_order 5, bin 2 and tap 3 read floats 26
                // and 27.
                const float cr = cc[2 * (f * df_order + i)], ci = cc[2 * (f * df_order + i) + 1];
                y[2 * f] += xr * cr - xi * ci;
                y[2 * f + 1] += xi * cr + xr * ci;
            }
        }
    }
    return nullptr;
}

// With s = sin(g pi / 2), the gain ((1 + beta) g / (1 + beta (g / (g s))^2)) / g of the filter's
// definition is (1 + beta) s^2 / (s^2 + beta). The sine runs as its series to the 11th power
// (error below 6e-8 on [0, pi/2]); g = 1 (the enhanced value not below the noisy, or a NaN ratio)
// keeps gain 1 exactly. With SSE2 four bins go at once, without library calls.
namespace {

constexpr float kHalfPi = 1.5707964f;

// Valid for t in [0, pi/2]. The SSE2 path repeats these coefficients as c3 to c11, so change both
// together.
inline float sine_quadrant(float t)
{
    const float t2 = t * t;
    return t * (1.0f + t2 * (-1.0f / 6 + t2 * (1.0f / 120 + t2 * (-1.0f / 5040 + t2 * (1.0f / 362880 + t2 * (-1.0f / 39916800))))));
}

}  // namespace

void post_filter(const float* noisy, size_t noisy_len, float* enhanced, size_t enhanced_len, float beta)
{
    // Lengths count complex bins, not floats. The remainder after division by four is left
    // unfiltered in both paths: of 481 bins, the last keeps its value.
    const size_t count = std::min(noisy_len / 4, enhanced_len / 4) * 4;
    const float one_plus_beta = 1.0f + beta;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f), tiny = _mm_set1_ps(1e-12f), half_pi = _mm_set1_ps(kHalfPi);
    const __m128 b = _mm_set1_ps(beta), ob = _mm_set1_ps(one_plus_beta);
    const __m128 c3 = _mm_set1_ps(-1.0f / 6), c5 = _mm_set1_ps(1.0f / 120), c7 = _mm_set1_ps(-1.0f / 5040),
                 c9 = _mm_set1_ps(1.0f / 362880), c11 = _mm_set1_ps(-1.0f / 39916800);
    for (size_t k0 = 0; k0 < count; k0 += 4) {
        const __m128 x0 = _mm_loadu_ps(noisy + 2 * k0), x1 = _mm_loadu_ps(noisy + 2 * k0 + 4);
        const __m128 y0 = _mm_loadu_ps(enhanced + 2 * k0), y1 = _mm_loadu_ps(enhanced + 2 * k0 + 4);
        // Splits four interleaved bins into one vector of real parts and one of imaginary parts.
        const __m128 xr = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0)), xi = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 yr = _mm_shuffle_ps(y0, y1, _MM_SHUFFLE(2, 0, 2, 0)), yi = _mm_shuffle_ps(y0, y1, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 ym = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(yr, yr), _mm_mul_ps(yi, yi)));
        const __m128 xm = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(xr, xr), _mm_mul_ps(xi, xi)));
        __m128 g = _mm_min_ps(_mm_div_ps(ym, _mm_add_ps(xm, tiny)), one);  // NaN -> 1 (minps returns its second operand)
        // The floor keeps s2 above zero, so a beta of 0 cannot produce 0/0.
        g = _mm_max_ps(g, tiny);
        const __m128 t = _mm_mul_ps(g, half_pi), t2 = _mm_mul_ps(t, t);
        __m128 p = _mm_add_ps(c9, _mm_mul_ps(t2, c11));
        p = _mm_add_ps(c7, _mm_mul_ps(t2, p));
        p = _mm_add_ps(c5, _mm_mul_ps(t2, p));
        p = _mm_add_ps(c3, _mm_mul_ps(t2, p));
        const __m128 s = _mm_mul_ps(t, _mm_add_ps(one, _mm_mul_ps(t2, p)));
        const __m128 s2 = _mm_mul_ps(s, s);
        const __m128 below = _mm_cmplt_ps(g, one);
        const __m128 pf = _mm_or_ps(_mm_and_ps(below, _mm_div_ps(_mm_mul_ps(ob, s2), _mm_add_ps(s2, b))), _mm_andnot_ps(below, one));
        // Each gain is duplicated to scale re and im alike, which preserves the phase.
        _mm_storeu_ps(enhanced + 2 * k0, _mm_mul_ps(y0, _mm_unpacklo_ps(pf, pf)));
        _mm_storeu_ps(enhanced + 2 * k0 + 4, _mm_mul_ps(y1, _mm_unpackhi_ps(pf, pf)));
    }
#else
    for (size_t k = 0; k < count; ++k) {
        float* y = enhanced + 2 * k;
        const float* x = noisy + 2 * k;
        float g = std::sqrt(y[0] * y[0] + y[1] * y[1]) / (std::sqrt(x[0] * x[0] + x[1] * x[1]) + 1e-12f);
        g = g < 1.0f ? g : 1.0f;  // a NaN ratio becomes 1 here
        g = g > 1e-12f ? g : 1e-12f;
        const float sine = sine_quadrant(g * kHalfPi);
        const float s2 = sine * sine;
        // With beta 0.02, g = 0.5 gives s2 = 0.5 and a gain near 0.98, while g = 0.1 gives about
        // 0.56.
        const float pf = g < 1.0f ? one_plus_beta * s2 / (s2 + beta) : 1.0f;
        y[0] *= pf;
        y[1] *= pf;
    }
#endif
}

}  // namespace dfnr
