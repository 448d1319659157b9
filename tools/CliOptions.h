// Command-line options of nimbus-nr and their parser.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct CliOptions {
    static constexpr int kMaxJobs = 256;


    // Host parameters, with the plug-in's defaults and ranges.
    float strength = 100.0f;  ///< suppression strength, percent, 0 ... 100
    float mixPercent = 0.0f;  ///< unprocessed share mixed back, percent, 0 ... 100
    float liftDb = 0.0f;      ///< voice-only lift, dB, 0 ... 24
    bool bypass = false;
    bool listenRemoved = false;

    /// Advanced settings by saved key, applied in the order given.
    std::vector<std::pair<std::string, float>> settings;

    std::string modelPath;  ///< empty: the built-in model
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
