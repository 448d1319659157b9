/*
 * Runs host audio through a chain of stages with a fixed delay. `prepare` must come first: it
 * settles the model, then derives buffer sizes, queue length and latency from the frame length and
 * core latency. `process` cuts each block into pieces, brings them to 48 kHz and gives them to
 * `feed48`, which declicks them into `frameIn` and `frameDry` and calls `processFrame` on each
 * full frame. The result returns through `emit` into `outHost`, from which `process` pops as many
 * samples as it took in. Silence placed in `outHost` beforehand covers the time in which a frame
 * is still filling.
 */
#include "engine/NrEngine.h"

#include "core/dfnr.h"
#include "engine/ClampSetting.h"
#include "engine/FlushDenormals.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

const std::string kNoPath(1, '\x01');  // equals no real path, so the next prepare always loads

constexpr double kCoreRate = 48000.0;
constexpr int kDefaultFrame = 480;
// A model outside these bounds cannot be run by this engine (it feeds 48 kHz frames).
constexpr size_t kMaxFrame = 48000;
constexpr size_t kMaxCoreLatency = 480000;

int nint(double x) {
    return static_cast<int>(std::lround(x));
}

}  // namespace

NrEngine::NrEngine() : loadedPath(kNoPath) {}

NrEngine::~NrEngine() {
    release();
}

// Forgetting the path along with the handle makes a later `prepare` with the same path load again
// instead of running without a core.
void NrEngine::release() {
    if (handle) dfnr_free(handle);
    handle = nullptr;
    loadedPath = kNoPath;
}

// Returns a core the caller must free, or null. An error is stored only if `loadMessage` is empty,
// so when the built-in model fails too, the reason the requested one failed is kept.
DfnrState* NrEngine::createCore(const char* path) {
    char msg[512] = {};
    DfnrState* h = dfnr_create(path, 100.0f, msg, sizeof msg);
    if (!h) {
        if (loadMessage.empty()) loadMessage = msg[0] ? msg : "the model could not be loaded";
        return nullptr;
    }
    const size_t rate = dfnr_sample_rate(h);
    const size_t frame = dfnr_frame_length(h);
    const size_t latency = dfnr_latency_samples(h);
    std::string why;
    if (rate != static_cast<size_t>(kCoreRate)) {
        why = "model sample rate " + std::to_string(rate) + " Hz is not 48000 Hz";
    } else if (frame < 1 || frame > kMaxFrame) {
        why = "model frame length " + std::to_string(frame) + " is out of range";
    } else if (latency > kMaxCoreLatency) {
        why = "model latency " + std::to_string(latency) + " is out of range";
    }
    // The size bounds let `prepare` cast these lengths to int and multiply them. A rejected core
    // is freed here because the caller receives only null.
    if (!why.empty()) {
        dfnr_free(h);
        if (loadMessage.empty()) loadMessage = why;
        return nullptr;
    }
    return h;
}

void NrEngine::loadModel(const std::string& modelPath) {
    if (handle) dfnr_free(handle);
    handle = nullptr;
    loadedPath = kNoPath;
    loadMessage.clear();

    if (modelPath.empty()) {
        handle = createCore(nullptr);
    } else {
        // A path with an embedded NUL would name another file than the one asked for.
        if (modelPath.find('\0') != std::string::npos) {
            loadMessage = "model path contains a NUL byte";
        } else {
            handle = createCore(modelPath.c_str());
        }
        if (!handle) handle = createCore(nullptr);
    }
    // Recorded even after a failure, so repeated `prepare` calls with a bad path do not retry the
    // load each time.
    loadedPath = modelPath;
}

