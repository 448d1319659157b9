// Test entry: JUCE's message manager must exist for parameters, async updates and value trees.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
