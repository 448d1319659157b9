// Per-frame voice processing of NrEngine against the core test double (48 kHz, 480-sample blocks,
// so frame f's sample j leaves the engine at output index 72 + 480 f + j).
#include "engine/NrEngine.h"
#include "engine/tests/EngineHarness.h"
#include "engine/tests/FakeCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <xmmintrin.h>

namespace {

constexpr int kFrame = 480;
constexpr int kLimDelay = 72;

class NrEngineFrame : public ::testing::Test {
protected:
    void SetUp() override {
        resetFakeCore();
        engine.settings.hfBoostDb = 0.0f;
    }
    /// Prepares with a fresh core, so the double numbers its frames from 0 again.
    void prepare() {
        engine.release();
        engine.prepare(48000, kFrame, "");
    }
    std::vector<float> run(const std::vector<float>& in, Knobs k = {}) { return runBlocks(engine, in, kFrame, k); }
    /// Output sample j of frame f.
    static float at(const std::vector<float>& y, int f, int j) { return y[kLimDelay + kFrame * f + j]; }

    NrEngine engine;
};

/// Voiced (SNR 20 dB) for frames before `lastVoiced` + 1, silent (-30 dB) after.
void voicedUntil(int64_t lastVoiced) {
    fakeCore().lsnr = [lastVoiced](int64_t f) { return f <= lastVoiced ? 20.0f : -30.0f; };
}

}  // namespace

TEST_F(NrEngineFrame, NoLimitAtFullStrengthWithoutProtection) {
    prepare();
    run(std::vector<float>(kFrame * 50, 0.01f));
    ASSERT_EQ(fakeCore().attenLims.size(), 50u);
    for (float lim : fakeCore().attenLims) EXPECT_EQ(lim, 100.0f);
}

TEST_F(NrEngineFrame, AttenuationIsSmoothedPerFrame) {
    prepare();
    run(std::vector<float>(kFrame, 0.0f), Knobs{20.0f});
    run(std::vector<float>(kFrame * 120, 0.0f), Knobs{40.0f});
    const auto& lims = fakeCore().attenLims;
    const float coef = static_cast<float>(1.0 - std::exp(-0.1));  // 0.09516 per 480-sample frame
    EXPECT_EQ(lims[0], 20.0f);  // the first frame takes the value at once
    EXPECT_NEAR(lims[1], 20.0f + 20.0f * coef, 1e-4f);
    EXPECT_NEAR(lims.back(), 40.0f, 0.01f);
    // Small limits are sent as at least 0.5 dB.
    prepare();
    fakeCore().attenLims.clear();
    run(std::vector<float>(kFrame * 2, 0.0f), Knobs{0.1f});
    EXPECT_EQ(fakeCore().attenLims.back(), 0.5f);
}

TEST_F(NrEngineFrame, ABadAttenuationValueIsClampedAndForgotten) {
    struct Case {
        float bad;
        float sent;  // what the core receives while the bad value lasts
    } cases[] = {{std::nanf(""), 0.5f}, {INFINITY, 100.0f}, {-INFINITY, 0.5f}, {1e30f, 100.0f}, {-50.0f, 0.5f}};
    for (const auto& c : cases) {
        resetFakeCore();
        prepare();
        run(std::vector<float>(kFrame * 5, 0.0f), Knobs{20.0f});
        run(std::vector<float>(kFrame * 200, 0.0f), Knobs{c.bad});
        EXPECT_EQ(fakeCore().attenLims.back(), c.sent) << c.bad;
        run(std::vector<float>(kFrame * 200, 0.0f), Knobs{20.0f});
        EXPECT_NEAR(fakeCore().attenLims.back(), 20.0f, 0.01f) << "after " << c.bad;
    }
}

TEST_F(NrEngineFrame, ABadMixValueIsClampedAndForgotten) {
    for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
        resetFakeCore();
        prepare();
        run(std::vector<float>(kFrame * 50, 0.1f), Knobs{100.0f, bad});
        const auto y = run(std::vector<float>(kFrame * 200, 0.1f), Knobs{100.0f, 0.0f});
        // The core double passes its input through, so with the mix back at 0 the output is the input.
        EXPECT_NEAR(y.back(), 0.1f, 1e-4f) << bad;
    }
}

