// Painting of CalyxNREditor: everything in the window that is not a child component.
#include "editor/CalyxNREditor.h"

#include "editor/NimbusTheme.h"
#include "editor/StatusLine.h"
#include "editor/utf8.h"

using namespace NimbusTheme;

namespace {

constexpr const char* kVersionText = "v0.7.0";

// Draws in the font and colour already set on g, so both must be set first. The last argument
// shortens text that is too wide with an ellipsis, which is why callers add a few pixels to a
// measured width.
void drawTextIn(juce::Graphics& g, const juce::String& s, juce::Rectangle<float> r, juce::Justification j)
{
    g.drawText(s, r, j, true);
}

const juce::Justification kLeft = juce::Justification::centredLeft;
const juce::Justification kCentre = juce::Justification::centred;
const juce::Justification kRight = juce::Justification::centredRight;

}  // namespace

// The painted status line and its tooltip zones are both built from this list, which keeps them in
// step. The two decibel figures are the editor's stored ones and aren't read from the processor
// here.
juce::StringArray CalyxNREditor::statusTexts() const
{
    StatusLine::Readouts r;
    r.latencySamples = nrProcessor.getLatencySamples();
    r.latencyMs = nrProcessor.getLatencyMs();
    r.lastBlock = (int) nrProcessor.engine.lastBlock;
    r.queue = (int) nrProcessor.engine.queue;
    r.reductionDb = shownReductionDb;
    r.limiterDb = shownLimiterDb;
    return StatusLine::texts(r);
}

// The zones fill tips from index 2, so at most four fit in its six places, and tips 0 and 1 are
// left alone. Zone positions come from the texts and the window height, so this has to run again
// after either changes.
void CalyxNREditor::layoutStatusTips()
{
    const auto zones = StatusLine::tipBounds(statusTexts(), getHeight());
    for (size_t i = 0; i < zones.size(); ++i)
        tips[i + 2].setBounds(zones[i]);
}

void CalyxNREditor::paint(juce::Graphics& g)
{
    const float H = (float) getHeight();
    g.fillAll(bgOuter);
    // A radial glow centred at (140, 40) that fades out about 597 pixels away, the distance to
    // (600, 420). The fillAll without an argument paints with this gradient, over the opaque
    // background laid down first.
    g.setGradientFill(juce::ColourGradient(violet.withAlpha(0.16f), 140.0f, 40.0f, bgOuter.withAlpha(0.0f), 600.0f,
                                           420.0f, true));
    g.fillAll();

    const juce::Rectangle<float> card(20.0f, 20.0f, 960.0f, H - 40.0f);
    g.setGradientFill(juce::ColourGradient(cardTop, 0.0f, card.getY(), cardBot, 0.0f, card.getBottom(), false));
    g.fillRoundedRectangle(card, 20.0f);
    g.setColour(line);
    g.drawRoundedRectangle(card, 20.0f, 1.2f);

    paintHeader(g);
    paintMeterScales(g);
    paintKnobCaptions(g);
    paintHistoryHeader(g);
    // The cards have fixed positions from y = 334 down, where the closed window has its status
    // line, so they are painted only while the panel is open.
    if (nrProcessor.advOpen.load())
        paintAdvancedCards(g);
    paintStatusLine(g);
}

