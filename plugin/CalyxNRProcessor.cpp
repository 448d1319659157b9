/*
 * Turns each host block into a mono signal, has the engine process it in place and copies the
 * result to the outputs, measuring levels before and after. prepareToPlay sets up the engine and
 * the mono buffer before audio starts. Normal and bypassed blocks share one path, so meters and
 * history keep running in bypass. Results reach the editor through atomics, and a timer passes
 * latency changes to the host.
 */
#include "plugin/CalyxNRProcessor.h"

#if __has_include("editor/CalyxNREditor.h")
#include "editor/CalyxNREditor.h"
#define NIMBUS_HAVE_EDITOR 1
#else
#define NIMBUS_HAVE_EDITOR 0
#endif

#include <algorithm>
#include <cmath>

namespace {

/// max(-100, 20 log10 g) for g > 0, else -100.
float gainToDb(float g) {
    // A gain of 0.1 gives -20 dB. Zero and NaN both fail the test and give the floor.
    return g > 0.0f ? std::max(-100.0f, 20.0f * std::log10(g)) : -100.0f;
}

// Lock-free maximum. The editor may reset the meter in between; a failed exchange then reloads
// current, and the comparison is made again with the fresh value.
void raiseTo(std::atomic<float>& meter, float value) {
    float current = meter.load();
    while (value > current && !meter.compare_exchange_weak(current, value)) {
    }
}

float peakOf(const float* x, int n) {
    const auto range = juce::FloatVectorOperations::findMinAndMax(x, n);
    // Negative swings count too: samples from -0.8 to 0.5 give 0.8.
    return std::max(-range.getStart(), range.getEnd());
}

// Needs n above 0, which process ensures by returning early on an empty block.
float meanSquare(const float* x, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += x[i] * x[i];
    return sum / static_cast<float>(n);
}

}  // namespace

// createLayout takes a reference into engine, so engine must stay declared before apvts in the
// class: members are built in that order and destroyed in reverse.
CalyxNRProcessor::CalyxNRProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "CalyxNR", createLayout(engine.settings)) {
    strengthParam = apvts.getRawParameterValue("strength");
    mixParam = apvts.getRawParameterValue("mix");
    liftParam = apvts.getRawParameterValue("lift");
    bypassParam = dynamic_cast<juce::AudioParameterBool*>(apvts.getParameter("bypass"));
    // The history arrays have no initialisers, so they are filled here; an editor opened before
    // any audio then draws a quiet line.
    for (int i = 0; i < kHistoryPoints; ++i) {
        histIn[i].store(-100.0f, std::memory_order_relaxed);
        histOut[i].store(-100.0f, std::memory_order_relaxed);
    }
    setLatencySamples(kInitialLatency);
    startTimer(kLatencyPollMs);
}

CalyxNRProcessor::~CalyxNRProcessor() {
    // Stops callbacks before the members they use are destroyed.
    stopTimer();
}

void CalyxNRProcessor::prepareToPlay(double sampleRate, int samplesPerBlock) {
    currentSampleRate = sampleRate;
    modelFile = findModelFile();
    const std::string path = modelFile.existsAsFile() ? modelFile.getFullPathName().toStdString() : std::string();
    engine.prepare(sampleRate, samplesPerBlock, path);
    monoBuffer.setSize(1, std::max(1, samplesPerBlock), false, true, false);
    monoBuffer.clear();
    // 48000 Hz gives 1152 samples and 44100 Hz gives 1058.
    samplesPerPoint = std::max(64, static_cast<int>(std::lround(sampleRate * 0.024)));
    // Drops the half-built point, whose samples may belong to another rate. Finished points stay.
    histAccIn = 0.0;
    histAccOut = 0.0;
    histAccCount = 0;
    setLatencySamples(engine.totalLatency);
}

void CalyxNRProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    process(buffer, bypassParam != nullptr && bypassParam->get());
}

void CalyxNRProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) {
    process(buffer, true);
}

