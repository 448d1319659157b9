// The thirteen advanced settings saved with the plug-in state, in saving (and reset) order.
// The key of each is its field name.
#pragma once

#include "engine/NrSettings.h"

#include <array>
#include <atomic>

struct SavedSetting {
    const char* key;
    std::atomic<float> NrSettings::*field;
};

inline constexpr std::array<SavedSetting, 13> kSavedSettings{{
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
