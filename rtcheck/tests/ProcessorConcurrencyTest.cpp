// Three threads on one processor, as in a host with the editor open: the message thread writes
// parameters and NrSettings, the audio thread runs processBlock, and the editor's timer reads the
// meters (exchange against -100 dB), the history, the latency and the engine's read-outs. Under
// the thread sanitizer this shows every unsynchronised access between them.
#include "plugin/CalyxNRProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

TEST(ConcurrencyProcessor, ParameterWriterAudioAndEditorReadsRunTogether)
{
    CalyxNRProcessor p;
    constexpr int block = 256;
    p.prepareToPlay(48000.0, block);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const char* const ids[] = {"strength", "mix", "lift", "bypass"};
        unsigned i = 0;
        while (!done.load()) {
            if (auto* param = p.apvts.getParameter(ids[i % 4]))
                param->setValueNotifyingHost(static_cast<float>((i * 37) % 100) / 99.0f);
            NrSettings& s = p.engine.settings;
            s.capDb = (i % 3) ? 30.0f : 100.0f;
            s.ceilingDb = (i % 5) ? -1.0f : nan;
            s.lipOn = static_cast<float>(i % 2);
            s.listenRemoved = (i % 7 == 0) ? 1.0f : 0.0f;
            s.limReleaseMs = static_cast<float>(i % 200);
            ++i;
            std::this_thread::yield();
        }
    });
    std::thread editor([&] {
        std::vector<float> in(CalyxNRProcessor::kHistoryPoints), out(CalyxNRProcessor::kHistoryPoints);
        double sink = 0.0;
        while (!done.load()) {
            sink += p.inPeakLDb.exchange(-100.0f) + p.inPeakRDb.exchange(-100.0f) + p.outPeakDb.exchange(-100.0f);
            sink += p.reductionDb.load();
            sink += p.getHistory(in.data(), out.data());
            sink += in[0] + out[CalyxNRProcessor::kHistoryPoints - 1];
            sink += p.getLatencyMs();
            sink += p.engine.voiceActive.load() ? 1.0 : 0.0;
            sink += p.engine.limiterDb.load();
            sink += p.engine.lastBlock.load();
            std::this_thread::yield();
        }
        static_cast<void>(sink);
    });

    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    bool finite = true;
    for (int b = 0; b < 600; ++b) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample(ch, i, 0.4f * std::sin(0.03f * static_cast<float>(b * block + i)));
        p.processBlock(buffer, midi);
        for (int i = 0; i < block; ++i)
            finite = finite && std::isfinite(buffer.getSample(0, i));
    }
    done = true;
    writer.join();
    editor.join();
    EXPECT_TRUE(finite);
}
