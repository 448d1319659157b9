/*
 * Turns the argument list into a CliOptions in two stages. The loop offers each option to the
 * engine's parser first and then to the file options here, collecting positional arguments on the
 * side. Only when the whole line has been read are the positionals sorted into inputs and output,
 * since their meaning depends on options that may come after them. Anything that does not fit ends
 * in a CliError with the usage code.
 */
#include "tools/CliOptions.h"

#include "tools/CliError.h"

#include <charconv>
#include <string_view>

namespace {

/// A whole number in lo ... hi; `what` names it in the message ("samples", "files").
int parseWhole(std::string_view option, std::string_view text, int lo, int hi, const char* what) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that does not fit, so comparing ptr with end rejects
    // "12x". Numbers too large for int arrive as an error in ec, and a leading '+' is refused as
    // well.
    if (text.empty() || ec != std::errc() || ptr != end || value < lo || value > hi)
        throw CliError(kExitUsage, std::string(option) + " needs a whole number of " + what + " in " +
                                       std::to_string(lo) + " ... " + std::to_string(hi) + ", got '" +
                                       std::string(text) + "'");
    return value;
}

}  // namespace

CliOptions parseCliOptions(int argc, const char* const* argv) {
    CliOptions o;
    std::vector<std::string> positional;

    ArgReader args(argc, argv);
    while (args.next()) {
        if (args.positional()) {
            positional.emplace_back(args.arg());
            continue;
        }
        const std::string_view name = args.name();
        // A recognised engine option has already consumed its value, so the chain below must not
        // look at it again.
        if (readEngineOption(args, o)) continue;
        if (name == "-h" || name == "--help") { args.flag(); o.help = true; }
        else if (name == "--version") { args.flag(); o.version = true; }
        else if (name == "--block") o.block = parseWhole(name, args.value(), 1, 65536, "samples");
        else if (name == "-j" || name == "--jobs") o.jobs = parseWhole(name, args.value(), 1, CliOptions::kMaxJobs, "files");
        else if (name == "--keep-latency") { args.flag(); o.keepLatency = true; }
        else if (name == "--in-place") { args.flag(); o.inPlace = true; }
        else if (name == "-q" || name == "--quiet") { args.flag(); o.quiet = true; }
        else if (name == "--spectrogram") {
            o.spectrogramPath = args.value();
            // "--spectrogram=" yields an empty value, and an empty path would later read as no
            // spectrogram wanted.
            if (o.spectrogramPath.empty()) throw CliError(kExitUsage, "--spectrogram needs a path");
        }
        else if (name == "-o" || name == "--output-dir") {
            o.outDir = args.value();
            // An empty folder would look like a missing -o in the checks below.
            if (o.outDir.empty()) throw CliError(kExitUsage, std::string(name) + " needs a folder");
        }
        else throw CliError(kExitUsage, "unknown option '" + std::string(args.arg()) + "' (see --help)");
    }

    // Skips the file checks, so --help works without any input. A bad option anywhere on the line
    // has still thrown by now.
    if (o.help || o.version) return o;

    if (o.inPlace && !o.outDir.empty())
        throw CliError(kExitUsage, "--in-place and -o exclude each other");
    // With "-o out a.wav b.wav" both files are inputs; with just "a.wav b.wav" the first is the
    // input and the second the output.
    if (o.inPlace || !o.outDir.empty()) {
        if (positional.empty()) throw CliError(kExitUsage, "no input file given (see --help)");
        o.inputs = std::move(positional);
    } else {
        // One name or none gets the first message, three or more the second.
        if (positional.size() != 2)
            throw CliError(kExitUsage, positional.size() < 2
                                           ? "need an INPUT and an OUTPUT file (see --help)"
                                           : "several inputs need -o DIR or --in-place (see --help)");
        o.inputs = {positional[0]};
        o.output = positional[1];
    }
    // There is one picture path for the whole run, so several inputs would share it. The count is
    // known only after the positionals have been assigned.
    if (!o.spectrogramPath.empty() && o.inputs.size() != 1)
        throw CliError(kExitUsage, "--spectrogram works with a single input");
    return o;
}

std::string cliUsage() {
    // Raw strings keep their line breaks and spacing as printed. The engine's part ends in a
    // newline, which puts --block on a line of its own.
    return R"(Usage: nimbus-nr [options] INPUT OUTPUT
       nimbus-nr [options] -o DIR INPUT...
       nimbus-nr [options] --in-place INPUT...

Removes background noise from speech in WAV, FLAC and Ogg files with the Nimbus NR engine.
Outputs keep the input's sample rate and channel count; the output format follows OUTPUT's
extension (.wav, .flac, .ogg), or the input's with -o and --in-place.

Options:
)" + engineOptionsUsage() + R"(  --block N           host block size to mimic (default: 10 ms at the file's rate)
  --keep-latency      keep the engine's latency at the start of the output
  -o, --output-dir DIR  write each result into DIR under its input's name
  --in-place          replace each input, once its complete result is written
  -j, --jobs N        with several inputs, process N files at once (default: one per
                      processor core); the results do not depend on N
  --spectrogram FILE.png  draw input (top) and output (bottom) spectrograms, with
                      time in s, frequency in kHz and level in dBFS
  -q, --quiet         no progress bar, no summary line
  -h, --help          this text
  --version           program and engine versions

Exit codes: 0 done, 1 internal failure, 2 bad usage or refused overwrite, 3 bad input file,
4 model missing or broken, 5 output not writable.
)";
}
