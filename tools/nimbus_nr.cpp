// nimbus-nr: removes background noise from speech recordings with the Nimbus NR voice engine.
#include "tools/BatchRunner.h"
#include "tools/CliError.h"
#include "tools/CliOptions.h"
#include "tools/FileDenoiser.h"
#include "tools/SoundFileWriter.h"
#include "tools/SoundFormat.h"

#include "core/dfnr.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Two existing paths are compared by the file they lead to, so links are seen through. An output
// often does not exist yet; then the resolved paths are compared, which still matches "a.wav" with
// "./a.wav".
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

/// Where each input goes. Refuses to overwrite an input without --in-place.
std::vector<Job> planJobs(const CliOptions& o) {
    // Only the branch for a single named output fills in the third field; the other two leave it
    // 0.
    std::vector<Job> jobs;
    if (o.inPlace) {
        std::set<std::string> targets;
        for (const auto& in : o.inputs) {
            std::error_code ec;
            const fs::path real = fs::canonical(in, ec);  // replace the file a link points to, not the link
            // If the path cannot be resolved, the name stays as given. Comparing resolved paths
            // catches "a.wav" and "./a.wav" as one target.
            jobs.push_back({in, ec ? in : real.string(), 0});
            // Files are processed at once: two jobs must never write the same file.
            if (!targets.insert(jobs.back().output).second)
                throw CliError(kExitUsage, "'" + in + "' names a file given before; each file is replaced once");
        }
    } else if (!o.outDir.empty()) {
        std::error_code ec;
        fs::create_directories(o.outDir, ec);
        // Tests the outcome rather than the error of create_directories, so a folder that was
        // already there is accepted.
        if (!fs::is_directory(o.outDir, ec))
            throw CliError(kExitOutput, "cannot write into '" + o.outDir + "': not a folder");
        std::set<std::string> names;
        for (const auto& in : o.inputs) {
            // The result keeps only the file name, so x/a.wav and y/a.wav would both become a.wav
            // in the folder.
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
    // Also covers a folder that holds the input itself: "-o . a.wav" plans ./a.wav, which is the
    // same file.
    if (!o.inPlace)
        for (const auto& j : jobs)
            if (sameFile(j.input, j.output))
                throw CliError(kExitUsage, "refusing to overwrite the input '" + j.input + "' (add --in-place to replace it)");
    return jobs;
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

    // Planning comes before the denoiser is built, so a refused plan ends the run early, and after
    // help and version, so those never create an output folder.
    const std::vector<Job> jobs = planJobs(o);
    const FileDenoiser denoiser(o);
    // With no --jobs the count follows the hardware; hardware_concurrency may return 0 when it is
    // unknown, hence at least 1.
    const int threads = o.jobs > 0 ? o.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    return BatchRunner(denoiser, threads, o.quiet).run(jobs);
}

}  // namespace

int main(int argc, char** argv) {
    // Called ahead of run(), so the signal handling is set up before a job can start.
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
