/*
 * Checks the limiter's delay, ceiling, gain ramp, setting limits and handling of non-finite
 * samples on synthetic signals. Each test prepares a limiter and then brackets its samples between
 * beginBlock, which takes the settings, and endBlock, which returns the gain change in dB. With K
 * the length that prepare returns, input i leaves at output i + K - 1, and the tests index their
 * outputs by that rule.
 */
#include "engine/Limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Treats the whole input as one block, so the dB value covers all of it. The limiter keeps its
// state afterwards; the caller must have prepared it.
std::vector<float> run(Limiter& lim, const std::vector<float>& in, float ceilingDb, float relMs, float* db = nullptr) {
    lim.beginBlock(ceilingDb, relMs);
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = lim.process(in[i]);
    const float d = lim.endBlock();
    if (db) *db = d;
    return out;
}

std::vector<float> sine(int n, double freq, double rate, float amp) {
    std::vector<float> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) s[i] = amp * static_cast<float>(std::sin(2 * std::numbers::pi * freq * i / rate));
    return s;
}

}  // namespace

// The length is 1.5 ms of samples, rounded, plus one: 44100 Hz gives 66.15, so 66 + 1 = 67. At 100
// Hz that rule would give 1, yet 2 is expected, so 2 is the smallest length.
TEST(Limiter, LengthFollowsRate) {
    Limiter lim;
    EXPECT_EQ(lim.prepare(48000, 60), 73);
    EXPECT_EQ(lim.prepare(44100, 60), 67);
    EXPECT_EQ(lim.prepare(1000, 60), 3);  // nint(1.5) + 1
    EXPECT_EQ(lim.prepare(100, 60), 2);
    EXPECT_EQ(lim.prepare(0, 60), 73);  // unknown rate counts as 48 kHz
}

TEST(Limiter, FullScaleSineStaysUnderCeiling) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        Limiter lim;
        lim.prepare(rate, 60);
        float db = 0;
        const auto out = run(lim, sine(static_cast<int>(rate), 997, rate, 1.0f), -0.2f, 60, &db);
        const float ceil = std::pow(10.0f, -0.2f / 20.0f);
        float peak = 0;
        for (float y : out) peak = std::max(peak, std::fabs(y));
        EXPECT_LE(peak, ceil) << rate;
        // The lower bound catches a limiter that meets the ceiling merely by turning the signal
        // down too far.
        EXPECT_GT(peak, 0.95f * ceil) << rate;
        // A peak of 1.0 is 0 dBFS, so a ceiling of -0.2 dB needs about -0.2 dB of gain.
        EXPECT_NEAR(db, -0.2f, 0.05f) << rate;
    }
}

TEST(Limiter, QuietSignalPassesUnchangedAndDelayed) {
    for (double rate : {44100.0, 48000.0}) {
        Limiter lim;
        const int k = lim.prepare(rate, 60);
        std::mt19937 rng(1);
        // The ceiling of -0.2 dB is about 0.977, above every sample here, so the gain must stay at
        // exactly 1 and the outputs can be compared bit for bit.
        std::uniform_real_distribution<float> u(-0.9f, 0.9f);
        std::vector<float> in(4000);
        for (float& x : in) x = u(rng);
        // Starts at a value the test does not accept, so the final check also proves that the
        // result was written.
        float db = 1;
        const auto out = run(lim, in, -0.2f, 60, &db);
        for (int i = 0; i < k - 1; ++i) ASSERT_EQ(out[i], 0.0f);
        for (size_t i = k - 1; i < in.size(); ++i) ASSERT_EQ(out[i], in[i - (k - 1)]) << i;
        EXPECT_EQ(db, 0.0f);
    }
}

TEST(Limiter, SpikeRampsDownBeforeAndRecoversAfter) {
    Limiter lim;
    const int k = lim.prepare(48000, 10);
    const int spikeAt = 1000;
    std::vector<float> in(20000, 0.1f);
    in[spikeAt] = 4.0f;
    const auto out = run(lim, in, 0.0f, 10);
    // K is 73 at 48 kHz, so the spike put in at 1000 comes out at 1072, at a gain of 1 / 4.
    const int outSpike = spikeAt + k - 1;
    EXPECT_LE(std::fabs(out[outSpike]), 1.0f);
    EXPECT_NEAR(out[outSpike], 1.0f, 1e-5f);  // the gain reached ceiling / 4 exactly at the spike
    // Untouched before the ramp, falling during the K - 1 samples before the spike.
    EXPECT_FLOAT_EQ(out[outSpike - k], 0.1f);
    // The first comparison is output 1001 against 1000; output 999 was just checked to be still
    // untouched.
    for (int i = outSpike - k + 2; i < outSpike; ++i) EXPECT_LT(out[i], out[i - 1]) << i;
    // Rising again after it, back to unity within a few release times.
    for (int i = outSpike + 2; i < outSpike + 2000; ++i) EXPECT_GE(out[i], out[i - 1]) << i;
    // 9000 samples are 187.5 ms, almost 19 times the 10 ms release.
    EXPECT_NEAR(out[outSpike + 9000], 0.1f, 1e-5f);
}

