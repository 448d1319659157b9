// Engine construction and the frame pipeline, with fake networks whose outputs the tests choose.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/DfTract.h"
#include "core/Error.h"
#include "core/tests/ArchiveBuilder.h"
#include "core/tests/FakeNetworks.h"

using namespace dfnr;
using namespace dfnr::test;

namespace {

// Edits the first occurrence of `from` only. Throwing when it is absent keeps a test honest: if
// the wording of minimal_config changed, a variant would otherwise equal the base and test
// nothing.
std::string replace(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::logic_error("no '" + from + "' in the configuration");
    return text.replace(at, from.size(), to);
}

// Builds an engine on three fake networks that share `script`, so a test can change what they
// return between frames. The exception is `script->df_order`: the fakes fix their output shapes in
// their constructor, so it must match the configuration before this call.
std::unique_ptr<DfTract> make_tract(const std::shared_ptr<FakeScript>& script, const std::string& config = minimal_config(),
                                    EngineParams params = EngineParams())
{
    const Bytes bytes = model_archive(config);
    return DfTract::create(ModelArchive::from_bytes(bytes.data(), bytes.size()), params, fake_builder(script));
}

/// The creation error for `config`: the message, "internal: ..." for an internal failure, or "ok".
std::string creation_error(const std::string& config, const Bytes* archive = nullptr)
{
    try {
        // An explicit archive takes precedence and `config` is then ignored, which is why such
        // callers pass an empty string.
        const Bytes bytes = archive != nullptr ? *archive : model_archive(config);
        DfTract::create(ModelArchive::from_bytes(bytes.data(), bytes.size()), EngineParams(),
                        fake_builder(std::make_shared<FakeScript>()));
    } catch (const Error& e) {
        return e.what();
    } catch (const InternalFailure& e) {
        // The prefix keeps the two exception types apart in the expected texts. An exception of
        // another type is not caught here and fails the calling test.
        return std::string("internal: ") + e.what();
    }
    return "ok";
}

// A sine of amplitude 0.1 plus noise, the same on each run for a given seed. The sine restarts at
// phase zero in each call, so two signals of different seed differ only in their noise.
std::vector<float> signal(size_t frames, unsigned seed = 11)
{
    std::vector<float> v(frames * 480);
    for (size_t i = 0; i < v.size(); ++i) {
        // Unsigned arithmetic wraps, which is defined behaviour. The shift below keeps the upper
        // 24 bits, which a float holds exactly, so the quotient lies in [0, 1) and the noise in
        // [-0.025, 0.025).
        seed = seed * 1664525u + 1013904223u;
        v[i] = 0.1f * std::sin(0.031f * float(i)) + 0.05f * (float(seed >> 8) / float(1 << 24) - 0.5f);
    }
    return v;
}

/// Runs every frame of `in`; returns the output and the results.
std::vector<float> run(DfTract& t, const std::vector<float>& in, std::vector<FrameResult>* results = nullptr)
{
    std::vector<float> out(in.size());
    // Goes through whole frames of 480 samples on one channel. A remainder shorter than a frame
    // would not be processed and would stay zero in the output.
    for (size_t f = 0; f < in.size() / 480; ++f) {
        const FrameResult r = t.process(in.data() + f * 480, out.data() + f * 480, 1, 480);
        if (results != nullptr)
            results->push_back(r);
        // The message is streamed only when the comparison fails, so `r.error` is not null at that
        // point.
        EXPECT_EQ(r.error, nullptr) << r.error;
    }
    return out;
}

// Checks that `out` is `in` times `gain`, `delay` samples late. With 8 frames (3840 samples) and a
// delay of 1440, the first 1440 outputs must be near zero and the other 2400 match the first 2400
// inputs; the last 1440 inputs have not come out yet. A failing ASSERT leaves this helper only,
// and the calling test goes on.
void expect_delayed(const std::vector<float>& in, const std::vector<float>& out, float gain, size_t delay = 1440)
{
    for (size_t j = 0; j < delay; ++j)
        ASSERT_NEAR(out[j], 0.0f, 1e-7) << j;  // zero spectra; the last of them meets rounding noise
    for (size_t j = delay; j < out.size(); ++j)
        ASSERT_NEAR(out[j], gain * in[j - delay], 2e-6) << j;
}

}  // namespace

