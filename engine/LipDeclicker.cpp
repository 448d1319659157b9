/*
 * Finds short bursts of high-frequency energy and rebuilds their upper band from the samples on
 * both sides, delaying the signal by lookAheadLen samples to gain the time. prepare sizes every
 * buffer and must run before the first block. processBlock then alternates detect, which stores a
 * chunk in two rings and repairs due regions in ringRep, and emit, which reads both rings
 * lookAheadLen samples behind the input and blends ringOrig with ringRep. repair isolates the band
 * to rebuild and hands it to interpolate, or to fallback when no model can be solved.
 */
#include "engine/LipDeclicker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Rounds to the nearest sample: 0.5 ms is 24 samples at 48000 Hz and 22 (from 22.05) at 44100 Hz.
// Very low rates can give 0, hence the minimum the callers put on each length.
int samplesOf(double ms, double rate) {
    return static_cast<int>(std::lround(ms * 0.001 * rate));
}

// Normalised so that a0 is 1; a1 and a2 are subtracted when the filter runs.
struct Biquad {
    double b0, b1, b2, a1, a2;
};

// Bilinear-transform Butterworth sections; K = tan(pi fc / fs), norm = 1 / (1 + K/Q + K^2).
Biquad highPass(double fc, double q, double fs) {
    const double k = std::tan(std::numbers::pi * fc / fs);
    const double norm = 1.0 / (1.0 + k / q + k * k);
    return {norm, -2.0 * norm, norm, 2.0 * (k * k - 1.0) * norm, (1.0 - k / q + k * k) * norm};
}

// Same denominator as highPass; the numerator gives a gain of exactly 1 at DC, which lowPassPass
// relies on for its start state.
Biquad lowPass(double fc, double q, double fs) {
    const double k = std::tan(std::numbers::pi * fc / fs);
    const double norm = 1.0 / (1.0 + k / q + k * k);
    const double k2 = k * k * norm;
    return {k2, 2.0 * k2, k2, 2.0 * (k * k - 1.0) * norm, (1.0 - k / q + k * k) * norm};
}

}  // namespace

void LipDeclicker::prepare(double sampleRate) {
    const double fs = sampleRate > 0 ? sampleRate : 48000.0;
    lookAheadLen = std::max(8, samplesOf(5.0, fs));
    pad = std::max(1, samplesOf(0.5, fs));
    // At least 36, because repair reads 32 samples after the gap and interpolate reads kOrder of
    // them; Burg's method also loses one sample of each context piece per order.
    postCtx = std::max(36, samplesOf(1.0, fs));
    preCtx = std::max(128, samplesOf(8.0, fs));
    // A run is widened by pad on both sides and needs postCtx samples after it before its first
    // sample is emitted. At 48 kHz that leaves 240 - 48 - 48 = 144, so maxRun is 142: the region
    // spans 190 samples and due - 1 - start is 237, within the 238 that queueRegion accepts.
    const int room = lookAheadLen - 2 * pad - postCtx;
    maxRun = room < 3 ? 1 : room - 2;
    // A repair reads preCtx samples before a region that may have begun almost lookAheadLen
    // samples ago, while the ring can already hold most of a chunk newer than the sample being
    // decided. A shorter ring would have overwritten that context.
    ringLen = preCtx + lookAheadLen + postCtx + kChunk;
    delayLen = std::max(1, samplesOf(1.0, fs));
    floorWin = std::max(8, samplesOf(15.0, fs));

    ringOrig.assign(static_cast<size_t>(ringLen), 0.0f);
    ringRep.assign(static_cast<size_t>(ringLen), 0.0f);
    n = 0;
    ringAt = 0;

    // The cap keeps the corner below half the sample rate, where tan() has its pole; it takes over
    // below 15 kHz. The two Q values make the cascaded sections a fourth-order Butterworth filter.
    const double hpFc = std::min(0.4 * fs, 6000.0);
    const double qs[2] = {0.541196100146197, 1.3065629648763766};
    Section* sections[2] = {&hp1, &hp2};
    for (int i = 0; i < 2; ++i) {
        const Biquad c = highPass(hpFc, qs[i], fs);
        *sections[i] = Section{static_cast<float>(c.b0), static_cast<float>(c.b1), static_cast<float>(c.b2),
                               static_cast<float>(c.a1), static_cast<float>(c.a2)};
    }
    const Biquad lp = lowPass(std::min(0.4 * fs, 3000.0), 0.7071067811865476, fs);
    lpB0 = lp.b0;
    lpB1 = lp.b1;
    lpB2 = lp.b2;
    lpA1 = lp.a1;
    lpA2 = lp.a2;

    env = 0.0f;
    // Time constant of 0.1 ms: 4.8 samples at 48 kHz, a coefficient of about 0.188.
    envCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.0001 * fs)));
    envDelay.assign(static_cast<size_t>(delayLen), 0.0f);
    envChunk.assign(kChunk, 0.0f);
    flagDelay.assign(static_cast<size_t>(delayLen), 0);
    delayPos = 0;

    floorBlock.assign(static_cast<size_t>(floorWin), 0.0f);
    floorSuffix.assign(static_cast<size_t>(floorWin) + 1, 0.0f);
    floorFill = 0;
    floorPrefix = 0.0f;
    floor = 1e-8f;

    runLen = 0;
    runPeak = 0.0f;
    runStart = 0;
    tooLong = false;
    guardUntil = 0;
    regionCount = 0;

    ramp = 0.0f;
    rampCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.010 * fs)));
    rampFirst = true;
    repairCount = 0;
    fallbackCount = 0;

    // Largest gap repair accepts; its check must match this number, since every work buffer below
    // is sized from it and nothing is allocated later.
    const int maxGap = lookAheadLen + 8;
    const size_t segMax = static_cast<size_t>(preCtx + maxGap + postCtx);
    for (auto* v : {&seg, &lf, &hf, &fwd, &bwd}) v->assign(segMax, 0.0);
    ar.assign(kOrder + 1, 0.0);
    arPrev.assign(kOrder + 1, 0.0);
    err0.assign(static_cast<size_t>(maxGap + kOrder), 0.0);
    rhs.assign(static_cast<size_t>(maxGap), 0.0);
    sol.assign(static_cast<size_t>(maxGap), 0.0);
    chol.assign(static_cast<size_t>(maxGap) * (kOrder + 1), 0.0);
}

