// The voice engine's own cost (no suppression core): sample-rate conversion, declicker, framing,
// per-frame voice processing and limiter. Prints x real time and the worst block over the median.
#include "engine/NrEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct Result {
    double realTime;        // seconds of audio per second of processing, over the whole run
    double medianRealTime;  // the same for the median block: steadier on a busy machine
    double worstMedian;     // slowest block over the median block
};

Result measure(double rate, int block, bool declicker, double seconds) {
    NrEngine engine;
    engine.settings.lipOn = declicker ? 1.0f : 0.0f;
    engine.prepare(rate, block, "");

    std::vector<float> buf(static_cast<size_t>(block));
    const int blocks = static_cast<int>(seconds * rate / block);
    std::vector<double> times;
    times.reserve(static_cast<size_t>(blocks));
    uint32_t seed = 1;
    double total = 0;
    for (int b = 0; b < blocks; ++b) {
        for (size_t i = 0; i < buf.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            buf[i] = 0.3f * std::sin(0.05f * static_cast<float>(b * block + i)) + 0.02f * noise;
        }
        if (b % 50 == 0) buf[buf.size() / 2] += 0.5f;  // a click now and then
        const auto t0 = std::chrono::steady_clock::now();
        engine.process(buf.data(), block, 100.0f, 0.1f, 6.0f, false);
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        times.push_back(dt);
        total += dt;
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    return {blocks * block / rate / total, block / rate / median, times.back() / median};
}

}  // namespace

int main() {
    std::printf("voice engine without core: x real time (whole run, median block), worst block / median block\n");
    for (double rate : {44100.0, 48000.0}) {
        for (int block : {rate == 48000.0 ? 480 : 441, 512}) {
            for (bool declicker : {false, true}) {
                const Result r = measure(rate, block, declicker, 20.0);
                std::printf("  %6.0f Hz  block %4d  declicker %-3s  %8.1f x real time  (median block %8.1f x)  worst/median %.1f\n",
                            rate, block, declicker ? "on" : "off", r.realTime, r.medianRealTime, r.worstMedian);
            }
        }
    }
    return 0;
}
