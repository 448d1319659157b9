// Framing, latency and model loading of NrEngine, with the core test double and without a core.
#include "engine/NrEngine.h"
#include "engine/tests/EngineHarness.h"
#include "engine/tests/FakeCore.h"

#include <gtest/gtest.h>

#include <numbers>
#include <random>

namespace {

class NrEngineLatency : public ::testing::Test {
protected:
    void SetUp() override { resetFakeCore(); }
};

std::vector<float> impulse(size_t n, size_t at, float amp = 0.5f) {
    std::vector<float> x(n, 0.0f);
    x[at] = amp;
    return x;
}

std::vector<float> chirp(size_t n, double rate) {
    std::vector<float> x(n);
    const double f0 = 100, f1 = 0.4 * std::min(rate, 48000.0), dur = n / rate;
    for (size_t i = 0; i < n; ++i) {
        const double t = i / rate;
        x[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * (f0 * t + (f1 - f0) * t * t / (2 * dur))));
    }
    return x;
}

void neutralSettings(NrEngine& e) {
    e.settings.hfBoostDb = 0.0f;  // no high shelf: the fake core's unity output passes unchanged
}

}  // namespace

TEST_F(NrEngineLatency, StatedLatencies) {
    struct Case {
        double rate;
        int block;
        int total, queue;
    } cases[] = {
        {48000, 480, 1752, 0}, {48000, 960, 1752, 0},   {48000, 512, 2200, 448},
        {48000, 441, 2229, 477}, {44100, 480, 2089, 449}, {48000.4, 512, 2200, 448},
    };
    for (const auto& c : cases) {
        NrEngine e;
        e.prepare(c.rate, c.block, "");
        EXPECT_TRUE(e.hasCore());
        EXPECT_EQ(e.totalLatency, c.total) << c.rate << " " << c.block;
        EXPECT_EQ(e.queue, c.queue) << c.rate << " " << c.block;
        EXPECT_EQ(e.resampling, c.rate == 44100) << c.rate;
    }
}

// An impulse (at several positions) and a chirp come out exactly totalLatency host samples later, at
// every rate and block size, with the core double (a unity delay line) and with no core at all.
TEST_F(NrEngineLatency, ImpulseAndChirpComeOutExactlyTotalLatencyLater) {
    const double rates[] = {22050, 44100, 48000, 88200, 96000, 192000};
    const int blocks[] = {1, 64, 441, 480, 512, 960, 4096};
    for (bool withCore : {true, false}) {
        fakeCore().failBuiltIn = !withCore;
        for (double rate : rates) {
            for (int block : blocks) {
                NrEngine e;
                neutralSettings(e);
                e.prepare(rate, block, "");
                ASSERT_EQ(e.hasCore(), withCore);
                const int lat = e.totalLatency;
                const size_t n = static_cast<size_t>(lat) + 3 * static_cast<size_t>(std::max(block, 2000));
                for (size_t at : {size_t(0), size_t(137), size_t(1001)}) {
                    NrEngine f;
                    neutralSettings(f);
                    f.prepare(rate, block, "");
                    const auto out = runBlocks(f, impulse(n, at), block);
                    EXPECT_EQ(argmaxAbs(out), at + lat) << rate << " Hz, block " << block << ", core " << withCore;
                }
                const auto x = chirp(n, rate);
                const auto y = runBlocks(e, x, block);
                EXPECT_EQ(bestLag(x, y, lat - 8, lat + 8), lat) << rate << " Hz, block " << block;
                EXPECT_EQ(e.totalLatency, lat);
                EXPECT_FALSE(e.latencyChanged.load());
            }
        }
    }
}

// At 48 kHz the whole chain is a pure delay when the core returns its input unchanged, or when
// there is no core (no lift, any mix).
TEST_F(NrEngineLatency, AtCoreRateTheOutputIsTheDelayedInputExactly) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.8f, 0.8f);
    std::vector<float> x(20000);
    for (float& v : x) v = u(rng);
    for (bool withCore : {true, false}) {
        for (int block : {1, 480, 512}) {
            fakeCore().failBuiltIn = !withCore;
            NrEngine e;
            neutralSettings(e);
            e.prepare(48000, block, "");
            Knobs k;
            k.mix = withCore ? 0.0f : 0.7f;
            const auto y = runBlocks(e, x, block, k);
            const size_t lat = static_cast<size_t>(e.totalLatency);
            for (size_t i = 0; i < lat; ++i) ASSERT_EQ(y[i], 0.0f) << i;
            for (size_t i = lat; i < y.size(); ++i) ASSERT_EQ(y[i], x[i - lat]) << i << " block " << block;
        }
    }
}

TEST_F(NrEngineLatency, BlockSizeChangeRaisesLatencyOnce) {
    struct Case {
        double rate;
        int prepared, called;
        int before, after;
    } cases[] = {
        {48000, 512, 480, 2200, 2232},
        {48000, 480, 512, 1752, 2232},
        {48000, 64, 4096, 2200, 2232},  // larger than announced: run in prepared-size pieces
        {44100, 512, 4096, 2089, 2089},  // resampling starts at the largest queue
        {44100, 480, 1, 2089, 2089},
    };
    for (const auto& c : cases) {
        NrEngine e;
        neutralSettings(e);
        e.prepare(c.rate, c.prepared, "");
        EXPECT_EQ(e.totalLatency, c.before);
        EXPECT_EQ(e.queueAtMax.load(), c.rate != 48000);
        const size_t at = 333;
        const size_t n = static_cast<size_t>(c.after) + 4 * static_cast<size_t>(c.called) + 1000;
        const auto out = runBlocks(e, impulse(n, at), c.called);
        EXPECT_EQ(e.totalLatency, c.after);
        EXPECT_EQ(e.latencyChanged.load(), c.before != c.after);
        EXPECT_TRUE(e.queueAtMax.load());
        EXPECT_EQ(e.queue, e.maxQueue);
        EXPECT_EQ(argmaxAbs(out), at + static_cast<size_t>(c.after)) << c.prepared << "->" << c.called;
        if (c.rate == 48000) EXPECT_FLOAT_EQ(out[argmaxAbs(out)], 0.5f);

        // Later calls, of any size, change nothing.
        e.latencyChanged = false;
        std::vector<float> more(5000, 0.0f);
        for (int b : {c.prepared, c.called, 7}) e.process(more.data(), b, 100, 0, 0, false);
        EXPECT_EQ(e.totalLatency, c.after);
        EXPECT_FALSE(e.latencyChanged.load());
    }
}