// Before the stream begins sample numbers are negative and % keeps the sign: -1 gives -1, which
// becomes ringLen - 1, a slot that still holds the zeros from prepare.
int LipDeclicker::slot(int64_t sampleNo) const {
    const int64_t s = sampleNo % ringLen;
    return static_cast<int>(s < 0 ? s + ringLen : s);
}

// Each chunk is copied into the rings before anything is written, so `in` may be the same buffer
// as `out` or `dry`. Detection has to come first: it finishes the repairs that emit is about to
// read. Both outputs carry the same delay.
void LipDeclicker::processBlock(const float* in, float* out, float* dry, int count) {
    for (int done = 0; done < count;) {
        const int len = std::min(count - done, kChunk);
        detect(in + done, len);
        emit(out + done, dry + done, len);
        done += len;
    }
}

void LipDeclicker::detect(const float* in, int len) {
    // Three passes over the chunk: the rings, the filters (a chain of recurrences best run alone,
    // with every state in a register), then the decisions sample by sample.
    for (int done = 0; done < len;) {
        const int run = std::min(len - done, ringLen - ringAt);
        std::copy(in + done, in + done + run, ringOrig.begin() + ringAt);
        std::copy(in + done, in + done + run, ringRep.begin() + ringAt);
        done += run;
        ringAt += run;
        if (ringAt == ringLen) ringAt = 0;
    }

    float* const ev = envChunk.data();
    {
        Section a = hp1, b = hp2;
        float e = env;
        const float ec = envCoef;
        for (int i = 0; i < len; ++i) {
            // The detector sees the input saturated at +-1e4 (80 dB over full scale; NaN as 0): a
            // huge sample would overflow the squared signal, and an infinite or NaN envelope would
            // stop detection for good.
            const float x = in[i];
            const float xd = x >= -kDetectorLimit ? (x <= kDetectorLimit ? x : kDetectorLimit)
                                                  : (x < 0.0f ? -kDetectorLimit : 0.0f);
            const float h = b.run(a.run(xd));
            e += (h * h - e) * ec;
            ev[i] = e;
        }
        hp1 = a;
        hp2 = b;
        env = e;
    }

    float fl = floor;
    const float ratio = thr;
    int dp = delayPos;
    int fill = floorFill;
    float prefix = floorPrefix;
    float* const block = floorBlock.data();
    float* const suffix = floorSuffix.data();
    float* const eDelay = envDelay.data();
    uint8_t* const cDelay = flagDelay.data();

    for (int i = 0; i < len; ++i) {
        const float e = ev[i];
        const int64_t m = n++;
        // fl is still the level after the previous sample. Once a run has begun it also ends when
        // the envelope, a squared signal, falls to 1% of its peak (20 dB down): a peak of 0.04
        // ends the run at 0.0004.
        const bool c = e > 1e-8f && e > fl * ratio && (runLen == 0 || e > 0.01f * runPeak);

        // The envelope and flag of 1 ms ago feed the reference level; click samples and the guard
        // time after a click are left out of it.
        float g = eDelay[dp];
        const bool d = cDelay[dp] != 0;
        eDelay[dp] = e;
        cDelay[dp] = c ? 1 : 0;
        if (++dp == delayLen) dp = 0;
        // Once the current run is tooLong it counts as ordinary sound, so its flagged samples may
        // raise the reference level.
        if ((d && !tooLong) || m - delayLen < guardUntil) g = 0.0f;

        // Reference level: the maximum of g over the last floorWin samples, split at the start of
        // the current block of floorWin samples into the previous block's tail (a suffix maximum)
        // and the current block so far (a running maximum). g is never negative, so the zeros
        // before the first sample leave the maximum as it is.
        block[fill] = g;
        prefix = fill == 0 ? g : std::max(prefix, g);
        fl = std::max(1e-10f, std::max(suffix[fill + 1], prefix));
        if (++fill == floorWin) {
            for (int k = floorWin - 1; k >= 0; --k) suffix[k] = std::max(suffix[k + 1], block[k]);
            fill = 0;
        }

        // m is the first sample after the run when c turns false, so the run is [runStart, m) and
        // region ends are exclusive.
        if (c) {
            if (runLen == 0) {
                runStart = m;
                tooLong = false;
                runPeak = 0.0f;
            }
            ++runLen;
            runPeak = std::max(runPeak, e);
            if (runLen > maxRun) tooLong = true;
        } else if (runLen > 0) {
            if (!tooLong) {
                // Set whether or not `on` holds, so the detector's state does not depend on the
                // switch; only the queueing does.
                guardUntil = m + pad;
                if (on) queueRegion(runStart - pad, m + pad);
            }
            runLen = 0;
            tooLong = false;
        }

        // due - 1 is the last sample of the context after the region. Waiting for m to reach it,
        // although the ring may already hold later samples, gives a following click the chance to
        // be merged and keeps the result independent of the block size.
        while (regionCount > 0 && m >= regions[0].due - 1) {
            repair(regions[0].start, regions[0].end);
            std::copy(regions + 1, regions + regionCount, regions);
            --regionCount;
        }
    }

    floor = fl;
    delayPos = dp;
    floorFill = fill;
    floorPrefix = prefix;
}

