// Mouth-click (lip noise) remover at 48 kHz.
//
// Detects a click as a sudden burst of energy above 6 kHz that stands out from the loudest
// high-band level of the previous 15 ms, waits until 1 ms after it, rebuilds the click's high band
// (above 3 kHz) from the surrounding waveform with an autoregressive model, and outputs the repaired
// signal 5 ms late. The delay is the same when switched off, and the unrepaired signal is returned
// alongside with the same delay.
#pragma once

#include <cstdint>
#include <vector>

class LipDeclicker {
public:
    /// [message thread] Computes the lengths for `sampleRate` (a non-positive rate counts as
    /// 48000), designs the filters, sizes and zeroes every buffer and clears all state. May allocate.
    void prepare(double sampleRate);

    /// [audio thread] Controls, set once per block: `enabled` switches the repair (with a 10 ms fade),
    /// `repairAmount` in [0, 1] blends unrepaired (0) and repaired (1), `ratio` is the detection ratio
    /// over the reference level (linear power).
    void setControls(bool enabled, float repairAmount, float ratio) {
        on = enabled;
        amount = repairAmount;
        thr = ratio;
    }

    /// [audio thread] Consumes one sample; returns the output of `lookAheadLen` samples ago and
    /// stores the unrepaired sample of that time in `dry`. Never allocates.
    float process(float x, float& dry) {
        float y = 0.0f;
        processBlock(&x, &y, &dry, 1);
        return y;
    }

    /// [audio thread] `process` for `count` samples: out[i] and dry[i] are what `process(in[i])`
    /// would give, in order. `in` may be the same array as `out` or `dry`. Never allocates.
    void processBlock(const float* in, float* out, float* dry, int count);

    /// Rebuilds the samples numbered [start, end) in the repaired copy. Never allocates.
    void repair(int64_t start, int64_t end);

    int lookAhead() const { return lookAheadLen; }
    int longestRun() const { return maxRun; }
    /// Regions handed to `repair` since `prepare` (diagnostics for tests).
    int64_t repairs() const { return repairCount; }
    /// Repairs that fell back to a straight line in the high band since `prepare`.
    int64_t fallbacks() const { return fallbackCount; }

private:
    struct Section {  // biquad, direct form I
        float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        float run(float x) {
            const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    struct Region {
        int64_t start, end, due;
    };
    static constexpr int kMaxRegions = 8;
    static constexpr float kDetectorLimit = 1e4f;  // detector input saturation (linear)
    static constexpr int kOrder = 32;

    // Samples are taken in chunks: the detector runs over a chunk (repairing as it goes), then the
    // chunk's outputs are read from the rings. A repair due at sample m only rewrites samples newer
    // than m - lookAheadLen, so the outputs come out as if read one sample at a time; the rings hold
    // one chunk more than one sample at a time would need.
    static constexpr int kChunk = 256;

    int slot(int64_t sampleNo) const;
    void detect(const float* in, int len);
    void emit(float* out, float* dry, int len);
    void queueRegion(int64_t start, int64_t end);
    void lowPassPass(double* x, int len, bool backward) const;
    void fallback(int gapLen);
    bool interpolate(int gapLen, double limit);

    // Lengths (values at 48 kHz in the comments).
    int lookAheadLen = 240;  // 5 ms
    int pad = 24;            // 0.5 ms
    int postCtx = 48;        // 1 ms
    int preCtx = 384;        // 8 ms
    int maxRun = 142;
    int ringLen = 672;
    int delayLen = 48;       // 1 ms
    int floorWin = 720;      // 15 ms

    std::vector<float> ringOrig, ringRep;
    int64_t n = 0;
    int ringAt = 0;  // slot(n)

    Section hp1, hp2;                          // 4th-order Butterworth high-pass, 6 kHz
    double lpB0 = 0, lpB1 = 0, lpB2 = 0, lpA1 = 0, lpA2 = 0;  // Butterworth low-pass, 3 kHz

    float env = 0.0f;
    float envCoef = 0.0f;  // 1 - exp(-1 / (0.1 ms * fs))
    std::vector<float> envDelay;
    std::vector<float> envChunk;  // the envelope over the chunk being detected
    std::vector<uint8_t> flagDelay;
    int delayPos = 0;

    // Sliding maximum over floorWin samples: the current block of floorWin values, its fill, its
    // running maximum, and the suffix maxima of the block before it (floorWin + 1, the last 0).
    std::vector<float> floorBlock, floorSuffix;
    int floorFill = 0;
    float floorPrefix = 0.0f;
    float floor = 1e-8f;
    float thr = 15.848932f;

    int runLen = 0;
    float runPeak = 0.0f;
    int64_t runStart = 0;
    bool tooLong = false;
    int64_t guardUntil = 0;

    Region regions[kMaxRegions] = {};
    int regionCount = 0;

    bool on = false;
    float amount = 1.0f;
    float ramp = 0.0f;
    float rampCoef = 0.0f;  // 1 - exp(-1 / (10 ms * fs))
    bool rampFirst = true;

    int64_t repairCount = 0;
    int64_t fallbackCount = 0;

    // Scratch for `repair`, sized by `prepare` for the longest gap.
    std::vector<double> seg, lf, hf, fwd, bwd, ar, arPrev, err0, rhs, sol, chol;
    int64_t segFirst = 0;  // sample number of seg[0]
};
