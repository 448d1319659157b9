#include "editor/AdvancedRows.h"
#include "editor/NimbusLookAndFeel.h"
#include "editor/utf8.h"
#include "editor/wrapTooltip.h"

#include <gtest/gtest.h>

namespace {

const juce::Font& tipFont()
{
    static const juce::Font font = NimbusLookAndFeel::tooltipFont();
    return font;
}

// The longest run of `c` that still fits in 300 pixels.
juce::String fullLineOf(const char* c)
{
    juce::String line;
    while (tipFont().getStringWidthFloat(line + utf8(c)) <= NimbusLookAndFeel::tooltipLineWidth)
        line += utf8(c);
    return line;
}

}  // namespace

TEST(WrapTooltip, EmptyTextHasNoLines)
{
    EXPECT_TRUE(wrapTooltip({}, tipFont(), 300.0f).isEmpty());
}

TEST(WrapTooltip, OneCharacterWiderThanTheLineStillMakesALine)
{
    const auto lines = wrapTooltip(utf8("あ"), juce::Font(tipFont()).withHeight(600.0f), 300.0f);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], utf8("あ"));
}

TEST(WrapTooltip, ClosingPunctuationNeverStartsALine)
{
    const juce::String full = fullLineOf("あ");
    struct Case {
        juce::String text;
        juce::StringArray expected;
    };
    const Case cases[] = {
        // the break would put "。" first: it stays at the end of the full line
        {full + utf8("。い"), juce::StringArray(full + utf8("。"), utf8("い"))},
        // a second closing character right after joins the same line
        {full + utf8("。」い"), juce::StringArray(full + utf8("。」"), utf8("い"))},
        // an ordinary character moves to the next line
        {full + utf8("いう"), juce::StringArray(full, utf8("いう"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrapTooltip(c.text, tipFont(), 300.0f).joinIntoString("|"), c.expected.joinIntoString("|"));
}

TEST(WrapTooltip, EveryToolTipKeepsAllItsTextAndItsWidth)
{
    juce::StringArray tips;
    for (const auto& spec : AdvancedRows::specs())
        tips.add(utf8(spec.tooltip));
    tips.add(utf8("押している間は、消している音（ノイズ除去とリップノイズ除去で取り除いた分）だけを出します。"
                  "声が混じって聞こえるなら消し過ぎです。もう一度押すと元に戻ります（保存はされません）。"));
    tips.add("a long Latin sentence that has to be broken somewhere in the middle of a word, like this one");
    const juce::String closing = utf8("。、）」』");

    for (const auto& tip : tips) {
        const auto lines = wrapTooltip(tip, tipFont(), 300.0f);
        EXPECT_EQ(lines.joinIntoString({}), tip);
        for (int i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                EXPECT_FALSE(closing.containsChar(lines[i][0])) << lines[i];
            }
            if (!closing.containsChar(lines[i].getLastCharacter())) {
                EXPECT_LE(tipFont().getStringWidthFloat(lines[i]), 300.0f) << lines[i];
            }
        }
    }
}

TEST(TooltipBounds, PlacementAroundThePointer)
{
    NimbusLookAndFeel lnf;
    const juce::Rectangle<int> parent(0, 0, 1000, 400);
    const juce::String tip = utf8("細かい調整（詳細設定）を開く／閉じる。");
    const int w = (int) std::ceil(NimbusLookAndFeel::tooltipFont().getStringWidthFloat(tip)) + 24;
    const int h = 21 + 16;

    struct Case {
        juce::Point<int> mouse;
        juce::Rectangle<int> expected;
    };
    const Case cases[] = {
        {{100, 50}, {112, 68, w, h}},                // upper left: right of and below the pointer
        {{800, 50}, {800 - w - 12, 68, w, h}},       // right half: left of the pointer
        {{100, 300}, {112, 300 - 8 - h, w, h}},      // lower half: bottom edge 8 px above the pointer
        {{995, 395}, {995 - w - 12, 395 - 8 - h, w, h}},
        {{-40, -40}, {0, 0, w, h}},                  // clamped into the parent
    };
    for (const auto& c : cases)
        EXPECT_EQ(lnf.getTooltipBounds(tip, c.mouse, parent), c.expected) << c.mouse.toString();
}

TEST(TooltipBounds, EmptyTextAndSmallParent)
{
    NimbusLookAndFeel lnf;
    EXPECT_EQ(lnf.getTooltipBounds({}, {10, 10}, {0, 0, 1000, 400}), juce::Rectangle<int>(22, 28, 24, 16));

    const juce::String tip = utf8("ノイズをどこまで消すか。MAXで最大（上限は詳細設定の「抑制の上限」）。");
    const auto r = lnf.getTooltipBounds(tip, {5, 5}, {0, 0, 100, 30});
    EXPECT_EQ(r, juce::Rectangle<int>(0, 0, 100, 30));  // never larger than the parent
}
