// The audio side of nimbus-mic, free of the audio server: runs the voice engine over each server
// cycle, hands engines over between the main thread and the audio thread, and crossfades when a
// new model takes over, so no change made while running is heard as a click.
//
// Threads: `process` runs on the server's real-time thread and never allocates, locks or blocks.
// Everything else runs on the main thread. Engines are created and destroyed only on the main
// thread; the audio thread takes them through `offer` and gives them back through `collect`.
#pragma once

#include "engine/NrSettings.h"
#include "tools/EngineOptions.h"

#include <atomic>
#include <memory>
#include <string>

class NrEngine;

class MicProcessor {
public:
    /// Samples per engine call. The engine is prepared for this block size and every server cycle
    /// is cut into such pieces, so its latency is the same for every quantum that is a multiple
    /// of it (all power-of-two quanta from 32 up).
    static constexpr int kChunk = 32;
    /// Length of the crossfade from one engine to the next, seconds.
    static constexpr double kFadeSeconds = 0.02;

    /// `wake` is called on the audio thread (it must be real-time safe, e.g. signal an event)
    /// when the main thread has something to do: a rate that needs an engine, an engine to collect.
    MicProcessor(void (*wake)(void*) = nullptr, void* wakeData = nullptr);
    ~MicProcessor();
    MicProcessor(const MicProcessor&) = delete;
    MicProcessor& operator=(const MicProcessor&) = delete;

    /// [main thread] An engine prepared for `rate` with the model at `modelPath` (empty: the
    /// built-in one). Throws CliError(kExitModel) when that model cannot be used.
    static std::unique_ptr<NrEngine> makeEngine(double rate, const std::string& modelPath);

    /// [main thread] Hands `engine` to the audio thread. It takes over at the start of the next
    /// cycle: at once when the rate changed or nothing was running, otherwise by a crossfade once
    /// the new engine's output has arrived. False (and `engine` kept) while a handover is still
    /// under way; try again after `collect`.
    bool offer(std::unique_ptr<NrEngine>& engine);
    /// [main thread] Frees the engines the audio thread has finished with. Returns true when the
    /// engine in use changed since the last call (its latency may be new).
    bool collect();
    /// [main thread] The rate of the latest cycle that had no engine for it, or 0.
    int rateWanted() const { return rateWanted_.load(); }

    /// [main thread] Knobs, read by the audio thread once per cycle; the engine smooths them.
    void setOptions(const EngineOptions& o);

    /// [audio thread] One server cycle of n samples at `rate` Hz. `in` is null while no source is
    /// connected. The engine runs from the first sample that is not exactly zero after a source
    /// connects (a suspended or muted source costs nothing); until then, and while no source is
    /// connected, the output is silent and the engine waits where it is. `out` is distinct from
    /// `in`. Never allocates, locks or blocks.
    void process(const float* in, float* out, int n, int rate);

    // Read-outs for the main thread.
    int latency() const { return latency_.load(); }     ///< samples at `rate()`; 0 before the first engine
    int rate() const { return rate_.load(); }           ///< rate of the engine in use, 0 if none
    int quantum() const { return quantum_.load(); }     ///< samples in the latest cycle
    bool running() const { return running_.load(); }    ///< an engine for the current rate is in use

private:
    void pieces(NrEngine& e, const float* in, float* out, int n);
    void beginCycle(int rate);
    void wake();

    void (*wakeFn_)(void*);
    void* wakeData_;

    // Engine handover: main -> audio through pending_, audio -> main through retired_. The audio
    // thread owns current_ and incoming_ while they are in use.
    std::atomic<NrEngine*> pending_{nullptr};
    std::atomic<NrEngine*> retired_{nullptr};
    std::atomic<bool> handover_{false};  // set by offer, cleared when the old engine is in retired_
    std::atomic<bool> changed_{false};
    NrEngine* current_ = nullptr;
    NrEngine* incoming_ = nullptr;
    bool heard_ = false;    // the connected source has delivered a sample other than 0
    int incomingWait_ = 0;  // samples until the incoming engine's output has arrived
    int fadePos_ = 0, fadeLen_ = 1;

    NrSettings settings_;  // copied into the engines in use once per cycle
    std::atomic<float> strength_{100.0f}, mixPercent_{0.0f}, liftDb_{0.0f};
    std::atomic<bool> bypass_{false}, listenRemoved_{false};
    float atten_ = 100.0f, mix_ = 0.0f, lift_ = 0.0f;
    bool listen_ = false;

    std::atomic<int> rateWanted_{0}, latency_{0}, rate_{0}, quantum_{0};
    std::atomic<bool> running_{false};
    float fadeIn_[kChunk] = {};
};
