/*
 * Paints knobs, sliders, buttons and tooltips from the theme's constants and keeps no state
 * between calls. The constructor fills the colour table for widget parts that are still drawn by
 * the base class, while the drawing methods here read the theme directly. A tooltip takes two
 * calls: getTooltipBounds sizes the box and drawTooltip later wraps the text again to fill it, so
 * both must use the same font, line width and line height or the lines won't fit.
 */
#include "editor/NimbusLookAndFeel.h"

#include "editor/NimbusTheme.h"
#include "editor/wrapTooltip.h"

#include <algorithm>
#include <cmath>

namespace {

const juce::PathStrokeType::JointStyle kCurved = juce::PathStrokeType::curved;
const juce::PathStrokeType::EndCapStyle kRound = juce::PathStrokeType::rounded;

juce::Path arc(float cx, float cy, float radius, float from, float to)
{
    juce::Path p;
    p.addCentredArc(cx, cy, radius, radius, 0.0f, from, to, true);
    return p;
}

}  // namespace

NimbusLookAndFeel::NimbusLookAndFeel()
{
    setDefaultSansSerifTypefaceName(NimbusTheme::jpFamilyName);

    setColour(juce::ResizableWindow::backgroundColourId, NimbusTheme::bgOuter);
    setColour(juce::Label::textColourId, NimbusTheme::text);
    setColour(juce::TextButton::buttonColourId, NimbusTheme::field);
    setColour(juce::TextButton::textColourOffId, NimbusTheme::text);
    setColour(juce::TooltipWindow::backgroundColourId, NimbusTheme::panel);
    setColour(juce::TooltipWindow::textColourId, NimbusTheme::text);
    setColour(juce::TooltipWindow::outlineColourId, NimbusTheme::line);
}

juce::Font NimbusLookAndFeel::tooltipFont()
{
    return NimbusTheme::jp(14.0f);
}

void NimbusLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPos, float startAngle, float endAngle,
                                         juce::Slider& slider)
{
    using namespace NimbusTheme;
    // The margin of 10 leaves room for the glow. A 120 by 120 knob gives r = 50 and a = 46, and
    // the widest stroke of 23 then reaches 57.5 from the centre, inside the 60 available.
    const auto bounds = juce::Rectangle<int>(x, y, width, height).reduced(10).toFloat();
    const float r = std::min(bounds.getWidth(), bounds.getHeight()) * 0.5f;
    const float a = r - 4.0f;
    const auto centre = bounds.getCentre();
    const float cx = centre.x, cy = centre.y;
    const float angle = startAngle + sliderPos * (endAngle - startAngle);

    g.setColour(segOff);
    g.strokePath(arc(cx, cy, a, startAngle, endAngle), juce::PathStrokeType(8.0f, kCurved, kRound));

    // At the very start of the range nothing is drawn, since the round caps would leave a glowing
    // dot even for an arc of almost no length.
    if (sliderPos > 0.001f) {
        const juce::Path value = arc(cx, cy, a, startAngle, angle);
        g.setColour(violet.withAlpha(0.09f));
        for (float w : {23.0f, 18.0f, 13.0f})
            g.strokePath(value, juce::PathStrokeType(w, kCurved, kRound));
        g.setGradientFill(juce::ColourGradient(violet, cx - a, cy, orchid, cx + a, cy, false));
        g.strokePath(value, juce::PathStrokeType(8.0f, kCurved, kRound));
    }

    const float c = 0.64f * r;
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFF2A2347u), cx - 0.4f * c, cy - 0.6f * c,
                                           juce::Colour(0xFF100D1Cu), cx + 0.5f * c, cy + c, true));
    g.fillEllipse(cx - c, cy - c, 2.0f * c, 2.0f * c);
    g.setColour(line);
    g.drawEllipse(cx - c, cy - c, 2.0f * c, 2.0f * c, 1.0f);

    // Angle 0 points up and y grows downwards, hence sin for x and minus cos for y: a quarter turn
    // gives (1, 0), to the right.
    const float sx = std::sin(angle), sy = -std::cos(angle);
    g.setColour(slider.isEnabled() ? text : dim);
    g.drawLine(cx + 0.42f * c * sx, cy + 0.42f * c * sy, cx + 0.78f * c * sx, cy + 0.78f * c * sy, 3.0f);
}