void CalyxNREditor::paintHeader(juce::Graphics& g)
{
    const bool hasLogo = logo.isValid();
    if (hasLogo) {
        g.drawImageWithin(logo, 36, 36, 62, 48, juce::RectanglePlacement::centred);
    } else {
        // Without a logo, eight bars take its place, centred on y = 60. The tallest is 34 high and
        // spans 43 to 77, the two ends of the gradient.
        static constexpr float heights[8] = {8, 16, 26, 34, 22, 30, 18, 10};
        g.setGradientFill(juce::ColourGradient(violet, 0.0f, 43.0f, orchid, 0.0f, 77.0f, false));
        for (int i = 0; i < 8; ++i)
            g.fillRoundedRectangle(46.0f + 5.0f * (float) i, 60.0f - heights[i] / 2.0f, 2.6f, heights[i], 1.3f);
    }

    const float tx = hasLogo ? 110.0f : 100.0f;
    const juce::Font title = latin(34.0f, true);
    g.setFont(title);
    // Measured with its trailing space, so that NR starts one space after the word although the
    // two are drawn separately.
    const float wA = title.getStringWidthFloat("Nimbus ");
    const float wN = title.getStringWidthFloat("NR");
    g.setColour(NimbusTheme::text);
    drawTextIn(g, "Nimbus", {tx, 38.0f, wA + 10.0f, 44.0f}, kLeft);
    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xFF9B7BFFu), tx + wA, 0.0f, orchid, tx + wA + wN, 0.0f, false));
    drawTextIn(g, "NR", {tx + wA, 38.0f, wN + 10.0f, 44.0f}, kLeft);

    g.setFont(latin(12.5f, false, 0.32f));
    g.setColour(dim);
    drawTextIn(g, "AI VOICE NOISE REDUCTION", {tx + wA + wN + 20.0f, 46.0f, 300.0f, 28.0f}, kLeft);

    g.setColour(line);
    g.drawLine(20.0f, 100.0f, 980.0f, 100.0f);
    for (float x : {95.0f, 605.0f, 905.0f})
        g.drawLine(x, 100.0f, x, 334.0f);
}

void CalyxNREditor::paintMeterScales(juce::Graphics& g)
{
    struct Side {
        const char* caption;
        float columnX, scaleX;
        const SegmentMeter& meter;
    };
    const Side sides[] = {{"INPUT", 20.0f, 22.0f, inMeter}, {"OUTPUT", 905.0f, 907.0f, outMeter}};
    for (const auto& side : sides) {
        g.setFont(latin(12.5f, false, 0.22f));
        g.setColour(sub);
        drawTextIn(g, side.caption, {side.columnX, 110.0f, 75.0f, 18.0f}, kCentre);

        const float my = (float) side.meter.getY(), mh = (float) side.meter.getHeight();
        g.setFont(latin(11.5f));
        g.setColour(dim);
        // Centres each 16 pixel high label on its level, with 0 at the meter's top and -60 at its
        // bottom. On a meter 200 high, -12 falls at 40, so the label's box starts 32 below the
        // top.
        for (int d = 0; d >= -60; d -= 12)
            drawTextIn(g, juce::String(d), {side.scaleX, my + ((float) -d / 60.0f) * mh - 8.0f, 28.0f, 16.0f}, kRight);
        drawTextIn(g, "dBFS", {side.columnX, my + mh + 4.0f, 75.0f, 16.0f}, kCentre);
    }
}

void CalyxNREditor::paintKnobCaptions(juce::Graphics& g)
{
    for (const Knob* k : {&strengthKnob, &mixKnob, &liftKnob}) {
        const auto c = k->cell.toFloat();
        g.setFont(latin(22.0f, true, 0.18f));
        g.setColour(NimbusTheme::text);
        drawTextIn(g, k->tag, {c.getX(), c.getY() + 9.0f, c.getWidth(), 28.0f}, kCentre);
        g.setFont(jp(12.5f));
        g.setColour(dim);
        drawTextIn(g, k->title, {c.getX(), c.getY() + 38.0f, c.getWidth(), 16.0f}, kCentre);

        // The value label is a child and is painted after this, so its text lands on the box drawn
        // here.
        const auto L = k->valueLabel.getBounds().toFloat();
        if (k->accent) {
            g.setColour(violet.withAlpha(0.08f));
            // The three boxes reach 6, 4 and 2 pixels past the label and overlap, so the glow
            // builds from 8% at the rim to about 22% beside the label. The opaque fill that
            // follows hides the part inside.
            for (float n : {3.0f, 2.0f, 1.0f})
                g.fillRoundedRectangle(L.expanded(2.0f * n), 16.0f);
            g.setColour(juce::Colour(0xFF1D1636u));
        } else {
            g.setColour(field);
        }
        g.fillRoundedRectangle(L, 14.0f);
        g.setColour(k->accent ? violet : line);
        g.drawRoundedRectangle(L, 14.0f, 1.3f);
    }
}

