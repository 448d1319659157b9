/*
 * Drives the processor directly, as a host would: choose a layout, prepare, feed blocks, then read
 * the same buffer back. Because processBlock works in place, the loops refill or clear the buffer
 * before each call; otherwise the last output would become the next input. Test tones are computed
 * from a running sample index, so they continue smoothly from block to block. Latency, meters and
 * history are then read from the processor itself.
 */
#include "plugin/CalyxNRProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using juce::AudioChannelSet;

constexpr double kPi = 3.14159265358979323846;

// A failed ASSERT_TRUE leaves only this helper; the calling test records the failure and carries
// on with the old layout.
void setLayout(CalyxNRProcessor& p, const AudioChannelSet& in, const AudioChannelSet& out) {
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(in);
    layout.outputBuses.add(out);
    ASSERT_TRUE(p.setBusesLayout(layout));
}

// At 48 kHz a 1000 Hz period is 48 samples, so a block of 480 holds ten whole periods and meets
// the crest exactly. The default amplitude of 0.1 therefore has a peak of -20 dB.
float sine(int i, float amplitude = 0.1f, double hz = 1000.0) {
    return amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * i / 48000.0));
}

// The peak is the larger of the negated minimum and the maximum: samples from -0.3 to 0.2 give
// 0.3.
float maxAbs(const juce::AudioBuffer<float>& b, int ch) {
    const auto r = b.findMinMax(ch, 0, b.getNumSamples());
    return std::max(-r.getStart(), r.getEnd());
}

