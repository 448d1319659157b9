// Draws the framework widgets of the editor in the Nimbus theme: rotary knobs, linear sliders,
// text buttons and multi-line tooltips. The editor owns one and sets it on itself, so every child
// and the editor's tooltip window use it. [message thread]
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class NimbusLookAndFeel : public juce::LookAndFeel_V4 {
public:
    /// Width, in pixels, at which tooltip lines are broken.
    static constexpr float tooltipLineWidth = 300.0f;
    /// Height of one tooltip line, in pixels.
    static constexpr int tooltipLineHeight = 21;

    NimbusLookAndFeel();

    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float startAngle, float endAngle, juce::Slider&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                          juce::Slider&) override;
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;

    /// The tooltip box for `text` near the pointer, kept inside `parentArea` (same coordinates).
    juce::Rectangle<int> getTooltipBounds(const juce::String& text, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;

    /// Text that names no font is drawn in "Yu Gothic UI" (or its installed stand-in).
    juce::Typeface::Ptr getTypefaceForFont(const juce::Font&) override;

    /// The font of tooltip text.
    static juce::Font tooltipFont();
};
