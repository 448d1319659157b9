/*
 * Drives the resampler as a stream, pushing one input sample at a time and gathering whatever its
 * callback emits, since one push may yield no output, one or several. The tests check the
 * coefficient table directly, then constant input, reset and output counts, and finally judge
 * tones by a sine fit or by RMS level. The signal checks that allow a start-up period drop the
 * first outputs, because these still mix in the empty history.
 */
#include "engine/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

std::vector<float> convert(Resampler& r, const std::vector<float>& in) {
    std::vector<float> out;
    // The steepest upsampling used here is 48000 to 192000, four outputs per input, so this
    // capacity is not outgrown.
    out.reserve(in.size() * 10 + 16);
    for (float x : in) r.push(x, [&](float y) { out.push_back(y); });
    return out;
}

std::vector<float> sine(size_t n, double freq, double rate) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * freq * i / rate));
    return s;
}

/// SNR in dB of y[from, to) against the best-fitting sine of frequency f (rate fs): the fit's
/// power over the residual's.
double sineSnrDb(const std::vector<float>& y, size_t from, size_t to, double f, double fs) {
    // Sums for the least-squares fit of a*sin + b*cos, whose 2x2 normal equations are solved below
    // through their determinant. Amplitude and phase are both free, so the resampler's delay or a
    // small gain loss does not count as error, while distortion, images and noise do.
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * std::numbers::pi * f * i / fs;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    double sig = 0, res = 0;
    for (size_t i = from; i < to; ++i) {
        const double w = 2 * std::numbers::pi * f * i / fs;
        const double fit = a * std::sin(w) + b * std::cos(w);
        sig += fit * fit;
        res += (y[i] - fit) * (y[i] - fit);
    }
    // The floor keeps the ratio finite when the fit leaves no residual.
    return 10 * std::log10(sig / std::max(res, 1e-30));
}

// Needs y to be longer than `from`; the size difference is unsigned and is also the divisor.
double rms(const std::vector<float>& y, size_t from) {
    double s = 0;
    for (size_t i = from; i < y.size(); ++i) s += double(y[i]) * y[i];
    return std::sqrt(s / double(y.size() - from));
}

struct Pair {
    double in, out;
};
// The order matters: the SNR test looks up its minimum for each pair by index.
const Pair kPairs[] = {{44100, 48000}, {48000, 44100}, {22050, 48000}, {48000, 22050}, {88200, 48000},
                       {48000, 88200}, {96000, 48000}, {48000, 96000}, {192000, 48000}, {48000, 192000}};

}  // namespace

TEST(Resampler, EveryPhaseRowSumsToOne) {
    Resampler r;
    r.prepare(44100, 48000);
    for (int p = 0; p <= Resampler::kPhases; ++p) {
        // The bound is inclusive because the table has kPhases + 1 rows.
        double sum = 0;
        for (int k = 0; k < Resampler::kTaps; ++k) sum += r.row(p)[k];
        ASSERT_NEAR(sum, 1.0, 1e-6) << p;
    }
    // The window's edge falls on a tap in the first and last rows only.
    EXPECT_EQ(r.row(0)[31], 0.0f);
    EXPECT_EQ(r.row(512)[0], 0.0f);
    EXPECT_NE(r.row(256)[0], 0.0f);
    EXPECT_NE(r.row(256)[31], 0.0f);
}

TEST(Resampler, DcStaysDcAfterTheHistoryFills) {
    for (const Pair& p : kPairs) {
        Resampler r;
        r.prepare(p.in, p.out);
        std::vector<float> out;
        for (int i = 0; i < 2000; ++i) {
            r.push(0.7f, [&](float y) {
                // Input 31 is the 32nd sample, the first at which all 32 taps see 0.7 instead of
                // the initial zeros.
                if (i >= 31) out.push_back(y);
            });
        }
        ASSERT_FALSE(out.empty());
        for (float y : out) ASSERT_NEAR(y, 0.7f, 2e-6f) << p.in << "->" << p.out;
    }
}

