// CalyxNRProcessor::processBlock allocates nothing once prepared, for the announced block size or a
// smaller one, bypassed or not; a block longer than announced grows the scratch buffer once.
#include "plugin/CalyxNRProcessor.h"
#include "rtcheck/RealtimeDetector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
float sine(int i) { return 0.1f * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * 1000.0 * i / 48000.0)); }
}  // namespace

TEST(Processor, ProcessingAllocatesNothingOncePrepared) {
    struct Case {
        int announced, block;
        bool bypass;
    };
    const Case cases[] = {{480, 480, false}, {512, 512, false}, {512, 512, true}, {256, 64, false}};
    for (const auto& c : cases) {
        CalyxNRProcessor p;
        p.prepareToPlay(48000.0, c.announced);
        p.apvts.getParameter("bypass")->setValueNotifyingHost(c.bypass ? 1.0f : 0.0f);
        p.apvts.getParameter("lift")->setValueNotifyingHost(0.5f);
        juce::AudioBuffer<float> buffer(2, c.block);
        juce::MidiBuffer midi;
        // A first pass lets the engine settle on the host's block size (which may re-report latency).
        for (int block = 0; block < 20; ++block) p.processBlock(buffer, midi);
        p.reportLatencyIfChanged();

        rtcheck::RealtimeDetector allocations;
        for (int block = 0; block < 200; ++block) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i) buffer.setSample(ch, i, sine(block * c.block + i));
            p.processBlock(buffer, midi);
        }
        EXPECT_EQ(allocations.events().allocations, 0u) << "announced " << c.announced << ", block " << c.block;
    }
}

TEST(Processor, LongerBlockThanAnnouncedGrowsScratchOnce) {
    CalyxNRProcessor p;
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 1024);
    juce::MidiBuffer midi;
    {
        rtcheck::RealtimeDetector growth;
        p.processBlock(buffer, midi);
        EXPECT_GE(growth.events().allocations, 1u) << "the scratch buffer grows on the first long block";
    }
    p.reportLatencyIfChanged();
    p.processBlock(buffer, midi);
    rtcheck::RealtimeDetector allocations;
    for (int block = 0; block < 50; ++block) p.processBlock(buffer, midi);
    EXPECT_EQ(allocations.events().allocations, 0u);
}
