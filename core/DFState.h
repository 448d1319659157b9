// Per-channel spectral state of the suppression core: short-time analysis (Vorbis window, 50 %
// overlap), the two normalised feature vectors the encoder reads, ERB band-gain expansion and
// overlap-add synthesis.
//
// Spectra are interleaved complex values (re, im), n_freqs of them, bin 0 = DC. Built on the
// message thread (allocates); every per-frame member runs on the audio thread and never allocates.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/FftPlans.h"

namespace dfnr {

class DFState {
public:
    /// Throws InternalFailure("assertion failed: hop_size * 2 <= fft_size") when the hop exceeds
    /// half the window, and InternalFailure for sizes the ERB layout or the transform cannot serve.
    DFState(size_t sr, size_t fft_size, size_t hop_size, size_t nb_erb, size_t min_nb_erb_freqs);

    /// mean_norm_state = a ramp from -60 dB (lowest band) to -90 dB (highest band).
    void init_mean_norm_state();
    /// unit_norm_state = `count` entries from 0.001 (bin 0) down to 0.0001.
    void init_unit_norm_state(size_t count);

    /// hop_size new samples in, n_freqs complex bins out (scaled by analysis_gain).
    void analyse_frame(const float* input, float* spectrum);
    /// Band energies in dB: 10 log10(mean |X|^2 over the band + 1e-10); nb_erb values.
    void erb_energy_db(const float* spectrum, float* out) const;
    /// In place: state = state * alpha + v * (1 - alpha); v = (v - state) / 40.
    void mean_normalise(float* features, float alpha);
    /// Bins 0 .. unit_norm_state.size()-1 of `spectrum`, each divided by sqrt of its running mean
    /// magnitude, into `out` (interleaved complex).
    void unit_normalise(const float* spectrum, float* out, float alpha);
    /// n_freqs complex bins in, hop_size samples out (overlap-add with the previous frame).
    void synthesise_frame(const float* spectrum, float* output);

    /// Multiplies every bin of band b by gains[b], for b below both widths.size() and n_gains.
    static void expand_band_gains(const std::vector<size_t>& widths, const float* gains, size_t n_gains,
                                  float* spectrum);

    /// Bins per ERB band for the given sizes, lowest band first; adds up to fft_size/2 + 1.
    /// Throws InternalFailure when no such layout exists.
    static std::vector<size_t> erb_layout(size_t sr, size_t fft_size, size_t nb_bands, size_t min_nb_freqs);

    size_t sr;
    size_t hop_size;
    size_t fft_size;
    size_t n_freqs;
    std::shared_ptr<const FftPlans> plans;  ///< forward and inverse plans, shared by every state
    std::vector<float> window;
    float analysis_gain;                    ///< 1 / (fft_size^2 / (2 hop_size))
    std::vector<size_t> erb_widths;
    std::vector<float> analysis_overlap;    ///< the last fft_size - hop_size input samples
    std::vector<float> synthesis_overlap;   ///< overlap-add tail for the next frame
    std::vector<float> mean_norm_state;     ///< dB, one per band
    std::vector<float> unit_norm_state;     ///< linear magnitude, one per deep-filtered bin

private:
    FftPlans::Floats time_buffer_;  ///< fft_size reals: analysis input, synthesis output
    FftPlans::Floats freq_buffer_;  ///< n_freqs complex: analysis output, synthesis input
};

}  // namespace dfnr
