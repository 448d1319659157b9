// The advanced settings by their saved keys, so the tool can set any of them by name.
#pragma once

#include "engine/SavedSettings.h"

#include <atomic>
#include <span>
#include <string_view>

/// The thirteen saved settings, in the order the plug-in saves them.
std::span<const SavedSetting> savedSettingKeys();

/// The field saved under `key`, or null for an unknown key (exact case).
std::atomic<float> NrSettings::*findSettingField(std::string_view key);
