// The suppression engine: three streaming networks, the per-channel spectral states, the spectrum
// queues that align network outputs with the audio, and the frame pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/DFState.h"
#include "core/ModelArchive.h"
#include "core/SpectrumRing.h"
#include "runtime/StreamingNetwork.h"

namespace dfnr {

/// How the ERB decoder's gains are reduced over channels.
enum class MaskReduction { None = 0, Max = 1, Mean = 2 };

/// Run-time parameters of an engine.
struct EngineParams {
    size_t channels = 1;
    float post_filter_beta = 0.02f;
    float atten_lim_db = 100.0f;   ///< dB; sign ignored; >= 100 means no limit
    float min_lsnr_db = -15.0f;
    float max_lsnr_erb_db = 35.0f;
    float max_lsnr_df_db = 35.0f;
    MaskReduction reduce_mask = MaskReduction::Mean;
    bool post_filter_enabled = false;
};

/// Builds a streaming network from ONNX bytes. The engine's seam for tests; the default runs the
/// streaming runtime and turns its load errors into Error.
using NetworkBuilder =
    std::function<std::unique_ptr<nrt::StreamingNetwork>(const std::vector<uint8_t>& onnx, const nrt::NetworkSpec&)>;
NetworkBuilder runtime_network_builder();

/// Result of one frame: the local SNR estimate in dB, or an error text (static storage).
struct FrameResult {
    float lsnr = 0.0f;
    const char* error = nullptr;
};

/// Smoothing factor of the feature normalisation for time constant `tau` seconds: exp(-hop/sr/tau)
/// rounded to the fewest decimals (three or more) that keep it below 1. Throws Error for a `tau`
/// that gives no such value (zero, negative, infinite, NaN or so long that the factor is 1).
float calc_norm_alpha(size_t sr, size_t hop_size, float tau);

/// Linear attenuation limit for `db` (sign ignored): none for |db| >= 100, 1 for |db| < 0.01,
/// otherwise 10^(-|db|/20). A NaN limit removes nothing (1).
std::optional<float> atten_lim_from_db(float db);

class DfTract {
public:
    /// Builds the engine from an unpacked archive. [message thread] Allocates.
    /// Throws Error (malformed number, network that cannot be loaded, unsupported model type, ...)
    /// and InternalFailure (missing configuration section or key, rejected spectral sizes).
    static std::unique_ptr<DfTract> create(ModelArchive archive, const EngineParams& params,
                                           const NetworkBuilder& build = runtime_network_builder());

    /// Refills the queues with zero spectra and zeroes the frame buffers; adds missing channel
    /// states. [message thread] Runs once, inside create().
    void init();

    /// One frame: `noisy` and `enhanced` are [rows, cols] arrays (one row per channel, cols =
    /// hop_size). [audio thread] Never allocates, locks or throws.
    FrameResult process(const float* noisy, float* enhanced, size_t rows, size_t cols) noexcept;

    void set_atten_lim_db(float db) { atten_lim = atten_lim_from_db(db); }
    /// beta > 0 (and finite) switches the post-filter on with that strength; anything else off.
    void set_post_filter_beta(float beta);

    size_t latency_samples() const { return (fft_size - hop_size) + hop_size * lookahead; }

    /// Frames after the last non-silent input frame whose output still carries it: its analysis
    /// overlap, the longest it waits in a spectrum queue, and the synthesis overlap.
    size_t frames_in_flight() const;

    /// Silent frames after sound, and at a fresh start, that still run the pipeline: the frames in
    /// flight, and a hold of 300 ms so that the faint end of a quiet voice (a breath, a fading
    /// syllable below the gate's level) is not cut while the voice pauses.
    size_t gate_hold_frames() const { return frames_in_flight() + (hop_size > 0 ? sr * 3 / 10 / hop_size : 0); }

    /// Mean square below which an input frame counts as silent: -100 dBFS, below any microphone's
    /// noise floor, so that only digital silence (zeros, 24-bit dither, a gate ahead of us) is
    /// skipped. A higher level cut real sound: a voice recorded at -45 dBFS has syllables near
    /// -70 dBFS. Tests set 0 to run every frame.
    float silence_mean_square = 1e-10f;

    std::unique_ptr<nrt::StreamingNetwork> enc, erb_dec, df_dec;
    std::vector<DFState> channel_states;
    std::vector<float> frame_spec;     ///< [channels, n_freqs] complex: the spectrum being worked on
    std::vector<float> spec_features;  ///< [channels, nb_df] complex; the ERB features go straight into enc
    SpectrumRing gain_spec_queue;      ///< df_order + conv_lookahead spectra, oldest first
    SpectrumRing df_spec_queue;        ///< max(df_order, lookahead) spectra, oldest first
    std::optional<float> atten_lim;
    size_t sr = 0, fft_size = 0, hop_size = 0, nb_erb = 0, min_nb_erb_freqs = 0, nb_df = 0, df_order = 0,
           conv_lookahead = 0, df_lookahead = 0;
    size_t n_freqs = 0;
    size_t lookahead = 0;
    size_t channels = 1;
    float norm_alpha = 0.0f;
    float post_filter_beta = 0.0f;
    float min_lsnr_db = 0.0f, max_lsnr_erb_db = 0.0f, max_lsnr_df_db = 0.0f;
    bool post_filter_enabled = false;
    MaskReduction reduce_mask = MaskReduction::Mean;

private:
    DfTract() = default;
    /// Checks the networks' tensor sizes against the configuration and wires encoder outputs to
    /// decoder inputs. Throws Error naming the tensor that does not fit.
    void connect_networks();

    struct Link {
        size_t enc_output;
        nrt::StreamingNetwork* decoder;
        size_t input;
        size_t count;
    };
    std::vector<Link> erb_links_, df_links_;
    std::vector<float> zero_mask_;  ///< [channels, nb_erb] zeros for frames below min_lsnr_db
    size_t mask_rows_ = 1;          ///< rows of the ERB decoder's output (channels, or 1 when reduced)
    size_t flush_left_ = 0;         ///< silent frames still to run before the gate closes
};

}  // namespace dfnr
