// Soak test of the plug-in processor: hours of audio with random host behaviour.
//
// Sessions of random length, each at a random host rate with a random announced block size
// (re-prepared each time). Within a session: random block sizes from 1 to the announced size
// (now and then beyond it, as careless hosts do), a random parameter or setting change every block
// (out-of-range values and NaN included), bypass toggles, and state save/restore (now and then of a
// damaged blob). Checks: every output sample finite and within the limiter ceiling; the reported
// latency equals the engine's and a click through bypass comes out exactly that late; resident
// memory stops growing after the first sessions. Prints progress lines as it goes (a killed run
// still reports), then x real time, frames per second, worst and median frame time, peak memory.
//
// Usage: nimbus_soak [--seconds wall-clock-limit] [--audio-hours H] [--seed N] [--report-every S]
#include "bench/soak/SoakStats.h"
#include "plugin/CalyxNRProcessor.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    double wallSeconds = 3600.0;
    double audioHours = 1e9;
    uint32_t seed = 1;
    double reportEvery = 60.0;
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const double v = std::atof(argv[i + 1]);
        if (key == "--seconds")
            o.wallSeconds = v;
        else if (key == "--audio-hours")
            o.audioHours = v;
        else if (key == "--seed")
            o.seed = static_cast<uint32_t>(v);
        else if (key == "--report-every")
            o.reportEvery = v;
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    return o;
}

