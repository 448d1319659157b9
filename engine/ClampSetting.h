// Clamping of settings where they are read: writers store any float, readers clamp.
#pragma once

/// v clamped to [lo, hi]; a NaN reads as lo, so a corrupt setting cannot poison a filter state.
inline float clampSetting(float v, float lo, float hi) {
    return v >= lo ? (v <= hi ? v : hi) : lo;
}