TEST(Processor, SupportsMonoAndStereoBusesOnly) {
    CalyxNRProcessor p;
    const auto mono = AudioChannelSet::mono(), stereo = AudioChannelSet::stereo();
    struct Case {
        AudioChannelSet in, out;
        bool supported;
    };
    const Case cases[] = {
        {mono, mono, true},
        {mono, stereo, true},
        {stereo, mono, true},
        {stereo, stereo, true},
        {AudioChannelSet::disabled(), stereo, false},
        {stereo, AudioChannelSet::disabled(), false},
        {AudioChannelSet::create5point1(), stereo, false},
        {stereo, AudioChannelSet::quadraphonic(), false},
    };
    for (const auto& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(p.isBusesLayoutSupported(layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST(Processor, ReportsProvisionalLatencyAndEmptyHistoryBeforePreparing) {
    CalyxNRProcessor p;
    // 2232 samples are 46.5 ms at 48 kHz, so that rate applies until prepareToPlay supplies one.
    // The 1152 samples per history point below are 24 ms at the same rate.
    EXPECT_EQ(p.getLatencySamples(), 2232);
    EXPECT_DOUBLE_EQ(p.getLatencyMs(), 46.5);
    std::vector<float> in(256, 0.0f), out(256, 0.0f);
    EXPECT_EQ(p.getHistory(in.data(), out.data()), 1152);
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(in[i], -100.0f);
        EXPECT_EQ(out[i], -100.0f);
    }
    EXPECT_EQ(p.getName(), "Nimbus NR");
    EXPECT_EQ(p.getNumPrograms(), 1);
    EXPECT_TRUE(p.getProgramName(0).isNotEmpty());
}

TEST(Processor, PreparingReportsTheEnginesLatency) {
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        CalyxNRProcessor p;
        p.prepareToPlay(rate, 480);
        EXPECT_EQ(p.getLatencySamples(), p.engine.totalLatency) << rate;
        EXPECT_DOUBLE_EQ(p.getLatencyMs(), p.engine.totalLatency * 1000.0 / rate) << rate;
    }
}

// Channel layouts: every output carries the processed mono mix, and the input meters read channel 0 and
// channel min(1, inputs - 1).
TEST(Processor, MixesToMonoAndMetersInputs) {
    struct Case {
        const char* name;
        AudioChannelSet in, out;
        float gain0, gain1;  // per input channel
        float leftDb, rightDb;
        bool silentMix;
    };
    const auto mono = AudioChannelSet::mono(), stereo = AudioChannelSet::stereo();
    // Gain 5 gives a peak of 0.1 * 5 = 0.5, about -6 dB, and gain 2.5 gives 0.25, about -12 dB.
    // The inverted pair cancels in the mix while both meters still show -20 dB, so the meters have
    // to be taken before mixing. In the mono case gain 9 sits in a channel outside the input; a
    // meter reading it would show about -0.9 dB.
    const Case cases[] = {
        {"inverted stereo", stereo, stereo, 1.0f, -1.0f, -20.0f, -20.0f, true},
        {"mono in, stereo out", mono, stereo, 1.0f, 9.0f, -20.0f, -20.0f, false},
        {"stereo in, levels differ", stereo, stereo, 5.0f, 2.5f, 20 * std::log10(0.5f), 20 * std::log10(0.25f), false},
        {"stereo in, mono out", stereo, mono, 1.0f, 1.0f, -20.0f, -20.0f, false},
    };
    for (const auto& c : cases) {
        CalyxNRProcessor p;
        setLayout(p, c.in, c.out);
        p.prepareToPlay(48000.0, 480);
        // The buffer has two channels for mono layouts too; c.out.size() decides how many of them
        // count as output.
        juce::AudioBuffer<float> buffer(2, 480);
        juce::MidiBuffer midi;
        float outPeak[2] = {0, 0};
        bool same = true;
        for (int block = 0; block < 40; ++block) {
            for (int i = 0; i < 480; ++i) {
                buffer.setSample(0, i, c.gain0 * sine(block * 480 + i));
                buffer.setSample(1, i, c.gain1 * sine(block * 480 + i));  // ignored for a mono input
            }
            p.processBlock(buffer, midi);
            for (int ch = 0; ch < c.out.size(); ++ch) outPeak[ch] = std::max(outPeak[ch], maxAbs(buffer, ch));
            if (c.out.size() == 2)
                for (int i = 0; i < 480; ++i) same = same && buffer.getSample(0, i) == buffer.getSample(1, i);
        }
        EXPECT_TRUE(same) << c.name;
        EXPECT_NEAR(p.inPeakLDb.load(), c.leftDb, 0.01f) << c.name;
        EXPECT_NEAR(p.inPeakRDb.load(), c.rightDb, 0.01f) << c.name;
        if (c.silentMix)
            EXPECT_LT(outPeak[0], 1e-6f) << c.name;
        else
            EXPECT_GT(p.outPeakDb.load(), -100.0f) << c.name;
    }
}

TEST(Processor, BypassDelaysInputByReportedLatency) {
    // The plug-in's own parameter and the host's separate bypass callback must delay the input
    // equally.
    for (const bool viaParameter : {true, false}) {
        CalyxNRProcessor p;
        p.prepareToPlay(48000.0, 480);
        const int latency = p.getLatencySamples();
        if (viaParameter) p.apvts.getParameter("bypass")->setValueNotifyingHost(1.0f);

        const size_t blocks = 200;
        std::vector<float> in(blocks * 480), out(blocks * 480);
        juce::AudioBuffer<float> buffer(2, 480);
        juce::MidiBuffer midi;
        for (size_t b = 0; b < blocks; ++b) {
            for (int i = 0; i < 480; ++i) {
                const size_t t = b * 480 + static_cast<size_t>(i);
                in[t] = sine(static_cast<int>(t), 0.1f, 440.0);
                buffer.setSample(0, i, in[t]);
                buffer.setSample(1, i, in[t]);
            }
            viaParameter ? p.processBlock(buffer, midi) : p.processBlockBypassed(buffer, midi);
            std::copy_n(buffer.getReadPointer(1), 480, out.begin() + static_cast<std::ptrdiff_t>(b * 480));
        }
        float worst = 0.0f;
        // Skipping the first second leaves the start-up out and keeps t - latency from going below
        // zero. A delay wrong by one sample would differ by up to 0.1 * 2 * pi * 440 / 48000,
        // about 0.0058, well over the limit of 0.001.
        for (size_t t = 48000; t < out.size(); ++t) worst = std::max(worst, std::abs(out[t] - in[t - static_cast<size_t>(latency)]));
        EXPECT_LT(worst, 1e-3f) << (viaParameter ? "bypass parameter" : "host bypass");
        EXPECT_EQ(p.getLatencySamples(), latency);
    }
}

TEST(Processor, HistoryPointsCoverWholeBlocks) {
    CalyxNRProcessor p;
    p.prepareToPlay(48000.0, 480);
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    for (int block = 0; block < 30; ++block) {  // 3 blocks of 480 reach 1152 samples: 10 points
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 480; ++i) buffer.setSample(ch, i, sine(block * 480 + i, 0.5f));
        p.processBlock(buffer, midi);
    }
    std::vector<float> in(256), out(256);
    // The nominal point length is returned, although each point here really spans 3 * 480 = 1440
    // samples, as a point closes only at the end of a block.
    EXPECT_EQ(p.getHistory(in.data(), out.data()), 1152);
    // Ten points fill the end of the arrays, so the first 256 - 10 = 246 entries keep the -100
    // filler.
    for (size_t i = 0; i < 246; ++i) EXPECT_EQ(in[i], -100.0f) << i;
    // A point of 1440 samples holds 30 whole periods, so the mean square is exactly 0.125, about
    // -9.03 dB.
    const float expected = 10.0f * std::log10(0.5f * 0.5f / 2.0f);  // mean square of a sine
    for (size_t i = 246; i < 256; ++i) EXPECT_NEAR(in[i], expected, 0.01f) << i;

    CalyxNRProcessor q;
    q.prepareToPlay(44100.0, 512);
    EXPECT_EQ(q.getHistory(in.data(), out.data()), 1058);  // nint(44100 * 0.024)
}

TEST(Processor, DigitalSilenceKeepsReductionReading) {
    CalyxNRProcessor p;
    p.prepareToPlay(48000.0, 480);
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 480; ++i) buffer.setSample(ch, i, sine(i));
    p.processBlock(buffer, midi);  // output is still inside the latency: -60 dB difference
    const float reading = p.reductionDb.load();
    // -12 is a fifth of the -60 dB difference, so one block moves the reading only part of the
    // way.
    EXPECT_NEAR(reading, -12.0f, 1e-3f);
    for (int block = 0; block < 20; ++block) {
        buffer.clear();
        p.processBlock(buffer, midi);
    }
    // Compared exactly: silent input must hold the reading, not let it drift slowly.
    EXPECT_EQ(p.reductionDb.load(), reading);
}

