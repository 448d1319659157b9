// MicProcessor without a server: when its engine starts, and that a new engine takes over without
// a click.
#include "engine/NrEngine.h"
#include "tools/MicProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

/// Runs `cycles` cycles of a 220 Hz tone through `mic`, appending the output to `out`.
void tone(MicProcessor& mic, int cycles, int n, int rate, int64_t& t, std::vector<float>& out) {
    std::vector<float> in(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    for (int c = 0; c < cycles; ++c) {
        for (int i = 0; i < n; ++i, ++t) in[size_t(i)] = 0.3f * float(std::sin(2 * std::numbers::pi * 220 * t / rate));
        mic.process(in.data(), y.data(), n, rate);
        out.insert(out.end(), y.begin(), y.end());
    }
}

}  // namespace

TEST(MicProcessor, EngineStartsAtTheFirstSound) {
    MicProcessor a, b;
    for (MicProcessor* m : {&a, &b}) {
        auto e = MicProcessor::makeEngine(48000, "");
        ASSERT_TRUE(m->offer(e));
    }
    // a hears 300 samples of digital silence (and a missing source) first; b does not.
    std::vector<float> in(256, 0.0f), ya(256), yb(256);
    a.process(nullptr, ya.data(), 256, 48000);
    a.process(in.data(), ya.data(), 256, 48000);
    for (float v : ya) EXPECT_EQ(v, 0.0f);
    std::vector<float> sound(4800);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = 0.2f * float(std::sin(0.05 * double(i)));
    std::vector<float> first(in);  // 44 zeros, then the sound
    std::copy(sound.begin(), sound.begin() + 212, first.begin() + 44);
    a.process(first.data(), ya.data(), 256, 48000);
    std::vector<float> outA(ya.begin() + 44, ya.end()), outB;
    b.process(sound.data(), yb.data(), 212, 48000);
    outB.assign(yb.begin(), yb.begin() + 212);
    for (size_t off = 212; off + 256 <= sound.size(); off += 256) {
        a.process(sound.data() + off, ya.data(), 256, 48000);
        b.process(sound.data() + off, yb.data(), 256, 48000);
        outA.insert(outA.end(), ya.begin(), ya.end());
        outB.insert(outB.end(), yb.begin(), yb.end());
    }
    ASSERT_EQ(outA.size(), outB.size());
    EXPECT_EQ(outA, outB);
}

TEST(MicProcessor, NewEngineTakesOverWithoutAJump) {
    // Bypassed, each engine's output is the tone delayed by its latency, so a handover that does not
    // wait for the new engine's output, or does not fade, shows as a step or a gap.
    const int rate = 48000, n = 256;
    MicProcessor mic;
    EngineOptions o;
    o.bypass = true;
    mic.setOptions(o);
    auto first = MicProcessor::makeEngine(rate, "");
    ASSERT_TRUE(mic.offer(first));
    std::vector<float> out;
    int64_t t = 0;
    tone(mic, 100, n, rate, t, out);
    EXPECT_TRUE(mic.collect());

    auto second = MicProcessor::makeEngine(rate, "");
    ASSERT_TRUE(mic.offer(second));
    std::unique_ptr<NrEngine> third = MicProcessor::makeEngine(rate, "");
    EXPECT_FALSE(mic.offer(third)) << "a second handover started before the first ended";
    const size_t handover = out.size();
    tone(mic, 40, n, rate, t, out);
    EXPECT_TRUE(mic.collect()) << "the new engine did not take over";

    // Largest step of the tone itself: 0.3 * 2 pi 220 / 48000, plus the limiter's and float rounding.
    const float maxStep = 0.3f * float(2 * std::numbers::pi * 220 / rate) * 1.05f;
    float worst = 0;
    for (size_t i = handover - 2000; i < out.size(); ++i) worst = std::max(worst, std::fabs(out[i] - out[i - 1]));
    EXPECT_LT(worst, maxStep);
    float level = 0;
    for (size_t i = out.size() - 2000; i < out.size(); ++i) level = std::max(level, std::fabs(out[i]));
    EXPECT_GT(level, 0.25f) << "the tone did not come through after the handover";
}
