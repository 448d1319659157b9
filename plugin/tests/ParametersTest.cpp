/*
 * Checks how strength maps to decibels, what the host parameters are called and show as text, and
 * what resetting the advanced settings touches. A strength text depends on both the parameter
 * value and engine.settings.capDb, so the tests store the cap first and ask for the text
 * afterwards. The processor is used without being prepared for audio.
 */
#include "plugin/CalyxNRProcessor.h"

#include <gtest/gtest.h>

namespace {

struct StrengthCase {
    float strength, capDb, expectedDb;
};

TEST(StrengthToDb, MapsStrengthUnderCap) {
    const StrengthCase cases[] = {
        {99.4f, 100.0f, 59.64f}, {99.5f, 100.0f, 100.0f}, {100.0f, 100.0f, 100.0f}, {0.0f, 100.0f, 0.0f},
        {50.0f, 100.0f, 30.0f},  {50.0f, 30.0f, 15.0f},   {100.0f, 30.0f, 30.0f},   {0.0f, 30.0f, 0.0f},
        {0.0f, 12.0f, 0.0f},     {-5.0f, 100.0f, 0.0f},   {-5.0f, 30.0f, 0.0f},     {120.0f, 30.0f, 30.0f},
        {100.0f, 99.0f, 100.0f}, {50.0f, 250.0f, 30.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(CalyxNRProcessor::strengthToDb(c.strength, c.capDb), c.expectedDb, 1e-4f)
            << "strength " << c.strength << ", cap " << c.capDb;
}

class ParameterTexts : public testing::Test {
protected:
    CalyxNRProcessor processor;

    juce::String text(const char* id, float value) {
        auto* p = processor.apvts.getParameter(id);
        // getText expects a normalised value, so the plain one is converted first. The parameter
        // itself keeps its value.
        return p->getText(p->convertTo0to1(value), 64);
    }
};

TEST_F(ParameterTexts, MatchTable) {
    struct Case {
        const char* id;
        float capDb, value;
        const char* expected;
    };
    // Mix texts round a half to the even neighbour: 12.5 shows 12 and 13.5 shows 14.
    const Case cases[] = {
        {"strength", 100.0f, 99.4f, "60 dB"}, {"strength", 100.0f, 99.5f, "MAX"}, {"strength", 100.0f, 100.0f, "MAX"},
        {"strength", 100.0f, 0.0f, "0 dB"},   {"strength", 30.0f, 100.0f, "30 dB"}, {"strength", 30.0f, 50.0f, "15 dB"},
        {"strength", 12.0f, 100.0f, "12 dB"}, {"mix", 100.0f, 12.6f, "13 %"},      {"mix", 100.0f, 12.5f, "12 %"},
        {"mix", 100.0f, 13.5f, "14 %"},       {"mix", 100.0f, 0.0f, "0 %"},        {"lift", 100.0f, 6.0f, "+6.0 dB"},
        {"lift", 100.0f, 0.0f, "+0.0 dB"},    {"lift", 100.0f, 24.0f, "+24.0 dB"},
    };
    for (const auto& c : cases) {
        processor.engine.settings.capDb = c.capDb;
        EXPECT_EQ(text(c.id, c.value), juce::String::fromUTF8(c.expected)) << c.id << " at " << c.value;
    }
}

TEST_F(ParameterTexts, StrengthTextFollowsTheCapLive) {
    processor.engine.settings.capDb = 100.0f;
    EXPECT_EQ(text("strength", 100.0f), "MAX");
    processor.engine.settings.capDb = 30.0f;
    EXPECT_EQ(text("strength", 100.0f), "30 dB");
}

TEST_F(ParameterTexts, StrengthTextReadsBackToTheSameText) {
    auto* p = processor.apvts.getParameter("strength");
    for (float cap : {100.0f, 30.0f}) {
        processor.engine.settings.capDb = cap;
        for (float v : {0.0f, 25.0f, 50.0f, 90.0f, 100.0f}) {
            const auto shown = text("strength", v);
            // Texts are compared rather than values because whole decibels lose detail: strength
            // 25 under cap 30 is 7.5 dB, which the text cannot show.
            EXPECT_EQ(p->getText(p->getValueForText(shown), 64), shown) << "cap " << cap << ", strength " << v;
        }
    }
}

TEST_F(ParameterTexts, LayoutHasFourParametersWithTheirNames) {
    const auto& params = processor.getParameters();
    ASSERT_EQ(params.size(), 4);
    const char* ids[] = {"strength", "mix", "lift", "bypass"};
    const char* names[] = {"抑制の強さ", "原音ミックス", "音量アップ", "Bypass"};
    const float defaults[] = {100.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < 4; ++i) {
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), ids[i]);
        EXPECT_EQ(p->getName(64), juce::String::fromUTF8(names[i]));
        EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getDefaultValue()), defaults[i]);
    }
    EXPECT_EQ(processor.getBypassParameter(), processor.apvts.getParameter("bypass"));
}

TEST(ResetAdvanced, RestoresDefaultsAndLeavesTheRestAlone) {
    CalyxNRProcessor processor;
    auto& s = processor.engine.settings;
    // A field the reset skips would still hold -7 afterwards. A new advanced setting needs an
    // entry here and a comparison below.
    for (auto* f : {&s.capDb, &s.pfAmount, &s.voiceProtect, &s.hfBoostDb, &s.speechThrDb, &s.attackMs, &s.holdMs,
                    &s.releaseMs, &s.ceilingDb, &s.limReleaseMs, &s.lipOn, &s.lipSens, &s.lipAmount})
        f->store(-7.0f);
    // This switch lives in the same struct as the fields being reset, yet must keep its value.
    s.listenRemoved = 1.0f;
    processor.apvts.getParameter("mix")->setValueNotifyingHost(0.25f);
    processor.apvts.getParameter("bypass")->setValueNotifyingHost(1.0f);

    processor.resetAdvanced();

    // Expected values come from a default-constructed NrSettings, so a changed default needs no
    // edit here.
    const NrSettings d;
    EXPECT_EQ(s.capDb, d.capDb);
    EXPECT_EQ(s.pfAmount, d.pfAmount);
    EXPECT_EQ(s.voiceProtect, d.voiceProtect);
    EXPECT_EQ(s.hfBoostDb, d.hfBoostDb);
    EXPECT_EQ(s.speechThrDb, d.speechThrDb);
    EXPECT_EQ(s.attackMs, d.attackMs);
    EXPECT_EQ(s.holdMs, d.holdMs);
    EXPECT_EQ(s.releaseMs, d.releaseMs);
    EXPECT_EQ(s.ceilingDb, d.ceilingDb);
    EXPECT_EQ(s.limReleaseMs, d.limReleaseMs);
    EXPECT_EQ(s.lipOn, d.lipOn);
    EXPECT_EQ(s.lipSens, d.lipSens);
    EXPECT_EQ(s.lipAmount, d.lipAmount);
    EXPECT_EQ(s.listenRemoved, 1.0f);
    EXPECT_FLOAT_EQ(processor.apvts.getParameter("mix")->getValue(), 0.25f);
    EXPECT_FLOAT_EQ(processor.apvts.getParameter("bypass")->getValue(), 1.0f);
}

}  // namespace