TEST(Resampler, SilenceAfterResetGivesExactZeros) {
    Resampler r;
    r.prepare(44100, 48000);
    convert(r, sine(1000, 1000, 44100));
    r.reset();
    // Exact comparison works because zero history gives zero products; a sample surviving the
    // reset would show up.
    for (float y : convert(r, std::vector<float>(500, 0.0f))) ASSERT_EQ(y, 0.0f);
}

TEST(Resampler, OutputCountFollowsTheRatio) {
    struct Case {
        double in, out;
        int inputs, outputs;
    } cases[] = {{44100, 48000, 147 * 200, 160 * 200}, {48000, 44100, 160 * 200, 147 * 200},
                 {96000, 48000, 2000, 1000},           {48000, 96000, 1000, 2000},
                 {22050, 48000, 147 * 50, 320 * 50}};
    // 44100:48000 reduces to 147:160, so 29400 inputs should give 32000 outputs; one output of
    // slack covers where the phase starts and ends.
    for (const auto& c : cases) {
        Resampler r;
        r.prepare(c.in, c.out);
        const size_t n = convert(r, std::vector<float>(static_cast<size_t>(c.inputs), 0.0f)).size();
        EXPECT_NEAR(static_cast<double>(n), c.outputs, 1.0) << c.in << "->" << c.out;
    }
}

TEST(Resampler, DownsamplingSkipsOutputsWhenPhaseIsPastOne) {
    Resampler r;
    r.prepare(96000, 48000);
    int outputs = 0;
    for (int i = 0; i < 10; ++i) {
        int now = 0;
        r.push(1.0f, [&](float) { ++now; });
        // Two inputs are consumed per output, starting with an output on the very first push.
        EXPECT_EQ(now, i % 2 == 0 ? 1 : 0) << i;
        outputs += now;
    }
    EXPECT_EQ(outputs, 5);
}

TEST(Resampler, SinesKeepATabledMinimumSnr) {
    // Minimum SNR (dB) for sines from 0.5 % to 80 % of the lower Nyquist frequency, per rate pair.
    const double minSnr[] = {85, 87, 85, 91, 96, 85, 130, 78, 130, 80};
    const double fractions[] = {0.005, 0.05, 0.2, 0.4, 0.6, 0.8};
    for (size_t k = 0; k < std::size(kPairs); ++k) {
        const Pair& p = kPairs[k];
        const double nyq = std::min(p.in, p.out) / 2;
        double worst = 1e9;
        for (double frac : fractions) {
            Resampler r;
            r.prepare(p.in, p.out);
            const double f = frac * nyq;
            const auto out = convert(r, sine(static_cast<size_t>(p.in * 0.3), f, p.in));
            // At 48000 to 192000 the 32-tap history spans 128 outputs, so skipping 200 clears the
            // start-up for every pair.
            worst = std::min(worst, sineSnrDb(out, 200, out.size(), f, p.out));
        }
        RecordProperty(std::to_string(int(p.in)) + "to" + std::to_string(int(p.out)), std::to_string(worst));
        EXPECT_GE(worst, minSnr[k]) << p.in << "->" << p.out;
    }
}

TEST(Resampler, NothingAboveTheCutoffLeaksIn) {
    // A tone well inside the stop band (cut-off plus a tenth of the input rate) is removed.
    for (const Pair& p : kPairs) {
        if (p.out >= p.in) continue;
        const double cutoff = 0.92 * p.out / 2;
        const double f = cutoff + 0.1 * p.in;
        // For 48000 to 44100 the tone would be 20286 + 4800 = 25086 Hz, above the input's 24000 Hz
        // Nyquist limit, so that pair is skipped; the other four downsampling pairs are tested.
        if (f >= p.in / 2) continue;
        Resampler r;
        r.prepare(p.in, p.out);
        const auto out = convert(r, sine(static_cast<size_t>(p.in * 0.2), f, p.in));
        // Level relative to the input sine, whose amplitude of 0.5 means an RMS of about 0.354.
        const double db = 20 * std::log10(rms(out, 100) / (0.5 / std::sqrt(2.0)));
        EXPECT_LT(db, -70) << p.in << "->" << p.out << " tone " << f;
    }
}
