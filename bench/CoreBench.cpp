// Suppression core benchmark: engine creation from the built-in archive (target: under 50 ms) and
// the cost of one frame, as microseconds per frame and as a multiple of real time.
//
//     build/bench/nimbus_core_bench [frames]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/BuiltinArchive.h"
#include "core/ModelArchive.h"
#include "core/dfnr.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

/// CPU time of this thread in ms: less sensitive than wall time to other jobs on a busy machine.
double thread_cpu_ms()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int repeats = 7;

    std::vector<double> unpack, create, unpack_cpu, create_cpu;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = Clock::now();
        double c0 = thread_cpu_ms();
        const auto archive = dfnr::ModelArchive::from_bytes(dfnr::builtin_archive_data(), dfnr::builtin_archive_size());
        unpack.push_back(ms_since(t0));
        unpack_cpu.push_back(thread_cpu_ms() - c0);
        t0 = Clock::now();
        c0 = thread_cpu_ms();
        char err[512] = "";
        DfnrState* h = dfnr_create(nullptr, 100.0f, err, sizeof err);
        create.push_back(ms_since(t0));
        create_cpu.push_back(thread_cpu_ms() - c0);
        if (h == nullptr) {
            std::fprintf(stderr, "dfnr_create failed: %s\n", err);
            return 1;
        }
        dfnr_free(h);
    }
    std::printf("built-in archive: %zu bytes\n", dfnr::builtin_archive_size());
    std::printf("unpack archive:   median %.1f ms wall, %.1f ms CPU over %d runs\n", median(unpack),
                median(unpack_cpu), repeats);
    std::printf("dfnr_create:      median %.1f ms wall, %.1f ms CPU over %d runs (target < 50 ms: %s)\n",
                median(create), median(create_cpu), repeats, median(create_cpu) < 50.0 ? "met" : "missed");

    char err[512] = "";
    DfnrState* h = dfnr_create(nullptr, 100.0f, err, sizeof err);
    const size_t hop = dfnr_frame_length(h);
    std::vector<float> in(hop * 100), out(hop);
    unsigned seed = 1;
    for (size_t i = 0; i < in.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        in[i] = 0.1f * std::sin(0.02f * float(i)) + 0.02f * (float(seed >> 8) / float(1 << 24) - 0.5f);
    }
    std::vector<double> per_frame;
    per_frame.reserve(frames);
    float lsnr = 0.0f;
    for (int f = 0; f < frames; ++f) {
        const auto t0 = Clock::now();
        dfnr_process_frame(h, in.data() + (f % 100) * hop, out.data(), &lsnr);
        per_frame.push_back(ms_since(t0) * 1000.0);
    }
    dfnr_free(h);
    const double med = median(per_frame);
    const double worst = *std::max_element(per_frame.begin(), per_frame.end());
    const double frame_us = 1e6 * double(hop) / 48000.0;
    std::printf("dfnr_process_frame: median %.1f us/frame, worst %.1f us (worst/median %.1f), %.1f x real time\n",
                med, worst, worst / med, frame_us / med);
    return 0;
}