void LipDeclicker::emit(float* out, float* dry, int len) {
    // Sample n - len - lookAheadLen onwards; the rings hold a chunk more than the look-ahead.
    int p = ringAt - len - lookAheadLen;
    // One addition is enough: len + lookAheadLen is less than ringLen.
    if (p < 0) p += ringLen;
    const float target = on ? 1.0f : 0.0f;
    int i = 0;
    while (i < len) {
        const int run = std::min(len - i, ringLen - p);  // up to the ring's end
        const float* o = ringOrig.data() + p;
        const float* r = ringRep.data() + p;
        if (!rampFirst && ramp == target) {
            // Settled: the fade keeps its value, so the loop needs no state and vectorises.
            if (ramp == 0.0f) {
                // Copied rather than blended with weight 0, so the delayed input comes out bit for
                // bit.
                for (int k = 0; k < run; ++k) out[i + k] = dry[i + k] = o[k];
            } else {
                const float w = ramp * amount;
                for (int k = 0; k < run; ++k) {
                    const float x = o[k];
                    dry[i + k] = x;
                    out[i + k] = x + w * (r[k] - x);
                }
            }
        } else {
            for (int k = 0; k < run; ++k) {
                if (rampFirst) {
                    // The first sample takes the target at once, so a stream does not open with a
                    // fade.
                    ramp = target;
                    rampFirst = false;
                } else {
                    ramp += (target - ramp) * rampCoef;
                    // Ends the exponential approach, which lets later runs take the settled path.
                    // A full fade gets here after about 11.5 time constants, 115 ms.
                    if (std::fabs(target - ramp) < 1e-5f) ramp = target;
                }
                const float x = o[k];
                dry[i + k] = x;
                out[i + k] = ramp == 0.0f ? x : x + ramp * amount * (r[k] - x);
            }
        }
        i += run;
        p += run;
        if (p == ringLen) p = 0;
    }
}

