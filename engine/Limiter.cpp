#include "engine/Limiter.h"

#include <algorithm>
#include <cmath>

int Limiter::prepare(double hostRate, float releaseMs) {
    rate = hostRate > 0 ? hostRate : 48000.0;
    limLen = std::max(2, static_cast<int>(std::lround(0.0015 * rate)) + 1);

    delayLine.assign(static_cast<size_t>(limLen - 1), 0.0f);
    delayIdx = 0;
    gainWin.assign(static_cast<size_t>(limLen), 1.0f);
    gainWinIdx = 0;
    gainSum = limLen;
    // Before the first sample the window counts as unit gains: no required gain exceeds 1.
    minBlock.assign(static_cast<size_t>(limLen), 1.0f);
    minSuffix.assign(static_cast<size_t>(limLen) + 1, 1.0f);
    minFill = 0;
    minPrefix = 1.0f;
    sampleNo = 0;
    gainS = 1.0f;
    blockMinGain = 1.0f;
    // The window starts full of unit gains, with nothing required below 1.
    unitRequired = limLen;
    unitGain = limLen;

    ceilLin = 1.0f;
    lastRelMs = releaseMs;
    relCoef = static_cast<float>(releaseCoef(releaseMs, rate));
    return limLen;
}

double Limiter::releaseCoef(float releaseMs, double rate) {
    // std::max(1, NaN) keeps 1: an unreadable setting acts as the shortest release.
    const double ms = std::max(1.0f, releaseMs);
    return std::exp(-1.0 / (ms * rate * 0.001));
}

void Limiter::beginBlock(float ceilingDb, float releaseMs) {
    // NaN acts as the lowest ceiling.
    const float c = ceilingDb >= -24.0f ? std::min(ceilingDb, 0.0f) : -24.0f;
    ceilLin = std::pow(10.0f, c / 20.0f);
    if (!(releaseMs == lastRelMs)) {
        lastRelMs = releaseMs;
        relCoef = static_cast<float>(releaseCoef(releaseMs, rate));
    }
}

float Limiter::process(float x) {
    const float ax = std::fabs(x);
    const float r = ax > ceilLin ? ceilLin / ax : 1.0f;

    // Sliding minimum of r over the last K samples: the tail of the previous block of K samples
    // (its suffix minima) and the current block so far (a running minimum).
    minBlock[minFill] = r;
    minPrefix = minFill == 0 ? r : std::min(minPrefix, r);
    const float m = std::min(minSuffix[minFill + 1], minPrefix);
    if (++minFill == limLen) {
        for (int k = limLen - 1; k >= 0; --k) minSuffix[k] = std::min(minSuffix[k + 1], minBlock[k]);
        minFill = 0;
    }

    if (gainS > m) {
        gainS = m;
    } else {
        gainS = m + (gainS - m) * relCoef;
    }

    unitRequired = r == 1.0f ? std::min(unitRequired + 1, limLen) : 0;
    unitGain = gainS == 1.0f ? std::min(unitGain + 1, limLen) : 0;

    gainSum += static_cast<double>(gainS) - gainWin[gainWinIdx];
    gainWin[gainWinIdx] = gainS;
    if (++gainWinIdx == limLen) gainWinIdx = 0;
    const float g = static_cast<float>(gainSum / limLen);

    const float d = delayLine[delayIdx];
    delayLine[delayIdx] = x;
    if (++delayIdx == limLen - 1) delayIdx = 0;

    blockMinGain = std::min(blockMinGain, g);
    ++sampleNo;

    const float y = g * d;
    if (std::fabs(y) <= ceilLin) return y;
    // Safety net: clamp to the ceiling; a non-finite sample (NaN) becomes silence.
    return y > 0.0f ? ceilLin : (y < 0.0f ? -ceilLin : 0.0f);
}

void Limiter::processBlock(float* io, int n) {
    int i = 0;
    while (i < n) {
        if (unitRequired < limLen || unitGain < limLen) {
            io[i] = process(io[i]);
            ++i;
            continue;
        }
        // Idle: the window holds only unit gains, required and smoothed, so every sample up to the
        // first one over the ceiling leaves the gain at exactly what it is.
        int end = i;
        while (end < n && !(std::fabs(io[end]) > ceilLin)) ++end;
        if (end == i) {
            io[i] = process(io[i]);
            ++i;
            continue;
        }
        const float g = static_cast<float>(gainSum / limLen);
        const int d = limLen - 1;
        for (int k = i; k < end;) {
            const int run = std::min(end - k, d - delayIdx);
            float* line = delayLine.data() + delayIdx;
            for (int j = 0; j < run; ++j) {
                const float x = io[k + j];
                const float y = g * line[j];
                line[j] = x;
                io[k + j] = std::fabs(y) <= ceilLin ? y : (y > 0.0f ? ceilLin : (y < 0.0f ? -ceilLin : 0.0f));
            }
            k += run;
            delayIdx += run;
            if (delayIdx == d) delayIdx = 0;
        }
        const int len = end - i;
        sampleNo += len;
        // Every gain in the window is 1, so are the blocks' minima; only the position moves on.
        for (int left = len; left > 0;) {
            const int run = std::min(left, limLen - minFill);
            std::fill(minBlock.begin() + minFill, minBlock.begin() + minFill + run, 1.0f);
            minFill += run;
            left -= run;
            if (minFill == limLen) {
                std::fill(minSuffix.begin(), minSuffix.end(), 1.0f);
                minFill = 0;
            }
        }
        minPrefix = 1.0f;
        gainWinIdx = static_cast<int>((gainWinIdx + static_cast<int64_t>(len)) % limLen);
        blockMinGain = std::min(blockMinGain, g);
        i = end;
    }
}

float Limiter::endBlock() {
    const float db = 20.0f * std::log10(std::max(1e-6f, blockMinGain));
    blockMinGain = 1.0f;
    return db;
}
