/*
 * Builds the filter table for one pair of rates and computes single outputs from it. prepare must
 * run before the first push, because the table is empty until then, and it ends by clearing the
 * stream state. push and skip move histWrite and phase; interpolate only reads them, so an output
 * depends on the last 32 inputs and the current phase.
 */
#include "engine/Resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

/// Modified Bessel function I0 by its power series, 29 terms summed in order.
double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    const double half = x / 2.0;
    for (int k = 1; k <= 29; ++k) {
        const double f = half / k;
        term *= f * f;
        sum += term;
    }
    return sum;
}

constexpr double kKaiserBeta = 8.0;
constexpr double kI0OfBeta = 427.56411572180474;  // I0(8)
constexpr double kHalfWidth = 16.0;

}  // namespace

void Resampler::prepare(double inRate, double outRate) {
    step = inRate / outRate;
    // Going from 48000 to 44100 Hz gives 0.91875 x 0.92 = 0.845 of the input Nyquist frequency;
    // converting upwards stays at 0.92.
    const double fc = std::min(outRate / inRate, 1.0) * 0.92;

    // The extra row, a delay of one whole sample, gives interpolate an upper neighbour for row
    // 511.
    table.assign(static_cast<size_t>(kPhases + 1) * kTaps, 0.0f);
    for (int p = 0; p <= kPhases; ++p) {
        float* rowTaps = &table[static_cast<size_t>(p) * kTaps];
        double rowSum = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            const double u = (j - 15) - static_cast<double>(p) / kPhases;
            const double a = std::numbers::pi * fc * u;
            const double sinc = std::fabs(u) < 1e-9 ? 1.0 : std::sin(a) / a;
            double w = 0.0;
            if (std::fabs(u) < kHalfWidth) {
                const double r = u / kHalfWidth;
                w = besselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / kI0OfBeta;
            }
            rowTaps[j] = static_cast<float>(sinc * fc * w);
            rowSum += rowTaps[j];
        }
        for (int j = 0; j < kTaps; ++j) rowTaps[j] = static_cast<float>(rowTaps[j] / rowSum);
    }
    reset();
}

void Resampler::reset() {
    std::fill(std::begin(hist), std::end(hist), 0.0f);
    histWrite = 0;
    phase = 0.0;
}

float Resampler::interpolate() const {
    const double pos = phase * kPhases;
    // A phase of 0.3 gives pos 153.6: row 153, blended 0.6 of the way to row 154.
    const int r = std::min(static_cast<int>(pos), kPhases - 1);
    const float t = static_cast<float>(pos - r);
    const float* lo = &table[static_cast<size_t>(r) * kTaps];
    const float* hi = lo + kTaps;
    // histWrite has already moved past the newest sample to the oldest of the 32, so h[0] is the
    // oldest and h[31] the newest.
    const float* h = &hist[histWrite];

    // Eight running sums instead of one: the compiler keeps them in vector registers, and the
    // order of the additions stays fixed, so every machine gets the same result.
    constexpr int kLanes = 8;
    static_assert(kTaps % kLanes == 0);
    float acc[kLanes] = {};
    for (int k = 0; k < kTaps; k += kLanes)
        for (int j = 0; j < kLanes; ++j) acc[j] += (lo[k + j] + (hi[k + j] - lo[k + j]) * t) * h[k + j];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}
