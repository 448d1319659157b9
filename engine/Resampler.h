// Streaming fractional-delay sample-rate converter.
//
// A windowed-sinc polyphase table of 513 phases x 32 taps (Kaiser window, beta 8), interpolated
// linearly between adjacent phases. Every output lies 16 - phase input samples before the newest
// input, so the converter delays by 16 samples of its input rate. Each phase row sums to 1, so DC
// passes unchanged.
#pragma once

#include <cstddef>
#include <vector>

class Resampler {
public:
    static constexpr int kTaps = 32;
    static constexpr int kPhases = 512;  // table rows 0 ... 512

    /// [message thread] Builds the table for converting `inRate` to `outRate` (cut-off at
    /// 0.92 x the lower Nyquist frequency) and zeroes the state. May allocate.
    void prepare(double inRate, double outRate);

    /// [audio thread] Zeroes history and phase. Never allocates.
    void reset();

    /// [audio thread] Consumes one input sample and calls emit(y) for every output it completes
    /// (zero or more). Never allocates.
    template <class Emit>
    void push(float x, Emit&& emit) {
        hist[histWrite] = x;
        hist[histWrite + kTaps] = x;
        histWrite = (histWrite + 1) & (kTaps - 1);
        while (phase < 1.0) {
            emit(interpolate());
            phase += step;
        }
        phase -= 1.0;
    }

    /// [audio thread] Like `push`, but only advances the time base: used when nobody can take the
    /// outputs, so the timing stays right while they are lost.
    void skip(float x) {
        hist[histWrite] = x;
        hist[histWrite + kTaps] = x;
        histWrite = (histWrite + 1) & (kTaps - 1);
        while (phase < 1.0) phase += step;
        phase -= 1.0;
    }

    double inputPerOutput() const { return step; }
    const float* row(int p) const { return &table[static_cast<size_t>(p) * kTaps]; }

private:
    float interpolate() const;

    std::vector<float> table;  // (kPhases + 1) x kTaps, row p = fractional delay p / 512
    double step = 1.0;         // input samples per output sample
    double phase = 0.0;        // next output position, in input samples after the current one
    float hist[2 * kTaps] = {};  // last 32 inputs, stored twice so 32 can be read without wrapping
    int histWrite = 0;
};
