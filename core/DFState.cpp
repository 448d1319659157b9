/*
 * Converts a stream of audio hops to windowed spectra and back by overlap-add, and derives
 * normalised features from the spectra. The constructor checks the sizes and fixes band widths,
 * window and gain; after that, each analyse_frame call takes one hop and each synthesise_frame
 * call returns one. Overlap tails and normalisation averages carry over between frames, so frames
 * must come in order and separate streams need separate objects. Both transforms use the same
 * scratch buffers, so they must not run at the same time on one object. Spectra are interleaved
 * real and imaginary floats, 2 * n_freqs in total.
 */
#include "core/DFState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/Error.h"

namespace dfnr {

namespace {
// Bounds that keep a hostile configuration from asking for absurd buffers.
constexpr size_t kMaxFftSize = 1 << 16;
constexpr size_t kMaxBands = 1 << 12;
}  // namespace

// Spaces band edges evenly on the ERB scale, rounds them to bins and returns the width of each
// band. The widths add up to fft_size / 2 + 1, which the band loops rely on to stay inside the
// spectrum.
std::vector<size_t> DFState::erb_layout(size_t sr, size_t fft_size, size_t nb_bands, size_t min_nb_freqs)
{
    if (nb_bands == 0 || nb_bands > kMaxBands)
        throw InternalFailure("unsupported number of ERB bands " + std::to_string(nb_bands));
    const float freq_width = static_cast<float>(sr) / static_cast<float>(fft_size);
    const float nyquist = static_cast<float>(sr / 2);
    const float erb_high = 9.265f * std::log1p(nyquist / 228.84552f);
    const float step = erb_high / static_cast<float>(nb_bands);
    const auto n_freqs = static_cast<int64_t>(fft_size / 2 + 1);
    const auto m = static_cast<int64_t>(std::min<size_t>(min_nb_freqs, size_t(n_freqs)));

    std::vector<int64_t> widths(nb_bands);
    int64_t prev_edge = 0;
    int64_t carry = 0;
    for (size_t i = 1; i <= nb_bands; ++i) {
        // Inverse of the erb_high formula: maps the i-th even step on the ERB scale back to Hz.
        const float f = 228.84552f * (std::exp(static_cast<float>(i) * step / 9.265f) - 1.0f);
        const float x = std::round(f / freq_width);
        // Saturating conversion to a bin number: negative gives 0, NaN gives 0.
        const int64_t edge = !(x > 0.0f) ? 0 : x >= 9.0e15f ? int64_t(9e15) : static_cast<int64_t>(x);
        // carry counts the bins earlier bands took beyond their edge, so the widths so far sum to
        // prev_edge + carry. With m = 2 and edges 1, 2, 3, raw is 1, 0, -1, each width becomes 2
        // and carry grows 1, 2, 3 until wider bands pay it back.
        const int64_t raw = edge - prev_edge - carry;
        if (raw < m) {
            widths[i - 1] = m;
            carry = m - raw;
        } else {
            widths[i - 1] = raw;
            carry = 0;
        }
        prev_edge = edge;
    }
    widths.back() += 1;  // the last band also holds the Nyquist bin
    int64_t total = 0;
    for (int64_t w : widths)
        total += w;
    // Any carry still unpaid comes out of the last band; if it is larger than that band, the width
    // turns negative and the layout is refused.
    widths.back() += n_freqs - total;
    if (widths.back() < 0)
        throw InternalFailure("no ERB layout of " + std::to_string(nb_bands) + " bands with at least "
                              + std::to_string(min_nb_freqs) + " bins fits " + std::to_string(n_freqs) + " bins");
    return std::vector<size_t>(widths.begin(), widths.end());
}

DFState::DFState(size_t sr_, size_t fft_size_, size_t hop_size_, size_t nb_erb, size_t min_nb_erb_freqs)
    : sr(sr_), hop_size(hop_size_), fft_size(fft_size_), n_freqs(fft_size_ / 2 + 1)
{
    if (hop_size > fft_size / 2)  // hop_size * 2 > fft_size, without overflow
        throw InternalFailure("assertion failed: hop_size * 2 <= fft_size");
    // A zero fft_size is caught here too: the check above lets it through only with a zero
    // hop_size. This must precede erb_layout, which divides by fft_size.
    if (hop_size == 0 || fft_size > kMaxFftSize || sr == 0)
        throw InternalFailure("unsupported spectral sizes (sr " + std::to_string(sr) + ", fft_size "
                              + std::to_string(fft_size) + ", hop_size " + std::to_string(hop_size) + ")");
    erb_widths = erb_layout(sr, fft_size, nb_erb, min_nb_erb_freqs);
    plans = FftPlans::get(fft_size);
    time_buffer_ = FftPlans::alloc_floats(fft_size);
    freq_buffer_ = FftPlans::alloc_floats(2 * n_freqs);
    analysis_overlap.assign(fft_size - hop_size, 0.0f);
    synthesis_overlap.assign(fft_size - hop_size, 0.0f);

    window.resize(fft_size);
    const double half = static_cast<double>(fft_size / 2);
    for (size_t k = 0; k < fft_size; ++k) {
        // For even sizes, the squares of two window values half a frame apart add up to 1. The
        // window is applied in both analysis and synthesis, so at 50% overlap the frames sum back
        // without ripple.
        const double s = std::sin((static_cast<double>(k) + 0.5) * (M_PI / 2.0) / half);
        window[k] = static_cast<float>(std::sin(M_PI / 2.0 * s * s));
    }
    // Equals 2 * hop_size / fft_size^2, for example 1/960 for sizes 960 and 480. synthesise_frame
    // applies no scale of its own.
    analysis_gain = 1.0f / (static_cast<float>(fft_size * fft_size) / static_cast<float>(2 * hop_size));
}

// Must run before mean_normalise, whose loop length is this vector's size. The start values fall
// linearly from -60 to -90 dB, and calling it again restarts the averages.
void DFState::init_mean_norm_state()
{
    const size_t n = erb_widths.size();
    mean_norm_state.resize(n);
    // One band has no ramp; it starts at the ramp's upper end.
    const float step = n > 1 ? 30.0f / static_cast<float>(n - 1) : 0.0f;
    for (size_t i = 0; i < n; ++i)
        mean_norm_state[i] = -60.0f - static_cast<float>(i) * step;
}

// `count` also sets how many bins unit_normalise handles. The start values fall from 0.001 to
// 0.0001, so the first frame never divides by zero for alpha between 0 and 1, zero excluded.
void DFState::init_unit_norm_state(size_t count)
{
    unit_norm_state.resize(count);
    const float step = count > 1 ? 0.0009f / static_cast<float>(count - 1) : 0.0f;
    for (size_t i = 0; i < count; ++i)
        unit_norm_state[i] = 0.001f - static_cast<float>(i) * step;
}

void DFState::analyse_frame(const float* input, float* spectrum)
{
    const size_t overlap = fft_size - hop_size;
    float* buf = time_buffer_.get();
    for (size_t j = 0; j < overlap; ++j)
        buf[j] = analysis_overlap[j] * window[j];
    for (size_t j = 0; j < hop_size; ++j)
        buf[overlap + j] = input[j] * window[overlap + j];
    // Drops the oldest hop and appends the new one. With sizes 960 and 240 the history is 720
    // samples: 480 move down and 240 go in behind them. At 50% overlap nothing moves and the copy
    // replaces it all.
    if (overlap > hop_size)
        std::memmove(analysis_overlap.data(), analysis_overlap.data() + hop_size,
                     sizeof(float) * (overlap - hop_size));
    std::memcpy(analysis_overlap.data() + (overlap - hop_size), input, sizeof(float) * hop_size);

    float* out = freq_buffer_.get();
    plans->forward(buf, out);
    for (size_t k = 0; k < 2 * n_freqs; ++k)
        spectrum[k] = out[k] * analysis_gain;
}

void DFState::erb_energy_db(const float* spectrum, float* out) const
{
    size_t bin = 0;
    for (size_t b = 0; b < erb_widths.size(); ++b) {
        const size_t w = erb_widths[b];
        float value = 0.0f;
        if (w > 0) {
            // Weighting each bin by 1/w yields the band's mean power, so wide bands do not read
            // louder just for having more bins.
            const float k = 1.0f / static_cast<float>(w);
            for (size_t f = bin; f < bin + w; ++f) {
                const float re = spectrum[2 * f];
                const float im = spectrum[2 * f + 1];
                value += (re * re + im * im) * k;
            }
        }
        // The small offset keeps the logarithm finite: silence or an empty band gives -100 dB.
        out[b] = 10.0f * std::log10(value + 1e-10f);
        bin += w;
    }
}

void DFState::mean_normalise(float* features, float alpha)
{
    for (size_t b = 0; b < mean_norm_state.size(); ++b) {
        // The average takes in the current frame before it is subtracted. With state -60, feature
        // -20 and alpha 0.99, the state becomes -59.6 and the output 0.99.
        mean_norm_state[b] = mean_norm_state[b] * alpha + features[b] * (1.0f - alpha);
        features[b] = (features[b] - mean_norm_state[b]) / 40.0f;
    }
}

void DFState::unit_normalise(const float* spectrum, float* out, float alpha)
{
    for (size_t k = 0; k < unit_norm_state.size(); ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        unit_norm_state[k] = unit_norm_state[k] * alpha + std::hypot(re, im) * (1.0f - alpha);
        // Divides by the root of the averaged magnitude, not by the magnitude itself: a steady bin
        // of magnitude 0.04 settles at an output magnitude of 0.2.
        const float d = std::sqrt(unit_norm_state[k]);
        out[2 * k] = re / d;
        out[2 * k + 1] = im / d;
    }
}

void DFState::expand_band_gains(const std::vector<size_t>& widths, const float* gains, size_t n_gains,
                                float* spectrum)
{
    size_t bin = 0;
    // With fewer gains than bands, the bins of the remaining bands keep their values.
    const size_t bands = std::min(widths.size(), n_gains);
    for (size_t b = 0; b < bands; ++b) {
        const float g = gains[b];
        for (size_t f = bin; f < bin + widths[b]; ++f) {
            spectrum[2 * f] *= g;
            spectrum[2 * f + 1] *= g;
        }
        bin += widths[b];
    }
}

void DFState::synthesise_frame(const float* spectrum, float* output)
{
    float* in = freq_buffer_.get();
    // Works on a copy because the imaginary parts below are overwritten and the caller's spectrum
    // is const.
    std::memcpy(in, spectrum, sizeof(float) * 2 * n_freqs);
    // The inverse real transform assumes a Hermitian spectrum: DC and (for even sizes) Nyquist are real.
    in[1] = 0.0f;
    if (fft_size % 2 == 0)
        in[2 * (n_freqs - 1) + 1] = 0.0f;
    float* x = time_buffer_.get();
    plans->inverse(in, x);
    for (size_t j = 0; j < fft_size; ++j)
        x[j] *= window[j];

    const size_t overlap = fft_size - hop_size;
    // The first hop has now received all its overlapping frames and is final. It must be read
    // before the tail is shifted over it.
    for (size_t j = 0; j < hop_size; ++j)
        output[j] = x[j] + synthesis_overlap[j];
    if (overlap > hop_size) {
        std::memmove(synthesis_overlap.data(), synthesis_overlap.data() + hop_size,
                     sizeof(float) * (overlap - hop_size));
        for (size_t j = 0; j < overlap - hop_size; ++j)
            synthesis_overlap[j] += x[hop_size + j];
    }
    // The newest hop has no earlier contribution, so it is assigned rather than added, overwriting
    // what the shift left behind.
    std::memcpy(synthesis_overlap.data() + (overlap - hop_size), x + overlap, sizeof(float) * hop_size);
}

}  // namespace dfnr
