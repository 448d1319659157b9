// A level meter of two columns of 28 segments with a falling peak marker. The editor feeds it the
// peak since the previous tick, 30 times a second. [message thread]
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class SegmentMeter : public juce::Component, public juce::SettableTooltipClient {
public:
    static constexpr int numSegments = 28;
    static constexpr float floorDb = -60.0f;
    static constexpr float segmentDb = 60.0f / numSegments;  ///< 2.142857 dB per segment
    static constexpr int peakHoldTicks = 40;                   ///< 1.33 s at 30 Hz
    static constexpr float levelFallDb = 1.2f;                 ///< per tick, 36 dB/s
    static constexpr float peakFallDb = 0.8f;                  ///< per tick once the hold is over

    /// One tick: the peak levels in dBFS since the previous tick (-100 for none). Repaints.
    void setLevels(float left, float right);

    float levelDb(int column) const { return level[(size_t) column]; }
    float peakDb(int column) const { return peak[(size_t) column]; }

    /// The level segment i (0 = bottom) stands for: -60 + i * 60/28 dBFS.
    static float segmentThresholdDb(int i) { return floorDb + (float) i * segmentDb; }
    /// The segment that marks a peak, or -1 when the peak is at or below -60 dBFS.
    static int peakSegmentFor(float peakDb);
    /// The colour of segment i when lit; with `warnAtTop` the top segment (-2.1 dBFS and up) is red.
    static juce::Colour bandColour(int i, bool warnAtTop);

    /// Marks the top segment red (the input meter: its tooltip asks to turn down when it lights).
    void setWarnAtTop(bool warn) { warnAtTop = warn; }

    void paint(juce::Graphics&) override;

private:
    std::array<float, 2> level{-100.0f, -100.0f};
    std::array<float, 2> peak{-100.0f, -100.0f};
    std::array<int, 2> peakHold{0, 0};
    bool warnAtTop = false;
};
