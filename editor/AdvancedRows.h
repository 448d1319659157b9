// The thirteen rows of the advanced panel as data: which setting each edits, its range in the unit
// shown to the user, how that unit converts to the stored one, and how its value is written.
#pragma once

#include "engine/NrSettings.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>

namespace AdvancedRows {

/// How a row writes its value (n = the slider value in display units).
enum class TextKind { cap, percent, ms, plusDb, db, dbfs, onOff };
/// How a row converts between display and stored units.
enum class Conversion { cap, percent, identity };

/// The value text of a display value.
juce::String valueText(TextKind kind, double n);
/// Display value → stored value.
float toStored(Conversion conversion, double n);
/// Stored value → display value.
double fromStored(Conversion conversion, float stored);

/// Everything that defines one row.
struct Spec {
    int group;                               ///< 0 CLEAN, 1 BOOST, 2 LIMITER, 3 LIP NOISE
    const char* name;                        ///< UTF-8
    std::atomic<float> NrSettings::*field;   ///< the setting the row edits
    double min, max, interval;               ///< display units
    float defaultStored;                     ///< restored by a double-click
    const char* tooltip;                     ///< UTF-8
    TextKind text;
    Conversion conversion;
};

inline constexpr int numRows = 13;
inline constexpr int numGroups = 4;
/// Index of the first row of each group.
inline constexpr std::array<int, numGroups + 1> groupStart{0, 4, 8, 10, numRows};

/// The rows in creation order.
const std::array<Spec, numRows>& specs();

}  // namespace AdvancedRows
