// nimbus-nr: removes background noise from speech recordings with the Nimbus NR voice engine.
#include "tools/CliError.h"
#include "tools/CliOptions.h"
#include "tools/FileDenoiser.h"
#include "tools/ProgressBar.h"
#include "tools/SoundFileWriter.h"
#include "tools/SoundFormat.h"

#include "core/dfnr.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Job {
    std::string input;
    std::string output;
    int outputMajor = 0;  ///< 0: the input's format
};

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

/// Where each input goes. Refuses to overwrite an input without --in-place.
std::vector<Job> planJobs(const CliOptions& o) {
    std::vector<Job> jobs;
    if (o.inPlace) {
        for (const auto& in : o.inputs) {
            std::error_code ec;
            const fs::path real = fs::canonical(in, ec);  // replace the file a link points to, not the link
            jobs.push_back({in, ec ? in : real.string(), 0});
        }
    } else if (!o.outDir.empty()) {
        std::error_code ec;
        fs::create_directories(o.outDir, ec);
        if (!fs::is_directory(o.outDir, ec))
            throw CliError(kExitOutput, "cannot write into '" + o.outDir + "': not a folder");
        std::set<std::string> names;
        for (const auto& in : o.inputs) {
            const std::string name = fs::path(in).filename().string();
            if (!names.insert(name).second)
                throw CliError(kExitUsage, "two inputs are named '" + name + "'; their results would collide in '" +
                                               o.outDir + "'");
            jobs.push_back({in, (fs::path(o.outDir) / name).string(), 0});
        }
    } else {
        const int major = majorFormatForPath(o.output);
        if (!major)
            throw CliError(kExitUsage, "cannot write '" + o.output + "': use a .wav, .flac or .ogg name");
        jobs.push_back({o.inputs[0], o.output, major});
    }
    if (!o.inPlace)
        for (const auto& j : jobs)
            if (sameFile(j.input, j.output))
                throw CliError(kExitUsage, "refusing to overwrite the input '" + j.input + "' (add --in-place to replace it)");
    return jobs;
}

void printSummary(const Job& job, const DenoiseReport& r) {
    const double seconds = double(r.frames) / r.sampleRate;
    const double speed = r.processSeconds > 0 ? seconds / r.processSeconds : 0.0;
    const double cpuSpeed = r.cpuSeconds > 0 ? seconds / r.cpuSeconds : 0.0;
    // Processor time shows the speed on a busy machine, where the wall clock mostly shows the wait.
    std::printf("%s -> %s: %.2f s, %d Hz, %d ch, %.1fx real time (%.1fx of processor time), level %+.1f dB, "
                "latency %d samples %s\n",
                job.input.c_str(), job.output.c_str(), seconds, r.sampleRate, r.channels, speed, cpuSpeed,
                r.levelChangeDb, r.latency, r.latencyKept ? "kept" : "removed");
    std::fflush(stdout);
}

int run(int argc, char** argv) {
    const CliOptions o = parseCliOptions(argc, argv);
    if (o.help) {
        std::fputs(cliUsage().c_str(), stdout);
        return kExitOk;
    }
    if (o.version) {
        std::printf("nimbus-nr 0.7.0 (%s)\n", dfnr_version());
        return kExitOk;
    }

    const std::vector<Job> jobs = planJobs(o);
    const FileDenoiser denoiser(o);

    int status = kExitOk;
    for (const auto& job : jobs) {
        try {
            DenoiseReport report;
            {
                ProgressBar bar(fs::path(job.input).filename().string(), !o.quiet);
                report = denoiser.run(job.input, job.output, job.outputMajor,
                                      bar.active() ? FileDenoiser::Progress([&](double f) { bar.update(f); })
                                                   : FileDenoiser::Progress());
            }
            if (!o.quiet) printSummary(job, report);
        } catch (const CliError& e) {
            if (e.code() == kExitModel) throw;
            std::fprintf(stderr, "nimbus-nr: error: %s\n", e.what());
            if (status == kExitOk) status = e.code();
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    SoundFileWriter::removeTemporaryOnSignals();
    try {
        return run(argc, argv);
    } catch (const CliError& e) {
        std::fprintf(stderr, "nimbus-nr: error: %s\n", e.what());
        return e.code();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nimbus-nr: internal error: %s\n", e.what());
        return kExitInternal;
    }
}
