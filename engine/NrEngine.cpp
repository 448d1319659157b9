#include "engine/NrEngine.h"

#include <algorithm>
#include <cmath>
#include <numeric>

void NrEngine::prepare(double sampleRate, int samplesPerBlock, const std::string&) {
    const double rate = sampleRate > 0 ? sampleRate : 48000.0;
    const int block = std::max(1, samplesPerBlock);
    queue = (std::abs(rate - 48000.0) > 0.5) ? 0 : 480 - std::gcd(480, block);
    totalLatency = static_cast<int>(std::lround(1752.0 * rate / 48000.0)) + queue;
    delay_.assign(static_cast<size_t>(totalLatency), 0.0f);
    pos_ = 0;
    lastBlock = 0;
}

void NrEngine::process(float* buffer, int n, float, float, float, bool) {
    if (n < 1) return;
    lastBlock = n;
    for (int i = 0; i < n; ++i) {
        const float x = buffer[i];
        buffer[i] = delay_[pos_];
        delay_[pos_] = x;
        pos_ = (pos_ + 1) % delay_.size();
    }
}
