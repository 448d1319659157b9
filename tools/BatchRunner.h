// Runs the denoiser over a list of files, several at once, with one progress bar for the batch and
// a summary line per file.
#pragma once

#include "tools/FileDenoiser.h"

#include <string>
#include <vector>

/// One input and where its result goes.
struct Job {
    std::string input;
    std::string output;
    int outputMajor = 0;  ///< 0: the input's format
};

class BatchRunner {
public:
    /// `threads`: files processed at once (at most one per job). `quiet`: no bar, no summaries.
    BatchRunner(const FileDenoiser& denoiser, int threads, bool quiet);

    /// Denoises every job, each on one thread from start to end, so a file's result does not depend
    /// on the number of threads. A file that fails is reported on stderr and the others go on.
    /// Returns kExitOk, or the exit code of the first failed job in the order given. A model that
    /// cannot be loaded ends the batch: no further file is started and its CliError is thrown once
    /// the files in progress are done; so is any unexpected exception.
    int run(const std::vector<Job>& jobs) const;

private:
    const FileDenoiser& denoiser_;
    int threads_;
    bool quiet_;
};
