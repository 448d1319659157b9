// The two refinement stages applied after the ERB band gains: the deep filter over recent noisy
// spectra, and the post-filter. [audio thread] Neither allocates.
#pragma once

#include <cstddef>

#include "core/SpectrumRing.h"

namespace dfnr {

/// Rebuilds bins 0 .. nb_df-1 of each channel of `spectrum` ([channels, n_freqs] complex) as
/// Y[c][f] = sum over taps i of X_i[c][f] * C[c][f][i], X_i = queue position i (0 = oldest, at most
/// df_order taps), C = `coefs` viewed as [coef_channels, nb_df, df_order] complex. Bins from nb_df up
/// are untouched. Returns an error text (the low bins already zeroed), or null on success.
const char* df(const SpectrumRing& queue, const float* coefs, size_t coef_channels, size_t nb_df, size_t df_order,
               size_t n_freqs, size_t channels, float* spectrum);

/// Per-bin attenuation growing as |Y| / |X| falls, strength `beta`, in groups of four complex values:
/// the first 4 * floor(min(x_len, y_len) / 4) values of `enhanced` are filtered, the rest untouched.
void post_filter(const float* noisy, size_t noisy_len, float* enhanced, size_t enhanced_len, float beta);

}  // namespace dfnr
