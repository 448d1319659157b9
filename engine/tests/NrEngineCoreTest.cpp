// NrEngine end to end with the real suppression core and its built-in model.
#include "engine/NrEngine.h"
#include "engine/tests/EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

std::vector<float> noise(size_t n, float amp, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, amp);
    std::vector<float> x(n);
    for (float& v : x) v = d(rng);
    return x;
}

}  // namespace

TEST(NrEngineWithCore, BuiltInModelLoadsWithItsFrameAndLatency) {
    NrEngine e;
    e.prepare(48000, 480, "");
    ASSERT_TRUE(e.hasCore()) << e.loadError();
    EXPECT_EQ(e.frameLen, 480);
    EXPECT_EQ(e.coreLatency, 1440);
    EXPECT_EQ(e.totalLatency, 1752);

    e.prepare(48000, 480, "/nonexistent/model.tar.gz");
    EXPECT_TRUE(e.hasCore());
    EXPECT_EQ(e.loadError().rfind("Could not open model tar file.", 0), 0u) << e.loadError();
}

// With the lowest attenuation limit the core passes most of its input, so the input shows up in the
// output exactly totalLatency samples later.
TEST(NrEngineWithCore, LatencyIsExactThroughTheRealCore) {
    struct Case {
        double rate;
        int block;
    } cases[] = {{48000, 480}, {48000, 512}, {44100, 441}, {96000, 1024}};
    for (const auto& c : cases) {
        NrEngine e;
        e.settings.hfBoostDb = 0.0f;
        e.prepare(c.rate, c.block, "");
        ASSERT_TRUE(e.hasCore());
        const auto x = noise(static_cast<size_t>(c.rate * 1.5), 0.1f, 11);
        Knobs k;
        k.attenDb = 0.0f;
        const auto y = runBlocks(e, x, c.block, k);
        for (float v : y) ASSERT_TRUE(std::isfinite(v));
        const int lat = e.totalLatency;
        EXPECT_EQ(bestLag(x, y, lat - 40, lat + 40), lat) << c.rate << " Hz, block " << c.block;
    }
}

TEST(NrEngineWithCore, FullSuppressionKeepsTheOutputFiniteAndQuieter) {
    NrEngine e;
    e.settings.lipOn = 1.0f;
    e.settings.voiceProtect = 0.5f;
    e.prepare(44100, 512, "");
    const auto x = noise(44100 * 2, 0.05f, 12);
    const auto y = runBlocks(e, x, 512, Knobs{100.0f, 0.0f, 0.0f, false});
    double ex = 0, ey = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_TRUE(std::isfinite(y[i]));
        ex += double(x[i]) * x[i];
        if (i >= static_cast<size_t>(e.totalLatency)) ey += double(y[i]) * y[i];
    }
    EXPECT_LT(ey, ex);
}

// A take that stops at a clip edge or behind a gate: its last moments come out, at every strength,
// as the rest of it does. A voice-like sound (a gliding harmonic tone with a syllable envelope)
// runs until the very end, then digital silence follows.
TEST(NrEngineWithCore, NothingIsLostBeforeDigitalSilence) {
    constexpr int kRate = 48000;
    std::vector<float> x(kRate * 3 / 2, 0.0f);
    const size_t end = kRate;
    double phase = 0.0;
    for (size_t i = 0; i < end; ++i) {
        const double t = double(i) / kRate;
        phase += 2.0 * M_PI * (140.0 + 25.0 * std::sin(2.0 * M_PI * 1.3 * t)) / kRate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
        x[i] = static_cast<float>(0.05 * v * (0.6 + 0.4 * std::sin(2.0 * M_PI * 4.0 * t)));
    }
    auto level = [](const std::vector<float>& v, size_t from, size_t to) {
        double e = 0.0;
        for (size_t i = from; i < to; ++i) e += double(v[i]) * v[i];
        return 10.0 * std::log10(e / double(to - from) + 1e-30);
    };
    const size_t tail = kRate / 20;  // the last 50 ms
    for (const float attenDb : {0.0f, 12.0f, 100.0f}) {
        NrEngine e;
        e.settings.hfBoostDb = 0.0f;
        e.prepare(kRate, 480, "");
        ASSERT_TRUE(e.hasCore());
        const auto y = runBlocks(e, x, 480, Knobs{attenDb, 0.0f, 0.0f, false});
        const size_t lat = static_cast<size_t>(e.totalLatency);
        const double bodyLoss = level(x, end / 2, end - tail) - level(y, end / 2 + lat, end - tail + lat);
        const double tailLoss = level(x, end - tail, end) - level(y, end - tail + lat, end + lat);
        for (size_t i = end - tail; i < end; i += 480) {
            EXPECT_GT(level(y, i + lat, i + lat + 480), level(x, i, i + 480) - bodyLoss - 6.0)
                << "strength " << attenDb << " dB, 10 ms from sample " << i;
        }
        EXPECT_LT(tailLoss, bodyLoss + 3.0) << "strength " << attenDb << " dB";
        if (attenDb == 0.0f) EXPECT_LT(tailLoss, 1.0);
    }
}
