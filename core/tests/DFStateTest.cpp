// Spectral state: ERB layout, window and transform round trip, features against the Python code.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/DFState.h"
#include "core/Error.h"
#include "core/tests/PipelineFixtures.h"

using namespace dfnr;
using dfnr::test::read_f32;

namespace {

// Exercises the path from samples to spectrum, band features and back to samples, using one 48 kHz
// layout with 960-point frames, a hop of 480 and 32 bands for most tests. Spectra are interleaved
// real and imaginary floats, so 481 bins take 962 values. A DFState carries memory from frame to
// frame, which is why tests either feed frames in order through one object or start with new ones.
DFState builtin_state()
{
    DFState s(48000, 960, 480, 32, 2);
    s.init_mean_norm_state();
    s.init_unit_norm_state(96);
    return s;
}

// A linear congruential generator that relies on unsigned wrap-around, so a seed always gives the
// same samples. The top 24 bits fit a float exactly and map to -0.5 up to but not including 0.5;
// seed 3 gives about -0.263 first.
std::vector<float> noise(size_t n, unsigned seed)
{
    std::vector<float> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / float(1 << 24) - 0.5f;
    }
    return v;
}

}  // namespace

TEST(DFState, BuiltinErbLayout)
{
    const std::vector<size_t> expected = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 5, 5, 7,
                                          7, 8, 10, 12, 13, 15, 18, 20, 24, 28, 31, 37, 42, 50, 56, 67};
    EXPECT_EQ(DFState::erb_layout(48000, 960, 32, 2), expected);
    size_t total = 0;
    for (size_t w : expected)
        total += w;
    // The bands must cover each bin from DC to Nyquist once: 960 / 2 + 1 = 481.
    EXPECT_EQ(total, 481u);
}

TEST(DFState, RejectsSizesWithoutALayout)
{
    // Two hops of 481 make 962, more than 960. The try block is there because the message is
    // compared too.
    try {
        DFState(48000, 960, 481, 32, 2);
        FAIL();
    } catch (const InternalFailure& e) {
        EXPECT_STREQ(e.what(), "assertion failed: hop_size * 2 <= fft_size");
    }
    EXPECT_NO_THROW(DFState(48000, 961, 480, 32, 2));
    EXPECT_THROW(DFState::erb_layout(48000, 960, 0, 2), InternalFailure);
    EXPECT_THROW(DFState::erb_layout(48000, 960, 300, 2), InternalFailure);  // 300 bands of 2 bins > 481
    // Zero sizes satisfy hop_size * 2 <= fft_size, so another check has to reject them.
    EXPECT_THROW(DFState(48000, 0, 0, 32, 2), InternalFailure);
    EXPECT_THROW(DFState(0, 960, 480, 32, 2), InternalFailure);
}

TEST(DFState, NormStateRamps)
{
    DFState s = builtin_state();
    EXPECT_FLOAT_EQ(s.mean_norm_state.front(), -60.0f);
    // The ramp is linear over 32 entries, so a step is 30 / 31 = 0.9677 dB.
    EXPECT_NEAR(s.mean_norm_state[1], -60.9677f, 1e-4);
    EXPECT_FLOAT_EQ(s.mean_norm_state.back(), -90.0f);
    EXPECT_FLOAT_EQ(s.unit_norm_state.front(), 0.001f);
    EXPECT_NEAR(s.unit_norm_state.back(), 0.0001f, 1e-10);
    ASSERT_EQ(s.unit_norm_state.size(), 96u);
    s.init_unit_norm_state(1);  // a single entry has no ramp
    EXPECT_FLOAT_EQ(s.unit_norm_state[0], 0.001f);
}

TEST(DFState, AnalysisThenSynthesisDelaysByOneFrame)
{
    for (const size_t fft : {960u, 1024u}) {
        const size_t hop = fft == 960 ? 480 : 256;  // also a window of four hops
        DFState s(48000, fft, hop, 32, 2);
        const std::vector<float> in = noise(hop * 12, 3);
        std::vector<float> spec(2 * s.n_freqs), out(in.size());
        for (size_t f = 0; f < 12; ++f) {
            s.analyse_frame(in.data() + f * hop, spec.data());
            s.synthesise_frame(spec.data(), out.data() + f * hop);
        }
        // That is 480 samples for the first size and 768 for the second.
        const size_t delay = fft - hop;
        for (size_t j = 0; j < delay; ++j)
            ASSERT_NEAR(out[j], 0.0f, 1e-6) << j;
        // With overlap beyond 50 % the windows' squares do not add to 1 and the level changes, but the
        // shape is still the input delayed by fft - hop.
        const float scale = out[delay + hop * 3] / in[hop * 3];
        // The scale comes from a single pair, out[1536] / in[768] at size 1024, yet must fit the
        // remaining samples, which shows that the level is constant.
        for (size_t j = delay; j < in.size(); ++j)
            ASSERT_NEAR(out[j], in[j - delay] * (fft == 960 ? 1.0f : scale), 2e-5) << fft << " " << j;
    }
}

