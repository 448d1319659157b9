// Stand-in voice engine: honours the interface and delays the signal by the latency it reports.
// Replaced by the real engine (framing, resampling, declicker, suppression core, limiter).
#pragma once

#include "engine/NrSettings.h"

#include <atomic>
#include <string>
#include <vector>

class NrEngine {
public:
    NrSettings settings;  // first member: the editor writes it while audio runs

    std::atomic<bool> latencyChanged{false};
    std::atomic<int> lastBlock{0};
    std::atomic<bool> voiceActive{false};
    std::atomic<float> limiterDb{0.0f};
    int totalLatency = 1920;
    int queue = 480;

    /// [message thread] Sizes every buffer; may allocate.
    void prepare(double sampleRate, int samplesPerBlock, const std::string& modelPath);
    /// [audio thread] Processes n mono samples in place. Never allocates.
    void process(float* buffer, int n, float attenDb, float mix, float liftDb, bool listen);
    void release() {}

private:
    std::vector<float> delay_;
    size_t pos_ = 0;
};
