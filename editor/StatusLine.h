// The status line at the bottom of the editor: five read-outs separated by thin rules, and the
// places of the tip zones that explain items 1 to 4. [message thread]
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace StatusLine {

/// What the status line shows.
struct Readouts {
    int latencySamples = 0;    ///< host-reported latency
    double latencyMs = 0.0;    ///< the same in ms (0 when the sample rate is unknown)
    int lastBlock = 0;         ///< latest host block size; below 1 before any block
    int queue = 0;             ///< engine alignment queue, samples
    float reductionDb = 0.0f;  ///< editor copy, refreshed five times a second
    float limiterDb = 0.0f;    ///< editor copy, refreshed five times a second
};

inline constexpr int numItems = 5;
inline constexpr float startX = 44.0f;
inline constexpr float gap = 13.0f;  ///< space on each side of a separator rule

/// The five item texts, in order.
juce::StringArray texts(const Readouts&);

/// The font of the status line, the version and the credit.
juce::Font font();

/// Tip-zone bounds over items 1 to 4 of `items`, for a window of height `windowHeight`.
std::array<juce::Rectangle<int>, 4> tipBounds(const juce::StringArray& items, int windowHeight);

}  // namespace StatusLine
