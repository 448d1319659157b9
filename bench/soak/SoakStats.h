// Running statistics of the soak: frame times, memory, and the first few failures of each check.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace soak {

/// Log-spaced histogram of durations from 10 ns to 10 s (200 bins per decade), for the median.
class DurationHistogram {
public:
    void add(double seconds)
    {
        ++count_;
        worst_ = std::max(worst_, seconds);
        const double d = std::log10(std::max(seconds, 1e-8)) + 8.0;
        const int bin = std::clamp(static_cast<int>(d * kPerDecade), 0, kBins - 1);
        ++bins_[static_cast<size_t>(bin)];
    }
    double quantile(double q) const
    {
        if (count_ == 0)
            return 0.0;
        const uint64_t target = static_cast<uint64_t>(q * static_cast<double>(count_ - 1));
        uint64_t seen = 0;
        for (int b = 0; b < kBins; ++b) {
            seen += bins_[static_cast<size_t>(b)];
            if (seen > target)
                return std::pow(10.0, (b + 0.5) / kPerDecade - 8.0);
        }
        return worst_;
    }
    double worst() const { return worst_; }
    uint64_t count() const { return count_; }

private:
    static constexpr int kPerDecade = 200;
    static constexpr int kBins = 9 * kPerDecade;
    std::array<uint64_t, kBins> bins_{};
    uint64_t count_ = 0;
    double worst_ = 0.0;
};

/// Counts failures per check and keeps the first message of each.
class FailureLog {
public:
    void fail(const std::string& check, const std::string& message)
    {
        auto& entry = failures_[check];
        if (entry.first++ == 0) {
            entry.second = message;
            std::printf("FAIL %s: %s\n", check.c_str(), message.c_str());
            std::fflush(stdout);
        }
    }
    uint64_t total() const
    {
        uint64_t n = 0;
        for (const auto& [check, entry] : failures_)
            n += entry.first;
        return n;
    }
    void print() const
    {
        for (const auto& [check, entry] : failures_)
            std::printf("  %s: %llu times, first: %s\n", check.c_str(), static_cast<unsigned long long>(entry.first),
                        entry.second.c_str());
    }

private:
    std::map<std::string, std::pair<uint64_t, std::string>> failures_;
};

/// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); 0 when unreadable.
inline long procStatusKb(const char* field)
{
    std::ifstream f("/proc/self/status");
    std::string key;
    long value = 0;
    while (f >> key) {
        if (key == std::string(field) + ":") {
            f >> value;
            return value;
        }
        std::getline(f, key);
    }
    return 0;
}

}  // namespace soak
