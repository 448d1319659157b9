// Helpers for driving an NrEngine in tests.
#pragma once

#include "engine/NrEngine.h"

#include <algorithm>
#include <cmath>
#include <vector>

/// Main-knob values of one run.
struct Knobs {
    float attenDb = 100.0f;
    float mix = 0.0f;
    float liftDb = 0.0f;
    bool listen = false;
};

/// Runs `in`, zero-padded to whole blocks, through the engine in blocks of `block` samples and
/// returns the output.
inline std::vector<float> runBlocks(NrEngine& e, const std::vector<float>& in, int block, Knobs k = {}) {
    std::vector<float> out(in);
    out.resize((out.size() + block - 1) / block * block, 0.0f);
    for (size_t at = 0; at < out.size(); at += static_cast<size_t>(block)) {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), out.size() - at));
        e.process(out.data() + at, n, k.attenDb, k.mix, k.liftDb, k.listen);
    }
    return out;
}

inline size_t argmaxAbs(const std::vector<float>& y) {
    size_t best = 0;
    for (size_t i = 1; i < y.size(); ++i)
        if (std::fabs(y[i]) > std::fabs(y[best])) best = i;
    return best;
}

/// Lag in [lo, hi] at which y best matches x (cross-correlation peak).
inline int bestLag(const std::vector<float>& x, const std::vector<float>& y, int lo, int hi) {
    int best = lo;
    double bestC = -1e300;
    for (int lag = lo; lag <= hi; ++lag) {
        double c = 0;
        for (size_t i = 0; i < x.size() && i + lag < y.size(); ++i) c += double(x[i]) * y[i + lag];
        if (c > bestC) {
            bestC = c;
            best = lag;
        }
    }
    return best;
}