const double kRates[] = {8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
const char* const kParams[] = {"strength", "mix", "lift"};

class Soak {
public:
    explicit Soak(const Options& o) : opt_(o), rng_(o.seed) {}

    int run()
    {
        start_ = Clock::now();
        lastReport_ = start_;
        while (elapsed() < opt_.wallSeconds && audioSeconds_ < opt_.audioHours * 3600.0)
            session();
        report("final");
        const long rssEnd = soak::procStatusKb("VmRSS");
        if (rssBaselineKb_ > 0 && rssEnd > rssBaselineKb_ + 64 * 1024)
            failures_.fail("memory", "resident memory grew from " + std::to_string(rssBaselineKb_ / 1024) + " MB to " +
                                         std::to_string(rssEnd / 1024) + " MB");
        std::printf("sessions %llu, blocks %llu, state restores %llu\n", static_cast<unsigned long long>(sessions_),
                    static_cast<unsigned long long>(blocks_), static_cast<unsigned long long>(restores_));
        std::printf("failures: %llu\n", static_cast<unsigned long long>(failures_.total()));
        failures_.print();
        return failures_.total() == 0 ? 0 : 1;
    }

private:
    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }
    int integer(int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng_); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

    /// A block size from 1 to `max`, spread evenly over octaves.
    int logUniform(int max) { return std::clamp(static_cast<int>(std::exp(uniform(0.0, std::log(max + 1.0)))), 1, max); }

    /// Settings values as the editor and foreign saved states may write them.
    float wildValue(float lo, float hi)
    {
        const int pick = integer(0, 19);
        if (pick == 0)
            return std::numeric_limits<float>::quiet_NaN();
        if (pick == 1)
            return std::numeric_limits<float>::infinity() * (chance(0.5) ? 1.0f : -1.0f);
        if (pick == 2)
            return static_cast<float>(uniform(-1e6, 1e6));
        if (pick < 6)
            return static_cast<float>(uniform(lo - (hi - lo), hi + (hi - lo)));
        return static_cast<float>(uniform(lo, hi));
    }

    void randomChange(CalyxNRProcessor& p)
    {
        NrSettings& s = p.engine.settings;
        switch (integer(0, 16)) {
        case 0: s.capDb = wildValue(0, 100); break;
        case 1: s.pfAmount = wildValue(0, 1); break;
        case 2: s.voiceProtect = wildValue(0, 1); break;
        case 3: s.hfBoostDb = wildValue(0, 6); break;
        case 4: s.speechThrDb = wildValue(-20, 20); break;
        case 5: s.attackMs = wildValue(1, 100); break;
        case 6: s.holdMs = wildValue(0, 1000); break;
        case 7: s.releaseMs = wildValue(10, 2000); break;
        case 8: s.ceilingDb = wildValue(-24, 0); break;
        case 9: s.limReleaseMs = wildValue(1, 500); break;
        case 10: s.lipOn = chance(0.5) ? 1.0f : 0.0f; break;
        case 11: s.lipSens = wildValue(0, 1); break;
        case 12: s.lipAmount = wildValue(0, 1); break;
        case 13: s.listenRemoved = chance(0.2) ? 1.0f : 0.0f; break;
        default: {
            auto* param = p.apvts.getParameter(kParams[integer(0, 2)]);
            float v = static_cast<float>(uniform(-0.5, 1.5));
            if (chance(0.05))
                v = std::numeric_limits<float>::quiet_NaN();
            param->setValueNotifyingHost(v);
        }
        }
    }

    /// The bound every output sample must respect: the ceiling the limiter reads, clamped to [-24, 0] dB.
    static float ceilingBound(float ceilingDb)
    {
        if (!(ceilingDb <= 0.0f))
            return 1.0f;  // above 0 dB, or NaN
        return std::pow(10.0f, std::max(ceilingDb, -24.0f) / 20.0f) * (1.0f + 1e-5f);
    }

    void checkOutput(const juce::AudioBuffer<float>& b, int n, float bound, double rate, int announced)
    {
        // Only the output channels: with a stereo input and a mono output, channel 1 is input only.
        for (int ch = 0; ch < std::min(outputs_, b.getNumChannels()); ++ch) {
            const float* x = b.getReadPointer(ch);
            for (int i = 0; i < n; ++i) {
                if (!std::isfinite(x[i])) {
                    failures_.fail("finite", "sample " + std::to_string(x[i]) + " at " + std::to_string(rate) +
                                                 " Hz, announced " + std::to_string(announced));
                    return;
                }
                if (std::fabs(x[i]) > bound) {
                    failures_.fail("ceiling", std::to_string(x[i]) + " over " + std::to_string(bound) + " at " +
                                                  std::to_string(rate) + " Hz, announced " + std::to_string(announced));
                    return;
                }
            }
        }
    }

    /// One timed and checked block.
    void block(CalyxNRProcessor& p, juce::AudioBuffer<float>& buffer, int n, bool bypassedCall, double rate,
               int announced)
    {
        juce::MidiBuffer midi;
        const float bound = ceilingBound(p.engine.settings.ceilingDb.load());
        const auto t0 = Clock::now();
        if (bypassedCall)
            p.processBlockBypassed(buffer, midi);
        else
            p.processBlock(buffer, midi);
        const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        const double frames = n / (rate / 100.0);  // 10 ms frames in this block
        if (frames >= 1.0)
            frameTimes_.add(dt / frames);
        blockTimes_.add(dt);
        audioSeconds_ += n / rate;
        ++blocks_;
        checkOutput(buffer, n, bound, rate, announced);
        p.reportLatencyIfChanged();  // what the message thread's timer does
        if (p.getLatencySamples() != p.engine.totalLatency)
            failures_.fail("latency report", "host sees " + std::to_string(p.getLatencySamples()) + ", engine " +
                                                 std::to_string(p.engine.totalLatency));
    }

    void fill(juce::AudioBuffer<float>& b, int n, double rate)
    {
        // Speech-like bursts of harmonics over noise, with occasional clipping-level peaks.
        for (int i = 0; i < n; ++i) {
            const double t = sample_++ / rate;
            const double env = 0.5 + 0.5 * std::sin(2.0 * 3.14159265358979 * 0.7 * t);
            double v = 0.05 * uniform(-1.0, 1.0);
            v += env * 0.3 * (std::sin(2.0 * 3.14159265358979 * 180.0 * t) + 0.5 * std::sin(2.0 * 3.14159265358979 * 360.0 * t));
            if (chance(1e-4))
                v = chance(0.5) ? 1.5 : -1.5;
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                b.setSample(ch, i, static_cast<float>(ch == 0 ? v : 0.8 * v));
        }
    }

    /// After prepare: a click through bypass must come out exactly the reported latency later
    /// (within the resamplers' spread at other rates).
    void latencyProbe(CalyxNRProcessor& p, juce::AudioBuffer<float>& buffer, double rate, int announced)
    {
        const int latency = p.getLatencySamples();
        const int clickAt = static_cast<int>(rate * 0.1);
        const int total = clickAt + latency + static_cast<int>(rate * 0.05) + announced;
        const float savedCeiling = p.engine.settings.ceilingDb.load();
        p.engine.settings.ceilingDb = 0.0f;
        int position = 0, peakAt = -1;
        float peak = 0.0f;
        while (position < total) {
            const int n = announced;
            buffer.setSize(buffer.getNumChannels(), n, false, false, true);
            buffer.clear();
            if (clickAt >= position && clickAt < position + n)
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.setSample(ch, clickAt - position, 0.5f);
            block(p, buffer, n, true, rate, announced);
            for (int i = 0; i < n; ++i)
                if (std::fabs(buffer.getSample(0, i)) > peak) {
                    peak = std::fabs(buffer.getSample(0, i));
                    peakAt = position + i;
                }
            position += n;
        }
        p.engine.settings.ceilingDb = savedCeiling;
        const int tolerance = std::fabs(rate - 48000.0) > 0.5 ? 2 : 0;
        if (peakAt < 0 || std::abs(peakAt - clickAt - latency) > tolerance)
            failures_.fail("latency measured", "click came out " + std::to_string(peakAt - clickAt) +
                                                   " samples late, reported " + std::to_string(latency) + " at " +
                                                   std::to_string(rate) + " Hz, block " + std::to_string(announced));
        ++probes_;
    }

    void saveRestore(CalyxNRProcessor& p)
    {
        juce::MemoryBlock state;
        p.getStateInformation(state);
        if (chance(0.3) && state.getSize() > 8) {
            // A damaged blob: truncated or with flipped bytes. It must be refused or read safely.
            if (chance(0.5))
                state.setSize(static_cast<size_t>(integer(0, static_cast<int>(state.getSize()) - 1)));
            else
                for (int k = 0; k < 4; ++k)
                    static_cast<uint8_t*>(state.getData())[integer(0, static_cast<int>(state.getSize()) - 1)] ^=
                        static_cast<uint8_t>(integer(1, 255));
        }
        p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        ++restores_;
    }

    void session()
    {
        const double rate = kRates[integer(0, static_cast<int>(std::size(kRates)) - 1)];
        const int announced = logUniform(8192);
        if (!processor_ || chance(0.1)) {
            processor_ = std::make_unique<CalyxNRProcessor>();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add(chance(0.5) ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono());
            layout.outputBuses.add(chance(0.5) ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono());
            processor_->setBusesLayout(layout);
        }
        CalyxNRProcessor& p = *processor_;
        p.prepareToPlay(rate, announced);
        if (p.getLatencySamples() != p.engine.totalLatency)
            failures_.fail("latency report", "after prepare, host sees " + std::to_string(p.getLatencySamples()));
        const int channels = std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
        outputs_ = p.getTotalNumOutputChannels();
        juce::AudioBuffer<float> buffer(channels, announced);

        if (sessions_ % 4 == 0)
            latencyProbe(p, buffer, rate, announced);

        const double sessionSeconds = uniform(5.0, 60.0);
        const double end = audioSeconds_ + sessionSeconds;
        bool bypass = false;
        while (audioSeconds_ < end) {
            int n = integer(1, announced);
            if (chance(0.005))
                n = integer(1, 8192);  // beyond the announced size
            buffer.setSize(channels, n, false, false, true);
            fill(buffer, n, rate);
            randomChange(p);
            if (chance(0.002)) {
                bypass = !bypass;
                p.apvts.getParameter("bypass")->setValueNotifyingHost(bypass ? 1.0f : 0.0f);
            }
            if (chance(0.0005))
                saveRestore(p);
            block(p, buffer, n, chance(0.01), rate, announced);
            if (Clock::now() - lastReport_ > std::chrono::duration<double>(opt_.reportEvery)) {
                lastReport_ = Clock::now();
                report("progress");
            }
            if (elapsed() >= opt_.wallSeconds)
                break;
        }
        ++sessions_;
        if (sessions_ == 20)
            rssBaselineKb_ = soak::procStatusKb("VmRSS");
    }

    void report(const char* what)
    {
        const double wall = elapsed();
        std::printf("%s: %.2f h audio in %.0f s (x%.1f real time), %.0f frames/s, frame time median %.1f us, "
                    "worst %.1f us (x%.0f median), worst block %.2f ms, rss %ld MB, peak %ld MB, failures %llu\n",
                    what, audioSeconds_ / 3600.0, wall, audioSeconds_ / wall, audioSeconds_ * 100.0 / wall,
                    frameTimes_.quantile(0.5) * 1e6, frameTimes_.worst() * 1e6,
                    frameTimes_.worst() / std::max(frameTimes_.quantile(0.5), 1e-12), blockTimes_.worst() * 1e3,
                    soak::procStatusKb("VmRSS") / 1024, soak::procStatusKb("VmHWM") / 1024,
                    static_cast<unsigned long long>(failures_.total()));
        std::fflush(stdout);
    }

    Options opt_;
    std::mt19937 rng_;
    std::unique_ptr<CalyxNRProcessor> processor_;
    Clock::time_point start_, lastReport_;
    double audioSeconds_ = 0.0;
    uint64_t sample_ = 0, blocks_ = 0, sessions_ = 0, restores_ = 0, probes_ = 0;
    long rssBaselineKb_ = 0;
    int outputs_ = 1;
    soak::DurationHistogram frameTimes_, blockTimes_;
    soak::FailureLog failures_;
};

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return Soak(options).run();
}
