// NrEngine::process after prepare: no allocation, no lock, for every host rate and announced
// block size, with blocks up to the announced size and every processing switch.
#include "engine/NrEngine.h"
#include "rtcheck/RealtimeDetector.h"
#include "rtcheck/tests/BlockPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using rtcheck::RealtimeDetector;
using rtcheck::RealtimeEvents;

namespace {

void restoreDefaults(NrSettings& s)
{
    const NrSettings d;
    for (auto field : {&NrSettings::capDb, &NrSettings::pfAmount, &NrSettings::voiceProtect, &NrSettings::hfBoostDb,
                       &NrSettings::speechThrDb, &NrSettings::attackMs, &NrSettings::holdMs, &NrSettings::releaseMs,
                       &NrSettings::ceilingDb, &NrSettings::limReleaseMs, &NrSettings::lipOn, &NrSettings::lipSens,
                       &NrSettings::lipAmount, &NrSettings::listenRemoved})
        (s.*field).store((d.*field).load());
}

/// Writes one of several setting mixes, including out-of-range and NaN values that the engine
/// must clamp where it reads them.
void applySettings(NrSettings& s, int variant)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    switch (variant % 3) {
    case 0:
        break;  // defaults
    case 1:
        s.lipOn = 1.0f;
        s.lipSens = 1.0f;
        s.voiceProtect = 1.0f;
        s.capDb = 12.0f;
        s.listenRemoved = 1.0f;
        break;
    case 2:
        s.lipOn = 1.0f;
        s.lipSens = nan;
        s.lipAmount = 7.0f;
        s.pfAmount = -3.0f;
        s.attackMs = 0.0f;
        s.holdMs = nan;
        s.releaseMs = -1.0f;
        s.ceilingDb = 20.0f;
        s.limReleaseMs = nan;
        s.hfBoostDb = 1e9f;
        break;
    }
}

}  // namespace

TEST(EngineRealtime, ProcessNeitherAllocatesNorLocks)
{
    // One engine, prepared again for every case as hosts do: the model is loaded once.
    auto engine = std::make_unique<NrEngine>();
    int variant = 0;
    for (double rate : rtcheck::hostRates()) {
        for (int announced : rtcheck::announcedBlocks()) {
            restoreDefaults(engine->settings);
            applySettings(engine->settings, variant);
            engine->prepare(rate, announced, "");
            const std::vector<int> sizes = rtcheck::blockSequence(announced, static_cast<int>(rate / 8), variant);
            std::vector<float> buffer(announced);
            uint32_t phase = 0;

            RealtimeEvents events;
            {
                RealtimeDetector detector;
                for (size_t b = 0; b < sizes.size(); ++b) {
                    for (int i = 0; i < sizes[b]; ++i)
                        buffer[i] = 0.25f * std::sin(0.05f * static_cast<float>(phase++));
                    const bool listen = (b % 5) == 4;
                    const float atten = (b % 2) ? 100.0f : 12.0f;
                    engine->process(buffer.data(), sizes[b], atten, 0.1f, 6.0f, listen);
                }
                detector.disarm();
                events = detector.events();
            }
            EXPECT_EQ(events.total(), 0u) << rate << " Hz, block " << announced << ": " << events.describe();
            ++variant;
        }
    }
}
