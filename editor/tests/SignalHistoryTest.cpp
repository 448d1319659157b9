// The history graph draws both curves: the input in light grey, the output in orchid, each at the
// height of its own level.
#include "editor/SignalHistory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kWidth = 300, kHeight = 140, kPoints = 256, kDelay = 20;

juce::Image paintHistory(float inDb, float outDb)
{
    SignalHistory history;
    history.setSize(kWidth, kHeight);
    const std::vector<float> in(kPoints, inDb), out(kPoints, outDb);
    history.update(in.data(), out.data(), kPoints, kDelay);
    juce::Image image(juce::Image::ARGB, kWidth, kHeight, true);
    juce::Graphics g(image);
    history.paintEntireComponent(g, false);
    return image;
}

bool isInputGrey(juce::Colour c) { return c.getBrightness() > 0.35f && c.getSaturation() < 0.25f; }
bool isOrchid(juce::Colour c) { return c.getRed() > 150 && c.getBlue() > 190 && c.getRed() > c.getGreen() + 40; }

/// Share of the columns in [x0, x1) with a pixel passing `test` within a row of height y.
double columnsWithLineAt(const juce::Image& image, int x0, int x1, float y, bool (*test)(juce::Colour))
{
    int hits = 0;
    for (int x = x0; x < x1; ++x) {
        bool found = false;
        for (int row = (int) std::floor(y) - 1; row <= (int) std::ceil(y) + 1; ++row)
            found = found || test(image.getPixelAt(x, row));
        hits += found ? 1 : 0;
    }
    return (double) hits / (x1 - x0);
}

}  // namespace

TEST(SignalHistory, DrawsTheInputAndTheOutputEachAtItsLevel)
{
    struct Case {
        float inDb, outDb;
    };
    for (const Case c : {Case{-18.0f, -48.0f}, Case{-40.0f, -6.0f}}) {
        const juce::Image image = paintHistory(c.inDb, c.outDb);
        SignalHistory geometry;
        geometry.setSize(kWidth, kHeight);
        const auto plot = geometry.plotArea();
        // The input curve starts kDelay points in, shifted by the latency; stay clear of both ends.
        const float step = plot.getWidth() / (float) (kPoints - 1);
        const int x0 = (int) (plot.getX() + (kDelay + 2) * step), x1 = (int) plot.getRight() - 3;
        EXPECT_GT(columnsWithLineAt(image, x0, x1, SignalHistory::yOf(c.inDb, plot), isInputGrey), 0.9)
            << "input line at " << c.inDb << " dB";
        EXPECT_GT(columnsWithLineAt(image, x0, x1, SignalHistory::yOf(c.outDb, plot), isOrchid), 0.9)
            << "output line at " << c.outDb << " dB";
        // Neither curve is drawn at the other's height.
        EXPECT_LT(columnsWithLineAt(image, x0, x1, SignalHistory::yOf(c.outDb, plot), isInputGrey), 0.1);
        EXPECT_LT(columnsWithLineAt(image, x0, x1, SignalHistory::yOf(c.inDb, plot), isOrchid), 0.1);
    }
}