TEST_F(NrEngineFrame, VoiceProtectionConvergesToItsTarget) {
    struct Case {
        float vp, target;
    } cases[] = {{0.5f, 16.5f}, {1.0f, 6.0f}, {7.0f, 6.0f}, {0.0f, 100.0f}, {-1.0f, 100.0f}};
    for (const auto& c : cases) {
        resetFakeCore();
        engine.settings.voiceProtect = c.vp;
        prepare();
        run(std::vector<float>(kFrame * 100, 0.01f));
        EXPECT_NEAR(fakeCore().attenLims.back(), c.target, 1e-3f) << c.vp;
    }
    // Protection never raises a limit that is already lower.
    resetFakeCore();
    engine.settings.voiceProtect = 0.5f;
    prepare();
    run(std::vector<float>(kFrame * 100, 0.01f), Knobs{10.0f});
    EXPECT_NEAR(fakeCore().attenLims.back(), 10.0f, 1e-3f);
}

TEST_F(NrEngineFrame, VoiceProtectionHoldsNineFramesThenRelaxes) {
    const int lastVoiced = 99;
    voicedUntil(lastVoiced);
    engine.settings.voiceProtect = 0.5f;
    prepare();
    run(std::vector<float>(kFrame * 200, 0.01f));
    const auto& lims = fakeCore().attenLims;
    // Frame 100 still sees the voiced frame 99 as "previous"; then nine hangover frames.
    for (int f = 50; f <= lastVoiced + 10; ++f) EXPECT_NEAR(lims[f], 16.5f, 1e-3f) << f;
    for (int f = lastVoiced + 11; f <= lastVoiced + 37; ++f) {
        EXPECT_GT(lims[f], lims[f - 1]) << f;
        EXPECT_LT(lims[f], 99.0f) << f;
    }
    EXPECT_EQ(lims[lastVoiced + 38], 100.0f);
}

TEST_F(NrEngineFrame, PostFilterStrengthIsSentOnlyWhenItChanges) {
    struct Case {
        float amount;
        float beta;
    } cases[] = {{0.4f, 0.02f}, {0.0f, 0.0f}, {1.0f, 0.05f}, {3.0f, 0.05f}, {-2.0f, 0.0f}, {std::nanf(""), 0.0f}};
    for (const auto& c : cases) {
        resetFakeCore();
        engine.settings.pfAmount = c.amount;
        prepare();
        run(std::vector<float>(kFrame * 10, 0.0f));
        ASSERT_EQ(fakeCore().betas.size(), 1u) << c.amount;
        EXPECT_FLOAT_EQ(fakeCore().betas[0], c.beta);
    }
    engine.settings.pfAmount = 0.8f;
    run(std::vector<float>(kFrame * 10, 0.0f));
    EXPECT_EQ(fakeCore().betas.size(), 2u);
    EXPECT_FLOAT_EQ(fakeCore().betas[1], 0.04f);
}

TEST_F(NrEngineFrame, LiftAttackFollowsItsCoefficient) {
    engine.settings.attackMs = 10.0f;
    prepare();
    const float liftT = std::pow(10.0f, 12.0f / 20.0f);
    const auto y = run(std::vector<float>(kFrame * 20, 0.1f), Knobs{100.0f, 0.0f, 12.0f});
    const double a = 1.0 - std::exp(-1.0 / 480.0);
    EXPECT_NEAR(a, 0.0020812, 1e-7);
    // The dry signal is 0.1 from frame 4 on (declicker and core delays: 1680 samples).
    for (int f = 4; f < 8; ++f) {
        for (int j : {0, 100, 479}) {
            const int steps = kFrame * f + j + 1;
            const double expected = 0.1 * (liftT - (liftT - 1.0) * std::pow(1.0 - a, steps));
            EXPECT_NEAR(at(y, f, j), expected, 2e-5) << f << " " << j;
        }
    }
}

TEST_F(NrEngineFrame, LiftReachesItsGainDuringVoiceAndReleasesAfterTheHold) {
    voicedUntil(299);
    prepare();
    const auto y = run(std::vector<float>(kFrame * 1000, 0.1f), Knobs{100.0f, 0.0f, 12.0f});
    EXPECT_NEAR(at(y, 299, 0), 0.1f * 3.98107f, 1e-4f);
    // Three seconds later, back at unity up to where single-precision steps of the 300 ms release
    // stop moving it (below 1e-3, 0.01 dB).
    EXPECT_NEAR(at(y, 999, 0), 0.1f, 1e-4f);
}

