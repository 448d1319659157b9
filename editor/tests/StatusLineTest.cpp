/*
 * Pins the exact wording of the status line and the geometry of its tooltip zones. Both tests
 * start from Readouts, turn them into strings with texts, and the second feeds those strings to
 * tipBounds, so zone positions depend on the measured text widths.
 */
#include "editor/StatusLine.h"
#include "editor/utf8.h"

#include <gtest/gtest.h>

TEST(StatusLine, Texts)
{
    StatusLine::Readouts r;
    r.latencySamples = 1752;
    r.latencyMs = 36.5;
    r.lastBlock = 0;
    r.queue = 0;
    r.reductionDb = -12.34f;
    r.limiterDb = 0.0f;
    auto texts = StatusLine::texts(r);
    ASSERT_EQ(texts.size(), StatusLine::numItems);
    EXPECT_EQ(texts[0], "Sorvanto3 engine");
    EXPECT_EQ(texts[1], utf8("遅延 36.5 ms (1752 サンプル)"));
    EXPECT_EQ(texts[2], utf8("バッファ -（溜め 0）"));  // nothing processed yet
    EXPECT_EQ(texts[3], utf8("削減 -12.3 dB"));
    EXPECT_EQ(texts[4], utf8("リミッター 0.0 dB"));

    r.lastBlock = 512;
    r.queue = 448;
    r.latencySamples = 2232;
    r.latencyMs = 46.5;
    // As a float this is about -3.04999995, so one decimal gives -3.0 and not -3.1.
    r.limiterDb = -3.05f;
    texts = StatusLine::texts(r);
    EXPECT_EQ(texts[1], utf8("遅延 46.5 ms (2232 サンプル)"));
    EXPECT_EQ(texts[2], utf8("バッファ 512（溜め 448）"));
    EXPECT_EQ(texts[4], utf8("リミッター -3.0 dB"));
}

TEST(StatusLine, TipZonesFollowTheTexts)
{
    StatusLine::Readouts r;
    const auto shortTexts = StatusLine::texts(r);
    const auto zones = StatusLine::tipBounds(shortTexts, 400);
    const juce::Font font = StatusLine::font();

    // Zone i belongs to text i + 1; the first text only shifts the start. x stays fractional and
    // is cut to whole pixels per zone, so rounding does not add up.
    float x = 44.0f + font.getStringWidthFloat(shortTexts[0]) + 26.0f;
    for (size_t i = 0; i < zones.size(); ++i) {
        const float w = font.getStringWidthFloat(shortTexts[(int) i + 1]);
        EXPECT_EQ(zones[i], juce::Rectangle<int>((int) x, 334, (int) (w + 4.0f), 46)) << i;
        x += w + 26.0f;
    }
    // The top is the height minus 66: 334 for 400, 664 for 730.
    EXPECT_EQ(StatusLine::tipBounds(shortTexts, 730)[0].getY(), 664);

    // a longer value moves the following zones to the right, not the earlier ones
    r.lastBlock = 4096;
    r.queue = 123456;
    const auto longer = StatusLine::tipBounds(StatusLine::texts(r), 400);
    EXPECT_EQ(longer[0], zones[0]);
    EXPECT_GT(longer[1].getWidth(), zones[1].getWidth());
    EXPECT_GT(longer[2].getX(), zones[2].getX());
    EXPECT_GT(longer[3].getX(), zones[3].getX());
}
