/*
 * Turns an unpacked model archive into a spectral suppressor that works one hop at a time.
 * create() builds an encoder and two decoders, links them through connect_networks() and has
 * init() fill the queues; process() depends on that setup. A frame is analysed into two spectrum
 * queues, its features go through the encoder, and the encoder's SNR estimate decides which
 * decoders run. Gains scale a delayed spectrum, the deep filter rebuilds the low bins from the
 * second, unscaled queue, and the result is synthesised. Setup fails by exception, process()
 * through FrameResult.
 */
#include "core/DfTract.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/ConfigNumber.h"
#include "core/DeepFilter.h"
#include "core/Error.h"

namespace dfnr {

namespace {

// The caps keep later size products far from overflow: conv_ch * nb_erb is at most 65536 * 65536 =
// 2^32, which fits int64_t before it is divided by 4.
constexpr size_t kMaxWidth = 1 << 16;   // bands, bins, channels of a layer
constexpr size_t kMaxFrames = 64;       // filter order and look-ahead, in frames
constexpr size_t kMaxChannels = 64;
// Stands in the network shapes where a single frame has length 1: feat_spec is declared {ch, 2, S,
// nb_df} and filled as [channels, 2, 1, nb_df].
constexpr int64_t S = nrt::kStreamAxis;

// A missing section raises InternalFailure, not Error, so the C interface reports it as a generic
// creation failure.
const IniSection& require_section(const IniDocument& doc, const char* name)
{
    const IniSection* s = doc.section(name);
    if (s == nullptr)
        throw InternalFailure(std::string("configuration has no section [") + name + "]");
    return *s;
}

// The primary section wins when both hold the key; null means that neither does, or that the key
// is missing and no fallback was given.
const std::string* find_key(const IniSection& primary, const IniSection* fallback, const char* key)
{
    if (const std::string* v = primary.get(key))
        return v;
    return fallback != nullptr ? fallback->get(key) : nullptr;
}

/// An unsigned configuration value no larger than `max`; `fallback` is searched when `section` lacks it.
size_t read_size(const IniSection& section, const char* section_name, const char* key, size_t max,
                 const IniSection* fallback = nullptr)
{
    const std::string* text = find_key(section, fallback, key);
    if (text == nullptr)
        throw InternalFailure(std::string("configuration has no key ") + key + " in [" + section_name + "]");
    const std::string where = std::string("config ") + key + ": ";
    uint64_t v = 0;
    try {
        v = parse_unsigned(*text);
    } catch (const Error& e) {
        // Puts the key in front of the parser's message, giving text of the form "config nb_df:
        // cause". InternalFailure does not derive from Error and would pass through unchanged.
        throw Error(where + e.what());
    }
    // Compared as uint64_t before the cast, so a value too wide for size_t is rejected instead of
    // being cut short, even when max is SIZE_MAX.
    if (v > max)
        throw Error(where + std::to_string(v) + " is larger than " + std::to_string(max));
    return static_cast<size_t>(v);
}

float read_float(const std::string& text, const char* key)
{
    try {
        return parse_float(text);
    } catch (const Error& e) {
        throw Error(std::string("config ") + key + ": " + e.what());
    }
}

// A dimension of zero or less makes the whole product 0 instead of wrapping to a huge size_t. {2,
// 2, 1, 96} gives 384, and an empty shape gives 1.
size_t element_count(const std::vector<int64_t>& shape)
{
    size_t n = 1;
    for (int64_t d : shape)
        n *= d > 0 ? static_cast<size_t>(d) : 0;
    return n;
}

// The builder is supplied by the caller, so a null result is turned into an Error here; the code
// after it can use the network without testing. Exceptions from the builder pass through.
std::unique_ptr<nrt::StreamingNetwork> build_network(const NetworkBuilder& build, const std::vector<uint8_t>& bytes,
                                                     const nrt::NetworkSpec& spec)
{
    auto net = build(bytes, spec);
    if (!net)
        throw Error("the runtime returned no network");
    return net;
}

}  // namespace

// Tries 3 decimals, then 4, and so on up to 9. With sr 48000, hop 480 and tau 1, exp(-0.01) =
// 0.99005 rounds to 0.990 at once. With tau 100, 0.9999 rounds to 1.000 at 3 decimals and is
// refused, then gives 0.9999 at 4.
float calc_norm_alpha(size_t sr, size_t hop_size, float tau)
{
    const float a0 = std::exp(-(static_cast<float>(hop_size) / static_cast<float>(sr)) / tau);
    // Multiplied by 10 before use, so the first scale is 1000. The last, at p = 9, is 10^9, which
    // still fits int32_t; one more step would overflow.
    int32_t scale = 100;
    // The tests on tau sit in the loop condition so that a zero, negative, infinite or NaN value
    // skips the loop and lands on the throw below.
    for (int p = 3; p <= 9 && std::isfinite(tau) && tau > 0.0f; ++p) {
        scale *= 10;
        const auto s = static_cast<float>(scale);
        const float a = std::round(a0 * s) / s;
        if (a < 1.0f)
            return a;
    }
    throw Error("config norm_tau: " + std::to_string(tau)
                + " gives no normalisation factor below 1; it must be a positive, finite time constant in seconds");
}

std::optional<float> atten_lim_from_db(float db)
{
    const float x = std::fabs(db);
    // Tested first because NaN fails both comparisons below and would reach pow, making the blend
    // factor NaN.
    if (std::isnan(x))
        return 1.0f;
    // No value means that process() skips the final blend altogether, whereas a limit of 100 dB
    // taken literally would still mix in 0.00001 of the noisy signal.
    if (x >= 100.0f)
        return std::nullopt;
    // Returns exactly 1 because process() compares with 1.0f to choose its pass-through path;
    // 0.005 dB would otherwise give about 0.9994 and run the networks.
    if (x < 0.01f)
        return 1.0f;
    // A limit of 20 dB gives 10^-1 = 0.1, the share of the noisy spectrum that is kept in the
    // output.
    return static_cast<float>(std::pow(10.0f, -x / 20.0f));
}

void DfTract::set_post_filter_beta(float beta)
{
    // NaN fails the first test, so it switches the filter off just as zero and negative values do.
    if (beta > 0.0f && std::isfinite(beta)) {
        post_filter_beta = beta;
        post_filter_enabled = true;
    } else {
        post_filter_beta = 0.0f;
        post_filter_enabled = false;
    }
}

std::unique_ptr<DfTract> DfTract::create(ModelArchive archive, const EngineParams& params, const NetworkBuilder& build)
{
    if (params.channels == 0 || params.channels > kMaxChannels)
        throw InternalFailure("unsupported channel count " + std::to_string(params.channels));
    // The default constructor is private, which rules out make_unique. Holding the engine in a
    // unique_ptr from here on frees a half-built one when a later step throws.
    std::unique_ptr<DfTract> t(new DfTract());
    const int64_t ch = static_cast<int64_t>(params.channels);
    t->channels = params.channels;

    const IniSection& model = require_section(archive.config, "sorvanto");
    const IniSection& df = require_section(archive.config, "df");

    // Networks first: their load errors take precedence over later configuration errors.
    {
        const auto nb_erb = static_cast<int64_t>(read_size(df, "df", "nb_erb", kMaxWidth));
        const auto nb_df = static_cast<int64_t>(read_size(df, "df", "nb_df", kMaxWidth));
        nrt::NetworkSpec spec;
        spec.inputs = {{"feat_erb", {ch, 1, S, nb_erb}}, {"feat_spec", {ch, 2, S, nb_df}}};
        // The order is a contract: connect_networks() and process() address these outputs by
        // position, for instance emb as 4, c0 as 5 and lsnr as 6.
        spec.outputs = {"e0", "e1", "e2", "e3", "emb", "c0", "lsnr"};
        t->enc = build_network(build, archive.enc, spec);
    }
    {
        const auto nb_erb = static_cast<int64_t>(read_size(df, "df", "nb_erb", kMaxWidth));
        const auto c = static_cast<int64_t>(read_size(model, "sorvanto", "conv_ch", kMaxWidth));
        // Multiplies before dividing, as connect_networks() will compare whole element counts.
        // With conv_ch 64 and nb_erb 32 this is 2048 / 4 = 512 values per channel.
        const int64_t emb = c * nb_erb / 4;
        nrt::NetworkSpec spec;
        // Listed from the deepest encoder output to the shallowest; erb_from in connect_networks()
        // repeats this order, so the two must change together.
        spec.inputs = {{"emb", {ch, S, emb}},
                       {"e3", {ch, c, S, nb_erb / 4}},
                       {"e2", {ch, c, S, nb_erb / 4}},
                       {"e1", {ch, c, S, nb_erb / 2}},
                       {"e0", {ch, c, S, nb_erb}}};
        spec.outputs = {"m"};
        // Axis 0 is the channel axis. A reduction shrinks the mask from channels * nb_erb values
        // to nb_erb, which connect_networks() recognises by its size.
        spec.reduction = params.reduce_mask == MaskReduction::Max    ? nrt::OutputReduction::MaxOverAxis0
                         : params.reduce_mask == MaskReduction::Mean ? nrt::OutputReduction::MeanOverAxis0
                                                                     : nrt::OutputReduction::None;
        t->erb_dec = build_network(build, archive.erb_dec, spec);
    }
    {
        const auto nb_erb = static_cast<int64_t>(read_size(df, "df", "nb_erb", kMaxWidth));
        const auto nb_df = static_cast<int64_t>(read_size(df, "df", "nb_df", kMaxWidth));
        const auto c = static_cast<int64_t>(read_size(model, "sorvanto", "conv_ch", kMaxWidth));
        nrt::NetworkSpec spec;
        spec.inputs = {{"emb", {ch, S, c * nb_erb / 4}}, {"c0", {ch, c, S, nb_df}}};
        spec.outputs = {"coefs"};
        t->df_dec = build_network(build, archive.df_dec, spec);
    }

    t->sr = read_size(df, "df", "sr", SIZE_MAX);
    t->hop_size = read_size(df, "df", "hop_size", SIZE_MAX);
    t->fft_size = read_size(df, "df", "fft_size", SIZE_MAX);
    t->min_nb_erb_freqs = read_size(df, "df", "min_nb_erb_freqs", SIZE_MAX);
    t->nb_erb = read_size(df, "df", "nb_erb", kMaxWidth);
    t->nb_df = read_size(df, "df", "nb_df", kMaxWidth);
    // df_order, like df_lookahead below, may sit in either section, with [df] searched first;
    // conv_lookahead is read from the model section alone.
    t->df_order = read_size(df, "df", "df_order", kMaxFrames, &model);
    t->conv_lookahead = read_size(model, "sorvanto", "conv_lookahead", kMaxFrames);
    t->df_lookahead = read_size(df, "df", "df_lookahead", kMaxFrames, &model);

    // An explicit norm_alpha takes precedence and is used as written, without the rounding that
    // calc_norm_alpha() applies; norm_tau is then not read.
    if (const std::string* alpha = df.get("norm_alpha")) {
        t->norm_alpha = read_float(*alpha, "norm_alpha");
    } else {
        const std::string* tau = df.get("norm_tau");
        if (tau == nullptr)
            throw InternalFailure("configuration has no key norm_tau in [df]");
        t->norm_alpha = calc_norm_alpha(t->sr, t->hop_size, read_float(*tau, "norm_tau"));
    }

    t->atten_lim = atten_lim_from_db(params.atten_lim_db);
    // Strength and switch are copied separately here, while set_post_filter_beta() derives the
    // switch from the strength.
    t->post_filter_beta = params.post_filter_beta;
    t->post_filter_enabled = params.post_filter_enabled;
    t->min_lsnr_db = params.min_lsnr_db;
    t->max_lsnr_erb_db = params.max_lsnr_erb_db;
    t->max_lsnr_df_db = params.max_lsnr_df_db;
    t->reduce_mask = params.reduce_mask;
    // A real transform of fft_size points has this many distinct bins: 960 points give 481.
    t->n_freqs = t->fft_size / 2 + 1;
    t->lookahead = std::max(t->conv_lookahead, t->df_lookahead);

    const IniSection& train = require_section(archive.config, "train");
    const std::string* type = train.get("model");
    if (type == nullptr)
        throw InternalFailure("configuration has no key model in [train]");
    if (*type == "sorvanto2")
        throw Error("Sorvanto2 models are deprecated. Please use version v0.3.1 for these models.");
    if (*type != "sorvanto3")
        throw Error("Unsupported model type " + *type);

    t->channel_states.reserve(t->channels);
    // Only the first channel's state is made here; init() adds the others with the same arguments
    // and the same two normalisation calls, so both places must stay alike.
    t->channel_states.emplace_back(t->sr, t->fft_size, t->hop_size, t->nb_erb, t->min_nb_erb_freqs);
    t->channel_states.back().init_mean_norm_state();
    t->channel_states.back().init_unit_norm_state(t->nb_df);

    // Must come before the warm-up and init(): it checks the tensor sizes that init() relies on
    // when it writes into the encoder's inputs.
    t->connect_networks();
    // One run of each network, then every state back to zero: the first real frame then finds the
    // networks' buffers paged in and their code and weights in cache. Without it the first frame
    // was the slowest of 30,000 (4-6x the median).
    for (nrt::StreamingNetwork* n : {t->enc.get(), t->erb_dec.get(), t->df_dec.get()}) {
        n->run();
        n->reset();
    }
    const size_t spectrum = t->channels * t->n_freqs * 2;
    // Sized for the larger look-ahead, while init() fills df_order + conv_lookahead entries.
    // process() pops one and pushes one per frame, so that fill level stays constant.
    t->gain_spec_queue = SpectrumRing(t->df_order + t->lookahead, spectrum);
    t->df_spec_queue = SpectrumRing(std::max(t->df_order, t->lookahead), spectrum);
    t->init();
    return t;
}

// Compares element counts, not shapes, since the data is later moved with flat copies. A mismatch
// therefore surfaces as an Error during creation instead of as an overrun in process().
void DfTract::connect_networks()
{
    auto require = [](size_t have, size_t want, const std::string& what) {
        if (have != want)
            throw Error(what + " has " + std::to_string(have) + " values per frame, expected " + std::to_string(want));
    };
    require(enc->inputCount(), 2, "encoder input list");
    require(enc->outputCount(), 7, "encoder output list");
    require(erb_dec->inputCount(), 5, "ERB decoder input list");
    require(erb_dec->outputCount(), 1, "ERB decoder output list");
    require(df_dec->inputCount(), 2, "deep-filter decoder input list");
    require(df_dec->outputCount(), 1, "deep-filter decoder output list");

    require(element_count(enc->inputShape(0)), channels * nb_erb, "encoder input \"feat_erb\"");
    require(element_count(enc->inputShape(1)), channels * 2 * nb_df, "encoder input \"feat_spec\"");
    // process() reads the first value of this output on each frame that reaches the encoder.
    if (element_count(enc->outputShape(6)) == 0)
        throw Error("encoder output \"lsnr\" is empty");

    static const char* const enc_names[] = {"e0", "e1", "e2", "e3", "emb", "c0", "lsnr"};
    // Maps a decoder's input position to the encoder output that feeds it: ERB decoder input 0
    // takes output 4 (emb), input 4 takes output 0 (e0).
    const size_t erb_from[] = {4, 3, 2, 1, 0};
    const size_t df_from[] = {4, 5};
    erb_links_.clear();
    df_links_.clear();
    for (size_t i = 0; i < 5; ++i) {
        const size_t n = element_count(erb_dec->inputShape(i));
        require(element_count(enc->outputShape(erb_from[i])), n,
                std::string("encoder output \"") + enc_names[erb_from[i]] + "\" (ERB decoder input)");
        // The link holds a plain pointer to a network owned by this engine, so replacing erb_dec
        // would require the links to be built again.
        erb_links_.push_back({erb_from[i], erb_dec.get(), i, n});
    }
    for (size_t i = 0; i < 2; ++i) {
        const size_t n = element_count(df_dec->inputShape(i));
        require(element_count(enc->outputShape(df_from[i])), n,
                std::string("encoder output \"") + enc_names[df_from[i]] + "\" (deep-filter decoder input)");
        df_links_.push_back({df_from[i], df_dec.get(), i, n});
    }

    const size_t mask = element_count(erb_dec->outputShape(0));
    // With one channel both sizes are equal and either branch would give 1 row. Any other size
    // falls to the last branch, where require() is certain to throw.
    if (mask == channels * nb_erb)
        mask_rows_ = channels;
    else if (mask == nb_erb)
        mask_rows_ = 1;
    else
        require(mask, channels * nb_erb, "ERB decoder output \"m\"");
    require(element_count(df_dec->outputShape(0)), channels * nb_df * 2 * df_order, "deep-filter decoder output \"coefs\"");
    // Holds a row per channel even when the decoder's mask is reduced, because process() leaves
    // mask_rows at channels when it uses this one.
    zero_mask_.assign(channels * nb_erb, 0.0f);
}

size_t DfTract::frames_in_flight() const
{
    // An input frame reaches the spectra of the next ceil(fft / hop) - 1 frames through the analysis
    // window; a spectrum is read until it leaves the deep-filter queue or, as the gains' target,
    // `lookahead` frames later; its synthesis reaches as many frames as its analysis.
    const size_t overlap = hop_size > 0 ? (fft_size + hop_size - 1) / hop_size - 1 : 0;
    // The test for an empty queue keeps size() - 1 from wrapping. The fill level counts here, so
    // init() must fill the queue before it asks for the hold.
    const size_t queued = std::max(df_spec_queue.size() > 0 ? df_spec_queue.size() - 1 : 0, lookahead);
    // With fft 960, hop 480, df_order 5 and a look-ahead of 2 this is 1 + max(4, 2) + 1 = 6
    // frames; at 48000 Hz the 300 ms hold adds 30, so the gate waits 36.
    return overlap + queued + overlap;
}

void DfTract::init()
{
    const size_t spectrum = channels * n_freqs * 2;
    gain_spec_queue.clear();
    // Filled with zero spectra so that the fixed positions process() reads exist from the first
    // frame on.
    for (size_t i = 0; i < df_order + conv_lookahead; ++i)
        gain_spec_queue.push_back_zeros();
    df_spec_queue.clear();
    for (size_t i = 0; i < std::max(lookahead, df_order); ++i)
        df_spec_queue.push_back_zeros();
    // Adds states up to the channel count; those already present keep their contents.
    while (channel_states.size() < channels) {
        channel_states.emplace_back(sr, fft_size, hop_size, nb_erb, min_nb_erb_freqs);
        channel_states.back().init_mean_norm_state();
        channel_states.back().init_unit_norm_state(nb_df);
    }
    frame_spec.assign(spectrum, 0.0f);
    spec_features.assign(channels * nb_df * 2, 0.0f);
    std::fill_n(enc->input(0), channels * nb_erb, 0.0f);
    std::fill_n(enc->input(1), channels * nb_df * 2, 0.0f);
    // A fresh engine runs its hold of silence as it does after sound (the queues above size the hold),
    // so that the networks meet a sound after digital silence from the same state either way: one
    // held in its initial state took 15-34 dB off the first 200 ms of a quiet voice there.
    flush_left_ = gate_hold_frames();
}

FrameResult DfTract::process(const float* noisy, float* enhanced, size_t rows, size_t cols) noexcept
{
    // This check and the one for non-finite input return before any state has changed. Later
    // errors come after the queues have advanced. An error return leaves enhanced unwritten.
    if (cols != hop_size)
        return {0.0f, "frame length differs from the model's hop size"};
    const size_t used = std::min({rows, channels, channel_states.size()});
    const size_t spec_stride = 2 * n_freqs;

    // 1. Silence gate. A sum that is not finite would poison every running state: refuse the frame.
    // Silent frames right after sound (or a fresh start) still run the pipeline, until the sound's last
    // frame has left it whole and a short hold has passed; only then does silence cost nothing and give
    // exact zeros.
    float sum = 0.0f;
    for (size_t i = 0; i < rows * cols; ++i)
        sum += noisy[i] * noisy[i];
    // Also catches finite samples whose square overflows: 1e20 squared is infinite in float.
    if (!std::isfinite(sum))
        return {0.0f, "input frame holds non-finite samples"};
    // The mean runs over all rows together, so sound in one channel keeps every channel running.
    // The strict comparison is what lets a threshold of 0 disable the gate.
    if (sum / static_cast<float>(rows * cols) < silence_mean_square) {
        // Returns before the queues move, so spectra, normalisation and network states stay frozen
        // until sound returns. With a hold of 36, 36 silent frames are processed and the 37th
        // gives zeros.
        if (flush_left_ == 0) {
            std::fill_n(enhanced, rows * cols, 0.0f);
            return {-15.0f, nullptr};
        }
        --flush_left_;
    } else {
        flush_left_ = gate_hold_frames();
    }

    // 2-4. Analysis into both queues.
    gain_spec_queue.pop_front();
    // Both queues get the same spectrum, but they cannot be merged: the gains scale entries of the
    // first in place, while the deep filter and the reference need the second unscaled.
    df_spec_queue.pop_front();
    for (size_t c = 0; c < used; ++c)
        channel_states[c].analyse_frame(noisy + c * cols, frame_spec.data() + c * spec_stride);
    gain_spec_queue.push_back(frame_spec.data());
    df_spec_queue.push_back(frame_spec.data());

    // 5. A 0 dB limit passes the input through untouched.
    if (atten_lim && *atten_lim == 1.0f) {
        // This output carries no latency. Analysis and queues have already advanced, so a later
        // change of limit finds recent spectra, though the networks have not seen these frames.
        std::memmove(enhanced, noisy, sizeof(float) * rows * cols);  // tolerates in-place calls
        return {35.0f, nullptr};
    }

    // 6-7. Features straight into the encoder's inputs; feat_spec is [channels, 2, 1, nb_df].
    if (nb_df > n_freqs)
        return {0.0f, "nb_df exceeds the number of frequency bins"};
    float* feat_erb = enc->input(0);
    float* feat_spec = enc->input(1);
    for (size_t c = 0; c < used; ++c) {
        DFState& state = channel_states[c];
        const float* spec = frame_spec.data() + c * spec_stride;
        state.erb_energy_db(spec, feat_erb + c * nb_erb);
        // Works in place on the encoder's input, so it must follow the call that writes the band
        // energies there.
        state.mean_normalise(feat_erb + c * nb_erb, norm_alpha);
        float* sf = spec_features.data() + c * nb_df * 2;
        state.unit_normalise(spec, sf, norm_alpha);
        float* re = feat_spec + c * 2 * nb_df;
        float* im = re + nb_df;
        // Splits interleaved pairs into two planes. With nb_df 96, channel 1 has its real parts at
        // offset 192 and its imaginary parts at 288.
        for (size_t f = 0; f < nb_df; ++f) {
            re[f] = sf[2 * f];
            im[f] = sf[2 * f + 1];
        }
    }
    enc->run();

    // 8-9. Decision on the local SNR; written so that NaN runs both decoders.
    const float lsnr = enc->output(6)[0];
    // With limits of -15 and 35 for both stages, an estimate of 10 runs both decoders, -20 leads
    // to the zero mask, and 40 leaves the spectrum without gains or deep filter. A decoder that is
    // skipped does not advance its streaming state.
    const bool gain_stage_on = !(lsnr < min_lsnr_db) && !(lsnr > max_lsnr_erb_db);
    const bool filter_stage_on = !(lsnr > max_lsnr_df_db);

    // 10. Mask.
    const float* mask = nullptr;
    size_t mask_rows = channels;
    if (gain_stage_on) {
        for (const Link& l : erb_links_)
            std::memcpy(l.decoder->input(l.input), enc->output(l.enc_output), sizeof(float) * l.count);
        erb_dec->run();
        mask = erb_dec->output(0);
        mask_rows = mask_rows_;
    } else if (lsnr < min_lsnr_db) {
        // Zero gains instead of an early return, so that synthesis still runs and the overlap of
        // earlier frames fades out normally. Above the upper limit mask stays null and the target
        // keeps its level.
        mask = zero_mask_.data();
    }

    // 11. Deep-filter coefficients.
    const float* coefs = nullptr;
    // Both flags are needed: filter_stage_on is also true for estimates below min_lsnr_db, where
    // the deep filter would bring back bins that the zero mask has just silenced.
    if (gain_stage_on && filter_stage_on) {
        for (const Link& l : df_links_)
            std::memcpy(l.decoder->input(l.input), enc->output(l.enc_output), sizeof(float) * l.count);
        df_dec->run();
        coefs = df_dec->output(0);
    }

    // 12-13. Gains on the target frame, in place in the queue; frame_spec becomes its copy.
    float* target = df_order > 0 ? gain_spec_queue.at(df_order - 1) : nullptr;
    if (target == nullptr)
        return {0.0f, "spectrum queue has no target frame (df_order is 0)"};
    // The target is conv_lookahead frames old: with df_order 5 and conv_lookahead 2 the queue
    // holds 7 spectra and position 4 is two behind the newest. On the next frame it has moved to
    // position 3, so it is scaled only once.
    if (mask != nullptr) {
        const std::vector<size_t>& widths = channel_states[0].erb_widths;
        for (size_t c = 0; c < channels; ++c) {
            // A reduced mask has one row, so each channel uses row 0; otherwise channel c uses its
            // own.
            const float* row = mask + (c < mask_rows ? c : 0) * nb_erb;
            DFState::expand_band_gains(widths, row, nb_erb, target + c * spec_stride);
        }
    }
    // The later stages work on this copy, which replaces the newest spectrum that analysis left
    // here.
    std::memcpy(frame_spec.data(), target, sizeof(float) * frame_spec.size());

    // 14. Deep filter of the lowest nb_df bins.
    if (coefs != nullptr) {
        // Overwrites the low bins, so the band gains applied above survive only from nb_df
        // upwards.
        if (const char* e = df(df_spec_queue, coefs, channels, nb_df, df_order, n_freqs, channels, frame_spec.data()))
            return {0.0f, e};
    }

    // 15. Noisy reference: the frame lookahead frames old.
    const float* reference = df_order > lookahead ? df_spec_queue.at(df_order - lookahead - 1) : nullptr;
    // The reference is lookahead frames behind the newest: with df_order 5 and a look-ahead of 2
    // it is position 2 of 0 to 4.
    if (reference == nullptr)
        return {0.0f, "spectrum queue has no noisy reference (df_order must exceed the look-ahead)"};

    // 16. Post-filter.
    const size_t values = channels * n_freqs;
    // The lengths count complex values, not floats. The filter is skipped when the gain stage is
    // off, even if it is enabled.
    if (gain_stage_on && post_filter_enabled)
        post_filter(reference, values, frame_spec.data(), values, post_filter_beta);

    // 17. Attenuation limit: Y * (1 - lim) + lim * X.
    if (atten_lim) {
        const float lim = *atten_lim;
        // With a limit of 0.1 the output is 0.9 * Y + 0.1 * X, so a bin silenced by the gains
        // still carries a tenth of the noisy value, 20 dB down.
        for (size_t k = 0; k < 2 * values; ++k)
            frame_spec[k] *= 1.0f - lim;
        for (size_t k = 0; k < 2 * values; ++k)
            frame_spec[k] += lim * reference[k];
    }

    // 18. Synthesis.
    for (size_t c = 0; c < used; ++c)
        channel_states[c].synthesise_frame(frame_spec.data() + c * spec_stride, enhanced + c * cols);
    std::fill(enhanced + used * cols, enhanced + rows * cols, 0.0f);  // rows without a channel state
    // The raw estimate is returned, without clamping to the configured limits; it can be NaN.
    return {lsnr, nullptr};
}

}  // namespace dfnr