void LipDeclicker::queueRegion(int64_t start, int64_t end) {
    const int64_t due = end + postCtx;
    if (regionCount > 0) {
        Region& last = regions[regionCount - 1];
        // A click inside the previous region's after-context would spoil that context, so both
        // become one gap if it can still be repaired in time. At 48 kHz, [1000, 1060) and [1080,
        // 1130) merge: 1080 <= 1108 and 1177 - 1000 <= 238, giving [1000, 1130) due at 1178.
        if (start <= last.end + postCtx && due - 1 - last.start <= lookAheadLen - 2) {
            last.end = std::max(last.end, end);
            last.due = last.end + postCtx;
            return;
        }
    }
    // With the queue full the click stays as it is.
    if (regionCount == kMaxRegions) return;
    if (due - 1 - start > lookAheadLen - 2) return;  // could not be repaired before it leaves
    regions[regionCount++] = Region{start, end, due};
}

void LipDeclicker::lowPassPass(double* x, int len, bool backward) const {
    const int first = backward ? len - 1 : 0;
    const int dir = backward ? -1 : 1;
    // Starting all states at the first sample acts as if that value had lasted forever; starting
    // from zero would add a step transient at the segment's edge.
    double x1 = x[first], x2 = x[first], y1 = x[first], y2 = x[first];
    for (int i = 0, at = first; i < len; ++i, at += dir) {
        const double in = x[at];
        const double y = lpB0 * in + lpB1 * x1 + lpB2 * x2 - lpA1 * y1 - lpA2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        x[at] = y;
    }
}

void LipDeclicker::repair(int64_t start, int64_t end) {
    const int64_t gap = end - start;
    // Guards the work buffers, which prepare sized for this gap.
    if (gap < 1 || gap > lookAheadLen + 8) return;
    const int G = static_cast<int>(gap);
    ++repairCount;

    const int S = preCtx + G + postCtx;
    segFirst = start - preCtx;
    // Read from ringRep, so a click repaired earlier enters this context in its repaired form. The
    // segment is preCtx samples, the gap, then postCtx samples.
    for (int i = 0; i < S; ++i) seg[i] = ringRep[slot(segFirst + i)];

    // Zero-phase band split at 3 kHz.
    std::copy(seg.begin(), seg.begin() + S, lf.begin());
    lowPassPass(lf.data(), S, false);
    lowPassPass(lf.data(), S, true);
    for (int i = 0; i < S; ++i) hf[i] = seg[i] - lf[i];

    // The loudest high-band sample within 32 of either edge bounds the result: with ref = 0.01 the
    // interpolation is clamped to +-0.02.
    double ref = 0.0;
    for (int i = preCtx - 32; i < preCtx; ++i) ref = std::max(ref, std::fabs(hf[i]));
    for (int i = preCtx + G; i < preCtx + G + 32; ++i) ref = std::max(ref, std::fabs(hf[i]));

    double energy = 0.0;
    for (int i = 0; i < preCtx; ++i) energy += hf[i] * hf[i];
    for (int i = preCtx + G; i < S; ++i) energy += hf[i] * hf[i];

    if (energy < 1e-18 || !interpolate(G, std::max(1e-6, 2.0 * ref))) fallback(G);
}

