#include "tools/CliOptions.h"

#include "tools/CliError.h"
#include "tools/SettingKeys.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <string_view>

namespace {

float parseFloat(std::string_view option, std::string_view text) {
    float value = 0.0f;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        throw CliError(kExitUsage, std::string(option) + " needs a number, got '" + std::string(text) + "'");
    return value;
}

float parseRanged(std::string_view option, std::string_view text, float lo, float hi) {
    const float v = parseFloat(option, text);
    if (v < lo || v > hi) {
        char buf[128];
        std::snprintf(buf, sizeof buf, " must lie in %g ... %g, got '", double(lo), double(hi));
        throw CliError(kExitUsage, std::string(option) + buf + std::string(text) + "'");
    }
    return v;
}

/// A whole number in lo ... hi; `what` names it in the message ("samples", "files").
int parseWhole(std::string_view option, std::string_view text, int lo, int hi, const char* what) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < lo || value > hi)
        throw CliError(kExitUsage, std::string(option) + " needs a whole number of " + what + " in " +
                                       std::to_string(lo) + " ... " + std::to_string(hi) + ", got '" +
                                       std::string(text) + "'");
    return value;
}

std::pair<std::string, float> parseSetting(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos)
        throw CliError(kExitUsage, "--set needs KEY=VALUE, got '" + std::string(text) + "'");
    const std::string key(text.substr(0, eq));
    if (!findSettingField(key)) {
        std::string known;
        for (const auto& k : savedSettingKeys()) {
            if (!known.empty()) known += ", ";
            known += k.key;
        }
        throw CliError(kExitUsage, "--set: unknown setting '" + key + "' (known: " + known + ")");
    }
    return {key, parseFloat("--set " + key, text.substr(eq + 1))};
}

}  // namespace

CliOptions parseCliOptions(int argc, const char* const* argv) {
    CliOptions o;
    std::vector<std::string> positional;
    bool onlyPositional = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (onlyPositional || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }

        // "--name=value" or "--name value"
        std::string_view name = arg;
        std::string_view inlineValue;
        bool hasInline = false;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string_view::npos) {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
                hasInline = true;
            }
        }
        auto value = [&]() -> std::string_view {
            if (hasInline) return inlineValue;
            if (i + 1 >= argc) throw CliError(kExitUsage, std::string(name) + " needs a value");
            return argv[++i];
        };
        auto flag = [&]() {
            if (hasInline) throw CliError(kExitUsage, std::string(name) + " takes no value");
        };

        if (name == "-h" || name == "--help") { flag(); o.help = true; }
        else if (name == "--version") { flag(); o.version = true; }
        else if (name == "--strength") o.strength = parseRanged(name, value(), 0.0f, 100.0f);
        else if (name == "--mix") o.mixPercent = parseRanged(name, value(), 0.0f, 100.0f);
        else if (name == "--lift") o.liftDb = parseRanged(name, value(), 0.0f, 24.0f);
        else if (name == "--bypass") { flag(); o.bypass = true; }
        else if (name == "--listen-removed") { flag(); o.listenRemoved = true; }
        else if (name == "--set") o.settings.push_back(parseSetting(value()));
        else if (name == "--model") {
            o.modelPath = value();
            if (o.modelPath.empty()) throw CliError(kExitUsage, "--model needs a path");
        }
        else if (name == "--block") o.block = parseWhole(name, value(), 1, 65536, "samples");
        else if (name == "-j" || name == "--jobs") o.jobs = parseWhole(name, value(), 1, CliOptions::kMaxJobs, "files");
        else if (name == "--keep-latency") { flag(); o.keepLatency = true; }
        else if (name == "--in-place") { flag(); o.inPlace = true; }
        else if (name == "-q" || name == "--quiet") { flag(); o.quiet = true; }
        else if (name == "--spectrogram") {
            o.spectrogramPath = value();
            if (o.spectrogramPath.empty()) throw CliError(kExitUsage, "--spectrogram needs a path");
        }
        else if (name == "-o" || name == "--output-dir") {
            o.outDir = value();
            if (o.outDir.empty()) throw CliError(kExitUsage, std::string(name) + " needs a folder");
        }
        else throw CliError(kExitUsage, "unknown option '" + std::string(arg) + "' (see --help)");
    }

    if (o.help || o.version) return o;

    if (o.inPlace && !o.outDir.empty())
        throw CliError(kExitUsage, "--in-place and -o exclude each other");
    if (o.inPlace || !o.outDir.empty()) {
        if (positional.empty()) throw CliError(kExitUsage, "no input file given (see --help)");
        o.inputs = std::move(positional);
    } else {
        if (positional.size() != 2)
            throw CliError(kExitUsage, positional.size() < 2
                                           ? "need an INPUT and an OUTPUT file (see --help)"
                                           : "several inputs need -o DIR or --in-place (see --help)");
        o.inputs = {positional[0]};
        o.output = positional[1];
    }
    if (!o.spectrogramPath.empty() && o.inputs.size() != 1)
        throw CliError(kExitUsage, "--spectrogram works with a single input");
    return o;
}

std::string cliUsage() {
    std::string keys;
    for (const auto& k : savedSettingKeys()) {
        if (!keys.empty()) keys += ' ';
        keys += k.key;
    }
    return R"(Usage: nimbus-nr [options] INPUT OUTPUT
       nimbus-nr [options] -o DIR INPUT...
       nimbus-nr [options] --in-place INPUT...

Removes background noise from speech in WAV, FLAC and Ogg files with the Nimbus NR engine.
Outputs keep the input's sample rate and channel count; the output format follows OUTPUT's
extension (.wav, .flac, .ogg), or the input's with -o and --in-place.

Options:
  --strength PCT      suppression strength, 0 ... 100 (default 100)
  --mix PCT           unprocessed signal mixed back, 0 ... 100 (default 0)
  --lift DB           voice-only level lift, 0 ... 24 dB (default 0)
  --bypass            pass the signal through (delayed and limited as in the plug-in)
  --listen-removed    output what was removed instead of the result
  --set KEY=VALUE     an advanced setting by its saved key; may be repeated. Keys:
                      )" + keys + R"(
  --model PATH        a model archive (.tar.gz) instead of the built-in model
  --block N           host block size to mimic (default: 10 ms at the file's rate)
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
