// Japanese and Latin text must draw real glyphs: on a system without the fonts the editor asks for,
// an empty or boxed rendering is the failure this catches.
#include "editor/NimbusTheme.h"
#include "editor/utf8.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// One outline per character; empty outlines or identical outlines (the same "missing" box) fail.
void expectRealGlyphs(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    ASSERT_EQ(glyphs.getNumGlyphs(), text.length());

    std::set<juce::String> outlines;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i) {
        juce::Path path;
        glyphs.getGlyph(i).createPath(path);
        EXPECT_FALSE(path.isEmpty()) << "no outline for character " << i << " of " << text;
        outlines.insert(path.toString());
    }
    EXPECT_EQ((int) outlines.size(), glyphs.getNumGlyphs()) << text << ": several characters share one glyph";
}

}  // namespace

TEST(Fonts, FamiliesResolveToInstalledFonts)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    EXPECT_TRUE(installed.contains(NimbusTheme::resolveFamily(NimbusTheme::jpFamilyName)));
    EXPECT_TRUE(installed.contains(NimbusTheme::resolveFamily(NimbusTheme::latinFamilyName)));
}

TEST(Fonts, JapaneseAndLatinDrawRealGlyphs)
{
    expectRealGlyphs(NimbusTheme::jp(20.0f), utf8("抑制の強さ原音ミックス声遅延バファ"));
    expectRealGlyphs(NimbusTheme::jp(20.0f, true), utf8("詳細設定削減リミタ鴎"));
    expectRealGlyphs(NimbusTheme::jp(20.0f), "CLEANDRYBOST0123456789");
    expectRealGlyphs(NimbusTheme::latin(20.0f, true, 0.18f), "NimbusRCLEADYOTX0123456789");
}