// Fails only before the first write to ringRep, so fallback starts from unchanged data.
bool LipDeclicker::interpolate(int G, double limit) {
    const int S = preCtx + G + postCtx;
    const int pieces[2][2] = {{0, preCtx}, {preCtx + G, S}};

    // Burg's method over both context pieces; the gap is never bridged.
    std::copy(hf.begin(), hf.begin() + S, fwd.begin());
    std::copy(hf.begin(), hf.begin() + S, bwd.begin());
    std::fill(ar.begin(), ar.end(), 0.0);
    ar[0] = 1.0;
    for (int m = 1; m <= kOrder; ++m) {
        double num = 0.0, den = 0.0;
        for (const auto& pc : pieces) {
            for (int i = pc[0] + m; i < pc[1]; ++i) {
                num += fwd[i] * bwd[i - 1];
                den += fwd[i] * fwd[i] + bwd[i - 1] * bwd[i - 1];
            }
        }
        // The context is already predicted completely; the remaining coefficients stay 0 and the
        // division is avoided.
        if (den <= 1e-30) break;
        const double k = -2.0 * num / den;
        std::copy(ar.begin(), ar.end(), arPrev.begin());
        for (int i = 1; i <= m; ++i) ar[i] = arPrev[i] + k * arPrev[m - i];
        for (const auto& pc : pieces) {
            // Runs downwards because bwd[i] is built from bwd[i - 1], which must still hold the
            // previous order's value.
            for (int i = pc[1] - 1; i >= pc[0] + m; --i) {
                const double f = fwd[i];
                const double b = bwd[i - 1];
                fwd[i] = f + k * b;
                bwd[i] = b + k * f;
            }
        }
    }

    // Least-squares interpolation: M u = v, M[i][j] = R(|i - j|), R(k) = sum_i a_i a_(i+k).
    double autoc[kOrder + 1];
    for (int k = 0; k <= kOrder; ++k) {
        double s = 0.0;
        for (int i = 0; i + k <= kOrder; ++i) s += ar[i] * ar[i + k];
        autoc[k] = s;
    }
    // Prediction error with the gap set to zero, for n = start ... end + 31.
    for (int e = 0; e < G + kOrder; ++e) {
        const int at = preCtx + e;
        double s = 0.0;
        for (int p = 0; p <= kOrder; ++p) {
            const int i = at - p;
            if (i >= preCtx && i < preCtx + G) continue;
            s += ar[p] * hf[i];
        }
        err0[e] = s;
    }
    for (int k = 0; k < G; ++k) {
        double s = 0.0;
        for (int p = 0; p <= kOrder; ++p) s += ar[p] * err0[k + p];
        rhs[k] = -s;
    }

    // Banded Cholesky, bandwidth kOrder: chol[i * (kOrder + 1) + (i - j)] = L[i][j].
    constexpr int W = kOrder + 1;
    auto L = [&](int i, int j) -> double& { return chol[static_cast<size_t>(i) * W + (i - j)]; };
    for (int i = 0; i < G; ++i) {
        const int lo = std::max(0, i - kOrder);
        for (int j = lo; j <= i; ++j) {
            // The slightly enlarged diagonal keeps rounding from making the matrix indefinite.
            double s = (i == j) ? 1.000000001 * autoc[0] : autoc[i - j];
            for (int k = lo; k < j; ++k) s -= L(i, k) * L(j, k);
            if (i == j) {
                if (s <= 1e-12) return false;
                L(i, i) = std::sqrt(s);
            } else {
                L(i, j) = s / L(j, j);
            }
        }
    }
    // Solves L y = rhs, then L^T u = y in place: going backwards, the entries above i are already
    // final.
    for (int i = 0; i < G; ++i) {
        double s = rhs[i];
        for (int k = std::max(0, i - kOrder); k < i; ++k) s -= L(i, k) * sol[k];
        sol[i] = s / L(i, i);
    }
    for (int i = G - 1; i >= 0; --i) {
        double s = sol[i];
        for (int k = i + 1; k <= std::min(G - 1, i + kOrder); ++k) s -= L(k, i) * sol[k];
        sol[i] = s / L(i, i);
    }

    for (int k = 0; k < G; ++k) {
        const int64_t sampleNo = segFirst + preCtx + k;
        if (sampleNo < 0) continue;  // before the first input: nothing real to repair
        const double u = std::clamp(sol[k], -limit, limit);
        ringRep[slot(sampleNo)] = static_cast<float>(u + lf[preCtx + k]);
    }
    return true;
}

// Draws the high band as a straight line between the gap's two neighbours, using the hf, lf and
// segFirst that repair left. With G = 3, w = 0 and e = 0.4 the samples are 0.1, 0.2 and 0.3, plus
// the low band.
void LipDeclicker::fallback(int G) {
    ++fallbackCount;
    const double w = hf[preCtx - 1];
    const double e = hf[preCtx + G];
    for (int k = 0; k < G; ++k) {
        const int64_t sampleNo = segFirst + preCtx + k;
        if (sampleNo < 0) continue;
        const double line = w + (e - w) * (k + 1) / (G + 1);
        ringRep[slot(sampleNo)] = static_cast<float>(line + lf[preCtx + k]);
    }
}
