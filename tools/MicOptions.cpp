/*
 * Turns text into microphone options, from the command line at start and from single control lines
 * while running. Both ways share the engine's option functions, so a control line takes the same
 * names as the command line, and both report bad input by throwing CliError.
 */
#include "tools/MicOptions.h"

#include "tools/CliError.h"

// Help and version only set a field and parsing goes on, so a wrong argument after --help still
// throws.
MicOptions parseMicOptions(int argc, const char* const* argv) {
    MicOptions o;
    ArgReader args(argc, argv);
    while (args.next()) {
        if (args.positional())
            throw CliError(kExitUsage, "unexpected argument '" + std::string(args.arg()) + "' (see --help)");
        const std::string_view name = args.name();
        if (readEngineOption(args, o)) continue;
        if (name == "-h" || name == "--help") { args.flag(); o.help = true; }
        else if (name == "--version") { args.flag(); o.version = true; }
        else if (name == "--source") {
            o.source = args.value();
            if (o.source.empty()) throw CliError(kExitUsage, "--source needs a node name");
        }
        else throw CliError(kExitUsage, "unknown option '" + std::string(args.arg()) + "' (see --help)");
    }
    return o;
}

// The engine's option text is placed in the middle and must end with a line break, because the
// --source entry follows it directly.
std::string micUsage() {
    return R"(Usage: nimbus-mic [options]

Offers "Nimbus NR microphone", a virtual microphone that any application can choose: the sound of
the default microphone (or of --source) with its background noise removed by the Nimbus NR engine.
Runs until stopped (Ctrl-C, "quit" on standard input, or the signal of a service manager).

Options:
)" + engineOptionsUsage() + R"(  --source NAME       take the sound from this node (its name, description, serial or id)
                      instead of the default microphone
  -h, --help          this text
  --version           program and engine versions

While it runs, standard input takes one change per line, with the option names above (the
leading dashes may be left out): "strength 80", "mix 20", "lift 6", "set capDb=30",
"bypass on", "listen-removed off", "model PATH" ("model" alone: the built-in model);
"status" prints the settings, rate, quantum and latency; "quit" stops.

Exit codes: 0 stopped, 1 internal failure, 2 bad usage, 4 model missing or broken,
6 audio server unreachable or lost.
)";
}

MicCommand applyMicCommand(std::string_view line, MicOptions& o) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
        return s;
    };
    line = trim(line);
    // Blank lines and lines starting with # change nothing and print nothing.
    if (line.empty() || line.front() == '#') return MicCommand::None;
    if (line == "status") return MicCommand::Status;
    if (line == "quit") return MicCommand::Quit;

    std::string_view word = line, value;
    // Only the first separator splits the line: "strength=80" and "strength 80" both give
    // "strength" and "80", while "set capDb=30" gives "set" and "capDb=30".
    if (const auto cut = line.find_first_of(" \t="); cut != std::string_view::npos) {
        word = line.substr(0, cut);
        value = trim(line.substr(cut + 1));
    }
    while (word.starts_with('-')) word.remove_prefix(1);
    const std::string name = "--" + std::string(word);

    // The change is made on a copy, so a throw leaves the caller's options as they were.
    MicOptions changed = o;
    // An empty path stands for the built-in model, so this case is taken before the general parser
    // sees the missing value.
    if (name == "--model" && value.empty()) changed.modelPath.clear();
    else if (!setEngineOption(name, value, changed))
        throw CliError(kExitUsage, "unknown control '" + std::string(word) + "' (see --help)");
    o = std::move(changed);
    return MicCommand::Changed;
}
