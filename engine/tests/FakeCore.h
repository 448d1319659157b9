// Test double of the suppression core's C interface.
//
// A fake engine delays its input by a chosen latency and scales it by a chosen gain, reports a chosen
// SNR estimate and return code per frame, and records what the engine sent it. dfnr_create fails
// for chosen paths (or for the built-in model), so the fallback and no-core paths can be driven.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FakeCore {
    // What the next dfnr_create builds.
    size_t frameLength = 480;
    size_t latency = 1440;
    size_t sampleRate = 48000;
    float gain = 1.0f;
    std::vector<std::string> failingPaths;  // user paths dfnr_create rejects
    bool failBuiltIn = false;               // the built-in model fails too
    std::string failText = "Could not open model tar file.: No such file or directory";

    // Per frame (numbered from 0 for each handle).
    std::function<float(int64_t)> lsnr = [](int64_t) { return 20.0f; };
    std::function<int32_t(int64_t)> rc = [](int64_t) { return 0; };

    // Records.
    int creates = 0;
    int frees = 0;
    int live = 0;
    std::vector<std::string> createdPaths;  // "" for the built-in model, successful creates only
    int64_t frames = 0;
    std::vector<float> attenLims;  // reserved up front so recording does not allocate
    std::vector<float> betas;
};

/// The process-wide fake; reset it at the start of each test.
FakeCore& fakeCore();
void resetFakeCore();
