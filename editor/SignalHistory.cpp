/*
 * Keeps a copy of two level series and draws them over a dB grid. update replaces the copies and
 * the latency and requests a repaint; paint takes its rectangle from plotArea and maps each level
 * to a height with yOf, so grid and curves share one scale. Nothing scrolls here: the caller
 * passes the whole window of points each time.
 */
#include "editor/SignalHistory.h"

#include "editor/NimbusTheme.h"

#include <algorithm>

void SignalHistory::update(const float* in, const float* out, int n, int delay)
{
    // A negative n counts as zero, which empties both series and leaves only the grid on screen.
    const size_t count = (size_t) std::max(n, 0);
    inDb.assign(in, in + count);
    outDb.assign(out, out + count);
    delayPoints = delay;
    repaint();
}

juce::Rectangle<float> SignalHistory::plotArea() const
{
    const auto b = getLocalBounds().toFloat();
    // The 34 pixels on the left hold the dB labels; the 10 above and below keep the 16-pixel-high
    // end labels, centred on their lines, inside the component.
    return {b.getX() + 34.0f, b.getY() + 10.0f, std::max(0.0f, b.getWidth() - 34.0f),
            std::max(0.0f, b.getHeight() - 20.0f)};
}

float SignalHistory::yOf(float levelDb, juce::Rectangle<float> plot)
{
    // -30 dBFS gives 0.5, the middle of the plot; +6 gives -0.1 and is clamped to the top edge.
    return plot.getY() + std::clamp(-std::max(levelDb, -60.0f) / 60.0f, 0.0f, 1.0f) * plot.getHeight();
}

void SignalHistory::paint(juce::Graphics& g)
{
    using namespace NimbusTheme;
    const auto P = plotArea();
    g.setColour(field.withAlpha(0.6f));
    g.fillRect(P);

    g.setFont(latin(12.0f));
    for (int d = 0; d >= -60; d -= 12) {
        const float y = P.getY() + ((float) -d / 60.0f) * P.getHeight();
        g.setColour(lineSoft);
        g.drawHorizontalLine((int) y, P.getX(), P.getRight());
        g.setColour(dim);
        g.drawText(juce::String(d), juce::Rectangle<float>(0.0f, y - 8.0f, 28.0f, 16.0f),
                   juce::Justification::centredRight, true);
    }
    g.setColour(lineSoft);
    for (int k = 1; k <= 5; ++k)
        g.drawVerticalLine((int) (P.getX() + (float) k * P.getWidth() / 6.0f), P.getY(), P.getBottom());

    const int n = (int) outDb.size();
    // One point makes no line, and the step below would divide by zero.
    if (n >= 2) {
        juce::Path outPath, inPath;
        // isEmpty() stays true while a path holds only its start point, so a flag says whether the
        // input curve has started.
        bool inStarted = false;
        const float step = P.getWidth() / (float) (n - 1);
        for (int i = 0; i < n; ++i) {
            const float x = P.getX() + (float) i * step;
            const float yo = yOf(outDb[(size_t) i], P);
            if (i == 0)
                outPath.startNewSubPath(x, yo);
            else
                outPath.lineTo(x, yo);

            // Input point j is drawn at column j + delayPoints. With a delay of 3, the input curve
            // starts at column 3 and its last three points are not drawn. The range test covers
            // both ends of the series.
            const int j = i - delayPoints;
            if (j >= 0 && j < (int) inDb.size()) {
                const float yi = yOf(inDb[(size_t) j], P);
                if (!inStarted)
                    inPath.startNewSubPath(x, yi);
                else
                    inPath.lineTo(x, yi);
                inStarted = true;
            }
        }

        // Works on a copy, because outPath must stay an open line for the two strokes below.
        juce::Path area(outPath);
        area.lineTo(P.getRight(), P.getBottom());
        area.lineTo(P.getX(), P.getBottom());
        area.closeSubPath();
        g.setGradientFill(juce::ColourGradient(violet.withAlpha(0.38f), 0.0f, P.getY(), violet.withAlpha(0.02f),
                                               0.0f, P.getBottom(), false));
        g.fillPath(area);

        g.setColour(text.withAlpha(0.55f));
        g.strokePath(inPath, juce::PathStrokeType(1.0f));

        const auto curved = juce::PathStrokeType::curved;
        const auto rounded = juce::PathStrokeType::rounded;
        g.setColour(orchid.withAlpha(0.18f));
        g.strokePath(outPath, juce::PathStrokeType(5.0f, curved, rounded));
        g.setColour(orchid);
        g.strokePath(outPath, juce::PathStrokeType(1.8f, curved, rounded));
    }

    g.setColour(line);
    g.drawRect(P, 1.0f);
}
