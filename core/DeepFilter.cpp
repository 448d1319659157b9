/*
 * Works in place on interleaved complex spectra and keeps no state between calls. One routine
 * rebuilds the low bins of each channel as a complex weighted sum over the queued noisy spectra.
 * The other turns down bins whose enhanced magnitude has dropped below the noisy one.
 */
#include "core/DeepFilter.h"

#include <algorithm>
#include <cmath>

namespace dfnr {

const char* df(const SpectrumRing& queue, const float* coefs, size_t coef_channels, size_t nb_df, size_t df_order,
               size_t n_freqs, size_t channels, float* spectrum)
{
    if (queue.size() == 0)
        return "deep filter: the spectrum queue is empty";
    const size_t queue_channels = queue.spectrum_size() / (2 * n_freqs);
    for (size_t c = 0; c < channels; ++c)
        std::fill_n(spectrum + 2 * c * n_freqs, 2 * std::min(nb_df, n_freqs), 0.0f);
    if (coefs == nullptr || nb_df > n_freqs || df_order == 0)
        return "deep filter: coefficients cannot be viewed as [channels, nb_df, df_order]";

    const size_t ch = std::min({channels, coef_channels, queue_channels});
    const size_t taps = std::min(df_order, queue.size());
    for (size_t i = 0; i < taps; ++i) {
        const float* x = queue.at(i);
        for (size_t c = 0; c < ch; ++c) {
            const float* xc = x + 2 * c * n_freqs;
            const float* cc = coefs + 2 * c * nb_df * df_order;
            float* y = spectrum + 2 * c * n_freqs;
            for (size_t f = 0; f < nb_df; ++f) {
                const float xr = xc[2 * f], xi = xc[2 * f + 1];
                // Taps vary fastest: with df_order 5, bin 2 and tap 3 use complex value 13 of the
                // channel, floats 26 and 27.
                const float cr = cc[2 * (f * df_order + i)], ci = cc[2 * (f * df_order + i) + 1];
                y[2 * f] += xr * cr - xi * ci;
                y[2 * f + 1] += xi * cr + xr * ci;
            }
        }
    }
    return nullptr;
}

void post_filter(const float* noisy, size_t noisy_len, float* enhanced, size_t enhanced_len, float beta)
{
    constexpr float pi = 3.1415927f;
    const size_t count = std::min(noisy_len / 4, enhanced_len / 4) * 4;
    for (size_t k = 0; k < count; ++k) {
        const float* x = noisy + 2 * k;
        float* y = enhanced + 2 * k;
        float g = std::hypot(y[0], y[1]) / (std::hypot(x[0], x[1]) + 1e-12f);
        g = std::fmin(g, 1.0f);  // a NaN ratio becomes 1 here
        // The floor keeps g / g_sin below from becoming 0 / 0 on a muted bin.
        g = std::fmax(g, 1e-12f);
        const float g_sin = g * std::sin(g * pi * 0.5f);
        const float r = g / g_sin;
        // As r equals 1 / sin(g * pi / 2), pf is 1 at g = 1 and shrinks with g: g = 0.5 and beta =
        // 0.02 give r * r = 2 and 1.02 / 1.04 = 0.98.
        const float pf = ((1.0f + beta) * g / (1.0f + beta * (r * r))) / g;
        y[0] *= pf;
        y[1] *= pf;
    }
}

}  // namespace dfnr