TEST(Processor, BlockSizeChangeIsReportedFromTheMessageThread) {
    CalyxNRProcessor p;
    p.prepareToPlay(48000.0, 480);
    const int announced = p.getLatencySamples();
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 10; ++block) {
        buffer.clear();
        p.processBlock(buffer, midi);
    }
    // If the latency does not depend on the block size, the announced and the current value are
    // equal and the checks below would prove nothing.
    if (p.engine.totalLatency == announced) GTEST_SKIP() << "this engine keeps its latency for any block size";
    EXPECT_EQ(p.getLatencySamples(), announced) << "never changed from the audio thread";
    // Until this call the new latency is known only to the engine, and the host still sees the
    // announced one.
    p.reportLatencyIfChanged();
    EXPECT_EQ(p.getLatencySamples(), p.engine.totalLatency);
}

TEST(Processor, EmptyBlockIsIgnored) {
    CalyxNRProcessor p;
    p.prepareToPlay(48000.0, 480);
    juce::AudioBuffer<float> empty(2, 0);
    juce::MidiBuffer midi;
    p.processBlock(empty, midi);
    // An empty block has no peak to measure, so the meters must stay at their -100 floor.
    EXPECT_EQ(p.inPeakLDb.load(), -100.0f);
    EXPECT_EQ(p.outPeakDb.load(), -100.0f);
}

}  // namespace