TEST_F(NrEngineFrame, LiftReleaseFollowsItsCoefficient) {
    // Voice up to frame 100 (frame 100 sees the voiced frame 99), a hold of one frame, so the release
    // starts with frame 101 from the full 12 dB lift.
    voicedUntil(99);
    engine.settings.holdMs = 0.0f;
    engine.settings.attackMs = 10.0f;
    engine.settings.releaseMs = 100.0f;
    prepare();
    const double liftT = std::pow(10.0, 12.0 / 20.0);
    const auto y = run(std::vector<float>(kFrame * 120, 0.1f), Knobs{100.0f, 0.0f, 12.0f});
    EXPECT_NEAR(at(y, 100, 479), 0.1 * liftT, 1e-5);
    const double r = 1.0 - std::exp(-1.0 / 4800.0);
    for (int f = 101; f < 110; ++f) {
        for (int j : {0, 240, 479}) {
            const int steps = kFrame * (f - 101) + j + 1;
            const double expected = 0.1 * (1.0 + (liftT - 1.0) * std::pow(1.0 - r, steps));
            EXPECT_NEAR(at(y, f, j), expected, 2e-5) << f << " " << j;
        }
    }
}

TEST_F(NrEngineFrame, HoldKeepsTheLiftForItsFrames) {
    struct Case {
        float holdMs;
        int framesAfter;  // voiced-counting frames after the last voiced one that keep the lift
    } cases[] = {{250.0f, 25}, {0.0f, 1}, {-100.0f, 1}, {1e30f, 10000}, {std::nanf(""), 1}};
    const int lastVoiced = 99;  // frame 100 still counts as voice (its previous frame was voiced)
    for (const auto& c : cases) {
        resetFakeCore();
        voicedUntil(lastVoiced);
        engine.settings.holdMs = c.holdMs;
        prepare();
        const auto y = run(std::vector<float>(kFrame * 300, 0.1f), Knobs{100.0f, 0.0f, 12.0f});
        int firstFalling = -1;
        for (int f = 5; f < 300 && firstFalling < 0; ++f)
            if (at(y, f, 1) < at(y, f, 0)) firstFalling = f;
        const int expected = c.framesAfter >= 200 ? -1 : lastVoiced + 1 + c.framesAfter;
        EXPECT_EQ(firstFalling, expected) << c.holdMs;
    }
}

TEST_F(NrEngineFrame, VoiceFlagFollowsTheCoresEstimate) {
    voicedUntil(9);
    prepare();
    run(std::vector<float>(kFrame * 5, 0.0f));
    EXPECT_TRUE(engine.voiceActive.load());
    run(std::vector<float>(kFrame * 10, 0.0f));
    EXPECT_FALSE(engine.voiceActive.load());
    engine.settings.speechThrDb = -40.0f;  // used as it is
    run(std::vector<float>(kFrame * 1, 0.0f));
    EXPECT_TRUE(engine.voiceActive.load());
}

TEST_F(NrEngineFrame, ListenOutputsWhatWasRemovedWhateverTheMix) {
    fakeCore().gain = 0.25f;
    prepare();
    std::vector<float> x(kFrame * 20);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.01f * i);
    const auto y = run(x, Knobs{100.0f, 0.7f, 6.0f, true});
    const size_t lat = static_cast<size_t>(engine.totalLatency);
    for (size_t i = lat; i < y.size(); ++i) ASSERT_NEAR(y[i], 0.75f * x[i - lat], 1e-6f) << i;
}

TEST_F(NrEngineFrame, ListenFadesInOverAboutTwentyMilliseconds) {
    fakeCore().gain = 0.0f;  // the core removes everything: removed == dry
    prepare();
    std::vector<float> x(kFrame * 40, 0.2f);
    Knobs k{100.0f, 0.0f, 0.0f, false};
    auto y = run(std::vector<float>(x.begin(), x.begin() + kFrame * 10), k);
    k.listen = true;
    y = run(std::vector<float>(x.begin(), x.begin() + kFrame * 30), k);
    // The output moves from 0 (all removed) towards the removed part 0.2 with a 20 ms time constant.
    const int start = kLimDelay;  // first sample of the frame processed with listen on
    EXPECT_NEAR(y[start + 959], 0.2f * (1.0f - std::exp(-1.0f)), 2e-3f);
    // Single-precision steps stall within 3e-5 of full listen, a -90 dB remainder of the result.
    EXPECT_NEAR(y.back(), 0.2f, 0.2f * 3e-5f);
}