void CalyxNRProcessor::process(juce::AudioBuffer<float>& buffer, bool bypassed) {
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (n <= 0) return;

    // Old contents need not be kept or cleared, because all n samples are overwritten below.
    if (monoBuffer.getNumChannels() < 1 || monoBuffer.getNumSamples() < n)
        monoBuffer.setSize(1, n, false, false, true);  // allocates: the host sent more than it announced
    float* mono = monoBuffer.getWritePointer(0);

    const int inputs = std::min(getTotalNumInputChannels(), buffer.getNumChannels());
    const int outputs = std::min(getTotalNumOutputChannels(), buffer.getNumChannels());

    if (inputs <= 0) {
        juce::FloatVectorOperations::clear(mono, n);
    } else {
        juce::FloatVectorOperations::copy(mono, buffer.getReadPointer(0), n);
        for (int ch = 1; ch < inputs; ++ch) juce::FloatVectorOperations::add(mono, buffer.getReadPointer(ch), n);
        // Averaging keeps the mix within the loudest channel: 0.6 and 0.2 give 0.4.
        if (inputs > 1) juce::FloatVectorOperations::multiply(mono, 1.0f / static_cast<float>(inputs), n);

        const bool clear = buffer.hasBeenCleared();
        // A mono input feeds both input meters from channel 0.
        const int right = std::min(1, inputs - 1);
        raiseTo(inPeakLDb, clear ? -100.0f : gainToDb(peakOf(buffer.getReadPointer(0), n)));
        raiseTo(inPeakRDb, clear ? -100.0f : gainToDb(peakOf(buffer.getReadPointer(right), n)));
    }

    // Must be taken before engine.process, which overwrites mono.
    const float inMs = meanSquare(mono, n);

    const bool listen = !bypassed && engine.settings.listenRemoved.load() >= 0.5f;
    // Bypass ignores the mix and lift parameters and turns listening off, but still runs the
    // engine to keep its delay.
    const float mix = bypassed ? 1.0f : mixParam->load() * 0.01f;
    const float lift = bypassed ? 0.0f : liftParam->load();
    const float atten = strengthToDb(strengthParam->load(), engine.settings.capDb.load());

    engine.process(mono, n, atten, mix, lift, listen);

    raiseTo(outPeakDb, gainToDb(peakOf(mono, n)));

    const float outMs = meanSquare(mono, n);

    // Weighting by n lets blocks of different lengths count in proportion.
    histAccIn += static_cast<double>(inMs) * n;
    histAccOut += static_cast<double>(outMs) * n;
    histAccCount += n;
    if (histAccCount >= samplesPerPoint) {
        const int slot = histWrite.load();
        // Divides by the samples really gathered, as a point closes only at a block's end: with
        // 512-sample blocks, 1152 is passed at 1536. The small constant keeps silence finite, at
        // -120 dB.
        histIn[slot].store(static_cast<float>(10.0 * std::log10(histAccIn / histAccCount + 1e-12)),
                           std::memory_order_relaxed);
        histOut[slot].store(static_cast<float>(10.0 * std::log10(histAccOut / histAccCount + 1e-12)),
                            std::memory_order_relaxed);
        // Advanced after both values are stored, so a reader that sees the new index also sees the
        // finished point.
        histWrite.store((slot + 1) % kHistoryPoints);
        histAccIn = histAccOut = 0.0;
        histAccCount = 0;
    }

    // Below about -90 dB of input the ratio says little, so the last reading is held.
    if (inMs > 1e-9f) {
        const float r = std::clamp(10.0f * std::log10((1e-12f + outMs) / inMs), -60.0f, 0.0f);
        // Moves a fifth of the way per block: from 0 towards -20 it reads -4, then -7.2.
        reductionDb.store(0.8f * reductionDb.load() + 0.2f * r);
    }

    for (int ch = 0; ch < outputs; ++ch) buffer.copyFrom(ch, 0, mono, n);
}

// Input and output are checked separately, so mono in with stereo out is accepted.
bool CalyxNRProcessor::isBusesLayoutSupported(const BusesLayout& layout) const {
    const auto monoOrStereo = [](const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };
    return monoOrStereo(layout.getMainInputChannelSet()) && monoOrStereo(layout.getMainOutputChannelSet());
}

void CalyxNRProcessor::reportLatencyIfChanged() {
    // The flag is cleared before the latency is read, so a change flagged later is picked up by
    // the next poll.
    if (engine.latencyChanged.exchange(false)) setLatencySamples(engine.totalLatency);
}

juce::AudioProcessorEditor* CalyxNRProcessor::createEditor() {
#if NIMBUS_HAVE_EDITOR
    return new CalyxNREditor(*this);
#else
    return new juce::GenericAudioProcessorEditor(*this);
#endif
}

// Both arrays need room for kHistoryPoints floats. With the write index at 10 the copy runs
// through slots 10 to 255, then 0 to 9.
int CalyxNRProcessor::getHistory(float* in, float* out) const {
    const int start = histWrite.load();
    for (int i = 0; i < kHistoryPoints; ++i) {
        const int slot = (start + i) % kHistoryPoints;
        in[i] = histIn[slot].load(std::memory_order_relaxed);
        out[i] = histOut[slot].load(std::memory_order_relaxed);
    }
    return samplesPerPoint;
}

double CalyxNRProcessor::getLatencyMs() const {
    // 2232 samples at 48000 Hz are 46.5 ms.
    return currentSampleRate > 0.0 ? getLatencySamples() * 1000.0 / currentSampleRate : 0.0;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() {
    return new CalyxNRProcessor();
}
