/*
 * Turns a pair of levels per tick into two bar columns with decaying peak marks. setLevels applies
 * rise, hold and fall to the stored values and asks for a repaint, while paint only reads them.
 * The fall speed therefore depends on how often setLevels is called, not on how often the
 * component is drawn.
 */
#include "editor/SegmentMeter.h"

#include "editor/NimbusTheme.h"

#include <algorithm>
#include <cmath>

void SegmentMeter::setLevels(float left, float right)
{
    const float in[2] = {left, right};
    for (size_t c = 0; c < 2; ++c) {
        const float v = in[c];
        // A rise shows at once, a fall is limited per tick: at -10, an input of -40 shows -11.2
        // and then -12.4.
        level[c] = v > level[c] ? v : std::max(level[c] - levelFallDb, v);
        if (v >= peak[c]) {
            peak[c] = v;
            peakHold[c] = peakHoldTicks;
        } else if (--peakHold[c] <= 0) {
            peak[c] = std::max(peak[c] - peakFallDb, level[c]);
        }
    }
    repaint();
}

int SegmentMeter::peakSegmentFor(float peakDb)
{
    if (!(peakDb > floorDb))
        return -1;
    // A peak of 0 dBFS gives 60 / 2.142857 = 28, one past the end, so the clamp brings it back to
    // 27.
    return std::clamp((int) ((peakDb - floorDb) / segmentDb), 0, numSegments - 1);
}

juce::Colour SegmentMeter::bandColour(int i, bool warnAtTop)
{
    if (warnAtTop && i == numSegments - 1)
        return NimbusTheme::danger;
    if (segmentThresholdDb(i) > -12.0f)
        return NimbusTheme::orchid;
    return NimbusTheme::violet.interpolatedWith(NimbusTheme::orchid, ((float) i / numSegments) * 0.5f);
}

void SegmentMeter::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const float cw = (b.getWidth() - 5.0f) / 2.0f;
    // 54 is the 27 gaps of 2 pixels between 28 segments.
    const float sh = (b.getHeight() - 54.0f) / numSegments;
    if (cw <= 0.0f || sh <= 0.0f)
        return;

    for (int c = 0; c < 2; ++c) {
        const float x = b.getX() + (float) c * (cw + 5.0f);
        const int peakSeg = peakSegmentFor(peak[(size_t) c]);
        for (int i = 0; i < numSegments; ++i) {
            const float top = b.getBottom() - (float) (i + 1) * sh - 2.0f * (float) i;
            const bool lit = level[(size_t) c] > segmentThresholdDb(i);
            juce::Colour colour = NimbusTheme::segOff;
            if (lit)
                colour = bandColour(i, warnAtTop);
            else if (i == peakSeg)
                colour = bandColour(i, warnAtTop).withAlpha(0.75f);
            g.setColour(colour);
            g.fillRoundedRectangle(x, top, cw, sh, 1.0f);
        }
    }
}
