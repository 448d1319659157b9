/*
 * Fills lines greedily, measuring the whole candidate line for each added character; current holds
 * the open line and lines the finished ones.
 */
#include "editor/wrapTooltip.h"

#include "editor/utf8.h"

juce::StringArray wrapTooltip(const juce::String& text, const juce::Font& font, float maxWidth)
{
    static const juce::String noLineStart = utf8("。、）」』");

    juce::StringArray lines;
    juce::String current;
    for (auto p = text.getCharPointer(); !p.isEmpty();) {
        const juce::juce_wchar c = p.getAndAdvance();
        const bool closing = noLineStart.containsChar(c);

        // Reached after a closing character has ended a line, so a run such as "。」" stays together
        // on it.
        if (current.isEmpty() && !lines.isEmpty() && closing) {
            lines.getReference(lines.size() - 1) += juce::String::charToString(c);
            continue;
        }
        const juce::String candidate = current + juce::String::charToString(c);
        // The check on current lets a single too-wide character through, so no empty line is
        // added.
        if (current.isNotEmpty() && font.getStringWidthFloat(candidate) > maxWidth) {
            if (closing) {
                lines.add(candidate);
                current.clear();
            } else {
                lines.add(current);
                current = juce::String::charToString(c);
            }
        } else {
            current = candidate;
        }
    }
    if (current.isNotEmpty())
        lines.add(current);
    return lines;
}
