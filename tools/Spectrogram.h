// A spectrogram of a signal of known length, built while the signal streams through: a fixed
// number of columns across the whole signal, each the mean power of up to eight Hann-windowed
// spectra taken inside the column's span, on a linear frequency axis from 0 Hz to Nyquist.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

class Spectrogram {
public:
    static constexpr int kRows = 256;
    static constexpr int kMaxColumns = 1200;

    /// `totalSamples` is the length the signal will have (at least 1).
    Spectrogram(int64_t totalSamples, int sampleRate);

    /// Appends samples; those past `totalSamples` are ignored.
    void push(const float* x, int n);
    /// Completes the last windows with zeros when the signal stopped short.
    void finish();

    int columns() const { return columns_; }
    int64_t totalSamples() const { return total_; }
    int sampleRate() const { return sampleRate_; }
    /// Power of row r (0 = lowest frequency) in column c, dB relative to a full-scale sine.
    float db(int c, int r) const { return db_[size_t(c) * kRows + size_t(r)]; }

private:
    struct Window {
        int64_t start;  ///< first sample (may be negative: zeros before the signal)
        int column;
    };
    void analyse(const Window& w);
    void endColumnIfComplete(int column);

    int64_t total_;
    int sampleRate_;
    int fftSize_;
    int columns_;
    std::vector<float> db_;
    std::vector<Window> windows_;  ///< in order of their last sample
    size_t nextWindow_ = 0;
    std::vector<int> windowsLeft_;    ///< per column, not yet analysed
    std::vector<int> windowCount_;    ///< per column
    std::vector<double> columnPower_;  ///< per column × fftSize/2+1 bins, summed
    std::vector<float> ring_;          ///< the last fftSize_ samples
    int64_t pushed_ = 0;
    std::vector<float> hann_;
    double windowGain_ = 1.0;
    std::vector<std::complex<double>> twiddle_;
    std::vector<double> re_, im_;
};
