// A transparent component laid over a painted area so that hovering the area shows a tooltip.
// [message thread]
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TipZone : public juce::Component, public juce::SettableTooltipClient {
public:
    TipZone() { setInterceptsMouseClicks(true, false); }
};
