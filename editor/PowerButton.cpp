/*
 * Paints a toggle button from its bounds, toggle state and hover flag alone, keeping nothing
 * between calls.
 */
#include "editor/PowerButton.h"

#include "editor/NimbusTheme.h"

void PowerButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    using namespace NimbusTheme;
    const auto R = getLocalBounds().toFloat().reduced(3.0f);
    const bool on = getToggleState();

    if (on) {
        g.setColour(violet.withAlpha(0.1f));
        // The key was inset by 3 pixels to leave room for this halo: the widest layer reaches the
        // component edge, and the overlapping layers grow denser toward the key.
        for (float n : {3.0f, 2.0f, 1.0f})
            g.fillRoundedRectangle(R.expanded(n), 12.0f);
        g.setColour(juce::Colour(0xFF221A44u));
        g.fillRoundedRectangle(R, 11.0f);
        g.setColour(violet);
        g.drawRoundedRectangle(R, 11.0f, 1.4f);
    } else {
        g.setColour(field);
        g.fillRoundedRectangle(R, 11.0f);
        g.setColour(highlighted ? sub : line);
        g.drawRoundedRectangle(R, 11.0f, 1.4f);
    }

    const float cx = R.getCentreX(), cy = R.getCentreY();
    const float s = 0.22f * R.getHeight();
    juce::Path symbol;
    // Angles run clockwise from twelve o'clock, so leaving out 0.75 rad on each side opens a gap
    // at the top for the upright bar.
    symbol.addCentredArc(cx, cy + 1.0f, s, s, 0.0f, 0.75f, juce::MathConstants<float>::twoPi - 0.75f, true);
    g.setColour(on ? orchid : dim);
    g.strokePath(symbol, juce::PathStrokeType(2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.drawLine(cx, cy - s - 2.0f, cx, cy - 1.0f, 2.2f);
}
