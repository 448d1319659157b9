// The mapping of the "strength" knob (percent) to the attenuation limit handed to the engine.
// Same function as the plug-in processor's; kept here so the tool does not link the plug-in.
#pragma once

/// Attenuation limit in dB for strength s (percent) under the cap `capDb`; 100 means no limit.
/// A cap of 99 dB or more means no cap: the knob spans 0 ... 59.7 dB and jumps to no limit in
/// its last half percent. Otherwise the knob spans 0 ... cap linearly.
inline float strengthToDb(float strength, float capDb) {
    if (capDb >= 99.0f) {
        if (strength >= 99.5f) return 100.0f;
        const float db = 0.6f * strength;
        return db > 0.0f ? db : 0.0f;
    }
    const float x = strength * 0.01f * capDb;
    if (x < 0.0f) return 0.0f;
    return x < capDb ? x : capDb;
}
