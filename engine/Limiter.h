// Look-ahead peak limiter at the host rate, the last stage of the engine.
//
// Keeps every output sample within the ceiling. The required gain ceiling/|x| is taken as a sliding
// minimum over K samples, falls at once and rises with the release time, and is then averaged over
// the same K samples, so every gain change becomes a K-sample ramp that has finished by the time the
// peak leaves the (K - 1)-sample delay line.
#pragma once

#include <cstdint>
#include <vector>

class Limiter {
public:
    /// [message thread] Sizes the buffers for `hostRate` (a non-positive rate counts as 48000) and
    /// resets every state. `releaseMs` is the release time the coefficient is first computed for.
    /// Returns K, the window length; the look-ahead is K - 1 samples. May allocate.
    int prepare(double hostRate, float releaseMs);

    /// [audio thread] Reads the settings once per host block: the ceiling in dBFS (clamped to
    /// [-24, 0]) and the release time in ms (at least 1; the coefficient is recomputed only when the
    /// value changes). Never allocates.
    void beginBlock(float ceilingDb, float releaseMs);

    /// [audio thread] Limits one sample and returns the sample K - 1 positions back. Never allocates.
    float process(float x);

    /// [audio thread] `process` over `n` samples in place. While the limiter is idle (no gain below
    /// 1 in its window) and no sample reaches the ceiling, it only delays, and the block is handled
    /// as a whole with the same result. Never allocates.
    void processBlock(float* io, int n);

    /// [audio thread] Ends the block: returns 20*log10 of the lowest gain applied in it (0 when the
    /// limiter did nothing, at least -120) and starts a new block.
    float endBlock();

    int length() const { return limLen; }
    float ceiling() const { return ceilLin; }

private:
    static double releaseCoef(float releaseMs, double rate);

    double rate = 48000.0;
    int limLen = 73;
    float ceilLin = 1.0f;       // 10^(ceilingDb/20)
    float lastRelMs = 60.0f;
    float relCoef = 0.0f;       // exp(-1 / (releaseMs * rate * 0.001))

    std::vector<float> delayLine;  // K - 1 delayed input samples
    int delayIdx = 0;
    std::vector<float> gainWin;    // last K smoothed gains
    int gainWinIdx = 0;
    double gainSum = 0.0;

    // Sliding minimum of the required gain: the current block of K values, its fill and running
    // minimum, and the suffix minima of the block before it (K + 1 entries, the last 1).
    std::vector<float> minBlock, minSuffix;
    int minFill = 0;
    float minPrefix = 1.0f;

    int64_t sampleNo = 0;
    float gainS = 1.0f;
    // Consecutive latest samples (up to K) whose required gain, and whose smoothed gain, was 1.
    int unitRequired = 0;
    int unitGain = 0;
    float blockMinGain = 1.0f;
};