void CalyxNREditor::paintHistoryHeader(juce::Graphics& g)
{
    // A stand-in font wider than the intended one would run the heading into the legend at x = 761:
    // then it is squeezed into the room left of the legend.
    const juce::Font heading = latin(12.5f, false, 0.22f);
    const juce::String headingText = "SIGNAL HISTORY";
    g.setFont(heading);
    g.setColour(sub);
    // This is 134 pixels. The unsqueezed heading gets a box of 160, which reaches past the
    // legend's start, but its text is then at most 134 wide and ends by x = 757.
    constexpr int room = 761 - 623 - 4;
    if (heading.getStringWidthFloat(headingText) > (float) room)
        g.drawFittedText(headingText, 623, 110, room, 20, kLeft, 1, 0.6f);
    else
        drawTextIn(g, headingText, {623.0f, 110.0f, 160.0f, 20.0f}, kLeft);

    g.setFont(jp(13.0f));
    g.setColour(NimbusTheme::text.withAlpha(0.6f));
    g.fillRect(761.0f, 120.0f, 11.0f, 1.5f);
    g.setColour(sub);
    drawTextIn(g, utf8("入力"), {775.0f, 110.0f, 30.0f, 20.0f}, kLeft);
    g.setColour(orchid);
    g.fillRoundedRectangle(805.0f, 119.0f, 11.0f, 3.0f, 1.5f);
    g.setColour(sub);
    drawTextIn(g, utf8("出力"), {819.0f, 110.0f, 30.0f, 20.0f}, kLeft);
}

void CalyxNREditor::paintAdvancedCards(juce::Graphics& g)
{
    g.setColour(line);
    g.drawLine(20.0f, 334.0f, 980.0f, 334.0f);
    g.setFont(jp(17.0f, true));
    g.setColour(NimbusTheme::text);
    drawTextIn(g, utf8("詳細設定"), {44.0f, 350.0f, 90.0f, 24.0f}, kLeft);
    g.setFont(latin(11.5f, false, 0.3f));
    g.setColour(dim);
    drawTextIn(g, "ADVANCED", {124.0f, 351.0f, 120.0f, 24.0f}, kLeft);

    static constexpr const char* titles[4] = {"CLEAN", "BOOST", "LIMITER", "LIP NOISE"};
    static constexpr const char* subtitles[4] = {"抑制の強さ", "音量アップ", "出力の上限", "リップノイズ除去"};
    const juce::Font titleFont = latin(14.0f, true, 0.18f);
    for (int grp = 0; grp < 4; ++grp) {
        // These fixed numbers repeat what advGroupArea yields for an area at x = 20 that is 960
        // wide. A change to the columns there has to be made here too, or the cards drift from
        // their rows. A card extends 12 past its column on both sides, which leaves 4 between
        // neighbours.
        const float gx = 44.0f + 235.0f * (float) grp;
        const juce::Rectangle<float> cardArea(gx - 12.0f, 384.0f, 231.0f, 276.0f);
        g.setColour(panel.withAlpha(0.7f));
        g.fillRoundedRectangle(cardArea, 12.0f);
        g.setColour(lineSoft);
        g.drawRoundedRectangle(cardArea, 12.0f, 1.0f);

        g.setFont(titleFont);
        g.setColour(grp == 0 ? juce::Colour(0xFFB79CFFu) : NimbusTheme::text);
        drawTextIn(g, titles[grp], {gx, 394.0f, 207.0f, 22.0f}, kLeft);
        const float wT = titleFont.getStringWidthFloat(titles[grp]);

        g.setFont(jp(12.5f));
        g.setColour(sub);
        drawTextIn(g, utf8(subtitles[grp]), {gx + wT + 10.0f, 394.0f, 207.0f - wT - 10.0f, 22.0f}, kLeft);

        g.setGradientFill(juce::ColourGradient(violet, gx, 0.0f, orchid.withAlpha(0.0f), gx + 207.0f, 0.0f, false));
        g.fillRect(gx, 419.0f, 207.0f, 1.5f);
    }
}