TEST(DFState, MatchesThePythonFeatures)
{
    // The training code's features of the frames of a known signal that pass the silence gate.
    const std::vector<float> input = read_f32("input.f32");
    // Holds frame numbers stored as floats; each is multiplied by the hop below to find its
    // samples.
    const std::vector<float> frames = read_f32("frames.f32");
    const std::vector<float> erb = read_f32("feat_erb.f32");
    const std::vector<float> spec = read_f32("feat_spec.f32");
    ASSERT_EQ(erb.size(), frames.size() * 32);
    ASSERT_EQ(spec.size(), frames.size() * 192);

    DFState s = builtin_state();
    std::vector<float> x(2 * 481), e(32), c(2 * 96);
    for (size_t t = 0; t < frames.size(); ++t) {
        // Frames left out of the list never reach the state, so the analysis memory and both
        // running means advance only on listed frames.
        s.analyse_frame(input.data() + static_cast<size_t>(frames[t]) * 480, x.data());
        s.erb_energy_db(x.data(), e.data());
        s.mean_normalise(e.data(), 0.99f);
        s.unit_normalise(x.data(), c.data(), 0.99f);
        for (size_t b = 0; b < 32; ++b)
            ASSERT_NEAR(e[b], erb[t * 32 + b], 1e-4) << t << " " << b;
        // The tolerance is absolute near zero and grows with the expected value.
        for (size_t k = 0; k < 192; ++k)
            ASSERT_NEAR(c[k], spec[t * 192 + k], 1e-4 * (1.0f + std::fabs(spec[t * 192 + k]))) << t << " " << k;
    }
}

TEST(DFState, SilentBandsGiveMinus100Db)
{
    DFState s = builtin_state();
    std::vector<float> x(2 * 481, 0.0f), e(32);
    s.erb_energy_db(x.data(), e.data());
    // Zero energy must give this finite floor, not the minus infinity of a plain logarithm.
    for (float v : e)
        EXPECT_FLOAT_EQ(v, -100.0f);
    s.erb_widths[3] = 0;  // a band without bins keeps 0 before the dB step
    s.erb_widths[4] += 2;
    // With widths 2, 2, 2, 0, 4 band 4 covers bins 6 to 9, and index 16 is the real part of bin 8.
    // The mean power is 1 / 4, about -6.02 dB.
    x[2 * 8] = 1.0f;
    s.erb_energy_db(x.data(), e.data());
    EXPECT_FLOAT_EQ(e[3], -100.0f);
    EXPECT_NEAR(e[4], 10.0f * std::log10(1.0f / 4.0f), 1e-5);
}

TEST(DFState, BandGains)
{
    const std::vector<size_t> widths = DFState::erb_layout(48000, 960, 32, 2);
    const std::vector<float> spec = noise(2 * 481, 9);
    std::vector<float> y = spec;
    const std::vector<float> ones(32, 1.0f);
    DFState::expand_band_gains(widths, ones.data(), ones.size(), y.data());
    EXPECT_EQ(y, spec);

    const std::vector<float> gains = {0.5f, 0.25f};  // shorter than the layout
    // Unit gains left y equal to spec, so this call starts from unscaled data.
    DFState::expand_band_gains(widths, gains.data(), gains.size(), y.data());
    for (size_t k = 0; k < 2 * 481; ++k) {
        // A band of two bins spans four floats: 0 to 3 take the first gain, 4 to 7 the second, and
        // bands without a gain stay as they were.
        const float g = k < 4 ? 0.5f : k < 8 ? 0.25f : 1.0f;
        ASSERT_EQ(y[k], spec[k] * g) << k;
    }
}

TEST(DFState, SynthesisIgnoresImaginaryDcAndNyquist)
{
    // Two new objects start with equal overlap memory, so only the two changed values could make
    // the outputs differ.
    DFState a(48000, 960, 480, 32, 2), b(48000, 960, 480, 32, 2);
    std::vector<float> spec = noise(2 * 481, 5), oa(480), ob(480);
    spec[1] = 0.0f;
    spec[2 * 480 + 1] = 0.0f;
    a.synthesise_frame(spec.data(), oa.data());
    spec[1] = 0.7f;
    // Bin 480 is Nyquist, and its imaginary part sits at index 961.
    spec[2 * 480 + 1] = -0.3f;
    b.synthesise_frame(spec.data(), ob.data());
    EXPECT_EQ(oa, ob);
}