// Here sliderPos is a pixel position along x, whereas drawRotarySlider gets a fraction from 0 to
// 1. The style is ignored and the track is horizontal in all cases. The halo is 20 across, which
// is the height layoutAdvanced gives its sliders.
void NimbusLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height,
                                         float sliderPos, float, float, juce::Slider::SliderStyle,
                                         juce::Slider&)
{
    using namespace NimbusTheme;
    const float midY = (float) y + (float) height / 2.0f;
    const juce::Rectangle<float> track((float) x, midY - 2.0f, (float) width, 4.0f);
    g.setColour(segOff);
    g.fillRoundedRectangle(track, 2.0f);

    const auto filled = track.withRight(std::max(track.getX(), sliderPos));
    g.setGradientFill(juce::ColourGradient(violet, track.getX(), midY, orchid, track.getRight(), midY, false));
    g.fillRoundedRectangle(filled, 2.0f);

    g.setColour(violet.withAlpha(0.25f));
    g.fillEllipse(sliderPos - 10.0f, midY - 10.0f, 20.0f, 20.0f);
    g.setColour(text);
    g.fillEllipse(sliderPos - 6.5f, midY - 6.5f, 13.0f, 13.0f);
}

void NimbusLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                             bool highlighted, bool down)
{
    using namespace NimbusTheme;
    const auto r = button.getLocalBounds().reduced(1).toFloat();
    constexpr float corner = 10.0f;

    // The on state is tested first and returns, so a button that is on looks the same while
    // hovered or pressed.
    if (button.getToggleState()) {
        g.setColour(juce::Colour(0xFF2A1F55u));
        g.fillRoundedRectangle(r, corner);
        g.setColour(orchid);
        g.drawRoundedRectangle(r, corner, 1.6f);
        return;
    }
    g.setColour(down ? panel : field);
    g.fillRoundedRectangle(r, corner);
    g.setColour(highlighted ? violet : line);
    g.drawRoundedRectangle(r, corner, 1.2f);
}

juce::Font NimbusLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // A button 36 high gets a size of 15.12; from about 38 up the size stays at 16.
    return NimbusTheme::jp(std::min(0.42f * (float) buttonHeight, 16.0f), true);
}

juce::Rectangle<int> NimbusLookAndFeel::getTooltipBounds(const juce::String& text, juce::Point<int> screenPos,
                                                         juce::Rectangle<int> parentArea)
{
    const juce::Font font = tooltipFont();
    const juce::StringArray lines = wrapTooltip(text, font, tooltipLineWidth);

    float widest = 0.0f;
    for (const auto& l : lines)
        widest = std::max(widest, font.getStringWidthFloat(l));
    const int w = (int) std::ceil(widest) + 24;
    const int h = lines.size() * tooltipLineHeight + 16;

    // The box opens towards the middle of the parent: left of a pointer in the right half, above
    // one in the lower half. With two lines and the pointer at y = 300 of 400, the top is 300 - 42
    // - 24 = 234 and the height 58, so the box ends 8 above the pointer.
    int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - w - 12 : screenPos.x + 12;
    int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - lines.size() * tooltipLineHeight - 24
                                                  : screenPos.y + 18;
    // The inner max keeps the upper limit from falling below the lower one when the box is larger
    // than the parent. The box then starts at the parent's left or top edge and is cut to its
    // size.
    x = juce::jlimit(parentArea.getX(), parentArea.getX() + std::max(parentArea.getWidth() - w, 0), x);
    y = juce::jlimit(parentArea.getY(), parentArea.getY() + std::max(parentArea.getHeight() - h, 0), y);
    return {x, y, std::min(w, parentArea.getWidth()), std::min(h, parentArea.getHeight())};
}

void NimbusLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& tipText, int width, int height)
{
    using namespace NimbusTheme;
    g.setColour(panel);
    g.fillRoundedRectangle(0.0f, 0.0f, (float) width, (float) height, 8.0f);
    g.setColour(violet.withAlpha(0.8f));
    g.drawRoundedRectangle(0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 8.0f, 1.0f);

    const juce::Font font = tooltipFont();
    g.setFont(font);
    g.setColour(text);
    const juce::StringArray lines = wrapTooltip(tipText, font, tooltipLineWidth);
    for (int i = 0; i < lines.size(); ++i)
        g.drawText(lines[i], 12, 8 + tooltipLineHeight * i, width - 20, tooltipLineHeight,
                   juce::Justification::centredLeft, true);
}

juce::Typeface::Ptr NimbusLookAndFeel::getTypefaceForFont(const juce::Font& font)
{
    // A font that names no family carries the framework's placeholder name, and only that case is
    // redirected to an installed family. The change is made on a copy, which keeps the requested
    // size and style.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName()) {
        juce::Font named(font);
        named.setTypefaceName(NimbusTheme::resolveFamily(NimbusTheme::jpFamilyName));
        return juce::Typeface::createSystemTypefaceFor(named);
    }
    return LookAndFeel_V4::getTypefaceForFont(font);
}