void CalyxNREditor::paintStatusLine(juce::Graphics& g)
{
    // Gives 334 in the closed window, where the column rules end, and 664 in the open one, 4 below
    // the group cards.
    const float S = (float) getHeight() - 66.0f;
    g.setColour(line);
    g.drawLine(20.0f, S, 980.0f, S);

    const juce::Font font = StatusLine::font();
    g.setFont(font);
    const juce::StringArray items = statusTexts();
    float x = StatusLine::startX;
    for (int i = 0; i < items.size(); ++i) {
        const float w = font.getStringWidthFloat(items[i]);
        g.setColour(sub);
        drawTextIn(g, items[i], {x, S, w + 4.0f, 46.0f}, kLeft);
        // x moves past the text and one gap to the separator, then a second gap to the next text.
        // The last text has no separator, so x ends one gap beyond it.
        x += w + StatusLine::gap;
        if (i + 1 < items.size()) {
            g.setColour(line);
            g.drawLine(x, S + 14.0f, x, S + 32.0f);
            x += StatusLine::gap;
        }
    }

    const float wV = font.getStringWidthFloat(kVersionText);
    // This end is laid out from the right: the version text ends at x = 956, its separator stands
    // 13 to the left of it, and the credit ends 13 before that.
    const float xv = 980.0f - 24.0f - wV;
    g.setColour(juce::Colour(0xFFA98BFFu));
    drawTextIn(g, kVersionText, {xv, S, wV + 4.0f, 46.0f}, kLeft);
    g.setColour(line);
    g.drawLine(xv - 13.0f, S + 14.0f, xv - 13.0f, S + 32.0f);
    // The credit gives way when the status read-outs (wider with a stand-in font, or with long
    // values) reach it, rather than being drawn over them.
    const juce::String credit = utf8("Created by:鴎-kamome-");
    const float wC = font.getStringWidthFloat(credit);
    const float xc = xv - 13.0f - 13.0f - wC;
    if (x + StatusLine::gap <= xc) {
        g.setColour(sub);
        drawTextIn(g, credit, {xc, S, wC + 4.0f, 46.0f}, kLeft);
    }
}

// Runs after the children are painted, so the voice lamp stays on top of a child that reaches into
// its corner. When lit it gains a halo 3 pixels wider than the pill on all sides.
void CalyxNREditor::paintOverChildren(juce::Graphics& g)
{
    if (voiceLit) {
        g.setColour(violet.withAlpha(0.18f));
        g.fillRoundedRectangle(848.0f, 105.0f, 52.0f, 30.0f, 14.0f);
    }
    const juce::Rectangle<float> pill(851.0f, 108.0f, 46.0f, 24.0f);
    g.setColour(voiceLit ? juce::Colour(0xFF2A1F55u) : field);
    g.fillRoundedRectangle(pill, 12.0f);
    g.setColour(voiceLit ? violet : line);
    g.drawRoundedRectangle(pill, 12.0f, 1.2f);

    g.setColour(voiceLit ? orchid : dim);
    g.fillEllipse(860.0f, 116.5f, 7.0f, 7.0f);

    g.setFont(jp(13.0f, true));
    g.setColour(voiceLit ? NimbusTheme::text : dim);
    drawTextIn(g, utf8("声"), {869.0f, 108.0f, 28.0f, 24.0f}, kCentre);
}
