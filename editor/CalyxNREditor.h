// The plug-in window: three main knobs, the on/off switch, the listen and advanced buttons, input
// and output meters, the signal history, the voice lamp, the status line and the advanced panel.
// Created by the processor's createEditor; lives on the message thread and holds only a reference
// to the processor, which outlives it. A 30 Hz timer polls the processor's read-outs.
#pragma once

#include "editor/NimbusLookAndFeel.h"
#include "editor/PowerButton.h"
#include "editor/SegmentMeter.h"
#include "editor/SignalHistory.h"
#include "editor/TipZone.h"
#include "plugin/CalyxNRProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CalyxNREditor : public juce::AudioProcessorEditor, private juce::Timer {
public:
    static constexpr int windowWidth = 1000;
    static constexpr int closedHeight = 400;
    static constexpr int openHeight = 730;
    static constexpr int historyPoints = 256;

    /// One main knob and its captions.
    struct Knob {
        juce::Slider slider{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};
        juce::Label valueLabel;
        juce::String tag;    ///< "CLEAN", "DRY", "BOOST"
        juce::String title;  ///< Japanese caption
        bool accent = false;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
        juce::Rectangle<int> cell;  ///< layout cell; its captions are painted in it
    };

    /// One row of the advanced panel: edits one NrSettings field in display units.
    struct AdvRow {
        juce::Label nameLabel;
        juce::Label valueLabel;
        juce::Slider slider{juce::Slider::LinearHorizontal, juce::Slider::NoTextBox};
        std::atomic<float>* target = nullptr;
        double defaultValue = 0.0;  ///< display units
        std::function<float(double)> toStored;
        std::function<double(float)> fromStored;
        std::function<juce::String(double)> toText;
    };

    explicit CalyxNREditor(CalyxNRProcessor&);
    ~CalyxNREditor() override;

    /// Opens or closes the advanced panel and resizes the window (1000 x 730 open, 1000 x 400 closed).
    void setAdvancedOpen(bool open);
    /// Pulls every advanced row's value from the settings record, writing nothing back.
    void syncAdvancedFromSettings();

    /// The inner box of group g (0..3) of the advanced panel laid out in `area`.
    static juce::Rectangle<int> advGroupArea(juce::Rectangle<int> area, int g);

    /// The five status-line texts, from the processor's read-outs and the editor's shown values.
    juce::StringArray statusTexts() const;

    void paint(juce::Graphics&) override;
    void paintOverChildren(juce::Graphics&) override;
    void resized() override;

    // Read by tests and by the screenshot host.
    const std::vector<std::unique_ptr<AdvRow>>& advancedRows() const { return rows; }
    const Knob& knob(int k) const { return k == 0 ? strengthKnob : k == 1 ? mixKnob : liftKnob; }
    juce::TextButton& advancedToggle() { return advancedButton; }
    juce::TextButton& resetAdvancedButton() { return resetButton; }
    juce::TextButton& listenToggle() { return listenButton; }
    PowerButton& power() { return powerButton; }
    const TipZone& tipZone(int i) const { return tips[(size_t) i]; }
    bool isVoiceLit() const { return voiceLit; }
    const juce::Image& logoImage() const { return logo; }

    /// Runs one refresh tick now (what the 30 Hz timer does).
    void refreshNow() { timerCallback(); }

private:
    void timerCallback() override;
    void setupKnob(Knob&, const char* paramId, const juce::String& tag, const juce::String& title, bool accent,
                   const juce::String& tooltip);
    juce::Image loadLogo();
    AdvRow& addRow(const juce::String& name, double min, double max, double interval, std::atomic<float>* target,
                   float defaultStored, const juce::String& tooltip, std::function<juce::String(double)> toText,
                   std::function<float(double)> toStored, std::function<double(float)> fromStored);
    void layoutAdvanced(juce::Rectangle<int> area);
    void layoutStatusTips();
    void applyOpenState(bool open);
    void refreshCleanText();

    void paintHeader(juce::Graphics&);
    void paintMeterScales(juce::Graphics&);
    void paintKnobCaptions(juce::Graphics&);
    void paintHistoryHeader(juce::Graphics&);
    void paintAdvancedCards(juce::Graphics&);
    void paintStatusLine(juce::Graphics&);

    CalyxNRProcessor& nrProcessor;  // the base class keeps the same object as a plain AudioProcessor

    NimbusLookAndFeel lookAndFeel;
    juce::Image logo;
    Knob strengthKnob, mixKnob, liftKnob;
    juce::TextButton advancedButton;
    juce::TextButton resetButton;
    juce::TextButton listenButton;
    PowerButton powerButton;
    std::unique_ptr<juce::ParameterAttachment> bypassAttachment;
    SegmentMeter inMeter, outMeter;
    SignalHistory history;
    std::vector<std::unique_ptr<AdvRow>> rows;
    std::array<TipZone, 6> tips;
    juce::TooltipWindow tooltipWindow{this, 450};
    bool voiceLit = false;
    int tickCount = -1;
    float shownReductionDb = 0.0f, shownLimiterDb = 0.0f;
    std::vector<float> histInBuf, histOutBuf;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CalyxNREditor)
};
