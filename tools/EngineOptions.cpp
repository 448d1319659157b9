/*
 * Parses the engine's options for two kinds of caller: a command line walked by ArgReader, and a
 * single name with its value. Both end in readOption, which compares the name, fetches a value
 * only if the option takes one, and stores the checked result in EngineOptions. Names it does not
 * know return false, so the caller can try its own options, while bad values throw. The last two
 * functions report model trouble, one before an engine exists and one after it has been prepared.
 */
#include "tools/EngineOptions.h"

#include "engine/NrEngine.h"
#include "tools/CliError.h"
#include "tools/SettingKeys.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

float parseFloat(std::string_view option, std::string_view text) {
    float value = 0.0f;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars also accepts "inf" and "nan", and a NaN would slip through the range comparisons
    // in parseRanged, so values that are not finite are refused here.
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

std::pair<std::string, float> parseSetting(std::string_view text) {
    // Splits at the first '='. For "--set=KEY=0.5" ArgReader has already cut off the option name,
    // leaving "KEY=0.5".
    const auto eq = text.find('=');
    if (eq == std::string_view::npos)
        throw CliError(kExitUsage, "--set needs KEY=VALUE, got '" + std::string(text) + "'");
    const std::string key(text.substr(0, eq));
    // Unknown keys must stop here: FileDenoiser later looks up the field again and uses the result
    // without a check.
    if (!findSettingField(key)) {
        std::string known;
        for (const auto& k : savedSettingKeys()) {
            if (!known.empty()) known += ", ";
            known += k.key;
        }
        throw CliError(kExitUsage, "--set: unknown setting '" + key + "' (known: " + known + ")");
    }
    // The value only has to be a finite number; no range is applied to it here.
    return {key, parseFloat("--set " + key, text.substr(eq + 1))};
}

/// `flag` is null when the option takes a value; otherwise it sets *flag and returns true.
template <typename Value>
bool readOption(std::string_view name, Value&& value, bool* flagged, EngineOptions& o) {
    // value() is called only inside the branches that need it. On a command line it may consume
    // the next argument, so a flag or an unknown name must not trigger it.
    if (name == "--strength") o.strength = parseRanged(name, value(), 0.0f, 100.0f);
    else if (name == "--mix") o.mixPercent = parseRanged(name, value(), 0.0f, 100.0f);
    else if (name == "--lift") o.liftDb = parseRanged(name, value(), 0.0f, 24.0f);
    else if (name == "--set") o.settings.push_back(parseSetting(value()));
    else if (name == "--model") {
        o.modelPath = value();
        if (o.modelPath.empty()) throw CliError(kExitUsage, "--model needs a path");
    }
    else if (name == "--bypass") o.bypass = *flagged = true;
    else if (name == "--listen-removed") o.listenRemoved = *flagged = true;
    else return false;
    return true;
}

}  // namespace

bool readEngineOption(ArgReader& args, EngineOptions& o) {
    bool flagged = false;
    if (!readOption(args.name(), [&] { return args.value(); }, &flagged, o)) return false;
    // Refuses "--bypass=1" on the command line. The check has to wait until readOption has told
    // whether the name is a flag.
    if (flagged) args.flag();
    return true;
}

bool setEngineOption(std::string_view name, std::string_view value, EngineOptions& o) {
    // Handled before readOption, which can only switch these two on and would ignore "off".
    if (name == "--bypass" || name == "--listen-removed") {
        bool on;
        if (value.empty() || value == "1" || value == "on") on = true;
        else if (value == "0" || value == "off") on = false;
        else throw CliError(kExitUsage, std::string(name) + " takes on or off, got '" + std::string(value) + "'");
        (name == "--bypass" ? o.bypass : o.listenRemoved) = on;
        return true;
    }
    // Required by readOption but not read afterwards, as both flags have returned above.
    bool flagged = false;
    return readOption(name, [&] { return value; }, &flagged, o);
}

std::string engineOptionsUsage() {
    std::string keys;
    for (const auto& k : savedSettingKeys()) {
        if (!keys.empty()) keys += ' ';
        keys += k.key;
    }
    return R"(  --strength PCT      suppression strength, 0 ... 100 (default 100)
  --mix PCT           unprocessed signal mixed back, 0 ... 100 (default 0)
  --lift DB           voice-only level lift, 0 ... 24 dB (default 0)
  --bypass            pass the signal through (delayed and limited as in the plug-in)
  --listen-removed    output what was removed instead of the result
  --set KEY=VALUE     an advanced setting by its saved key; may be repeated. Keys:
                      )" + keys + R"(
  --model PATH        a model archive (.tar.gz) instead of the built-in model
)";
}

void checkModelFile(const std::string& path) {
    if (path.empty()) return;
    // With an error code the query does not throw; a path that cannot be examined counts as not
    // found.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw CliError(kExitModel, "model '" + path + "' not found");
    // Opening the file tells whether it can be read, which its existence alone does not.
    if (!std::ifstream(path, std::ios::binary)) throw CliError(kExitModel, "model '" + path + "' cannot be read");
}

void checkEngineLoadedModel(const NrEngine& engine, const std::string& path) {
    // A missing core is an error in any case, but a load error counts only when a model was asked
    // for. With an empty path, an engine that has a core passes even if loadError() holds text.
    if (!engine.hasCore() || (!path.empty() && !engine.loadError().empty()))
        throw CliError(kExitModel, "cannot load " + (path.empty() ? std::string("the built-in model")
                                                                  : "model '" + path + "'") +
                                       ": " + engine.loadError());
}
