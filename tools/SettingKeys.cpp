#include "tools/SettingKeys.h"

#include <array>

namespace {
constexpr std::array<SettingKey, 13> kKeys{{
    {"capDb", &NrSettings::capDb},
    {"pfAmount", &NrSettings::pfAmount},
    {"voiceProtect", &NrSettings::voiceProtect},
    {"speechThrDb", &NrSettings::speechThrDb},
    {"attackMs", &NrSettings::attackMs},
    {"holdMs", &NrSettings::holdMs},
    {"releaseMs", &NrSettings::releaseMs},
    {"ceilingDb", &NrSettings::ceilingDb},
    {"limReleaseMs", &NrSettings::limReleaseMs},
    {"hfBoostDb", &NrSettings::hfBoostDb},
    {"lipOn", &NrSettings::lipOn},
    {"lipSens", &NrSettings::lipSens},
    {"lipAmount", &NrSettings::lipAmount},
}};
}  // namespace

std::span<const SettingKey> savedSettingKeys() { return kKeys; }

std::atomic<float> NrSettings::*findSettingField(std::string_view key) {
    for (const auto& k : kKeys)
        if (k.key == key) return k.field;
    return nullptr;
}
