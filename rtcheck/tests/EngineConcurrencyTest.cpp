// Three threads on one engine, as in the plug-in: the editor writes NrSettings (any values, NaN
// included), the audio thread processes, and a third thread polls the read-outs. Run under the
// thread sanitizer this shows every unsynchronised access; in a plain build it shows that the
// output stays finite whatever the settings do.
#include "engine/NrEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

TEST(ConcurrencyEngine, SettingsWriterAudioAndReadOutsRunTogether)
{
    NrEngine engine;
    constexpr int block = 256;
    engine.prepare(44100.0, block, "");

    std::atomic<bool> done{false};
    std::thread editor([&] {
        const float values[] = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, 1e9f, -1e9f, std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(), -100.0f};
        std::atomic<float>* fields[] = {&engine.settings.capDb,       &engine.settings.pfAmount,
                                        &engine.settings.voiceProtect, &engine.settings.hfBoostDb,
                                        &engine.settings.speechThrDb,  &engine.settings.attackMs,
                                        &engine.settings.holdMs,       &engine.settings.releaseMs,
                                        &engine.settings.ceilingDb,    &engine.settings.limReleaseMs,
                                        &engine.settings.lipOn,        &engine.settings.lipSens,
                                        &engine.settings.lipAmount,    &engine.settings.listenRemoved};
        unsigned i = 0;
        while (!done.load()) {
            fields[i % 14]->store(values[(i * 7) % 10]);
            ++i;
            std::this_thread::yield();
        }
    });
    std::thread meters([&] {
        double sink = 0.0;
        while (!done.load()) {
            sink += engine.voiceActive.load() ? 1.0 : 0.0;
            sink += engine.limiterDb.load();
            sink += engine.lastBlock.load();
            if (engine.latencyChanged.exchange(false))
                sink += 1.0;
            std::this_thread::yield();
        }
        static_cast<void>(sink);
    });

    std::vector<float> buffer(block);
    bool finite = true;
    for (int b = 0; b < 400; ++b) {
        const int n = (b % 3 == 2) ? block / 2 : block;
        for (int i = 0; i < n; ++i)
            buffer[i] = 0.5f * std::sin(0.02f * static_cast<float>(b * block + i));
        engine.process(buffer.data(), n, (b % 2) ? 100.0f : 6.0f, 0.2f, 3.0f, false);
        for (int i = 0; i < n; ++i)
            finite = finite && std::isfinite(buffer[i]);
    }
    done = true;
    editor.join();
    meters.join();
    EXPECT_TRUE(finite);
}
