// CalyxNRProcessor::processBlock and processBlockBypassed after prepareToPlay: no allocation, no
// lock, for every host rate, announced block size and bus layout, with blocks up to the announced
// size. Parameters and settings change between blocks, as a host and the editor change them.
#include "plugin/CalyxNRProcessor.h"
#include "rtcheck/RealtimeDetector.h"
#include "rtcheck/tests/BlockPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using rtcheck::RealtimeDetector;
using rtcheck::RealtimeEvents;

namespace {

// Goes through the host notification path, as automation would, with the value on the 0 to 1
// scale. An id that getParameter() does not find is skipped without failing the test.
void setParameter(CalyxNRProcessor& p, const char* id, float normalised)
{
    if (auto* param = p.apvts.getParameter(id))
        param->setValueNotifyingHost(normalised);
}

}  // namespace

TEST(ProcessorRealtime, ProcessBlockNeitherAllocatesNorLocks)
{
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Counts the rate and block size combinations and picks the bus layout. Variants 0 to 3 give
    // stereo to mono, mono to stereo, stereo to stereo and mono to mono, so four in a row cover
    // the four layouts.
    int variant = 0;
    for (double rate : rtcheck::hostRates()) {
        for (int announced : rtcheck::announcedBlocks()) {
            auto p = std::make_unique<CalyxNRProcessor>();
            const bool stereoIn = variant % 2 == 0, stereoOut = variant % 3 != 0;
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add(stereoIn ? stereo : mono);
            layout.outputBuses.add(stereoOut ? stereo : mono);
            ASSERT_TRUE(p->setBusesLayout(layout));
            p->prepareToPlay(rate, announced);

            // Processing is in place, so the buffer needs the larger channel count: mono in and
            // stereo out takes 2 channels.
            const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
            juce::AudioBuffer<float> buffer(channels, announced);
            juce::MidiBuffer midi;
            const std::vector<int> sizes = rtcheck::blockSequence(announced, static_cast<int>(rate / 8),
                                                                  static_cast<uint32_t>(variant));
            uint32_t phase = 0;
            RealtimeEvents events;
            for (size_t b = 0; b < sizes.size(); ++b) {
                // Host and editor side, between blocks.
                setParameter(*p, "strength", static_cast<float>(b % 7) / 6.0f);
                // The changes repeat with different periods, so their combinations shift from
                // block to block. They are made before the detector exists, so whatever notifying
                // the host costs is not charged to the audio call.
                setParameter(*p, "mix", (b % 3) * 0.5f);
                setParameter(*p, "lift", (b % 4) / 3.0f);
                p->engine.settings.listenRemoved = (b % 5 == 4) ? 1.0f : 0.0f;
                p->engine.settings.lipOn = (b % 2) ? 1.0f : 0.0f;
                // NaN here and the 30 dB ceiling below send unusual settings through the measured
                // call as well.
                p->engine.settings.lipSens = (b % 6 == 5) ? nan : 0.5f;
                p->engine.settings.ceilingDb = (b % 4 == 3) ? 30.0f : -0.2f;

                // The last argument avoids reallocation: the buffer was created at the announced
                // size, so smaller blocks reuse its storage.
                buffer.setSize(channels, sizes[b], false, false, true);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < sizes[b]; ++i)
                        buffer.setSample(ch, i, 0.3f * std::sin(0.01f * static_cast<float>(phase + static_cast<uint32_t>(i)) * (ch + 1)));
                // Carries the sine on across block borders, whatever the block sizes are.
                phase += static_cast<uint32_t>(sizes[b]);

                RealtimeDetector detector;
                // Blocks 7, 15 and so on take the bypass path, so the switch in both directions
                // happens on a running processor.
                if (b % 8 == 7)
                    p->processBlockBypassed(buffer, midi);
                else
                    p->processBlock(buffer, midi);
                // Disarmed before the events are read, so the bookkeeping of the test stays out of
                // the counts.
                detector.disarm();
                const RealtimeEvents e = detector.events();
                events.allocations += e.allocations;
                events.deallocations += e.deallocations;
                events.locks += e.locks;
            }
            // Checked once per configuration on the summed counts; a failure is reported with its
            // configuration and the loop goes on to the next one.
            EXPECT_EQ(events.total(), 0u) << rate << " Hz, block " << announced << ", "
                                          << (stereoIn ? "stereo" : "mono") << " in, "
                                          << (stereoOut ? "stereo" : "mono") << " out: " << events.describe();
            ++variant;
        }
    }
}

