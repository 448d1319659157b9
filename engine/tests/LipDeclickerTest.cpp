/*
 * Drives the click remover with a synthetic voice, adds clicks of known place, length and
 * strength, and checks what was repaired and what was left alone. The run helper sets the controls
 * and collects two streams, the processed output and the dry signal, both 240 samples behind the
 * input. Comparing the two shows what a repair changed, and repairs() tells how many there were. A
 * LipDeclicker keeps its state between runs, so several tests split one signal over two calls to
 * change a control or read a counter midway.
 */
#include "engine/LipDeclicker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000;
// 5 ms at 48 kHz. Every window placed on an output below is shifted by this amount.
constexpr int kDelay = 240;

// The two streams are aligned with each other, so they can be compared index by index without a
// further shift.
struct Output {
    std::vector<float> out, dry;
};

Output run(LipDeclicker& d, const std::vector<float>& in, bool on = true, float amount = 1.0f, float sens = 0.5f) {
    // Higher sensitivity lowers the threshold passed on: 0 gives 10^2.2 = 158, 0.5 gives 10^1.2 =
    // 15.8 and 1 gives 10^0.2 = 1.6.
    d.setControls(on, amount, std::pow(10.0f, (22.0f - 20.0f * sens) / 10.0f));
    Output o{std::vector<float>(in.size()), std::vector<float>(in.size())};
    for (size_t i = 0; i < in.size(); ++i) o.out[i] = d.process(in[i], o.dry[i]);
    return o;
}

/// Voiced-like signal: harmonics of 150 Hz up to 2.4 kHz with falling levels, plus a faint
/// breath-like high band, faded in over 30 ms (an abrupt start is itself a click).
std::vector<float> voiced(size_t n, uint32_t seed = 3) {
    // The seed is fixed, so the signal is the same on every run and the exact repair counts below
    // can hold.
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        double v = 0;
        for (int h = 1; h * 150 <= 2400; ++h) v += 0.2 / h * std::sin(2 * std::numbers::pi * 150 * h * i / kRate + h);
        const double fade = i < 1440 ? 0.5 - 0.5 * std::cos(std::numbers::pi * i / 1440) : 1.0;
        x[i] = static_cast<float>(fade * v) + 0.0005f * noise(rng);
    }
    return x;
}

/// A click: a short burst of high-band energy (a decaying 9 kHz oscillation) of `len` samples.
void addClick(std::vector<float>& x, size_t at, int len, float amp) {
    // The caller must leave room for at + len samples; nothing checks it. The envelope falls
    // towards e^-3, about 0.05, and one 9 kHz cycle lasts 5.3 samples, so even an 8-sample click
    // holds one and a half cycles.
    for (int i = 0; i < len; ++i) {
        const double env = std::exp(-3.0 * i / len);
        x[at + i] += static_cast<float>(amp * env * std::sin(2 * std::numbers::pi * 9000 * i / kRate));
    }
}

/// Windowed-sinc FIR (101 taps, Hann), low-pass at fc, or high-pass as its complement.
std::vector<double> fir(const std::vector<float>& x, double fc, bool highPass) {
    const int half = 50;
    std::vector<double> h(2 * half + 1);
    for (int k = -half; k <= half; ++k) {
        const double w = 0.5 + 0.5 * std::cos(std::numbers::pi * k / (half + 1));
        // At k = 0 the sinc formula would divide 0 by 0; its limit, 2 fc / rate, is used instead.
        const double s = k == 0 ? 2 * fc / kRate : std::sin(2 * std::numbers::pi * fc / kRate * k) / (std::numbers::pi * k);
        h[k + half] = s * w;
    }
    std::vector<double> y(x.size(), 0.0);
    // The filter is centred on sample i and therefore adds no delay, so positions in the result
    // match those in the input. The first and last 50 results stay 0 because the kernel would
    // reach outside the signal there.
    for (size_t i = half; i + half < x.size(); ++i) {
        double s = 0;
        for (int k = -half; k <= half; ++k) s += h[k + half] * x[i - k];
        y[i] = highPass ? x[i] - s : s;
    }
    return y;
}

double energy(const std::vector<double>& y, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i) e += y[i] * y[i];
    return e;
}

/// Input delayed by the look-ahead, for comparing with the output.
std::vector<float> delayed(const std::vector<float>& x) {
    std::vector<float> y(x.size(), 0.0f);
    for (size_t i = kDelay; i < x.size(); ++i) y[i] = x[i - kDelay];
    return y;
}

}  // namespace

