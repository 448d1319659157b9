/*
 * Drives the meter through setLevels and reads back levels, peaks, segments and colours. The
 * expectations describe 28 segments spaced 60/28 = 2.14 dB apart from -60 dBFS upwards, a level
 * that falls 1.2 dB per call and a peak that holds before it falls 0.8 dB per call. Time is
 * counted in setLevels calls, so the order and number of calls in each test matter.
 */
#include "editor/NimbusTheme.h"
#include "editor/SegmentMeter.h"

#include <gtest/gtest.h>

namespace {

int litSegments(const SegmentMeter& m, int column)
{
    int lit = 0;
    for (int i = 0; i < SegmentMeter::numSegments; ++i)
        lit += m.levelDb(column) > SegmentMeter::segmentThresholdDb(i) ? 1 : 0;
    return lit;
}

}  // namespace

TEST(SegmentMeter, ConstantLevelsLightTheSegmentsBelowThem)
{
    struct Case {
        float db;
        int lit;
    };
    // -60 lies exactly on the lowest threshold and lights nothing, as the comparison is strict.
    // -10 lights segments 0 to 23, because t(23) = -10.71 and t(24) = -8.57.
    const Case cases[] = {{-100.0f, 0}, {-60.0f, 0}, {-59.0f, 1}, {-10.0f, 24}, {-1.0f, 28}, {6.0f, 28}};
    for (const auto& c : cases) {
        SegmentMeter m;
        for (int t = 0; t < 3; ++t)
            m.setLevels(c.db, c.db);
        EXPECT_EQ(litSegments(m, 0), c.lit) << c.db;
        EXPECT_EQ(litSegments(m, 1), c.lit) << c.db;
    }
}

TEST(SegmentMeter, BandColours)
{
    EXPECT_EQ(SegmentMeter::bandColour(23, false), NimbusTheme::orchid);  // t(23) = -10.71 dBFS
    EXPECT_EQ(SegmentMeter::bandColour(27, false), NimbusTheme::orchid);
    EXPECT_EQ(SegmentMeter::bandColour(27, true), NimbusTheme::danger);
    EXPECT_EQ(SegmentMeter::bandColour(26, true), NimbusTheme::orchid);
    EXPECT_EQ(SegmentMeter::bandColour(0, false), NimbusTheme::violet);
    // Violet blends towards orchid by i / 56, so segment 22 is only 0.39 of the way; segment 23
    // then jumps to full orchid.
    EXPECT_EQ(SegmentMeter::bandColour(22, false), NimbusTheme::violet.interpolatedWith(NimbusTheme::orchid, 22.0f / 56.0f));
}

TEST(SegmentMeter, PeakSegment)
{
    struct Case {
        float db;
        int segment;
    };
    const Case cases[] = {{-100.0f, -1}, {-60.0f, -1}, {-59.9f, 0}, {-10.0f, 23}, {-2.0f, 27}, {3.0f, 27}};
    for (const auto& c : cases)
        EXPECT_EQ(SegmentMeter::peakSegmentFor(c.db), c.segment) << c.db;
}

TEST(SegmentMeter, LevelFallsAndPeakHoldsThenFalls)
{
    SegmentMeter m;
    m.setLevels(-6.0f, -100.0f);
    EXPECT_FLOAT_EQ(m.levelDb(0), -6.0f);
    EXPECT_FLOAT_EQ(m.peakDb(0), -6.0f);
    EXPECT_FLOAT_EQ(m.levelDb(1), -100.0f);

    // By tick 39 the level is at -6 - 46.8 = -52.8, still above the incoming -100, so the fall is
    // linear throughout.
    for (int tick = 1; tick <= 39; ++tick) {
        m.setLevels(-100.0f, -100.0f);
        ASSERT_FLOAT_EQ(m.peakDb(0), -6.0f) << "tick " << tick;
        ASSERT_NEAR(m.levelDb(0), -6.0f - 1.2f * (float) tick, 1e-4f);
    }
    m.setLevels(-100.0f, -100.0f);  // tick 40: the hold is over
    EXPECT_NEAR(m.peakDb(0), -6.8f, 1e-4f);
    m.setLevels(-100.0f, -100.0f);
    EXPECT_NEAR(m.peakDb(0), -7.6f, 1e-4f);

    // the level never falls below what arrives, and a new peak restarts the hold
    m.setLevels(-20.0f, -20.0f);
    EXPECT_FLOAT_EQ(m.levelDb(0), -20.0f);
    m.setLevels(-3.0f, -3.0f);
    EXPECT_FLOAT_EQ(m.peakDb(0), -3.0f);
    m.setLevels(-100.0f, -100.0f);
    EXPECT_FLOAT_EQ(m.peakDb(0), -3.0f);
}

TEST(SegmentMeter, FallingPeakStopsAtTheLevel)
{
    SegmentMeter m;
    m.setLevels(-6.0f, -6.0f);
    for (int tick = 0; tick < 45; ++tick)
        m.setLevels(-30.0f, -30.0f);  // steady signal under the peak
    // The peak has fallen six times by now, to -10.8. It needs 24 more ticks to reach -30, so 40
    // would carry it past the level if nothing stopped it.
    for (int tick = 0; tick < 40; ++tick)
        m.setLevels(-30.0f, -30.0f);
    EXPECT_FLOAT_EQ(m.peakDb(0), -30.0f);
    EXPECT_FLOAT_EQ(m.levelDb(0), -30.0f);
}
