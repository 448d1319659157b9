// Command-line options of nimbus-nr and their parser.
#pragma once

#include "tools/EngineOptions.h"

#include <string>
#include <vector>

/// The engine's knobs (shared with nimbus-mic) and what nimbus-nr does with files.
struct CliOptions : EngineOptions {
    static constexpr int kMaxJobs = 256;

    int block = 0;          ///< host block size to mimic; 0: 10 ms at the file's rate
    int jobs = 0;           ///< files processed at once, 1 ... kMaxJobs; 0: one per processor core
    bool keepLatency = false;
    bool inPlace = false;
    bool quiet = false;  ///< no summary line, no progress bar
    std::string spectrogramPath;

    std::string outDir;               ///< -o DIR: outputs keep their input's name
    std::vector<std::string> inputs;  ///< one or more
    std::string output;               ///< single-file mode only

    bool help = false;
    bool version = false;
};

/// Parses argv (argv[0] is skipped). Throws CliError (kExitUsage) with a message naming the
/// offending argument. The result satisfies: help or version, or else inputs is not empty and
/// exactly one of output, outDir, inPlace selects where results go.
CliOptions parseCliOptions(int argc, const char* const* argv);

/// The --help text.
std::string cliUsage();