// The signal contains a click on purpose: while switched off, the remover must neither touch it
// nor count a repair.
TEST(LipDeclicker, OffIsAPureDelay) {
    LipDeclicker d;
    d.prepare(kRate);
    auto x = voiced(20000);
    addClick(x, 5000, 30, 0.5f);
    const auto o = run(d, x, false);
    const auto want = delayed(x);
    EXPECT_EQ(o.out, want);
    EXPECT_EQ(o.dry, want);
    EXPECT_EQ(d.repairs(), 0);
}

TEST(LipDeclicker, RepairsClicksOnVoice) {
    for (int len : {8, 24, 60}) {
        LipDeclicker d;
        d.prepare(kRate);
        const auto clean = voiced(24000);
        auto x = clean;
        const size_t at = 10000;
        addClick(x, at, len, 0.3f);
        const auto o = run(d, x);
        EXPECT_EQ(d.repairs(), 1) << len;
        EXPECT_EQ(o.dry, delayed(x));

        // High band (above 6 kHz) in the click region falls by at least 20 dB; the low band (below
        // 1 kHz) stays as it was.
        const size_t from = at + kDelay - 30, to = at + kDelay + len + 30;
        const double hfIn = energy(fir(o.dry, 6000, true), from, to);
        const double hfOut = energy(fir(o.out, 6000, true), from, to);
        // -20 dB means that at most a hundredth of the high-band energy is left.
        EXPECT_LT(10 * std::log10(hfOut / hfIn), -20) << len;
        const auto lfIn = fir(o.dry, 1000, false), lfOut = fir(o.out, 1000, false);
        double diff = 0;
        // Measures the energy of the change itself, not the change in energy, so a shift in shape
        // or phase of the low band counts as well. It must stay below a thousandth of the band's
        // own energy.
        for (size_t i = from; i < to; ++i) diff += (lfOut[i] - lfIn[i]) * (lfOut[i] - lfIn[i]);
        EXPECT_LT(10 * std::log10(diff / energy(lfIn, from, to)), -30) << len;
        // Outside the click region nothing changes.
        for (size_t i = 0; i < from - 60; ++i) ASSERT_EQ(o.out[i], o.dry[i]) << i;
    }
}

// A burst longer than longestRun() counts as part of the voice. Both bursts here, 2400 and 200
// samples, exceed the limit of 142, so the output must equal the delayed input exactly.
TEST(LipDeclicker, LongBurstsAreLeftAlone) {
    LipDeclicker d;
    d.prepare(kRate);
    EXPECT_EQ(d.longestRun(), 142);
    auto x = voiced(30000);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t i = 10000; i < 10000 + 2400; ++i) x[i] += noise(rng);  // a 50 ms sibilant
    addClick(x, 20000, 200, 0.3f);                                      // a 4 ms burst
    const auto o = run(d, x);
    EXPECT_EQ(d.repairs(), 0);
    EXPECT_EQ(o.out, delayed(x));
}

// The gap runs from the end of the first click to the start of the second: with 48, the clicks
// start at 8000 and 8058. Gaps up to 1 ms must give one joint repair, while 20 ms must give two.
TEST(LipDeclicker, CloseClicksAreMergedIntoOneRepair) {
    struct Case {
        size_t gap;
        int repairs;
    } cases[] = {{30, 1}, {48, 1}, {960, 2}};
    for (const auto& c : cases) {
        LipDeclicker d;
        d.prepare(kRate);
        auto x = voiced(24000);
        addClick(x, 8000, 10, 0.3f);
        addClick(x, 8000 + 10 + c.gap, 10, 0.3f);
        run(d, x);
        EXPECT_EQ(d.repairs(), c.repairs) << c.gap;
    }
}

TEST(LipDeclicker, HigherSensitivityFindsMoreClicks) {
    auto x = voiced(96000);
    const float amps[] = {0.003f, 0.006f, 0.01f, 0.02f, 0.05f, 0.1f, 0.2f, 0.4f};
    // Eight clicks of rising strength stand 10000 samples apart, far beyond the gaps that are
    // merged, so each can be counted on its own.
    for (size_t k = 0; k < std::size(amps); ++k) addClick(x, 6000 + k * 10000, 16, amps[k]);
    int64_t found[2];
    for (int s = 0; s < 2; ++s) {
        LipDeclicker d;
        d.prepare(kRate);
        run(d, x, true, 1.0f, s == 0 ? 0.0f : 1.0f);
        found[s] = d.repairs();
    }
    EXPECT_GT(found[1], found[0]);
    // Even the least sensitive setting must find a click; without this check, a detector that
    // found none at 0 would still pass the comparison above.
    EXPECT_GE(found[0], 1);
}