TEST(DfTract, BuiltinSizes)
{
    auto script = std::make_shared<FakeScript>();
    auto t = make_tract(script);
    // 481 bins are the non-redundant half of a 960-point transform: 960 / 2 + 1.
    EXPECT_EQ(t->n_freqs, 481u);
    EXPECT_EQ(t->lookahead, 2u);
    EXPECT_FLOAT_EQ(t->norm_alpha, 0.99f);
    // The expected length fits df_order + conv_lookahead: 5 + 2 = 7 here, and 5 + 0 = 5 in the
    // variant below that sets conv_lookahead to 0.
    EXPECT_EQ(t->gain_spec_queue.size(), 7u);
    EXPECT_EQ(t->df_spec_queue.size(), 5u);
    EXPECT_EQ(t->hop_size, 480u);
    // One hop for the overlap of the frames plus one per frame of lookahead: 480 + 2 * 480.
    EXPECT_EQ(t->latency_samples(), 1440u);
    EXPECT_FALSE(t->atten_lim.has_value());
    EXPECT_EQ(t->channel_states.size(), 1u);
    EXPECT_FLOAT_EQ(t->channel_states[0].mean_norm_state[31], -90.0f);
}

TEST(DfTract, ConfigurationVariants)
{
    auto script = std::make_shared<FakeScript>();
    const std::string base = minimal_config();
    // Given directly, norm_alpha is used as it stands and norm_tau is not needed. A leading plus
    // sign is accepted in an unsigned number, while CreationErrors shows a minus sign refused.
    auto t = make_tract(script, replace(replace(base, "norm_tau = 1", "norm_alpha = 0.98"), "nb_erb = 32", "nb_erb = +32"));
    EXPECT_FLOAT_EQ(t->norm_alpha, 0.98f);
    EXPECT_EQ(t->nb_erb, 32u);

    // The fake decoder takes its output shape from the script, so the script has to follow the
    // configured order. It goes back to 5 before the next engine is made from the same script.
    script->df_order = 4;
    t = make_tract(script, replace(replace(base, "df_order = 5\n", ""), "conv_lookahead = 2", "conv_lookahead = 2\ndf_order = 4"));
    EXPECT_EQ(t->df_order, 4u);
    script->df_order = 5;

    // The two lookaheads differ here and the larger one counts: 0 and 3 give 3, and the latency
    // grows to 4 hops, 1920 samples.
    t = make_tract(script, replace(replace(base, "conv_lookahead = 2", "conv_lookahead = 0"), "df_lookahead = 2", "df_lookahead = 3"));
    EXPECT_EQ(t->lookahead, 3u);
    EXPECT_EQ(t->gain_spec_queue.size(), 5u);
    EXPECT_EQ(t->df_spec_queue.size(), 5u);
    EXPECT_EQ(t->latency_samples(), 480u + 3 * 480u);
}

