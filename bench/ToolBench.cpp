// Speed of the command-line tool's parts: the spectrogram (per signal) and a whole file run
// through the engine, as multiples of real time.
#include "tools/CliOptions.h"
#include "tools/FileDenoiser.h"
#include "tools/Spectrogram.h"

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// This clock adds up the processor time of all threads in the process and stands still while they
// sleep, so only the difference between two calls is meaningful.
double cpuNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The fixed seed gives the same samples on each run, so timings compare like with like. The tone
// is set in radians per sample and so does not follow `rate`: 0.0288 * 48000 / (2 * pi) is about
// 220 Hz.
std::vector<float> noisyTone(int rate, double seconds) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x(size_t(rate * seconds));
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.2f * float(std::sin(0.0288 * double(i))) + noise(rng);
    return x;
}

}  // namespace

int main() {
    constexpr int kRate = 48000;

    {
        constexpr double kSeconds = 600.0;
        const std::vector<float> x = noisyTone(kRate, kSeconds);
        const double c0 = cpuNow();
        // Construction falls inside the timed span, while generating the signal stays outside it.
        Spectrogram s(int64_t(x.size()), kRate);
        // Chunks of 4800 samples are 100 ms at 48 kHz, so 600 s makes 6000 pushes; the min() keeps
        // a shorter last chunk inside the vector.
        for (size_t i = 0; i < x.size(); i += 4800) s.push(x.data() + i, int(std::min<size_t>(4800, x.size() - i)));
        s.finish();
        const double cpu = cpuNow() - c0;
        std::printf("spectrogram, %d columns over %.0f s at 48 kHz: %.0fx real time (processor time)\n", s.columns(),
                    kSeconds, kSeconds / cpu);
    }

    {
        constexpr double kSeconds = 30.0;
        const std::vector<float> x = noisyTone(kRate, kSeconds);
        // The process id keeps two benchmarks running at once from sharing, and then deleting, one
        // directory.
        const auto dir = std::filesystem::temp_directory_path() / ("nimbus-tool-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string();
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
        sf_writef_float(f, x.data(), sf_count_t(x.size()));
        // Closing completes the WAV header and flushes the data, so it must come before the
        // denoiser opens the file.
        sf_close(f);

        CliOptions options;
        const FileDenoiser denoiser(options);
        const DenoiseReport r = denoiser.run(in, out, 0);
        std::printf("file run, %.0f s at 48 kHz, block %d: %.1fx real time wall, %.1fx processor time\n", kSeconds,
                    r.block, kSeconds / r.processSeconds, kSeconds / r.cpuSeconds);
        std::filesystem::remove_all(dir);
    }
}