TEST(LipDeclicker, ClicksAreFoundAgainAfterAHugeSample) {
    // One absurd but finite sample (its square overflows a float) must not blind the detector.
    for (float huge : {1e20f, -1e20f, std::numeric_limits<float>::max()}) {
        LipDeclicker d;
        d.prepare(kRate);
        auto x = voiced(72000);
        x[10000] = huge;
        for (size_t at : {30000, 45000, 60000}) addClick(x, at, 16, 0.3f);
        // The cut at 20000 lies well after the huge sample has left the delay line at 10240.
        // Whatever it triggered is counted in `before`, and the tail must add exactly its own
        // three clicks.
        const std::vector<float> head(x.begin(), x.begin() + 20000), tail(x.begin() + 20000, x.end());
        run(d, head);
        const int64_t before = d.repairs();
        const auto o = run(d, tail);
        EXPECT_EQ(d.repairs() - before, 3) << huge;
        // The first 240 outputs of the tail still belong to samples of the head, so the check
        // begins where the tail's own samples come out.
        for (size_t i = kDelay; i < o.out.size(); ++i) ASSERT_TRUE(std::isfinite(o.out[i])) << huge << " at " << i;
    }
}

// The counterpart of the click tests: the same kind of voice at the same default sensitivity must
// give no false repair, and not one sample may change.
TEST(LipDeclicker, CleanVoiceIsLeftAlone) {
    LipDeclicker d;
    d.prepare(kRate);
    const auto x = voiced(96000);
    const auto o = run(d, x);  // default sensitivity
    EXPECT_EQ(d.repairs(), 0);
    EXPECT_EQ(o.out, delayed(x));
}

// With no background signal at all, the detector has only zeros to compare the click with, and the
// repair only zeros around it. The result must still be finite, and the output before the click
// exactly 0.
TEST(LipDeclicker, ClickInDigitalSilenceIsRepaired) {
    LipDeclicker d;
    d.prepare(kRate);
    std::vector<float> x(8000, 0.0f);
    addClick(x, 3000, 16, 0.3f);
    const auto o = run(d, x);
    EXPECT_EQ(d.repairs(), 1);
    const size_t from = 3000 + kDelay - 30, to = 3000 + kDelay + 50;
    const double hfIn = energy(fir(o.dry, 6000, true), from, to);
    const double hfOut = energy(fir(o.out, 6000, true), from, to);
    EXPECT_LT(10 * std::log10(hfOut / hfIn), -20);
    for (size_t i = 0; i < from - 60; ++i) ASSERT_EQ(o.out[i], 0.0f);
    for (float v : o.out) ASSERT_TRUE(std::isfinite(v));
}

TEST(LipDeclicker, SilentContextFallsBackToAStraightLine) {
    LipDeclicker d;
    d.prepare(kRate);
    std::vector<float> x(2000, 0.0f);
    run(d, x);
    // Called directly, so the repair does not depend on the detector, which has nothing to find in
    // silence.
    d.repair(1500, 1540);
    EXPECT_EQ(d.fallbacks(), 1);
    float dry = 0;
    // 400 samples are more than the delay of 240, so everything held back at the time of the
    // repair is flushed and seen to be 0.
    for (int i = 0; i < 400; ++i) ASSERT_EQ(d.process(0.0f, dry), 0.0f);
    // Gaps longer than the look-ahead allows are refused.
    d.repair(1500, 1500);
    // Neither the empty gap above nor this one of 249 samples may be counted, so repairs() stays
    // at the 1 from the first call.
    d.repair(1500, 1500 + 249);
    EXPECT_EQ(d.repairs(), 1);
}

