// Line breaking for tooltips. Japanese text has no spaces to break at, so lines are filled one
// character at a time, and closing punctuation never starts a line.
#pragma once

#include <juce_graphics/juce_graphics.h>

/** Breaks `text` into lines no wider than `maxWidth` pixels in `font`. A character from "。、）」』"
    never begins a line: it stays at the end of the previous one, which may then be wider than
    `maxWidth`. A single character wider than `maxWidth` still makes a line. Spaces and line feeds
    are ordinary characters. [message thread] */
juce::StringArray wrapTooltip(const juce::String& text, const juce::Font& font, float maxWidth);
