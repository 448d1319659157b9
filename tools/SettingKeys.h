// The advanced settings by their saved keys, so the tool can set any of them by name.
#pragma once

#include "engine/NrSettings.h"

#include <atomic>
#include <span>
#include <string_view>

/// One saved setting: its key (as stored in plug-in state) and its field.
struct SettingKey {
    std::string_view key;
    std::atomic<float> NrSettings::*field;
};

/// The thirteen saved settings, in the order the plug-in saves them.
std::span<const SettingKey> savedSettingKeys();

/// The field saved under `key`, or null for an unknown key (exact case).
std::atomic<float> NrSettings::*findSettingField(std::string_view key);
