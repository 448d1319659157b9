// Suppression core benchmark: engine creation from the built-in archive (target: under 50 ms) and
// the cost of one frame, as microseconds per frame and as a multiple of real time, and how steady it
// is: the worst frame over the median, in wall time and in the thread's processor time (which time
// spent descheduled by other jobs on a busy machine does not inflate), with the page faults and
// involuntary context switches that happened during the frames; then the same for a fixed
// computation of the same length that touches no memory, which shows what the machine itself adds;
// and the post-filter alone.
//
//     build/bench/nimbus_core_bench [frames] [--realtime] [--period-us N] [--outliers]
//
// --realtime runs the frames at SCHED_FIFO priority, as an audio thread would (when permitted; use it
// with a period: frames back to back run into the kernel's real-time throttling, 50 ms every second);
// --period-us starts a frame every N microseconds, sleeping in between as an audio thread does
// (other jobs then run and take the caches), instead of one frame right after the other;
// --outliers lists every frame over 3x the median processor time or 5x the median wall time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/BuiltinArchive.h"
#include "core/DeepFilter.h"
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

/// Resident memory of the process in MiB (glibc returns large freed blocks to the system at once).
double resident_mib()
{
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

/// Median, 99.9th percentile and worst, and how many frames exceed 5x the median.
void print_spread(const char* what, const std::vector<double>& us)
{
    if (us.empty())
        return;
    const double med = median(us), worst = *std::max_element(us.begin(), us.end());
    const size_t worst_at = size_t(std::max_element(us.begin(), us.end()) - us.begin());
    const auto over = std::count_if(us.begin(), us.end(), [&](double u) { return u > 5.0 * med; });
    std::printf("  %-14s median %6.1f us, p99 %6.1f, p99.9 %7.1f, worst %8.1f us (frame %zu): worst/median %5.1f, "
                "p99.9/median %4.1f, %ld frames over 5x median\n",
                what, med, percentile(us, 0.99), percentile(us, 0.999), worst, worst_at, worst / med,
                percentile(us, 0.999) / med, long(over));
}

/// Dependent multiply-adds on registers only: a fixed amount of work with no memory traffic.
__attribute__((noinline)) float spin(long steps)
{
    float a = 1.0f, b = 0.5f;
    for (long i = 0; i < steps; ++i) {
        a = a * 0.999999f + 1e-7f;
        b = b * 0.999998f + a * 1e-7f;
    }
    return a + b;
}

double spin_steps_per_us()
{
    double best = 1e30;
    for (int k = 0; k < 20; ++k) {
        const double c0 = thread_cpu_ms();
        volatile float sink = spin(100000);
        (void)sink;
        best = std::min(best, (thread_cpu_ms() - c0) * 1000.0);
    }
    return 100000.0 / best;
}

/// Per-frame wall and processor times of a run, and the same for the frames that were neither
/// switched out (during the frame or just before it: another job then ran on the core and took
/// its caches) nor faulting: these show the code's own spread.
struct Spread {
    std::vector<double> wall, cpu, undisturbed_wall, undisturbed_cpu;
    long switches = 0, faulting = 0, minor_faults = 0, major_faults = 0, involuntary = 0;

    void print(bool outliers) const
    {
        print_spread("wall time", wall);
        print_spread("processor time", cpu);
        std::printf("  during the frames: %ld minor and %ld major page faults, %ld involuntary context switches\n",
                    minor_faults, major_faults, involuntary);
        if (outliers)
            for (size_t k = 0; k < wall.size(); ++k)
                if (cpu[k] > 3.0 * median(cpu) || wall[k] > 5.0 * median(wall))
                    std::printf("    frame %5zu: %7.0f us wall, %7.0f us processor\n", k, wall[k], cpu[k]);
        std::printf("  %zu frames neither switched out (during or just before) nor faulting (%ld switched out, %ld "
                    "faulting):\n", undisturbed_wall.size(), switches, faulting);
        if (!undisturbed_wall.empty()) {
            print_spread("  wall time", undisturbed_wall);
            print_spread("  processor time", undisturbed_cpu);
        }
    }
};

/// Runs work(frame) `frames` times, back to back or one every period_us, timing each.
template <typename Work>
Spread run_frames(int frames, long period_us, Work&& work)
{
    Spread s;
    s.wall.reserve(size_t(frames));
    s.cpu.reserve(size_t(frames));
    rusage r0 {}, b {};
    getrusage(RUSAGE_THREAD, &r0);
    b = r0;
    timespec next {};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int f = 0; f < frames; ++f) {
        if (period_us > 0) {
            next.tv_nsec += period_us * 1000;
            next.tv_sec += next.tv_nsec / 1000000000;
            next.tv_nsec %= 1000000000;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            getrusage(RUSAGE_THREAD, &b);  // sleeping is a voluntary switch, not a disturbance
        }
        const rusage a = b;
        const double c0 = thread_cpu_ms();
        const auto t0 = Clock::now();
        work(f);
        s.wall.push_back(ms_since(t0) * 1000.0);
        s.cpu.push_back((thread_cpu_ms() - c0) * 1000.0);
        getrusage(RUSAGE_THREAD, &b);  // also the start of the next frame's span
        const long sw = (b.ru_nivcsw - a.ru_nivcsw) + (b.ru_nvcsw - a.ru_nvcsw);
        const long pf = (b.ru_minflt - a.ru_minflt) + (b.ru_majflt - a.ru_majflt);
        s.switches += sw > 0;
        s.faulting += pf > 0;
        if (sw == 0 && pf == 0) {
            s.undisturbed_wall.push_back(s.wall.back());
            s.undisturbed_cpu.push_back(s.cpu.back());
        }
    }
    s.minor_faults = b.ru_minflt - r0.ru_minflt;
    s.major_faults = b.ru_majflt - r0.ru_majflt;
    s.involuntary = b.ru_nivcsw - r0.ru_nivcsw;
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    int frames = 3000;
    bool realtime = false, outliers = false;
    long period_us = 0;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--realtime") == 0)
            realtime = true;
        else if (std::strcmp(argv[k], "--outliers") == 0)
            outliers = true;
        else if (std::strcmp(argv[k], "--period-us") == 0 && k + 1 < argc)
            period_us = std::atol(argv[++k]);
        else
            frames = std::atoi(argv[k]);
    }
    const int repeats = 7;

    {
        // First thing, before any other allocation: what one engine keeps resident.
        const double before = resident_mib();
        DfnrState* first = dfnr_create(nullptr, 100.0f, nullptr, 0);
        const double after = resident_mib();
        std::printf("resident memory of one engine: %.1f MiB (process %.1f MiB)\n", after - before, after);
        dfnr_free(first);
    }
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

    {
        // The post-filter alone on a frame's 481 bins, enhanced values at half the noisy magnitude and below.
        std::vector<float> x(2 * 481), y0(2 * 481), y(2 * 481);
        unsigned r = 7;
        for (size_t i = 0; i < x.size(); ++i) {
            r = r * 1664525u + 1013904223u;
            x[i] = float(r >> 8) / float(1 << 24) - 0.5f;
            y0[i] = x[i] * 0.5f * float(i % 7) / 7.0f;
        }
        std::vector<double> us;
        for (int k = 0; k < 2000; ++k) {
            y = y0;
            const auto t0 = Clock::now();
            dfnr::post_filter(x.data(), 481, y.data(), 481, 0.02f);
            us.push_back(ms_since(t0) * 1e3);
        }
        std::printf("post_filter:      median %.2f us per frame (481 bins)\n", median(us));
    }

    char err[512] = "";
    DfnrState* h = dfnr_create(nullptr, 100.0f, err, sizeof err);
    const size_t hop = dfnr_frame_length(h);
    std::vector<float> in(hop * 100), out(hop);
    unsigned seed = 1;
    for (size_t i = 0; i < in.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        in[i] = 0.1f * std::sin(0.02f * float(i)) + 0.02f * (float(seed >> 8) / float(1 << 24) - 0.5f);
    }
    if (realtime) {
        sched_param p {};
        p.sched_priority = sched_get_priority_min(SCHED_FIFO);
        realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    }
    float lsnr = 0.0f;
    const Spread core = run_frames(frames, period_us, [&](int f) {
        dfnr_process_frame(h, in.data() + (f % 100) * hop, out.data(), &lsnr);
    });
    dfnr_free(h);
    const double med = median(core.wall);
    const double worst = *std::max_element(core.wall.begin(), core.wall.end());
    const double frame_us = 1e6 * double(hop) / 48000.0;
    std::printf("dfnr_process_frame: median %.1f us/frame, worst %.1f us (worst/median %.1f), %.1f x real time\n",
                med, worst, worst / med, frame_us / med);
    std::printf("%d frames%s", frames, realtime ? " at SCHED_FIFO priority" : "");
    if (period_us > 0)
        std::printf(", one every %ld us", period_us);
    std::printf(":\n");
    core.print(outliers);

    // The same timing around a fixed computation of about the same length that touches no memory:
    // what the machine itself adds (interrupts, other jobs, the hypervisor), for comparison.
    const long steps = long(spin_steps_per_us() * median(core.cpu));
    volatile float sink = 0.0f;
    const Spread fixed = run_frames(frames, period_us, [&](int) { sink = sink + spin(steps); });
    std::printf("a fixed computation of the same median length, timed the same way, for comparison:\n");
    fixed.print(false);
    return 0;
}
