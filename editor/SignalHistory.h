// About six seconds of input and output level drawn as two curves on a dB grid. The input curve is
// shifted right by the plug-in latency so each output level sits above the input that produced it.
// [message thread]
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class SignalHistory : public juce::Component, public juce::SettableTooltipClient {
public:
    /// Copies n input and n output levels (dBFS, oldest first), stores the latency in points and
    /// repaints. Allocates only when n grows.
    void update(const float* in, const float* out, int n, int delayPoints);

    /// The rectangle the curves are drawn in (local coordinates).
    juce::Rectangle<float> plotArea() const;

    /// Height in `plot` of a level: 0 dBFS and above at the top edge, -60 dBFS and below at the bottom.
    static float yOf(float levelDb, juce::Rectangle<float> plot);

    void paint(juce::Graphics&) override;

private:
    std::vector<float> inDb, outDb;
    int delayPoints = 0;
};
