// Fuzzes CalyxNRProcessor::setStateInformation, as hosts hand it saved states from any version.
//
// Each input is used twice: as the raw state block (binary header included), and as the XML text of
// a well-framed block, so that mutations reach the parameter tree and the settings child. A state
// that was accepted must survive a save and restore unchanged, and audio must stay finite after it.
#include "plugin/CalyxNRProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

juce::ScopedJuceInitialiser_GUI* gui = nullptr;

/// Stops the run with the reason, worded so the fuzz stage's summary keeps it.
[[noreturn]] void fail(const char* reason)
{
    std::fprintf(stderr, "ERROR: plug-in state fuzzer: %s\n", reason);
    std::abort();
}
CalyxNRProcessor* processor = nullptr;

/// The block JUCE's copyXmlToBinary writes around XML text: magic, text length, text, NUL.
std::vector<uint8_t> framed(const uint8_t* text, size_t size)
{
    std::vector<uint8_t> block(8 + size + 1, 0);
    const uint32_t magic = 0x21324356u, length = static_cast<uint32_t>(size);
    std::memcpy(block.data(), &magic, 4);
    std::memcpy(block.data() + 4, &length, 4);
    if (size > 0)
        std::memcpy(block.data() + 8, text, size);
    return block;
}

void processSome(CalyxNRProcessor& p)
{
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    for (int i = 0; i < 480; ++i)
        buffer.setSample(0, i, 0.5f * std::sin(0.05f * static_cast<float>(i)));
    buffer.copyFrom(1, 0, buffer, 0, 0, 480);
    p.processBlock(buffer, midi);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < 480; ++i)
            if (!std::isfinite(buffer.getSample(ch, i)))
                fail("audio not finite after a state load");
}

}  // namespace

// The fuzzing engine finds these by name; declared here so the definitions have prototypes.
extern "C" int LLVMFuzzerInitialize(int*, char***);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gui = new juce::ScopedJuceInitialiser_GUI();
    processor = new CalyxNRProcessor();
    processor->prepareToPlay(48000.0, 480);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    CalyxNRProcessor& p = *processor;
    p.setStateInformation(data, static_cast<int>(size));
    const std::vector<uint8_t> block = framed(data, size);
    p.setStateInformation(block.data(), static_cast<int>(block.size()));

    // Whatever was accepted must come back unchanged through a save and restore.
    juce::MemoryBlock first, second;
    p.getStateInformation(first);
    p.setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    p.getStateInformation(second);
    if (first != second) {
        for (const auto* saved : {&first, &second})
            if (const auto xml = juce::AudioProcessor::getXmlFromBinary(saved->getData(), static_cast<int>(saved->getSize())))
                std::fprintf(stderr, "%s\n", xml->toString().toRawUTF8());
        fail("an accepted state changed through a save and restore");
    }

    processSome(p);
    return 0;
}
