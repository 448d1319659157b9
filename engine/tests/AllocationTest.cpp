// Counts heap allocations made by NrEngine::process after prepare: there must be none, for every
// block size and rate, with and without a core, with the declicker, listen and setting changes.
#include "engine/NrEngine.h"
#include "engine/tests/EngineHarness.h"
#include "engine/tests/FakeCore.h"
#include "rtcheck/RealtimeDetector.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Scenario {
    double rate;
    int prepared;
    int called;
    bool core;
};

long countProcessAllocations(const Scenario& s) {
    resetFakeCore();
    fakeCore().failBuiltIn = !s.core;
    fakeCore().rc = [](int64_t f) { return f % 7 == 3 ? 3 : 0; };
    fakeCore().lsnr = [](int64_t f) { return f % 40 < 20 ? 20.0f : -30.0f; };
    NrEngine e;
    e.settings.lipOn = 1.0f;
    e.settings.voiceProtect = 0.5f;
    e.prepare(s.rate, s.prepared, "");

    std::vector<float> buf(static_cast<size_t>(s.called));
    uint32_t seed = 1;
    rtcheck::RealtimeDetector detector;
    for (int b = 0; b < 60; ++b) {
        for (float& x : buf) {
            seed = seed * 1664525u + 1013904223u;
            x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * (b % 3 == 0 ? 2.5f : 0.2f);
        }
        if (b % 10 == 0) buf[buf.size() / 2] = 0.9f;  // click-like spikes for the declicker
        e.settings.pfAmount = (b % 4) * 0.25f;
        e.settings.limReleaseMs = 20.0f + b;
        e.settings.ceilingDb = -0.1f * (b % 5);
        e.process(buf.data(), s.called, 30.0f + b % 3, 0.1f, 6.0f, b % 20 > 10);
    }
    detector.disarm();
    return static_cast<long>(detector.events().allocations);
}

}  // namespace

TEST(NrEngineAllocations, ProcessNeverAllocates) {
    {
        // The detector sees this binary's allocations.
        rtcheck::RealtimeDetector detector;
        int* volatile probe = new int(3);
        delete probe;
        ASSERT_EQ(detector.events().allocations, 1u);
    }

    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (int block : {1, 64, 441, 480, 512, 960, 4096}) {
            for (bool core : {true, false}) {
                EXPECT_EQ(countProcessAllocations({rate, block, block, core}), 0)
                    << rate << " Hz, block " << block << ", core " << core;
            }
        }
    }
    // Block sizes other than the prepared one, larger and smaller.
    EXPECT_EQ(countProcessAllocations({48000, 480, 4096, true}), 0);
    EXPECT_EQ(countProcessAllocations({48000, 512, 7, true}), 0);
    EXPECT_EQ(countProcessAllocations({44100, 64, 4096, true}), 0);
}
