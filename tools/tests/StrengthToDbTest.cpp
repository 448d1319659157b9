/*
 * Checks strengthToDb against fixed points, among them strengths below 0 and above 100.
 */
#include "tools/StrengthToDb.h"

#include <gtest/gtest.h>

// The same table of values the plug-in's mapping is held to.
TEST(StrengthToDb, MatchesTheKnobTable) {
    struct Case {
        float strength, cap, db;
    };
    // With cap 30, strength 50 gives 15; with cap 100 it gives 30, and the step from 99.4 to 99.5
    // jumps to 100.
    const Case cases[] = {
        {99.4f, 100, 59.64f}, {99.5f, 100, 100}, {100, 100, 100}, {0, 100, 0},   {50, 100, 30},
        {50, 30, 15},         {100, 30, 30},     {0, 30, 0},      {0, 12, 0},    {-5, 100, 0},
        {-5, 30, 0},          {99.9f, 99, 100},  {100, 60, 60},   {120, 30, 30}, {50, 98.9f, 49.45f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(strengthToDb(c.strength, c.cap), c.db, 1e-4f) << "strength " << c.strength << " cap " << c.cap;
}
