// The on/off switch: a rounded key with a power symbol, lit while processing (toggle state on).
// [message thread]
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PowerButton : public juce::Button {
public:
    PowerButton() : juce::Button("power") {}

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;
};
