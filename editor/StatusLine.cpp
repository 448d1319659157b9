/*
 * Builds the read-out strings and works out where four of them lie on screen. tipBounds measures
 * the strings with font(), so its zones fit only text drawn from the same strings, in that font,
 * from startX.
 */
#include "editor/StatusLine.h"

#include "editor/NimbusTheme.h"
#include "editor/utf8.h"

namespace StatusLine {

juce::StringArray texts(const Readouts& r)
{
    juce::StringArray items;
    items.add("Sorvanto3 engine");
    items.add(utf8("遅延 ") + juce::String(r.latencyMs, 1) + " ms (" + juce::String(r.latencySamples)
              + utf8(" サンプル)"));
    items.add(utf8("バッファ ") + (r.lastBlock < 1 ? juce::String("-") : juce::String(r.lastBlock))
              + utf8("（溜め ") + juce::String(r.queue) + utf8("）"));
    items.add(utf8("削減 ") + juce::String(r.reductionDb, 1) + " dB");
    items.add(utf8("リミッター ") + juce::String(r.limiterDb, 1) + " dB");
    return items;
}

juce::Font font()
{
    return NimbusTheme::jp(14.0f);
}

std::array<juce::Rectangle<int>, 4> tipBounds(const juce::StringArray& items, int windowHeight)
{
    const juce::Font f = font();
    std::array<juce::Rectangle<int>, 4> zones{};
    float x = startX;
    for (int i = 0; i < items.size(); ++i) {
        const float w = f.getStringWidthFloat(items[i]);
        // Item 0 has no zone but still moves x along. With fewer than five items the remaining
        // zones stay empty.
        if (i >= 1 && i <= 4)
            zones[(size_t) (i - 1)] = {(int) x, windowHeight - 66, (int) (w + 4.0f), 46};
        // One gap on each side of the rule, 26 pixels in all.
        x += w + 2.0f * gap;
    }
    return zones;
}

}  // namespace StatusLine
