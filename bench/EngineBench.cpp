// The voice engine's own cost (no suppression core): sample-rate conversion, declicker, framing,
// per-frame voice processing and limiter. Prints x real time and the worst block over the median.
// Built a second time with the real core and its built-in model (NIMBUS_CHAIN_WITH_CORE), it
// measures the whole chain a host runs instead: processor seconds per second of audio.
#include "engine/NrEngine.h"

#include <ctime>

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
    double cpuPerSecond;    // this thread's processor seconds per second of audio, whole run
    double medianCpuPerSecond;  // the same from the median block's processor time
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

Result measure(double rate, int block, bool declicker, double seconds) {
    NrEngine engine;
    engine.settings.lipOn = declicker ? 1.0f : 0.0f;
    engine.prepare(rate, block, "");

    std::vector<float> buf(static_cast<size_t>(block));
    const int blocks = static_cast<int>(seconds * rate / block);
    std::vector<double> times, cpu;
    times.reserve(static_cast<size_t>(blocks));
    cpu.reserve(static_cast<size_t>(blocks));
    double cpuTotal = 0;
    uint32_t seed = 1;
    double total = 0;
    for (int b = 0; b < blocks; ++b) {
        for (size_t i = 0; i < buf.size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            buf[i] = 0.3f * std::sin(0.05f * static_cast<float>(b * block + i)) + 0.02f * noise;
        }
        if (b % 50 == 0) buf[buf.size() / 2] += 0.5f;  // a click now and then
        const double c0 = threadCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        engine.process(buf.data(), block, 100.0f, 0.1f, 6.0f, false);
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double dc = threadCpuSeconds() - c0;
        times.push_back(dt);
        cpu.push_back(dc);
        total += dt;
        cpuTotal += dc;
    }
    std::sort(times.begin(), times.end());
    std::sort(cpu.begin(), cpu.end());
    const double median = times[times.size() / 2];
    const double audio = blocks * block / rate;
    return {audio / total, block / rate / median, times.back() / median, cpuTotal / audio,
            cpu[cpu.size() / 2] * rate / block};
}

}  // namespace

int main() {
#ifdef NIMBUS_CHAIN_WITH_CORE
    // What a host pays per second of audio for one instance at 48 kHz in 480-sample blocks,
    // every setting at its default apart from the knobs the loop passes (full strength).
    std::printf("whole chain (engine with the core and its built-in model), 48000 Hz, block 480, 60 s of audio\n");
    for (int run = 0; run < 3; ++run) {
        const Result r = measure(48000.0, 480, true, 60.0);
        std::printf("  run %d: %.4f s of processor per s of audio (median block %.4f), %.1f x real time "
                    "(median block %.1f x), worst/median block %.1f\n",
                    run + 1, r.cpuPerSecond, r.medianCpuPerSecond, r.realTime, r.medianRealTime, r.worstMedian);
    }
    return 0;
#endif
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
