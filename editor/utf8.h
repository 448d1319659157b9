// Japanese texts are written in the source as UTF-8 (the build passes -finput-charset=UTF-8 and
// -fexec-charset=UTF-8); this turns such a literal into a juce::String without any guessing.
#pragma once

#include <juce_core/juce_core.h>

inline juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}
