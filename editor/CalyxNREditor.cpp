/*
 * Builds the plug-in window and keeps it in step with the processor. The three knobs and the power
 * button work through parameter attachments, while the advanced rows and the listen button write
 * directly to atomic settings of the engine. Values travel the other way in timerCallback(), which
 * polls levels, history and the voice flag 30 times a second. Whether the advanced panel is open
 * is kept in the processor, and both resized() and the window height follow it.
 */
#include "editor/CalyxNREditor.h"

#include "editor/AdvancedRows.h"
#include "editor/NimbusTheme.h"
#include "editor/utf8.h"

#include "NimbusLogos.h"

#include <cmath>

namespace {

// JUCE measures rotary angles clockwise from the top: 1.25 pi is 225 degrees and 2.75 pi is 495,
// which makes a sweep of 270 degrees.
constexpr float kRotaryStart = 1.25f * juce::MathConstants<float>::pi;  // lower left
constexpr float kRotaryEnd = 2.75f * juce::MathConstants<float>::pi;    // lower right, through the top

// The part repainted when the voice lamp changes. It must keep covering tips[1] as placed in
// resized().
const juce::Rectangle<int> kLampArea{840, 100, 100, 50};

}  // namespace

CalyxNREditor::CalyxNREditor(CalyxNRProcessor& p) : juce::AudioProcessorEditor(p), nrProcessor(p)
{
    // These components just carry tooltips over painted areas. They have to receive the mouse
    // themselves for a tooltip to appear.
    for (auto& tip : tips)
        tip.setInterceptsMouseClicks(true, false);
    setLookAndFeel(&lookAndFeel);
    logo = loadLogo();

    setupKnob(strengthKnob, "strength", "CLEAN", utf8("抑制の強さ"), true,
              utf8("ノイズをどこまで消すか。MAXで最大（上限は詳細設定の「抑制の上限」）。普段はMAXのままで大丈夫です。"));
    setupKnob(mixKnob, "mix", "DRY", utf8("原音ミックス"), false,
              utf8("処理前の音を混ぜる量。0%で処理後の音だけ。声が不自然に聞こえるときに5〜15%ほど足します。"));
    setupKnob(liftKnob, "lift", "BOOST", utf8("音量アップ"), false,
              utf8("声のときだけ音量を上げます（話していない間は上げない）。リミッターの上限で止まります。目安は+6〜+20dB。"));

    // Toggles from the processor's flag, so a reopened editor finds the panel as it was left.
    advancedButton.onClick = [this] { setAdvancedOpen(!nrProcessor.advOpen.load()); };

    auto& settings = nrProcessor.engine.settings;
    listenButton.setButtonText(utf8("除去した音"));
    listenButton.setClickingTogglesState(true);
    // Takes the current state from the setting, which may have been switched on before this editor
    // was opened.
    listenButton.setToggleState(settings.listenRemoved.load() >= 0.5f, juce::dontSendNotification);
    listenButton.onClick = [this] {
        nrProcessor.engine.settings.listenRemoved.store(listenButton.getToggleState() ? 1.0f : 0.0f);
    };
    listenButton.setTooltip(utf8("押している間は、消している音（ノイズ除去とリップノイズ除去で取り除いた分）だけを出します。"
                                 "声が混じって聞こえるなら消し過ぎです。もう一度押すと元に戻ります（保存はされません）。"));
    addAndMakeVisible(listenButton);

    advancedButton.setTooltip(utf8("細かい調整（詳細設定）を開く／閉じる。"));
    addAndMakeVisible(advancedButton);

    // The button shows "on", the parameter means "bypassed", so the two are inverse: a bypass of 0
    // lights the button.
    if (auto* bypass = nrProcessor.apvts.getParameter("bypass")) {
        bypassAttachment = std::make_unique<juce::ParameterAttachment>(
            *bypass,
            [this](float value) {
                // Without notification, so a change coming from the host does not run the click
                // handler and get written back.
                powerButton.setToggleState(value < 0.5f, juce::dontSendNotification);
                powerButton.repaint();
            },
            nullptr);
        powerButton.onClick = [this] {
            // The button has already flipped when onClick runs, so this reads the new state. A
            // complete gesture lets the host record the click as one automation edit.
            bypassAttachment->setValueAsCompleteGesture(powerButton.getToggleState() ? 0.0f : 1.0f);
        };
        // The attachment does not report the present value by itself; without this call the button
        // would show its default until the parameter changed.
        bypassAttachment->sendInitialUpdate();
    }
    powerButton.setClickingTogglesState(true);
    powerButton.setTooltip(utf8("オン／オフ。オフにすると原音をそのまま出します（遅延は同じ）。ホストのバイパスと同じスイッチです。"));
    addAndMakeVisible(powerButton);

    inMeter.setWarnAtTop(true);
    inMeter.setTooltip(utf8("入力レベル（左／右）。上の赤（0dBFS手前）まで届くなら、入力の音量を下げてください。"));
    outMeter.setTooltip(utf8("出力レベル。BOOSTを上げても、リミッターの上限（初期値 -0.2dBFS）で止まります。"));
    history.setTooltip(utf8("約6秒分の音量の流れ。白い線が入力、紫の線が出力です。差が大きいところほど雑音を消しています。"));
    addAndMakeVisible(inMeter);
    addAndMakeVisible(outMeter);
    addAndMakeVisible(history);

    tips[0].setTooltip(utf8("白い線＝入力（処理前）、紫の線＝出力（処理後）。"));
    tips[1].setTooltip(utf8("声と判定している間だけ点灯します。BOOST・声の保護・高域の補正は、この間だけ働きます。"));
    tips[2].setTooltip(utf8("このプラグインの遅延。ホストのバッファが480サンプル（10ms）の倍数なら最短の")
                       + juce::String(36.5, 1)
                       + utf8("msになります（リップノイズ除去の先読み5msを含む。オフでも同じ）。"));
    tips[3].setTooltip(utf8("ホストのバッファサイズと、10ms単位にそろえるための溜め。溜めが0なら遅延は最短です。"));
    tips[4].setTooltip(utf8("入力と出力の音量差（目安）。話していない間に大きくマイナスになっていれば、雑音が消えています。"));
    tips[5].setTooltip(utf8("リミッターが音量を下げている量。BOOSTが強すぎると大きくなります。"));
    for (auto& tip : tips)
        addAndMakeVisible(tip);

    // Rows are created in table order. `spec.field` is a pointer to member that selects the atomic
    // in this processor's settings, and the row receives its address; the settings belong to the
    // processor, which outlives its editor. The lambdas copy just the enum they need.
    for (const auto& spec : AdvancedRows::specs()) {
        const auto text = spec.text;
        const auto conversion = spec.conversion;
        addRow(utf8(spec.name), spec.min, spec.max, spec.interval, &(settings.*spec.field), spec.defaultStored,
               utf8(spec.tooltip), [text](double n) { return AdvancedRows::valueText(text, n); },
               [conversion](double n) { return AdvancedRows::toStored(conversion, n); },
               [conversion](float s) { return AdvancedRows::fromStored(conversion, s); });
    }

    resetButton.setButtonText(utf8("初期値に戻す"));
    resetButton.setTooltip(utf8("詳細設定をすべて初期値に戻します（3つのつまみはそのまま）。"));
    // The sliders are reloaded by hand after the reset. The CLEAN knob does not move, so its text
    // has to be refreshed separately.
    resetButton.onClick = [this] {
        nrProcessor.resetAdvanced();
        syncAdvancedFromSettings();
        refreshCleanText();
    };
    // Added hidden; applyOpenState() decides whether it shows.
    addChildComponent(resetButton);

    // Both buffers need historyPoints entries before the first timerCallback(), which passes their
    // raw pointers to getHistory(). -100 dB stands for silence.
    histInBuf.assign(historyPoints, -100.0f);
    histOutBuf.assign(historyPoints, -100.0f);

    syncAdvancedFromSettings();

    const bool open = nrProcessor.advOpen.load();
    nrProcessor.advOpen.store(open);
    applyOpenState(open);

    resized();
    repaint();
    // One tick by hand fills the meters and the status values before the window is first drawn.
    timerCallback();
    startTimerHz(30);
}

