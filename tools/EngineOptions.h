// The engine's knobs as command-line options, shared by nimbus-nr and nimbus-mic: the plug-in's
// host parameters, the advanced settings by saved key and the model archive, with one parser,
// one help text and one way of reporting a model that cannot be used.
#pragma once

#include "tools/ArgReader.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class NrEngine;

struct EngineOptions {
    // Host parameters, with the plug-in's defaults and ranges.
    float strength = 100.0f;  ///< suppression strength, percent, 0 ... 100
    float mixPercent = 0.0f;  ///< unprocessed share mixed back, percent, 0 ... 100
    float liftDb = 0.0f;      ///< voice-only lift, dB, 0 ... 24
    bool bypass = false;
    bool listenRemoved = false;

    /// Advanced settings by saved key, applied in the order given.
    std::vector<std::pair<std::string, float>> settings;

    std::string modelPath;  ///< empty: the built-in model
};

/// Reads the current option of `args` into `o` when it is one of the engine's (--strength, --mix,
/// --lift, --bypass, --listen-removed, --set, --model); false for any other. Throws CliError
/// (kExitUsage) with a message naming the option for a bad value.
bool readEngineOption(ArgReader& args, EngineOptions& o);

/// The same for an option given by name and value, as a running program's control receives them
/// ("--strength", "80"). A flag takes "", "1", "on" or "0", "off". Throws CliError (kExitUsage).
/// Returns false for a name that is not an engine option.
bool setEngineOption(std::string_view name, std::string_view value, EngineOptions& o);

/// The help lines of the engine's options, two spaces in, ending in a newline.
std::string engineOptionsUsage();

/// Throws CliError(kExitModel) when `path` is set but names no readable file.
void checkModelFile(const std::string& path);

/// Throws CliError(kExitModel) when the prepared `engine` is not running the model at `path`.
/// The engine quietly falls back to the built-in model, or runs without a core, as a plug-in must;
/// the programs report the model they could not use instead of producing something not asked for.
void checkEngineLoadedModel(const NrEngine& engine, const std::string& path);
