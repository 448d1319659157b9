// Runs the voice engine over whole files, the way the plug-in runs it over a host's blocks.
#pragma once

#include "tools/CliOptions.h"

#include <cstdint>
#include <functional>
#include <string>

/// What one file's run did, for the summary line.
struct DenoiseReport {
    int64_t frames = 0;        ///< input length, frames
    int sampleRate = 0;
    int channels = 0;
    int block = 0;             ///< block size the engine was fed
    int latency = 0;           ///< engine latency, samples at the file's rate
    bool latencyKept = false;  ///< the output starts with `latency` samples of delay
    double processSeconds = 0; ///< wall time of reading, processing and writing
    double cpuSeconds = 0;     ///< processor time of the same
    double levelChangeDb = 0;  ///< output level minus input level (mono mixes)
};

class FileDenoiser {
public:
    using Progress = std::function<void(double fraction)>;

    /// Throws CliError(kExitModel) when `--model` names no readable file. (A model that is there
    /// but cannot be loaded is reported by run(), before anything is written.)
    explicit FileDenoiser(const CliOptions& options);

    /// Denoises `input` into `output` (written completely before it replaces anything).
    /// `outputMajor` is the libsndfile major format to write, or 0 for the input's.
    /// Throws CliError with the matching exit code (kExitModel when the engine could not load the
    /// chosen model); on failure `output` is left as it was.
    DenoiseReport run(const std::string& input, const std::string& output, int outputMajor,
                      const Progress& progress = {}) const;

    /// The block size used at `sampleRate` when --block is not given: 10 ms, at least 1.
    static int defaultBlock(int sampleRate);

private:
    const CliOptions& options_;
};
