// CalyxNRProcessor: the host parameters, the strength-to-attenuation mapping and the settings reset.
#include "plugin/CalyxNRProcessor.h"
#include "engine/SavedSettings.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kNoCap = 99.0f;     // a cap at or above this means "no cap"
constexpr float kNoLimit = 100.0f;  // the suppression core's value for "no attenuation limit"

/// Nearest integer with halves to the even neighbour, as text.
juce::String roundedText(float v) {
    return juce::String(static_cast<long long>(std::nearbyint(v)));
}

// Uses the same mapping as the audio path, so the text shows the limit in force: strength 50 reads
// "20 dB" under a cap of 40 and "30 dB" without a cap.
juce::String strengthText(float strength, float capDb) {
    const float db = CalyxNRProcessor::strengthToDb(strength, capDb);
    if ((capDb >= kNoCap && strength >= 99.5f) || db >= kNoCap) return "MAX";
    return roundedText(db) + " dB";
}

/// Inverse of strengthText, so a value typed into a host's generic editor lands where its text says.
float strengthFromText(const juce::String& text, float capDb) {
    const juce::String t = text.trim();
    if (t.equalsIgnoreCase("MAX")) return 100.0f;
    const float db = t.getFloatValue();
    // Without a cap one percent stands for 0.6 dB, so 30 dB gives 50. The ceiling of 99.4 stays
    // below the 99.5 threshold, so a typed number never turns into MAX.
    if (capDb >= kNoCap) return std::clamp(db / 0.6f, 0.0f, 99.4f);
    // Guards the division below; the negated test also catches a NaN cap.
    if (!(capDb > 0.0f)) return 0.0f;
    return std::clamp(db / capDb * 100.0f, 0.0f, 100.0f);
}

}  // namespace

float CalyxNRProcessor::strengthToDb(float strength, float capDb) {
    // The scale ends in a jump: 99.4 percent gives 59.64 dB, while 99.5 percent gives the no-limit
    // value.
    if (capDb >= kNoCap) return strength >= 99.5f ? kNoLimit : std::max(0.0f, 0.6f * strength);
    const float x = strength * 0.01f * capDb;
    // Under a finite cap the strength is a share of it: 25 percent of 40 dB is 10 dB. A negative
    // product becomes 0.
    return x < 0.0f ? 0.0f : std::min(capDb, x);
}

// The strength lambdas keep a reference to settings, so it must outlive the parameters built here.
// Host text therefore follows a changed cap without rebuilding the layout.
juce::AudioProcessorValueTreeState::ParameterLayout CalyxNRProcessor::createLayout(NrSettings& settings) {
    using juce::AudioParameterFloat;
    using juce::AudioParameterFloatAttributes;
    using juce::NormalisableRange;
    using juce::ParameterID;
    using juce::String;

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add(std::make_unique<AudioParameterFloat>(
        ParameterID{"strength", 1}, String::fromUTF8("抑制の強さ"), NormalisableRange<float>(0.0f, 100.0f, 0.1f, 1.0f),
        100.0f,
        AudioParameterFloatAttributes()
            .withLabel("%")
            .withStringFromValueFunction(
                [&settings](float v, int) { return strengthText(v, settings.capDb.load()); })
            .withValueFromStringFunction(
                [&settings](const String& t) { return strengthFromText(t, settings.capDb.load()); })));

    layout.add(std::make_unique<AudioParameterFloat>(
        ParameterID{"mix", 1}, String::fromUTF8("原音ミックス"), NormalisableRange<float>(0.0f, 100.0f, 0.1f, 1.0f),
        0.0f,
        AudioParameterFloatAttributes().withLabel("%").withStringFromValueFunction(
            [](float v, int) { return roundedText(v) + " %"; })));

    layout.add(std::make_unique<AudioParameterFloat>(
        ParameterID{"lift", 1}, String::fromUTF8("音量アップ"), NormalisableRange<float>(0.0f, 24.0f, 0.1f, 1.0f),
        0.0f,
        AudioParameterFloatAttributes().withLabel("dB").withStringFromValueFunction(
            [](float v, int) { return "+" + String(v, 1) + " dB"; })));

    layout.add(std::make_unique<juce::AudioParameterBool>(ParameterID{"bypass", 1}, "Bypass", false));
    return layout;
}

void CalyxNRProcessor::resetAdvanced() {
    const NrSettings defaults;
    // Each setting is a separate atomic store, so the audio thread may briefly see some old and
    // some new values. Settings outside the table keep theirs.
    for (const auto& saved : kSavedSettings) (engine.settings.*saved.field).store((defaults.*saved.field).load());
}