// Each row changes one thing in a valid configuration and expects the exact message. Plain
// messages come from Error; those that start with "internal: " come from InternalFailure, so a row
// also pins the exception type.
TEST(DfTract, CreationErrors)
{
    const std::string base = minimal_config();
    // Without the encoder's file the builder receives empty bytes, and the message expected below
    // is the one that fake_builder throws for them.
    const Bytes no_encoder = gzip(TarBuilder().file("erb_dec.onnx", "x").file("df_dec.onnx", "x").file("config.ini", base).finish());
    const Bytes empty = gzip(TarBuilder().finish());
    const struct {
        std::string config;
        std::string message;
    } cases[] = {
        {replace(base, "nb_erb = 32", "nb_erb = -32"), "config nb_erb: invalid digit in unsigned integer \"-32\""},
        {replace(base, "nb_erb = 32", "nb_erb = 3 2"), "config nb_erb: invalid digit in unsigned integer \"3 2\""},
        {replace(base, "df_order = 5", "df_order = 500"), "config df_order: 500 is larger than 64"},
        {replace(base, "model = sorvanto3", "model = sorvanto2"),
         "Sorvanto2 models are deprecated. Please use version v0.3.1 for these models."},
        {replace(base, "model = sorvanto3", "model = Sorvanto3"), "Unsupported model type Sorvanto3"},
        {replace(base, "model = sorvanto3", "model = sorvanto3x"), "Unsupported model type sorvanto3x"},
        {replace(base, "norm_tau = 1", "norm_tau = 1.0.0"), "config norm_tau: invalid float literal \"1.0.0\""},
        {replace(base, "norm_tau = 1", "norm_alpha = x"), "config norm_alpha: invalid float literal \"x\""},
        {replace(base, "norm_tau = 1", "norm_tau = 0"),
         "config norm_tau: 0.000000 gives no normalisation factor below 1; it must be a positive, finite time constant in seconds"},
        {replace(base, "[sorvanto]", "[model]"), "internal: configuration has no section [sorvanto]"},
        {replace(base, "[train]", "[training]"), "internal: configuration has no section [train]"},
        {replace(base, "model = sorvanto3", "type = sorvanto3"), "internal: configuration has no key model in [train]"},
        {replace(base, "df_order = 5\n", ""), "internal: configuration has no key df_order in [df]"},
        {replace(base, "norm_tau = 1\n", ""), "internal: configuration has no key norm_tau in [df]"},
        {replace(base, "conv_ch = 16", "Conv_ch = 16"), "internal: configuration has no key conv_ch in [sorvanto]"},
        {replace(base, "hop_size = 480", "hop_size = 481"), "internal: assertion failed: hop_size * 2 <= fft_size"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the configuration is printed to
    // show which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(creation_error(c.config), c.message) << c.config;
    EXPECT_EQ(creation_error("", &no_encoder), "network file is empty");
    // An archive with no files at all reports the configuration and not a network, so the
    // configuration is read before any network is built.
    EXPECT_EQ(creation_error("", &empty), "internal: configuration has no section [sorvanto]");
}

TEST(DfTract, NormAlpha)
{
    // The expected values equal exp(-hop / (rate * tau)) rounded to three decimals: exp(-0.01) =
    // 0.99005 gives 0.99 and exp(-0.1) = 0.90484 gives 0.905. For 20 s the value is 0.9995001,
    // which three decimals would round up to 1, so a fourth is kept.
    EXPECT_FLOAT_EQ(calc_norm_alpha(48000, 480, 1.0f), 0.99f);
    EXPECT_FLOAT_EQ(calc_norm_alpha(48000, 480, 20.0f), 0.9995f);
    EXPECT_FLOAT_EQ(calc_norm_alpha(48000, 480, 0.1f), 0.905f);
    // Zero, negative and non-finite time constants are refused. So is 1e9, although it is finite
    // and positive: exp(-1e-11) is 1 in float, and no factor below 1 results.
    for (const float tau : {0.0f, -0.0f, -1.0f, INFINITY, NAN, 1e9f})
        EXPECT_THROW(calc_norm_alpha(48000, 480, tau), Error) << tau;
}

TEST(DfTract, AttenuationLimit)
{
    // An empty result means no limit. The sign is ignored, so -100 counts as 100.
    EXPECT_FALSE(atten_lim_from_db(100.0f));
    EXPECT_FALSE(atten_lim_from_db(-100.0f));
    EXPECT_FALSE(atten_lim_from_db(-250.0f));
    // A limit this close to 0 dB is treated as exactly 0 dB and gives a factor of exactly 1, the
    // value for passing the input through.
    EXPECT_EQ(atten_lim_from_db(0.005f), 1.0f);
    EXPECT_EQ(atten_lim_from_db(0.0f), 1.0f);
    // NaN must not spread into the gain as 10^(-NaN / 20) would; it ends as pass-through.
    EXPECT_EQ(atten_lim_from_db(NAN), 1.0f);
    // The factor is 10^(-dB / 20): 12 dB gives 10^-0.6 = 0.2512 and 6 dB gives 10^-0.3 = 0.50119.
    EXPECT_NEAR(*atten_lim_from_db(12.0f), 0.2512f, 1e-4);
    EXPECT_NEAR(*atten_lim_from_db(6.0f), 0.50119f, 1e-5);
    EXPECT_EQ(*atten_lim_from_db(-6.0f), *atten_lim_from_db(6.0f));
}

TEST(DfTract, SilentFramesChangeNothing)
{
    auto script = std::make_shared<FakeScript>();
    auto t = make_tract(script);
    std::vector<float> in = signal(4);
    in.resize(in.size() + 480 * t->gate_hold_frames(), 0.0f);  // the gate closes after its hold
    run(*t, in);
    // Copies of the state that a processed frame would move: the last queue entry (481 complex
    // bins, 962 floats), both overlaps and the running mean. They are taken once the gate has
    // closed, so the frames below must leave them bit for bit equal.
    const std::vector<float> gain_front(t->gain_spec_queue.at(6), t->gain_spec_queue.at(6) + 962);
    const auto overlap = t->channel_states[0].analysis_overlap;
    const auto tail = t->channel_states[0].synthesis_overlap;
    const auto norm = t->channel_states[0].mean_norm_state;
    const int runs = script->enc_runs;

    // The largest single sample whose mean square stays below the gate's level is silent; the next
    // float is not.
    const float level = t->silence_mean_square;
    // The square root is rounded and may land on or above the level, so the loop steps down one
    // float at a time until the mean square is below it. This needs a level above zero: with 0, x
    // would stay 0 and the loop would not end.
    float x = std::sqrt(480.0f * level);
    while ((x * x) / 480.0f >= level)
        x = std::nextafter(x, 0.0f);
    // The output starts at 1 so that the zeros expected below prove that a skipped frame still
    // writes its output.
    std::vector<float> frame(480, 0.0f), out(480, 1.0f);
    for (const float v : {0.0f, x}) {
        frame[17] = v;
        const FrameResult r = t->process(frame.data(), out.data(), 1, 480);
        EXPECT_EQ(r.error, nullptr);
        // A skipped frame reports -15, while the script's estimate is 0, so the value tells the
        // two paths apart.
        EXPECT_EQ(r.lsnr, -15.0f);
        EXPECT_EQ(out, std::vector<float>(480, 0.0f));
    }
    EXPECT_EQ(script->enc_runs, runs);
    EXPECT_EQ(std::vector<float>(t->gain_spec_queue.at(6), t->gain_spec_queue.at(6) + 962), gain_front);
    EXPECT_EQ(t->channel_states[0].analysis_overlap, overlap);
    EXPECT_EQ(t->channel_states[0].synthesis_overlap, tail);
    EXPECT_EQ(t->channel_states[0].mean_norm_state, norm);

    // One float higher, the mean square is no longer below the level: the frame is processed, the
    // encoder runs once more and the script's own estimate comes back.
    frame[17] = std::nextafter(x, 1.0f);
    EXPECT_EQ(t->process(frame.data(), out.data(), 1, 480).lsnr, script->lsnr);
    EXPECT_EQ(script->enc_runs, runs + 1);
}

// A take that ends in digital silence keeps its end: the silent frames that follow sound run the
// pipeline until the sound has left it and the gate's hold has passed, so the output equals that
// of a pipeline without the gate. The faint end of a voice below the gate's level (here 20 frames
// 80 dB down) is kept too.
TEST(DfTract, SoundBeforeDigitalSilenceComesOutWhole)
{
    constexpr size_t kFaint = 20;
    // Both a short and a long pause, to cover sound that returns soon and sound that returns late.
    // The faint frames come on top, so the stretches below the gate's level last 22 and 80 frames.
    for (const size_t gap : {size_t(2), size_t(60)}) {
        std::vector<float> in = signal(8);
        for (const float v : signal(kFaint, 5))
            in.push_back(1e-4f * v);
        in.resize(in.size() + 480 * gap, 0.0f);
        const std::vector<float> more = signal(5, 3);
        in.insert(in.end(), more.begin(), more.end());
        in.resize(in.size() + 480 * 50, 0.0f);

        auto gated_script = std::make_shared<FakeScript>();
        auto ungated_script = std::make_shared<FakeScript>();
        auto gated = make_tract(gated_script);
        auto ungated = make_tract(ungated_script);
        // No mean square is below zero, so this level turns the gate off and gives the reference.
        ungated->silence_mean_square = 0.0f;
        const std::vector<float> want = run(*ungated, in);
        const std::vector<float> got = run(*gated, in);
        ASSERT_EQ(got, want) << "gap of " << gap << " frames";

        // The end of each stretch of sound is in the output, and nothing after it is lost.
        const size_t delay = gated->latency_samples();
        // The input sample 10 before the end of the loud stretch, 8 * 480 - 10 = 3830, comes out
        // 1440 samples later at 5270. A gate that closed with the sound still in the pipeline
        // would leave zero there.
        EXPECT_GT(std::fabs(got[8 * 480 + delay - 10]), 1e-3f);
        EXPECT_GT(std::fabs(got[(8 + kFaint) * 480 + delay - 10]), 1e-7f);
        const size_t end = (8 + kFaint + gap + 5) * 480;
        EXPECT_GT(std::fabs(got[end + delay - 10]), 1e-3f);
        // One extra frame is left out, since the last overlapping windows can leave rounding noise
        // there. After it the output must be exactly zero.
        for (size_t j = end + delay + 480; j < got.size(); ++j)
            ASSERT_EQ(got[j], 0.0f) << j;

        // Silence beyond the hold costs nothing (the faint frames count as silent: the hold runs
        // from the last loud frame).
        const size_t hold = gated->gate_hold_frames();
        const size_t quiet = kFaint + gap;
        // The first quiet stretch runs the networks for its whole length or for the hold,
        // whichever is shorter. The final 50 silent frames add one full hold, which assumes a hold
        // of at most 50. If the hold were 30, a gap of 2 would give 22 + 30 = 52 runs, and a gap
        // of 60 would give 30 + 30 = 60.
        const size_t silent_runs = (quiet > hold ? hold : quiet) + hold;
        EXPECT_EQ(gated_script->enc_runs, int(8 + 5 + silent_runs));
    }
}

// A take that starts in digital silence meets the networks in the state that silence leaves after
// sound: a fresh engine runs its hold too, and skips only the silence beyond it.
TEST(DfTract, FreshStartRunsTheHoldOfSilence)
{
    // This engine only serves to read the length of the hold, from which the leads are chosen:
    // well inside it, exactly at its end and 25 frames beyond.
    auto probe = make_tract(std::make_shared<FakeScript>());
    const size_t hold = probe->gate_hold_frames();
    for (const size_t lead : {size_t(1), hold, hold + 25}) {
        std::vector<float> in(480 * lead, 0.0f);
        const std::vector<float> sound = signal(6, 2);
        in.insert(in.end(), sound.begin(), sound.end());
        in.resize(in.size() + 480 * 10, 0.0f);

        auto gated_script = std::make_shared<FakeScript>();
        auto ungated_script = std::make_shared<FakeScript>();
        auto gated = make_tract(gated_script);
        auto ungated = make_tract(ungated_script);
        ungated->silence_mean_square = 0.0f;
        std::vector<FrameResult> results;
        const std::vector<float> got = run(*gated, in, &results);
        const std::vector<float> want = run(*ungated, in);
        const size_t skipped = lead > hold ? lead - hold : 0;
        // The encoder runs for the lead up to the hold, the 6 frames of sound and the 10 silent
        // ones after it. For a lead of hold + 25, that is hold + 16. The final 10 count in full
        // only while the hold is at least 10.
        EXPECT_EQ(gated_script->enc_runs, int(lead - skipped + 6 + 10)) << "lead of " << lead << " frames";
        // Frames from index `hold` up to the end of the lead are the skipped ones; the frames
        // before and after them carry the script's estimate.
        for (size_t f = 0; f < results.size(); ++f)
            EXPECT_EQ(results[f].lsnr, f >= hold && f < lead ? -15.0f : gated_script->lsnr) << f;
        if (skipped == 0)
            EXPECT_EQ(got, want) << "lead of " << lead << " frames";
        for (size_t j = 0; j < 480 * lead; ++j)
            ASSERT_EQ(got[j], 0.0f) << j;
    }
}

TEST(DfTract, ZeroDbLimitPassesTheInputThrough)
{
    auto script = std::make_shared<FakeScript>();
    auto t = make_tract(script);
    t->set_atten_lim_db(0.0f);
    const std::vector<float> in = signal(3);
    std::vector<FrameResult> results;
    // The output equals the input exactly and without the 1440 samples of delay, because the
    // samples are copied and not synthesised. The synthesis overlap, still zero at the end,
    // confirms it.
    EXPECT_EQ(run(*t, in, &results), in);
    for (const auto& r : results)
        EXPECT_EQ(r.lsnr, 35.0f);
    EXPECT_EQ(script->enc_runs, 0);
    EXPECT_EQ(t->channel_states[0].synthesis_overlap, std::vector<float>(480, 0.0f));
}

// One row per local-SNR range of the decision table: which networks run and what reaches the output.
TEST(DfTract, SnrDecisionTable)
{
    // The mask gain is 0.5 in the rows that must not apply it, so a decoder that ran by mistake
    // would change the output. Where all stages run it is 1, so the identity coefficients bring
    // the input back unchanged. Both bounds, -15 and 35, belong to the range that runs everything.
    // Comparisons with NaN are false, so a NaN estimate falls into none of the ranges that skip a
    // network.
    const struct {
        const char* name;
        float lsnr;
        float max_df;     // third threshold
        float mask_gain;
        bool limit;       // 12 dB limit, else none
        int erb_runs, df_runs;
        float out_gain;   // output = out_gain * input delayed by 1440 samples
    } cases[] = {
        {"above max_lsnr_erb_db", 40.0f, 35.0f, 0.5f, false, 0, 0, 1.0f},
        {"below min_lsnr_db, no limit", -20.0f, 35.0f, 0.5f, false, 0, 0, 0.0f},
        {"below min_lsnr_db, 12 dB limit", -20.0f, 35.0f, 0.5f, true, 0, 0, 0.25118864f},
        {"ERB stage only", 20.0f, 10.0f, 0.5f, false, 8, 0, 0.5f},
        {"all stages", 20.0f, 35.0f, 1.0f, false, 8, 8, 1.0f},
        {"all stages, lower bound", -15.0f, 35.0f, 1.0f, false, 8, 8, 1.0f},
        {"all stages, upper bound", 35.0f, 35.0f, 1.0f, false, 8, 8, 1.0f},
        {"NaN estimate runs both decoders", NAN, 35.0f, 1.0f, false, 8, 8, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<FakeScript>();
        script->lsnr = c.lsnr;
        script->mask_gain = c.mask_gain;
        EngineParams params;
        params.max_lsnr_df_db = c.max_df;
        params.atten_lim_db = c.limit ? 12.0f : 100.0f;
        params.post_filter_enabled = c.lsnr > 35.0f;  // enabled, yet never runs without the gain stage
        auto t = make_tract(script, minimal_config(), params);
        const std::vector<float> in = signal(8);
        std::vector<FrameResult> results;
        const std::vector<float> out = run(*t, in, &results);
        // The encoder runs on each of the 8 frames whatever the row, because the estimate that
        // decides the rest comes from it.
        EXPECT_EQ(script->enc_runs, 8);
        EXPECT_EQ(script->erb_runs, c.erb_runs);
        EXPECT_EQ(script->df_runs, c.df_runs);
        // NaN does not equal itself, so an equality check could not pass here.
        if (std::isnan(c.lsnr))
            EXPECT_TRUE(std::isnan(results.back().lsnr));
        else
            EXPECT_EQ(results.back().lsnr, c.lsnr);
        expect_delayed(in, out, c.out_gain);
    }
}

TEST(DfTract, DeepFilterIdentityKeepsTheNoisyLowBins)
{
    auto script = std::make_shared<FakeScript>();
    // An estimate within the range where both decoders run; otherwise the deep filter would not
    // write the low bins.
    script->lsnr = 10.0f;
    script->mask_gain = 0.5f;
    auto t = make_tract(script);
    run(*t, signal(6));
    // frame_spec ends as the spectrum that was synthesised: low bins from the deep filter's target
    // tap (the ungained noisy spectrum), high bins ERB-gained.
    const float* noisy = t->df_spec_queue.at(2);
    // Bins are interleaved real and imaginary parts, so the 96 low bins are the first 192 floats.
    // Exact equality holds because multiplying by 1 or 0.5 and adding zeros does not round.
    for (size_t k = 0; k < 2 * 481; ++k)
        ASSERT_EQ(t->frame_spec[k], k < 2 * 96 ? noisy[k] : 0.5f * noisy[k]) << k;

    script->identity_coefs = false;  // all-zero coefficients leave the low bins at zero
    run(*t, signal(1, 5));
    // The queue moved on with the extra frame, so its target entry is fetched anew and not through
    // `noisy`.
    for (size_t k = 0; k < 2 * 481; ++k)
        ASSERT_EQ(t->frame_spec[k], k < 2 * 96 ? 0.0f : 0.5f * t->df_spec_queue.at(2)[k]) << k;
}

TEST(DfTract, FeaturesReachTheEncoder)
{
    auto script = std::make_shared<FakeScript>();
    auto t = make_tract(script);
    // A second signal state, driven by hand in the pipeline's order. Both normalisation states
    // must be initialised first, since the features depend on where the running averages start.
    DFState mirror(48000, 960, 480, 32, 2);
    mirror.init_mean_norm_state();
    mirror.init_unit_norm_state(96);
    const std::vector<float> in = signal(3);
    std::vector<float> spec(962), erb(32), cplx(192);
    for (size_t f = 0; f < 3; ++f) {
        mirror.analyse_frame(in.data() + f * 480, spec.data());
        mirror.erb_energy_db(spec.data(), erb.data());
        mirror.mean_normalise(erb.data(), 0.99f);
        mirror.unit_normalise(spec.data(), cplx.data(), 0.99f);
    }
    run(*t, in);
    // The script holds only the features of the last frame, but the running averages carry all
    // three, so a difference in an earlier frame would show here too.
    EXPECT_EQ(script->last_feat_erb, erb);
    for (size_t k = 0; k < 96; ++k) {  // feat_spec is [1, 2, 1, 96]: real parts, then imaginary parts
        EXPECT_EQ(script->last_feat_spec[k], cplx[2 * k]);
        EXPECT_EQ(script->last_feat_spec[96 + k], cplx[2 * k + 1]);
    }
}

TEST(DfTract, OrderNotAboveLookaheadFailsProcessedFrames)
{
    auto script = std::make_shared<FakeScript>();
    // Two taps do not reach past a lookahead of 2. The engine is still created, and the failure
    // appears as the `error` of a processed frame. Pass-through does not filter, so the same
    // engine then succeeds at 0 dB.
    script->df_order = 2;
    auto t = make_tract(script, replace(minimal_config(), "df_order = 5", "df_order = 2"));
    const std::vector<float> in = signal(1);
    std::vector<float> out(480);
    EXPECT_NE(t->process(in.data(), out.data(), 1, 480).error, nullptr);
    t->set_atten_lim_db(0.0f);
    EXPECT_EQ(t->process(in.data(), out.data(), 1, 480).error, nullptr);
}

TEST(DfTract, NonFiniteInputIsRefusedWithoutTouchingState)
{
    auto script = std::make_shared<FakeScript>();
    auto t = make_tract(script);
    run(*t, signal(2));
    const auto norm = t->channel_states[0].mean_norm_state;
    std::vector<float> frame = signal(1), out(480);
    frame[3] = NAN;
    EXPECT_NE(t->process(frame.data(), out.data(), 1, 480).error, nullptr);
    // 3e30 squared is 9e60, above the float maximum of about 3.4e38. A test of the samples alone
    // would accept this frame; the energy is what shows it.
    frame[3] = 3e30f;  // finite, but its square overflows
    EXPECT_NE(t->process(frame.data(), out.data(), 1, 480).error, nullptr);
    EXPECT_EQ(t->channel_states[0].mean_norm_state, norm);
    // Only the two frames run before count: the refused ones did not reach the encoder.
    EXPECT_EQ(script->enc_runs, 2);
}

TEST(DfTract, LeavingPassThroughResumesFromTheQueues)
{
    auto script = std::make_shared<FakeScript>();
    script->lsnr = 40.0f;  // spectra pass unchanged
    auto t = make_tract(script);
    const std::vector<float> in = signal(8);
    std::vector<float> out(480);
    auto frame = [&](size_t k) { return t->process(in.data() + k * 480, out.data(), 1, 480); };

    // Mirror: every frame is analysed; only processed frames are synthesised, from their targets.
    DFState analysis(48000, 960, 480, 32, 2), synthesis(48000, 960, 480, 32, 2);
    std::vector<std::vector<float>> spectra(8, std::vector<float>(962));
    for (size_t k = 0; k < 8; ++k)
        analysis.analyse_frame(in.data() + k * 480, spectra[k].data());
    const std::vector<float> zero(962, 0.0f);
    std::vector<float> expected(480);

    for (size_t k = 0; k < 4; ++k) {  // processed: targets zero, zero, frame 0, frame 1
        frame(k);
        synthesis.synthesise_frame(k < 2 ? zero.data() : spectra[k - 2].data(), expected.data());
        ASSERT_EQ(out, expected) << k;
    }
    // Switching to 0 dB stops synthesis but not analysis. `synthesis` is therefore left alone in
    // the loop below, and its overlap still holds the tail of frame 1.
    t->set_atten_lim_db(0.0f);
    for (size_t k = 4; k < 7; ++k) {  // passed through: the input itself
        frame(k);
        ASSERT_EQ(out, std::vector<float>(in.begin() + k * 480, in.begin() + (k + 1) * 480));
    }
    t->set_atten_lim_db(100.0f);
    frame(7);  // target: frame 5, analysed during the stretch, on the tail of frame 1's synthesis
    // With a lookahead of 2, frame 7 emits the spectrum of frame 5. Had the frames passed through
    // not been queued, the queue would hold 0, 1, 2, 3, 7 and frame 2 would come out instead.
    synthesis.synthesise_frame(spectra[5].data(), expected.data());
    EXPECT_EQ(out, expected);
}
