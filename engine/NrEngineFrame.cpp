// NrEngine::processFrame: the per-frame voice processing around one call of the suppression core.
#include "engine/NrEngine.h"

#include "core/dfnr.h"
#include "engine/ClampSetting.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kNoLimit = 100.0f;  // the core's attenuation value for "no limit"

/// Moves `value` towards `target`: by half the distance when above it, by 0.15 otherwise.
float approach(float value, float target) {
    return value + (target - value) * (value > target ? 0.5f : 0.15f);
}

/// Frames of hold for a hold time in ms, at least 1; absurd values are bounded instead of
/// overflowing the conversion.
int holdFrames(float holdMs, int frameLen) {
    const double frames = std::round(static_cast<double>(holdMs) * 0.001 * 48000.0 / frameLen);
    if (!(frames >= 1.0)) return 1;
    return frames > 1e9 ? 1000000000 : static_cast<int>(frames);
}

}  // namespace

/// [audio thread] One frame: reads `frameIn` and `frameDry`, runs the core into `frameOut` and
/// emits `frameLen` output samples. Never allocates.
void NrEngine::processFrame(float attenDb, float mix, float liftDb, float listen) {
    // Clamped where read, as the settings are: a NaN or infinity would otherwise stay in the
    // smoothed values for good.
    attenDb = clampSetting(attenDb, 0.0f, kNoLimit);
    mix = clampSetting(mix, 0.0f, 1.0f);
    if (firstFrame) {
        attenS = attenDb;
        mixS = mix;
        listenS = listen;
        firstFrame = false;
    } else {
        attenS += (attenDb - attenS) * attenCoef;
    }

    bool ok = false;
    if (handle) {
        float lim = attenS >= 99.0f ? kNoLimit : attenS;

        // Voice protection: relax the limit while the previous frame was speech and shortly after.
        const float vp = clampSetting(settings.voiceProtect.load(std::memory_order_relaxed), 0.0f, 1.0f);
        const bool speaking = prevLsnr > settings.speechThrDb.load(std::memory_order_relaxed);
        int w = hang;
        if (speaking) {
            hang = 10;
        } else {
            hang = std::max(0, w - 1);
        }
        if (vp > 0.0f) {
            if (speaking || w > 1) {
                const float target = 42.0f * (1.0f - vp) * (1.0f - vp) + 6.0f;
                protLimit = approach(protLimit, target);
            } else {
                protLimit = approach(protLimit, kNoLimit);
            }
            if (protLimit < 99.0f) lim = std::min(lim, protLimit);
        } else {
            protLimit = approach(protLimit, kNoLimit);
        }

        dfnr_set_atten_lim(handle, lim >= 99.0f ? kNoLimit : std::max(0.5f, lim));

        const float beta = clampSetting(settings.pfAmount.load(std::memory_order_relaxed), 0.0f, 1.0f) * 0.05f;
        if (!(beta == lastBeta)) {
            dfnr_set_post_filter_beta(handle, beta);
            lastBeta = beta;
        }

        float lsnr = -15.0f;
        const int32_t rc = dfnr_process_frame(handle, frameIn.data(), frameOut.data(), &lsnr);
        ok = rc == 0;
        // A frame with non-finite samples is treated as a failed frame: it would poison the
        // high-pass state for good.
        for (int j = 0; ok && j < frameLen; ++j) ok = std::isfinite(frameOut[j]);
        curLsnr = ok ? lsnr : 35.0f;
    }

    const float thr = settings.speechThrDb.load(std::memory_order_relaxed);
    const bool voice = std::max(prevLsnr, curLsnr) > thr;
    prevLsnr = curLsnr;
    const int hold = holdFrames(settings.holdMs.load(std::memory_order_relaxed), frameLen);
    holdCount = voice ? hold : std::max(0, holdCount - 1);
    voiceActive.store(voice, std::memory_order_relaxed);

    const float attackMs = std::max(0.5f, settings.attackMs.load(std::memory_order_relaxed));
    const float releaseMs = std::max(1.0f, settings.releaseMs.load(std::memory_order_relaxed));
    const float attackA = static_cast<float>(1.0 - std::exp(-1000.0 / (attackMs * 48000.0)));
    const float releaseA = static_cast<float>(1.0 - std::exp(-1000.0 / (releaseMs * 48000.0)));

    float liftT = 1.0f, hfT = 1.0f;
    if (holdCount > 0) {
        liftT = std::pow(10.0f, std::max(0.0f, liftDb) / 20.0f);
        hfT = std::pow(10.0f, clampSetting(settings.hfBoostDb.load(std::memory_order_relaxed), 0.0f, 6.0f) / 20.0f);
    }

    // The dry signal aligned with the core's output, in place of frameDry: swapped through the delay
    // line, sample by sample, so a delay shorter than a frame works too.
    if (coreLatency > 0) {
        const int delayLen = static_cast<int>(dryDelay.size());
        for (int j = 0; j < frameLen; ++j) {
            std::swap(dryDelay[dryIdx], frameDry[j]);
            if (++dryIdx == delayLen) dryIdx = 0;
        }
    }

    // Each smoothed value over the frame, one recurrence at a time; one that has reached its target
    // stays there exactly, so it is a constant.
    float* const mixV = smooth.data();
    float* const listenV = mixV + frameLen;
    float* const liftV = listenV + frameLen;
    float* const hfV = liftV + frameLen;
    float* const hpV = hfV + frameLen;
    if (mixS == mix) {
        std::fill(mixV, mixV + frameLen, mixS);
    } else {
        for (int j = 0; j < frameLen; ++j) mixV[j] = mixS += (mix - mixS) * mixCoef;
    }
    if (listenS == listen) {
        std::fill(listenV, listenV + frameLen, listenS);
    } else {
        for (int j = 0; j < frameLen; ++j) {
            listenS += (listen - listenS) * 2.5f * mixCoef;
            if (std::fabs(listen - listenS) < 1e-5f) listenS = listen;
            listenV[j] = listenS;
        }
    }
    if (liftS == liftT) {
        std::fill(liftV, liftV + frameLen, liftS);
    } else {
        for (int j = 0; j < frameLen; ++j) liftV[j] = liftS += (liftT - liftS) * (liftS < liftT ? attackA : releaseA);
    }

    if (ok) {
        if (hfS == hfT) {
            std::fill(hfV, hfV + frameLen, hfS);
        } else {
            for (int j = 0; j < frameLen; ++j) hfV[j] = hfS += (hfT - hfS) * (hfS < hfT ? attackA : releaseA);
        }
        for (int j = 0; j < frameLen; ++j) {
            const float wet = frameOut[j];
            const float hp = hpA * (wet - hpX1) - hpB * hpY1;
            hpX1 = wet;
            hpY1 = hp;
            hpV[j] = hp;
        }
        for (int j = 0; j < frameLen; ++j) {
            const float dry = frameDry[j], wet = frameOut[j];
            const float removed = dry - wet;
            const float y = wet + (hfV[j] - 1.0f) * hpV[j];  // first-order high shelf above about 5 kHz, gain hfS
            const float mixed = y + mixV[j] * (dry - y);
            float out = liftV[j] * mixed;
            if (listenV[j] > 0.0f) out += listenV[j] * (removed - out);
            frameOut[j] = out;
        }
    } else {
        for (int j = 0; j < frameLen; ++j) {
            const float y = frameDry[j];
            const float mixed = y + mixV[j] * (frameDry[j] - y);
            float out = liftV[j] * mixed;
            if (listenV[j] > 0.0f) out += listenV[j] * (0.0f - out);
            frameOut[j] = out;
        }
    }
    emit(frameOut.data(), frameLen);
}
