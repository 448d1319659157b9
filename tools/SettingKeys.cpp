/*
 * Answers from the kSavedSettings table alone; a lookup scans it for the first match.
 */
#include "tools/SettingKeys.h"

std::span<const SavedSetting> savedSettingKeys() { return kSavedSettings; }

std::atomic<float> NrSettings::*findSettingField(std::string_view key) {
    for (const auto& k : kSavedSettings)
        if (key == k.key) return k.field;
    return nullptr;
}