// The timer stops first so that no tick meets a half-destroyed editor. The look-and-feel is a
// member and would be gone before the base class, so the pointer to it is cleared here.
CalyxNREditor::~CalyxNREditor()
{
    stopTimer();
    setLookAndFeel(nullptr);
}

void CalyxNREditor::setupKnob(Knob& knob, const char* paramId, const juce::String& tag, const juce::String& title,
                              bool accent, const juce::String& tooltip)
{
    knob.slider.setTooltip(tooltip);
    knob.valueLabel.setTooltip(tooltip);
    knob.tag = tag;
    knob.title = title;
    knob.accent = accent;

    knob.slider.setRotaryParameters(kRotaryStart, kRotaryEnd, true);
    addAndMakeVisible(knob.slider);

    knob.valueLabel.setJustificationType(juce::Justification::centred);
    knob.valueLabel.setFont(NimbusTheme::latin(18.0f, accent));
    knob.valueLabel.setColour(juce::Label::textColourId, accent ? juce::Colour(0xFFB79CFFu) : NimbusTheme::text);
    knob.valueLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(knob.valueLabel);

    // The attachment sets the slider's range, value and text conversion from the parameter, so it
    // has to exist before the text is requested below.
    knob.attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(nrProcessor.apvts, paramId, knob.slider);

    // Parameter defaults are normalised to 0..1, while the slider works in real units, hence the
    // conversion.
    if (auto* param = nrProcessor.apvts.getParameter(paramId))
        knob.slider.setDoubleClickReturnValue(true, param->convertFrom0to1(param->getDefaultValue()));

    // Captures the knob by reference, so the Knob must live as long as its slider; the three
    // passed in are members of the editor.
    knob.slider.onValueChange = [&knob] {
        knob.valueLabel.setText(knob.slider.getTextFromValue(knob.slider.getValue()), juce::dontSendNotification);
    };
    // The attachment set the value before this handler was installed, so the first text is written
    // by a direct call.
    knob.slider.onValueChange();
}

