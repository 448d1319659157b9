/*
 * Turns a stream of samples into a grid of decibel values, column by column. The constructor plans
 * all analysis windows from the announced length; push stores samples in a ring and analyses each
 * window the moment its last sample arrives, and finish supplies zeros for those still open. Each
 * analysis adds its power spectrum to its column, and the column's last window converts the sum
 * into rows. Call push for all the audio and then finish, or the last columns may stay at their
 * initial level.
 */
#include "tools/Spectrogram.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

/// In-place radix-2 decimation-in-time FFT of (re, im); n is a power of two and `twiddle` holds
/// exp(-2 pi i k / n) for k < n / 2. Plain arithmetic: std::complex's product checks for
/// infinities on every multiply, which made this loop several times slower.
void fftInPlace(std::vector<double>& re, std::vector<double>& im, const std::vector<std::complex<double>>& twiddle) {
    const size_t n = re.size();
    // Reorders the input by bit-reversed index, with j counting in reversed binary: for n = 8,
    // index 1 swaps with 4 and 3 with 6. Testing i < j swaps each pair once.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const size_t half = len / 2;
        // Shorter transforms take every stride-th factor from the one table: for n = 8 and len = 4
        // these are entries 0 and 2.
        const size_t stride = n / len;
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < half; ++k) {
                const double wr = twiddle[k * stride].real(), wi = twiddle[k * stride].imag();
                const size_t a = i + k, b = i + k + half;
                const double vr = re[b] * wr - im[b] * wi;
                const double vi = re[b] * wi + im[b] * wr;
                // The b half is written first because it needs the old value at a.
                re[b] = re[a] - vr;
                im[b] = im[a] - vi;
                re[a] += vr;
                im[a] += vi;
            }
        }
    }
}

}  // namespace

Spectrogram::Spectrogram(int64_t totalSamples, int sampleRate)
    : total_(std::max<int64_t>(1, totalSamples)), sampleRate_(sampleRate) {
    fftSize_ = sampleRate <= 24000 ? 512 : sampleRate <= 48000 ? 1024 : sampleRate <= 96000 ? 2048 : 4096;
    const int64_t hop = fftSize_ / 2;
    // Rounds up, so 1000 samples with a hop of 512 give 2 columns; long inputs stop at kMaxColumns
    // and their columns cover more samples.
    columns_ = int(std::clamp<int64_t>((total_ + hop - 1) / hop, 1, kMaxColumns));
    const int bins = fftSize_ / 2 + 1;

    db_.assign(size_t(columns_) * kRows, -200.0f);
    windowsLeft_.assign(size_t(columns_), 0);
    windowCount_.assign(size_t(columns_), 0);
    columnPower_.assign(size_t(columns_) * size_t(bins), 0.0);
    ring_.assign(size_t(fftSize_), 0.0f);
    re_.resize(size_t(fftSize_));
    im_.resize(size_t(fftSize_));
    for (int k = 0; k < fftSize_ / 2; ++k)
        twiddle_.push_back(std::polar(1.0, -2.0 * std::numbers::pi * k / fftSize_));

    hann_.resize(size_t(fftSize_));
    double sum = 0.0;
    for (int i = 0; i < fftSize_; ++i) {
        hann_[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / fftSize_));
        sum += hann_[size_t(i)];
    }
    windowGain_ = 2.0 / sum;  // a full-scale sine's bin then has magnitude 1

    for (int c = 0; c < columns_; ++c) {
        // Multiplying before dividing makes each column begin where the previous one ends, without
        // gaps or accumulated rounding.
        const int64_t begin = total_ * c / columns_;
        const int64_t end = total_ * (c + 1) / columns_;
        const int64_t span = std::max<int64_t>(1, end - begin);
        // Wide columns average several windows, but at most 8, which bounds the work for long
        // files: a span of 5000 with a hop of 512 would fit 9 and gets 8.
        const int k = int(std::clamp<int64_t>(span / hop, 1, 8));
        for (int j = 0; j < k; ++j) {
            // Centres sit in the middle of k equal parts: a span of 1024 with k = 2 puts them at
            // 256 and 768. The start may therefore be negative near the beginning.
            const int64_t centre = begin + (2 * j + 1) * span / (2 * k);
            windows_.push_back({centre - fftSize_ / 2, c});
        }
        windowsLeft_[size_t(c)] = k;
        windowCount_[size_t(c)] = k;
    }
    // push and finish look only at the next window, so the starts must ascend.
    std::stable_sort(windows_.begin(), windows_.end(),
                     [](const Window& a, const Window& b) { return a.start < b.start; });
}

void Spectrogram::push(const float* x, int n) {
    for (int i = 0; i < n && pushed_ < total_; ++i) {
        ring_[size_t(pushed_ % fftSize_)] = x[i];
        ++pushed_;
        // Testing after each sample means the ring still holds the whole window; a loop is used
        // because several windows can end at the same sample.
        while (nextWindow_ < windows_.size() && windows_[nextWindow_].start + fftSize_ <= pushed_)
            analyse(windows_[nextWindow_++]);
    }
}

void Spectrogram::finish() {
    while (nextWindow_ < windows_.size()) {
        ring_[size_t(pushed_ % fftSize_)] = 0.0f;
        ++pushed_;
        while (nextWindow_ < windows_.size() && windows_[nextWindow_].start + fftSize_ <= pushed_)
            analyse(windows_[nextWindow_++]);
    }
}

void Spectrogram::analyse(const Window& w) {
    // The window ends at sample pushed_ - 1; samples before 0 and past total_ are zeros.
    for (int i = 0; i < fftSize_; ++i) {
        const int64_t t = w.start + i;
        // The range test comes first, since a negative t would give a negative remainder and index
        // outside the ring.
        const float s = (t < 0 || t >= total_) ? 0.0f : ring_[size_t(t % fftSize_)];
        re_[size_t(i)] = double(s) * hann_[size_t(i)];
        im_[size_t(i)] = 0.0;
    }
    fftInPlace(re_, im_, twiddle_);
    const int bins = fftSize_ / 2 + 1;
    double* power = &columnPower_[size_t(w.column) * size_t(bins)];
    const double g2 = windowGain_ * windowGain_;
    for (int b = 0; b < bins; ++b) power[b] += (re_[size_t(b)] * re_[size_t(b)] + im_[size_t(b)] * im_[size_t(b)]) * g2;
    endColumnIfComplete(w.column);
}

void Spectrogram::endColumnIfComplete(int column) {
    if (--windowsLeft_[size_t(column)] > 0) return;
    const int bins = fftSize_ / 2 + 1;
    const int k = windowCount_[size_t(column)];
    const double* power = &columnPower_[size_t(column) * size_t(bins)];
    for (int r = 0; r < kRows; ++r) {
        const int b0 = r * (bins - 1) / kRows;
        // Where there are fewer bins than rows, neighbouring rows can share a bin; the max
        // guarantees at least one bin per row.
        const int b1 = std::max(b0 + 1, (r + 1) * (bins - 1) / kRows);
        double p = 0.0;
        // The strongest bin represents the row, so a narrow tone is not diluted by quiet
        // neighbours.
        for (int b = b0; b < b1; ++b) p = std::max(p, power[b]);
        // Dividing by k averages the windows. The small addend avoids the logarithm of zero and
        // puts silence at -200 dB, the grid's initial value; a mean power of 1 gives 0 dB.
        db_[size_t(column) * kRows + size_t(r)] = float(10.0 * std::log10(p / k + 1e-20));
    }
}
