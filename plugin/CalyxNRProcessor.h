// The plug-in's audio processor: the one object a host creates per instance.
//
// Owns the host parameters, the voice engine (whose first member is the advanced settings record),
// the meters and level history the editor polls, and the choice of model archive. Each host block is
// mixed to mono, handed to the engine, and the processed mono signal is copied to every output.
#pragma once

#include "engine/NrEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class CalyxNRProcessor : public juce::AudioProcessor, private juce::Timer {
public:
    static constexpr int kHistoryPoints = 256;
    static constexpr int kInitialLatency = 2232;  ///< reported before the first prepareToPlay, samples

    /// [message thread]
    CalyxNRProcessor();
    ~CalyxNRProcessor() override;

    // ---- lifecycle and audio ----
    /// [message thread] Chooses the model, prepares the engine, sizes the scratch buffer, reports latency.
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;  // the double-precision overloads stay the framework's
    using juce::AudioProcessor::processBlockBypassed;
    /// [audio thread] Never allocates once the scratch buffer is as long as the host block.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    /// [audio thread] Same chain with the engine in pass-through, so the latency stays the same.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Nimbus NR"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    // One program. It carries a name: hosts list programs by name and reject an unnamed one.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParam; }

    // ---- state (message thread) ----
    void getStateInformation(juce::MemoryBlock& destination) override;
    /// Unreadable or foreign data changes nothing.
    void setStateInformation(const void* data, int sizeInBytes) override;

    // ---- parameters and settings ----
    /// The four host parameters; the "strength" text reads `settings.capDb` live.
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout(NrSettings& settings);
    /// Attenuation limit in dB for a strength in percent under a cap in dB (>= 99: no cap; 100: no limit).
    static float strengthToDb(float strength, float capDb);
    /// [message thread] Stores the defaults of the thirteen saved settings. Parameters are not touched.
    void resetAdvanced();

    // ---- model discovery (message thread) ----
    /// The user's models folder first, then the one in the plug-in bundle; a default File when none.
    juce::File findModelFile() const;
    /// The alphabetically first "*.tar.gz" file of the first folder that has one.
    static juce::File findModelFileIn(const juce::Array<juce::File>& folders);

    // ---- read-outs for the editor (message thread) ----
    /// Copies the level history oldest first into in and out (256 points each, dB); returns samples per point.
    int getHistory(float* in, float* out) const;
    double getLatencyMs() const;

    // Public for the editor. Meters are running maxima written by the audio thread; the editor reads them
    // with an exchange against -100, so each reading is the peak since the previous one.
    std::atomic<bool> advOpen{false};
    NrEngine engine;
    juce::AudioProcessorValueTreeState apvts;

    /// [message thread] If the engine raised its latency since the last call, reports the new value to the host.
    /// A timer calls it every kLatencyPollMs: the audio thread only sets the engine's atomic flag, because
    /// posting a message from there would take the message queue's lock and may allocate.
    void reportLatencyIfChanged();
    static constexpr int kLatencyPollMs = 30;

private:
    void timerCallback() override { reportLatencyIfChanged(); }
    /// [audio thread] The signal chain of one host block.
    void process(juce::AudioBuffer<float>& buffer, bool bypassed);

    juce::File modelFile;
    juce::AudioBuffer<float> monoBuffer{1, 0};

public:
    std::atomic<float> reductionDb{0.0f};   ///< smoothed output-minus-input level, dB, in [-60, 0]
    std::atomic<float> outPeakDb{-100.0f};  ///< processed output peak since last read, dBFS
    std::atomic<float> inPeakLDb{-100.0f};  ///< input channel 0 peak since last read, dBFS
    std::atomic<float> inPeakRDb{-100.0f};  ///< input channel min(1, inputs - 1) peak since last read, dBFS

private:
    juce::AudioParameterBool* bypassParam = nullptr;

    // Written by the audio thread, read by the editor; relaxed atomics, so a point read while it is being
    // replaced is either the old or the new value.
    std::atomic<float> histIn[kHistoryPoints];   ///< input level per point, dB
    std::atomic<float> histOut[kHistoryPoints];  ///< output level per point, dB
    std::atomic<int> histWrite{0};  ///< next slot to write, which holds the oldest point
    double histAccIn = 0.0;         ///< sum of input squares for the point being built
    double histAccOut = 0.0;
    int histAccCount = 0;
    int samplesPerPoint = 1152;     ///< 24 ms at the host rate
    double currentSampleRate = 48000.0;

    std::atomic<float>* strengthParam = nullptr;  ///< raw "strength", percent
    std::atomic<float>* mixParam = nullptr;       ///< raw "mix", percent
    std::atomic<float>* liftParam = nullptr;      ///< raw "lift", dB

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CalyxNRProcessor)
};