TEST(LipDeclicker, AmountBlendsUnrepairedAndRepaired) {
    auto x = voiced(16000);
    addClick(x, 6000, 20, 0.3f);
    LipDeclicker full, half;
    full.prepare(kRate);
    half.prepare(kRate);
    const auto a = run(full, x, true, 1.0f);
    const auto b = run(half, x, true, 0.5f);
    double changed = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        // At amount 1 the output is the repaired signal, so amount 0.5 must give the mean of
        // repaired and dry: 0.2 and 0.4 would give 0.3.
        ASSERT_NEAR(b.out[i], 0.5f * (a.out[i] + a.dry[i]), 1e-6f) << i;
        changed += std::fabs(a.out[i] - a.dry[i]);
    }
    // The comparison above would also hold if nothing had been repaired; this makes sure that a
    // repair took place.
    EXPECT_GT(changed, 0.01);
}

TEST(LipDeclicker, SwitchingOnFadesInOverTenMilliseconds) {
    auto x = voiced(16000);
    addClick(x, 6000, 20, 0.3f);
    const size_t switchAt = 5760;
    LipDeclicker ref, fade;
    ref.prepare(kRate);
    fade.prepare(kRate);
    const auto a = run(ref, x, true);
    // The click enters at 6000, after the switch, and comes out at 6240. That is 480 samples into
    // the fade, where the ramp has reached about 0.63, so an instant switch would be noticed.
    std::vector<float> first(x.begin(), x.begin() + switchAt), rest(x.begin() + switchAt, x.end());
    const auto b1 = run(fade, first, false);
    const auto b2 = run(fade, rest, true);
    EXPECT_EQ(fade.repairs(), 1);
    // One-pole smoothing with a time constant of 480 samples, 10 ms at 48 kHz. After n samples the
    // ramp stands at 1 - e^(-n/480).
    const double coef = 1.0 - std::exp(-1.0 / 480.0);
    int checked = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        const size_t t = switchAt + i;
        const double full = a.out[t] - a.dry[t];
        // Dividing by a tiny repair would magnify rounding errors, so such samples are skipped.
        // The count at the end makes sure that enough were left to prove the ramp.
        if (std::fabs(full) < 1e-3) continue;
        const double ramp = 1.0 - std::pow(1.0 - coef, double(i + 1));
        EXPECT_NEAR((b2.out[i] - b2.dry[i]) / full, ramp, 2e-3) << i;
        ++checked;
    }
    EXPECT_GT(checked, 5);
    (void)b1;
}

// Blocks of any length give what one sample at a time gives, through repairs, merged clicks, the
// fade after switching on and the wrap of every internal ring.
TEST(LipDeclicker, BlocksOfAnyLengthMatchOneSampleAtATime) {
    auto x = voiced(48000, 11);
    for (size_t at : {3000u, 3300u, 9000u, 17000u, 17150u, 30000u, 41000u}) addClick(x, at, 24, 0.3f);
    LipDeclicker one, blocks;
    one.prepare(kRate);
    blocks.prepare(kRate);
    const size_t switchAt = 12000;  // off before, on after: the fade runs inside a block
    std::vector<float> out(x.size()), dry(x.size());
    const int lengths[] = {1, 7, 256, 257, 480, 1000, 33};
    size_t at = 0;
    for (int k = 0; at < x.size(); ++k) {
        size_t len = std::min<size_t>(static_cast<size_t>(lengths[k % 7]), x.size() - at);
        // Blocks are cut at the switch, so that the controls change at exactly sample 12000, as
        // they do for the sample-by-sample run.
        if (at < switchAt) len = std::min(len, switchAt - at);
        // Called before each block, while the other instance gets its controls just twice. Equal
        // results therefore also require that repeating the same values does not restart the fade.
        blocks.setControls(at >= switchAt, 1.0f, 10.0f);
        blocks.processBlock(x.data() + at, out.data() + at, dry.data() + at, static_cast<int>(len));
        at += len;
    }
    one.setControls(false, 1.0f, 10.0f);
    for (size_t i = 0; i < x.size(); ++i) {
        if (i == switchAt) one.setControls(true, 1.0f, 10.0f);
        float d = 0.0f;
        const float y = one.process(x[i], d);
        ASSERT_EQ(y, out[i]) << i;
        ASSERT_EQ(d, dry[i]) << i;
    }
    // Three of the seven clicks arrive while the remover is off and four after it is switched on.
    // Reaching 4 shows that the comparison really passed through repairs.
    EXPECT_GE(one.repairs(), 4);
    EXPECT_EQ(blocks.repairs(), one.repairs());
}
