// The host rates, announced block sizes and block sequences the real-time tests run through.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rtcheck {

inline const std::vector<double>& hostRates()
{
    static const std::vector<double> rates{8000.0,  16000.0, 22050.0, 32000.0,  44100.0,
                                           48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
    return rates;
}

inline const std::vector<int>& announcedBlocks()
{
    static const std::vector<int> blocks{1, 2, 3, 7, 16, 32, 64, 100, 128, 256, 441, 480, 512, 960, 1024, 2048, 4096, 8192};
    return blocks;
}

/// Block sizes no longer than `announced`: full blocks first, then a shrinking, an odd and a random
/// tail, covering at least `minSamples` samples and at least four full blocks.
inline std::vector<int> blockSequence(int announced, int minSamples, uint32_t seed)
{
    std::vector<int> sizes(4, announced);
    sizes.push_back(std::max(1, announced / 2));
    sizes.push_back(1);
    sizes.push_back(std::max(1, announced - 1));
    long total = 0;
    for (int s : sizes)
        total += s;
    uint32_t x = seed * 2654435761u + 1u;
    while (total < minSamples) {
        x = x * 1664525u + 1013904223u;
        const int s = 1 + static_cast<int>((x >> 8) % static_cast<uint32_t>(announced));
        sizes.push_back(s);
        total += s;
    }
    return sizes;
}

}  // namespace rtcheck