void NrEngine::prepare(double sampleRate, int samplesPerBlock, const std::string& modelPath) {
    hostRate = (std::isfinite(sampleRate) && sampleRate > 0) ? sampleRate : kCoreRate;

    if (modelPath != loadedPath) loadModel(modelPath);
    // Without a core the previous frame length and latency stay in force, so the buffers and the
    // reported delay remain valid for dry output.
    if (handle) {
        frameLen = static_cast<int>(dfnr_frame_length(handle));
        coreLatency = static_cast<int>(dfnr_latency_samples(handle));
        if (frameLen < 1) frameLen = kDefaultFrame;
    }

    resampling = std::fabs(hostRate - kCoreRate) > 0.5;
    inConv.prepare(hostRate, kCoreRate);
    outConv.prepare(kCoreRate, hostRate);

    frameIn.assign(static_cast<size_t>(frameLen), 0.0f);
    frameDry.assign(static_cast<size_t>(frameLen), 0.0f);
    frameOut.assign(static_cast<size_t>(frameLen), 0.0f);
    smooth.assign(static_cast<size_t>(5 * frameLen), 0.0f);
    declicker.prepare(kCoreRate);
    dryDelay.assign(static_cast<size_t>(std::max(1, coreLatency)), 0.0f);

    const int block = std::max(1, samplesPerBlock);
    preparedBlock = block;
    const int blockAt48 = static_cast<int>(std::ceil(block * kCoreRate / hostRate));
    at48.assign(static_cast<size_t>(std::max(block, blockAt48 + 72)), 0.0f);
    frameFill = 0;

    queueAtMax.store(resampling);
    if (resampling) {
        maxQueue = static_cast<int>(std::ceil(frameLen * hostRate / kCoreRate)) + 8;
        queue.store(maxQueue, std::memory_order_relaxed);
    } else {
        maxQueue = frameLen;
        // Whole frames leave at most frameLen - gcd samples waiting after equal blocks. With
        // frames of 480 and blocks of 512 the gcd is 32, so 448 samples of silence suffice; blocks
        // of 480 need none.
        queue = frameLen - std::gcd(frameLen, block);
    }

    // Without resampling this reserves `frameLen` rather than the current `queue`, because
    // `process` may later raise the queue that far.
    const int outCapacity = 2 * block + (resampling ? queue.load() : frameLen) +
                            static_cast<int>(std::ceil((blockAt48 + 2 * frameLen + 8) * hostRate / kCoreRate)) + 64;
    outHost.reset(static_cast<size_t>(outCapacity));
    for (int i = 0; i < queue; ++i) outHost.push(0.0f);

    const int limLen = limiter.prepare(hostRate, settings.limReleaseMs.load());
    // Sixteen samples at the host rate plus sixteen at 48 kHz, expressed in host samples: at 96
    // kHz, 16 + 32 = 48.
    const double converterDelay = resampling ? 16.0 * (1.0 + hostRate / kCoreRate) : 0.0;
    procLatency = limLen - 1 + nint((declicker.lookAhead() + coreLatency) * hostRate / kCoreRate + converterDelay);
    totalLatency = procLatency + queue;

    lastBlock.store(0);
    resetFrameState();
}

// Needs `frameLen` to be final, since `attenCoef` depends on it: 480 samples give 1 - exp(-0.1),
// about 0.095. `lastBeta` starts at -1, outside the range of real values, so the first frame with
// a core always sends its post-filter setting.
void NrEngine::resetFrameState() {
    firstFrame = true;
    attenS = 0.0f;
    attenCoef = static_cast<float>(1.0 - std::exp(-frameLen / 4800.0));
    mixS = 0.0f;
    listenS = 0.0f;
    mixCoef = static_cast<float>(1.0 - std::exp(-1.0 / 2400.0));
    prevLsnr = -15.0f;
    holdCount = 0;
    liftS = 1.0f;
    lastBeta = -1.0f;
    protLimit = 100.0f;
    hang = 0;
    hpX1 = 0.0f;
    hpY1 = 0.0f;
    hfS = 1.0f;
    dryIdx = 0;
    voiceActive.store(false);
}