// Reruns the knob's text handler without moving the knob. The check matters because calling an
// empty std::function throws.
void CalyxNREditor::refreshCleanText()
{
    if (strengthKnob.slider.onValueChange)
        strengthKnob.slider.onValueChange();
}

juce::Image CalyxNREditor::loadLogo()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display != nullptr && display->scale > 1.25)
        return juce::ImageCache::getFromMemory(BinaryData::NimbusNR_logo_96px_png,
                                               BinaryData::NimbusNR_logo_96px_pngSize);
    return juce::ImageCache::getFromMemory(BinaryData::NimbusNR_logo_48px_png, BinaryData::NimbusNR_logo_48px_pngSize);
}

// Applies the visible side of the panel state and leaves the processor's flag to the caller. The
// size comes last, since setSize() calls resized() at once when the height changes.
void CalyxNREditor::applyOpenState(bool open)
{
    advancedButton.setButtonText(utf8(open ? "詳細設定 ▲" : "詳細設定 ▼"));
    resetButton.setVisible(open);
    for (auto& row : rows) {
        row->nameLabel.setVisible(open);
        row->valueLabel.setVisible(open);
        row->slider.setVisible(open);
    }
    setSize(windowWidth, open ? openHeight : closedHeight);
}

void CalyxNREditor::setAdvancedOpen(bool open)
{
    // The flag must be stored before the size changes, because resized() reads it to decide
    // whether to lay out the rows.
    nrProcessor.advOpen.store(open);
    applyOpenState(open);
    resized();
    repaint();
}

// Positions are fixed pixels, as the window has one width and two heights.
void CalyxNREditor::resized()
{
    listenButton.setBounds(674, 39, 112, 42);
    advancedButton.setBounds(796, 39, 106, 42);
    powerButton.setBounds(912, 38, 46, 44);
    inMeter.setBounds(56, 138, 24, 168);
    outMeter.setBounds(941, 138, 24, 168);

    Knob* knobs[] = {&strengthKnob, &mixKnob, &liftKnob};
    // Cells are 170 wide and start at 95, 265 and 435. The slider leaves 18 on either side of its
    // 134, and the label 33 on either side of its 104, so both are centred.
    for (int k = 0; k < 3; ++k) {
        const int cellX = 95 + 170 * k;
        knobs[k]->cell = {cellX, 100, 170, 234};
        knobs[k]->slider.setBounds(cellX + 18, 154, 134, 128);
        knobs[k]->valueLabel.setBounds(cellX + 170 / 2 - 52, 286, 104, 32);
    }

    history.setBounds(617, 134, 270, 188);
    tips[0].setBounds(755, 108, 92, 26);
    tips[1].setBounds(851, 108, 46, 24);

    layoutStatusTips();
    // The rows begin at y = 334, where the knob cells end (100 + 234).
    if (nrProcessor.advOpen.load())
        layoutAdvanced({20, 334, 960, 330});
}

void CalyxNREditor::timerCallback()
{
    // exchange() reads a peak and resets it in one step, so a peak written between a separate read
    // and reset cannot get lost.
    inMeter.setLevels(nrProcessor.inPeakLDb.exchange(-100.0f), nrProcessor.inPeakRDb.exchange(-100.0f));
    const float out = nrProcessor.outPeakDb.exchange(-100.0f);
    outMeter.setLevels(out, out);

    const int samplesPerPoint = nrProcessor.getHistory(histInBuf.data(), histOutBuf.data());
    // Expresses the plug-in's latency in history points, so that input and output can be lined up.
    // With 1752 samples of latency and 480 per point the result is 3.65, rounded to 4. The lower
    // bound of 1 prevents a division by zero.
    const int delay = juce::roundToInt((double) nrProcessor.getLatencySamples() / (double) std::max(samplesPerPoint, 1));
    history.update(histInBuf.data(), histOutBuf.data(), historyPoints, delay);

    const bool voice = nrProcessor.engine.voiceActive.load();
    // The lamp is redrawn only when the flag changes, not on each tick.
    if (voice != voiceLit) {
        voiceLit = voice;
        repaint(kLampArea);
    }

    // Every sixth tick, five times a second, so the numbers stay readable while the meters move at
    // the full rate.
    if (++tickCount % 6 == 0) {
        shownReductionDb = nrProcessor.reductionDb.load();
        shownLimiterDb = nrProcessor.engine.limiterDb.load();
        layoutStatusTips();
        // Measured from the bottom edge, because the status strip moves down when the panel opens.
        repaint(20, getHeight() - 66, 960, 46);
    }
}