TEST_F(NrEngineLatency, EmptyBlockChangesNothing) {
    NrEngine e;
    e.prepare(48000, 512, "");
    std::vector<float> x(480, 0.0f);
    e.process(x.data(), 480, 100, 0, 0, false);
    EXPECT_EQ(e.lastBlock.load(), 480);
    const int lat = e.totalLatency;
    e.latencyChanged = false;
    e.process(x.data(), 0, 100, 0, 0, false);
    e.process(nullptr, -3, 100, 0, 0, false);
    EXPECT_EQ(e.lastBlock.load(), 480);
    EXPECT_EQ(e.totalLatency, lat);
    EXPECT_FALSE(e.latencyChanged.load());
}

TEST_F(NrEngineLatency, NonFiniteInputIsSilencedAndDoesNotPoisonLaterAudio) {
    NrEngine e;
    neutralSettings(e);
    e.settings.lipOn = 1.0f;
    e.prepare(44100, 441, "");
    std::vector<float> x(30000, 0.0f);
    x[100] = std::nanf("");
    x[101] = INFINITY;
    x[5000] = 0.5f;
    const auto y = runBlocks(e, x, 441);
    for (float v : y) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(argmaxAbs(y), 5000u + static_cast<size_t>(e.totalLatency));
}

TEST_F(NrEngineLatency, ModelLoading) {
    FakeCore& f = fakeCore();
    f.failingPaths = {"/bad.tar.gz"};
    NrEngine e;
    e.prepare(48000, 480, "/user.tar.gz");
    EXPECT_EQ(f.createdPaths, std::vector<std::string>{"/user.tar.gz"});
    EXPECT_EQ(e.loadError(), "");

    // Same path: the handle and its state are kept.
    e.prepare(44100, 512, "/user.tar.gz");
    EXPECT_EQ(f.creates, 1);
    EXPECT_EQ(f.live, 1);

    // Another path: the old handle is freed and the new model loaded.
    f.frameLength = 240;
    f.latency = 720;
    e.prepare(48000, 480, "/other.tar.gz");
    EXPECT_EQ(f.frees, 1);
    EXPECT_EQ(f.live, 1);
    EXPECT_EQ(e.frameLen, 240);
    EXPECT_EQ(e.coreLatency, 720);
    EXPECT_EQ(e.totalLatency, 72 + 240 + 720);

    // A broken user model falls back to the built-in model, with that model's frame and latency;
    // the failing path is not tried again by the next prepare.
    f.frameLength = 480;
    f.latency = 1440;
    e.prepare(48000, 480, "/bad.tar.gz");
    EXPECT_TRUE(e.hasCore());
    EXPECT_EQ(f.createdPaths.back(), "");
    EXPECT_EQ(e.frameLen, 480);
    EXPECT_EQ(e.totalLatency, 1752);
    EXPECT_EQ(e.loadError(), f.failText);
    const int creates = f.creates;
    e.prepare(48000, 480, "/bad.tar.gz");
    EXPECT_EQ(f.creates, creates);

    // After release the same path loads again.
    e.release();
    EXPECT_FALSE(e.hasCore());
    EXPECT_EQ(f.live, 0);
    e.prepare(48000, 480, "/bad.tar.gz");
    EXPECT_EQ(f.creates, creates + 2);
    EXPECT_TRUE(e.hasCore());
}

TEST_F(NrEngineLatency, NoCoreKeepsTheLatencyOfTheLastModel) {
    FakeCore& f = fakeCore();
    f.failBuiltIn = true;
    f.failingPaths = {"/bad.tar.gz"};
    NrEngine e;
    e.prepare(48000, 480, "/bad.tar.gz");
    EXPECT_FALSE(e.hasCore());
    EXPECT_EQ(f.creates, 2);  // the user model, then the built-in one
    EXPECT_EQ(e.totalLatency, 1752);
    EXPECT_FALSE(e.loadError().empty());
}

TEST_F(NrEngineLatency, UnusableModelsAreRefused) {
    struct Case {
        size_t rate, frame, latency;
    } cases[] = {{16000, 480, 1440}, {48000, 0, 1440}, {48000, 100000, 1440}, {48000, 480, size_t(1) << 40}};
    for (const auto& c : cases) {
        resetFakeCore();
        FakeCore& f = fakeCore();
        f.sampleRate = c.rate;
        f.frameLength = c.frame;
        f.latency = c.latency;
        NrEngine e;
        e.prepare(48000, 480, "/odd.tar.gz");
        EXPECT_FALSE(e.hasCore());
        EXPECT_EQ(f.live, 0);
        EXPECT_FALSE(e.loadError().empty());
        EXPECT_EQ(e.totalLatency, 1752);
    }
    resetFakeCore();
    NrEngine e;
    e.prepare(48000, 480, std::string("/a.tar.gz\0/b", 12));
    EXPECT_EQ(fakeCore().createdPaths, std::vector<std::string>{""});  // straight to the built-in model
}