// Each row pairs a setting with the limit it must act as: the ceiling is held to -24..0 dB, the
// release to at least 1 ms, and NaN acts as the lower limit.
TEST(Limiter, OutOfRangeSettingsActAsTheirLimits) {
    struct Case {
        float ceilingDb, relMs, asCeilingDb, asRelMs;
    } cases[] = {
        {-30.0f, 60.0f, -24.0f, 60.0f},
        {3.0f, 60.0f, 0.0f, 60.0f},
        {std::nanf(""), 60.0f, -24.0f, 60.0f},
        {-6.0f, 0.0f, -6.0f, 1.0f},
        {-6.0f, -50.0f, -6.0f, 1.0f},
        {-6.0f, std::nanf(""), -6.0f, 1.0f},
    };
    // The amplitude of 1.5 exceeds even the highest ceiling, 1.0, so the limiter has to work in
    // each case and a differing setting would show in the output.
    const auto in = sine(20000, 440, 48000, 1.5f);
    for (const auto& c : cases) {
        Limiter a, b;
        a.prepare(48000, 60);
        b.prepare(48000, 60);
        const auto outA = run(a, in, c.ceilingDb, c.relMs);
        const auto outB = run(b, in, c.asCeilingDb, c.asRelMs);
        EXPECT_EQ(outA, outB) << c.ceilingDb << " " << c.relMs;
    }
}

TEST(Limiter, NonFiniteInputBecomesSilenceNotNoise) {
    Limiter lim;
    const int k = lim.prepare(48000, 60);
    std::vector<float> in(400, 0.25f);
    in[100] = std::nanf("");
    in[200] = INFINITY;
    const auto out = run(lim, in, -0.2f, 60);
    for (float y : out) ASSERT_TRUE(std::isfinite(y));
    // NaN must come out as exactly 0, while infinity only has to stay within the ceiling.
    EXPECT_EQ(out[100 + k - 1], 0.0f);
    EXPECT_LE(std::fabs(out[200 + k - 1]), std::pow(10.0f, -0.2f / 20.0f));
}

// Blocks give what one sample at a time gives: idle stretches, peaks, the release back to idle,
// a ceiling lowered under samples already in the delay line, and non-finite samples.
TEST(Limiter, BlocksMatchOneSampleAtATime) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(48000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = noise(rng);
    // The pairs 3000/3040 and 20000/20070 lie closer than the 72-sample delay, so the second peak
    // enters before the first has left.
    for (size_t at : {3000u, 3040u, 9000u, 20000u, 20070u, 33000u}) x[at] = 1.5f;
    x[25000] = std::numeric_limits<float>::quiet_NaN();
    x[25001] = std::numeric_limits<float>::infinity();
    // Lengths and ceilings advance together, so the -24 dB ceiling comes with the 73-sample
    // blocks. That is about 0.063, low enough for the background noise to reach it at times.
    const int lengths[] = {480, 1, 73, 512, 7, 1000};
    const float ceilings[] = {-1.0f, -1.0f, -24.0f, -1.0f, 0.0f, -6.0f};
    Limiter one, blocks;
    one.prepare(48000, 20);
    blocks.prepare(48000, 20);
    size_t at = 0;
    for (int k = 0; at < x.size(); ++k) {
        const size_t len = std::min<size_t>(static_cast<size_t>(lengths[k % 6]), x.size() - at);
        const float c = ceilings[k % 6];
        std::vector<float> ref(x.begin() + static_cast<std::ptrdiff_t>(at),
                               x.begin() + static_cast<std::ptrdiff_t>(at + len));
        std::vector<float> io = ref;
        // Both limiters get their settings at the same sample, which leaves the way the samples
        // are handed over as the only difference.
        one.beginBlock(c, 20);
        blocks.beginBlock(c, 20);
        for (float& v : ref) v = one.process(v);
        blocks.processBlock(io.data(), static_cast<int>(len));
        for (size_t i = 0; i < len; ++i) ASSERT_EQ(io[i], ref[i]) << at + i;
        ASSERT_EQ(blocks.endBlock(), one.endBlock()) << at;
        at += len;
    }
}