void NrEngine::process(float* buffer, int n, float attenDb, float mix, float liftDb, bool listen) {
    if (n < 1) return;
    const FlushDenormals flush;
    lastBlock.store(n, std::memory_order_relaxed);

    // A block size other than the prepared one needs the largest queue; raised once per preparation.
    if (!queueAtMax.load(std::memory_order_relaxed) && n != preparedBlock) {
        // Adds only the missing silence: 32 samples when going from 448 to 480. `latencyChanged`
        // is set last, so a reader that sees it also finds the new `totalLatency`.
        for (int i = queue; i < maxQueue; ++i) outHost.push(0.0f);
        totalLatency = procLatency + maxQueue;
        queue = maxQueue;
        queueAtMax.store(true);
        latencyChanged.store(true);
    }

    const float sens = clampSetting(settings.lipSens.load(std::memory_order_relaxed), 0.0f, 1.0f);
    const float amount = clampSetting(settings.lipAmount.load(std::memory_order_relaxed), 0.0f, 1.0f);
    // Higher sensitivity lowers the detection ratio: 0 gives 22 dB (about 158), 0.5 gives 12 dB
    // (about 15.8) and 1 gives 2 dB (about 1.58).
    declicker.setControls(settings.lipOn.load(std::memory_order_relaxed) >= 0.5f, amount,
                          std::pow(10.0f, (22.0f - 20.0f * sens) / 10.0f));
    limiter.beginBlock(settings.ceilingDb.load(std::memory_order_relaxed),
                       settings.limReleaseMs.load(std::memory_order_relaxed));

    const float listenF = listen ? 1.0f : 0.0f;
    // Blocks larger than the prepared size run in prepared-size pieces, so the queues never
    // overflow; this does not change the output.
    for (int done = 0; done < n;) {
        const int len = std::min(n - done, preparedBlock);
        float* io = buffer + done;
        // A non-finite sample would poison every filter state downstream.
        if (resampling) {
            int count = 0;
            for (int i = 0; i < len; ++i) {
                const float x = std::isfinite(io[i]) ? io[i] : 0.0f;
                inConv.push(x, [&](float s) {
                    // A full buffer is handed on in the middle of the conversion, so the converter
                    // can never write past its end.
                    if (count == static_cast<int>(at48.size())) {
                        feed48(at48.data(), count, attenDb, mix, liftDb, listenF);
                        count = 0;
                    }
                    at48[static_cast<size_t>(count++)] = s;
                });
            }
            feed48(at48.data(), count, attenDb, mix, liftDb, listenF);
        } else {
            for (int i = 0; i < len; ++i) at48[static_cast<size_t>(i)] = std::isfinite(io[i]) ? io[i] : 0.0f;
            feed48(at48.data(), len, attenDb, mix, liftDb, listenF);
        }
        // Popping must follow feeding: the silence in the queue is sized on the assumption that
        // this piece's input has already been counted. It also overwrites `io`, which has been
        // read by then.
        outHost.pop(io, static_cast<size_t>(len));
        limiter.processBlock(io, len);
        done += len;
    }
    limiterDb.store(limiter.endBlock(), std::memory_order_relaxed);
}

// `frameFill` carries a partial frame over to the next call. From empty, 512 samples complete one
// frame of 480 and leave 32, so the next call needs only 448 to complete another.
void NrEngine::feed48(const float* s, int count, float attenDb, float mix, float liftDb, float listen) {
    while (count > 0) {
        const int take = std::min(count, frameLen - frameFill);
        declicker.processBlock(s, frameIn.data() + frameFill, frameDry.data() + frameFill, take);
        frameFill += take;
        s += take;
        count -= take;
        if (frameFill == frameLen) {
            processFrame(attenDb, mix, liftDb, listen);
            frameFill = 0;
        }
    }
}

void NrEngine::emit(const float* out, int count) {
    if (!resampling) {
        for (int i = 0; i < count; ++i) outHost.push(out[i]);
        return;
    }
    for (int i = 0; i < count; ++i) {
        // With the queue full, the sample still goes to the converter, but through `skip`, which
        // has no callback to queue anything.
        if (outHost.full()) {
            outConv.skip(out[i]);
        } else {
            outConv.push(out[i], [this](float y) { outHost.push(y); });
        }
    }
}
