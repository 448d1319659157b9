/*
 * Pins down the settings table behind the advanced rows: how values are worded, how they convert
 * between slider and stored form, and how rows are grouped and placed. The tests use only static
 * tables and functions plus a fresh NrSettings, so they need no editor window and can run in any
 * order.
 */
#include "editor/AdvancedRows.h"
#include "editor/CalyxNREditor.h"
#include "editor/utf8.h"

#include <gtest/gtest.h>

using namespace AdvancedRows;

TEST(AdvancedRows, ValueTexts)
{
    struct Case {
        TextKind kind;
        double n;
        const char* text;
    };
    // The halves fix the rounding rule: 12.5 becomes 12 and 13.5 becomes 14, so ties go to the
    // even number. In the same way 60.5 still reads as -60 dB, while 60.6 already reads as MAX.
    const Case cases[] = {
        {TextKind::cap, 61.0, "MAX"},     {TextKind::cap, 60.6, "MAX"},      {TextKind::cap, 60.5, "-60 dB"},
        {TextKind::cap, 12.0, "-12 dB"},  {TextKind::percent, 40.0, "40 %"}, {TextKind::percent, 12.5, "12 %"},
        {TextKind::percent, 13.5, "14 %"}, {TextKind::ms, 250.0, "250 ms"},  {TextKind::plusDb, 1.5, "+1.5 dB"},
        {TextKind::plusDb, 0.0, "+0.0 dB"}, {TextKind::db, -5.0, "-5.0 dB"}, {TextKind::db, 2.5, "2.5 dB"},
        {TextKind::dbfs, -0.2, "-0.2 dBFS"}, {TextKind::onOff, 0.0, "OFF"},  {TextKind::onOff, 1.0, "ON"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(valueText(c.kind, c.n), juce::String(c.text)) << c.text;
}

TEST(AdvancedRows, Conversions)
{
    EXPECT_EQ(toStored(Conversion::cap, 61.0), 100.0f);  // the top position means no cap
    EXPECT_EQ(toStored(Conversion::cap, 60.0), 60.0f);
    EXPECT_EQ(fromStored(Conversion::cap, 100.0f), 61.0);
    // Stored values from 99 up read back as the top position 61, while 98.5 passes through
    // unchanged.
    EXPECT_EQ(fromStored(Conversion::cap, 99.0f), 61.0);
    EXPECT_EQ(fromStored(Conversion::cap, 98.5f), 98.5);  // shown clamped by the slider's range
    EXPECT_EQ(fromStored(Conversion::cap, 30.0f), 30.0);

    EXPECT_EQ(toStored(Conversion::percent, 41.0), 0.41f);
    EXPECT_EQ(valueText(TextKind::percent, fromStored(Conversion::percent, 0.4f)), "40 %");
    EXPECT_EQ(toStored(Conversion::identity, -5.0), -5.0f);
    EXPECT_EQ(fromStored(Conversion::identity, 250.0f), 250.0);
}

TEST(AdvancedRows, TableMatchesTheSettingsDefaults)
{
    const NrSettings fresh;
    for (const auto& spec : specs()) {
        SCOPED_TRACE(spec.name);
        // Exact comparison is intended: the table and the settings must hold the same float, or a
        // reset would not restore the initial state.
        EXPECT_EQ((fresh.*spec.field).load(), spec.defaultStored);
        const double shown = fromStored(spec.conversion, spec.defaultStored);
        EXPECT_GE(shown, spec.min);
        EXPECT_LE(shown, spec.max);
        EXPECT_GE(spec.group, 0);
        EXPECT_LT(spec.group, numGroups);
    }
    // groups follow the layout's first rows 0, 4, 8, 10
    for (int g = 0; g < numGroups; ++g)
        for (int k = groupStart[(size_t) g]; k < groupStart[(size_t) g + 1]; ++k)
            EXPECT_EQ(specs()[(size_t) k].group, g) << k;

    // "戻り" twice, each bound to its own field
    EXPECT_EQ(utf8(specs()[7].name), utf8("戻り"));
    EXPECT_EQ(utf8(specs()[9].name), utf8("戻り"));
    EXPECT_EQ(specs()[7].field, &NrSettings::releaseMs);
    EXPECT_EQ(specs()[9].field, &NrSettings::limReleaseMs);
}

TEST(AdvancedRows, GroupAreas)
{
    const juce::Rectangle<int> area(20, 334, 960, 330);
    const int xs[] = {44, 279, 514, 749};
    // The width is (960 - 2 * 24 - 3 * 28) / 4 = 207, so columns start 207 + 28 = 235 apart. The
    // top is 334 + 56 and the height 330 - 66.
    for (int g = 0; g < 4; ++g)
        EXPECT_EQ(CalyxNREditor::advGroupArea(area, g), juce::Rectangle<int>(xs[g], 390, 207, 264)) << g;
    // narrow areas divide toward zero
    EXPECT_EQ(CalyxNREditor::advGroupArea({0, 0, 135, 100}, 1), juce::Rectangle<int>(24 + 28, 56, 0, 34));
}