TEST_F(NrEngineFrame, BypassFadesToTheDrySignal) {
    fakeCore().gain = 0.25f;
    prepare();
    std::vector<float> x(kFrame * 40);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.01f * i);
    const auto y = run(x, Knobs{100.0f, 1.0f, 0.0f, false});
    const size_t lat = static_cast<size_t>(engine.totalLatency);
    for (size_t i = lat; i < y.size(); ++i) ASSERT_NEAR(y[i], x[i - lat], 1e-6f) << i;
}

TEST_F(NrEngineFrame, FailedFrameOutputsTheDrySignalAndCountsAsVoice) {
    fakeCore().gain = 0.5f;
    fakeCore().rc = [](int64_t f) { return f == 8 ? 3 : 0; };
    fakeCore().lsnr = [](int64_t) { return -30.0f; };
    prepare();
    std::vector<float> x(kFrame * 14);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * std::sin(0.02f * i);
    const auto y = run(x);
    const int lat = engine.totalLatency;
    for (int f : {6, 7, 8, 9, 10}) {
        const float scale = f == 8 ? 1.0f : 0.5f;
        for (int j = 0; j < kFrame; j += 37) {
            const int i = kLimDelay + kFrame * f + j;
            EXPECT_NEAR(y[i], scale * x[i - lat], 1e-6f) << f << " " << j;
        }
    }
    EXPECT_EQ(fakeCore().frames, 14);  // processing went on after the failure
}

TEST_F(NrEngineFrame, NonFiniteCoreOutputIsTreatedAsAFailedFrame) {
    fakeCore().gain = std::nanf("");
    prepare();
    const auto y = run(std::vector<float>(kFrame * 10, 0.1f));
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(y.back(), 0.1f, 1e-6f);
}

TEST_F(NrEngineFrame, WithoutCoreLiftStillActsOnTheLastEstimate) {
    fakeCore().failBuiltIn = true;
    prepare();
    ASSERT_FALSE(engine.hasCore());
    const auto y = run(std::vector<float>(kFrame * 200, 0.1f), Knobs{100.0f, 0.0f, 6.0f, true});
    // Voice is assumed (35 dB after construction), the lift applies, and listen yields silence.
    EXPECT_TRUE(engine.voiceActive.load());
    EXPECT_NEAR(y.back(), 0.0f, 1e-6f);
    const auto z = run(std::vector<float>(kFrame * 200, 0.1f), Knobs{100.0f, 0.0f, 6.0f, false});
    EXPECT_NEAR(z.back(), 0.1f * std::pow(10.0f, 6.0f / 20.0f), 1e-5f);
    EXPECT_EQ(fakeCore().frames, 0);
}

TEST_F(NrEngineFrame, HighShelfLiftsOnlyTheHighBandDuringVoice) {
    engine.settings.hfBoostDb = 6.0f;
    prepare();
    auto tone = [](float w) {
        std::vector<float> x(kFrame * 100);
        for (size_t i = 0; i < x.size(); ++i) x[i] = 0.2f * std::sin(w * i);
        return x;
    };
    auto peakTail = [](const std::vector<float>& y) {
        float p = 0;
        for (size_t i = y.size() - 2000; i < y.size(); ++i) p = std::max(p, std::fabs(y[i]));
        return p;
    };
    const float low = peakTail(run(tone(2 * 3.14159265f * 200 / 48000)));
    prepare();
    const float high = peakTail(run(tone(2 * 3.14159265f * 16000 / 48000)));
    EXPECT_NEAR(low, 0.2f, 0.005f);
    EXPECT_GT(high, 0.2f * 1.6f);  // close to +6 dB near the top of the band
    EXPECT_LT(high, 0.2f * 2.01f);
}

// The recursive filters decay into denormal numbers after a sound ends in digital silence; they are
// flushed whoever calls the engine, and the caller's floating-point mode is left as it was.
TEST_F(NrEngineFrame, SilenceAfterSoundLeavesNoDenormalsAndTheCallersModeAlone) {
    engine.settings.hfBoostDb = 6.0f;
    engine.settings.lipOn = 1.0f;
    prepare();
    std::vector<float> x(kFrame * 600, 0.0f);
    for (int i = 0; i < kFrame * 20; ++i) x[i] = 0.5f * std::sin(0.37f * i) * std::sin(0.0021f * i);
    const unsigned before = _mm_getcsr();
    const auto y = run(x, Knobs{100.0f, 0.3f, 6.0f, false});
    EXPECT_EQ(_mm_getcsr(), before);
    size_t denormals = 0;
    for (float v : y) denormals += std::fpclassify(v) == FP_SUBNORMAL;
    EXPECT_EQ(denormals, 0u);
}
