// The virtual microphone's audio-thread work (MicProcessor::process, all that its server callback
// runs): no allocation, no lock, at every quantum and rate, while the main thread turns the knobs,
// hands over a new engine (a crossfade), changes the rate and the source comes and goes.
#include "engine/NrEngine.h"
#include "rtcheck/RealtimeDetector.h"
#include "tools/MicProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using rtcheck::RealtimeDetector;
using rtcheck::RealtimeEvents;

namespace {

struct Case {
    int rate;
    int quantum;
};

}  // namespace

TEST(MicRealtime, ProcessNeverAllocatesOrLocks) {
    const Case cases[] = {{48000, 256}, {48000, 1024}, {44100, 256}, {44100, 1024}, {48000, 33}, {44100, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, quantum " + std::to_string(c.quantum));
        MicProcessor mic;
        auto engine = MicProcessor::makeEngine(c.rate, "");
        ASSERT_TRUE(mic.offer(engine));
        const int otherRate = c.rate == 48000 ? 44100 : 48000;

        // The server's thread: cycles until the main thread has handed over a second engine, then at
        // another rate until an engine for it runs; the source missing now and then.
        std::atomic<int> cycle{0};
        std::atomic<bool> done{false}, switchRate{false};
        RealtimeEvents events;
        std::thread audio([&] {
            std::vector<float> in(size_t(c.quantum)), out(size_t(c.quantum));
            uint32_t seed = 1;
            RealtimeDetector detector;
            int after = 0;
            for (int k = 0; k < 30000 && after < 50; ++k) {
                for (auto& x : in) {
                    seed = seed * 1664525u + 1013904223u;
                    x = 0.1f * (float(seed >> 8) / 16777216.0f - 0.5f);
                }
                const bool sourceGone = k % 50 >= 45;
                const bool other = switchRate.load();
                mic.process(sourceGone ? nullptr : in.data(), out.data(), c.quantum, other ? otherRate : c.rate);
                cycle.store(k + 1);
                if (other && mic.running()) ++after;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            detector.disarm();
            events = detector.events();
            done.store(true);
        });

        // The main thread: knobs all the time, a new engine (same rate) early, one for the new rate
        // when it is asked for.
        EngineOptions o;
        bool offeredSame = false, offeredOther = false;
        std::unique_ptr<NrEngine> next;
        while (!done.load()) {
            o.strength = float(cycle.load() % 101);
            o.mixPercent = float(cycle.load() % 7);
            o.liftDb = float(cycle.load() % 13);
            o.bypass = cycle.load() % 40 < 3;
            o.settings = {{"capDb", float(cycle.load() % 60)}};
            mic.setOptions(o);
            if (!offeredSame && cycle.load() > 20) {
                next = MicProcessor::makeEngine(c.rate, "");
                offeredSame = true;
            }
            if (!offeredOther && mic.rateWanted() == otherRate) {
                next = MicProcessor::makeEngine(otherRate, "");
                offeredOther = true;
            }
            if (next) mic.offer(next);
            if (mic.collect() && offeredSame && !next) switchRate.store(true);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        audio.join();
        EXPECT_EQ(events.total(), 0u) << events.describe();
        EXPECT_TRUE(offeredOther) << "the new rate was never asked for";
        EXPECT_EQ(mic.rate(), otherRate) << "the engine for the new rate never took over";
    }
}
