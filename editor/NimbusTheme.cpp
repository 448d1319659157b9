#include "editor/NimbusTheme.h"

namespace NimbusTheme {

namespace {

// Fonts that hold both kana/kanji and Latin letters in a file format the font scanner reads.
// Debian's CJK families ship as .ttc collections, which it does not list.
constexpr const char* kFallbackFamilies[] = {"IPAPGothic", "IPAGothic", "IPAexGothic", "TakaoPGothic",
                                             "VL PGothic"};

const juce::StringArray& installedFamilies()
{
    static const juce::StringArray names = juce::Font::findAllTypefaceNames();
    return names;
}

}  // namespace

juce::String resolveFamily(const juce::String& requested)
{
    const auto& installed = installedFamilies();
    if (installed.contains(requested, true))
        return requested;
    for (const char* family : kFallbackFamilies)
        if (installed.contains(family, true))
            return family;
    return requested;  // nothing better installed: leave the choice to the platform
}

juce::Font jp(float size, bool bold)
{
    static const juce::String family = resolveFamily(jpFamilyName);
    return juce::Font(family, size, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font latin(float size, bool bold, float kerning)
{
    static const juce::String family = resolveFamily(latinFamilyName);
    juce::Font font(family, size, bold ? juce::Font::bold : juce::Font::plain);
    if (kerning != 0.0f)
        font.setExtraKerningFactor(kerning);
    return font;
}

}  // namespace NimbusTheme
