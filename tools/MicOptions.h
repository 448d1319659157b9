// Command-line options of nimbus-mic and its control lines on standard input.
#pragma once

#include "tools/EngineOptions.h"

#include <string>
#include <string_view>

/// The engine's knobs (as nimbus-nr has them) and where the microphone's sound comes from.
struct MicOptions : EngineOptions {
    std::string source;  ///< node name, description, serial or id of the source; empty: the default source
    bool help = false;
    bool version = false;
};

/// Parses argv (argv[0] is skipped). Throws CliError (kExitUsage) naming the offending argument.
MicOptions parseMicOptions(int argc, const char* const* argv);

/// The --help text.
std::string micUsage();

/// What one control line asks for.
enum class MicCommand { None, Changed, Status, Quit };

/// Applies one control line to `o`: "strength 80", "--mix=20", "set capDb=30", "bypass on",
/// "model PATH", "model" (back to the built-in model); "status" and "quit" change nothing; an empty
/// line or one starting with '#' is ignored. Throws CliError (kExitUsage) with nimbus-nr's message
/// for a bad value, and leaves `o` as it was.
MicCommand applyMicCommand(std::string_view line, MicOptions& o);
