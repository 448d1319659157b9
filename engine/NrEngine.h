// The voice engine: adapts host blocks of any size and rate to the suppression core and does the
// plug-in's own voice processing around it.
//
// Per host block: host rate -> 48 kHz, mouth-click removal, 480-sample frames through the core and
// the per-frame voice processing (attenuation smoothing, voice protection, voice detection,
// high-frequency correction, dry mix, voice lift, listen switch), 48 kHz -> host rate, an output
// queue that absorbs the mismatch between blocks and frames, and a look-ahead limiter. The output
// lags the input by exactly `totalLatency` host samples.
//
// Threads: `prepare`, `release` and destruction on the message thread while no `process` runs;
// `process` on the audio thread, where it never allocates, locks or throws. Read-outs marked atomic
// may be read from any thread; the plain ints are written by `prepare` and, once, by `process`
// (a block-size change), and a reader may see the old value once.
#pragma once

#include "engine/LipDeclicker.h"
#include "engine/Limiter.h"
#include "engine/NrSettings.h"
#include "engine/Resampler.h"
#include "engine/Ring.h"

#include <atomic>
#include <string>
#include <vector>

struct DfnrState;

class NrEngine {
public:
    NrSettings settings;  // first member: the editor writes it while audio runs

    // Read-outs.
    std::atomic<bool> latencyChanged{false};  ///< set when `totalLatency` rose; the processor exchanges it
    std::atomic<int> lastBlock{0};            ///< size of the latest host block
    std::atomic<bool> queueAtMax{true};       ///< `queue` already equals `maxQueue`
    std::atomic<bool> voiceActive{false};     ///< voice detected in the latest frame
    std::atomic<float> limiterDb{0.0f};       ///< 20 log10 of the limiter's lowest gain in the last block
    // Written by prepare and by the audio thread when a block size change raises the latency; the editor and
    // the processor's latency report read them on the message thread, so they are atomics (relaxed is enough:
    // each is a value on its own, and a reader one update late is harmless).
    std::atomic<int> totalLatency{1920};  ///< latency reported to the host, host samples
    std::atomic<int> queue{480};          ///< host-rate samples of silence put ahead of the output
    int maxQueue = 480;       ///< largest queue this preparation may need
    int procLatency = 1440;   ///< `totalLatency` without `queue`
    int preparedBlock = 480;  ///< block size given to `prepare` (at least 1)
    int frameLen = 480;       ///< samples per core frame (48 kHz)
    int coreLatency = 1440;   ///< the core's own latency, 48 kHz samples
    double hostRate = 48000.0;
    bool resampling = false;  ///< host rate differs from 48 kHz by more than 0.5 Hz

    NrEngine();
    ~NrEngine();
    NrEngine(const NrEngine&) = delete;
    NrEngine& operator=(const NrEngine&) = delete;

    /// [message thread] Loads the model when `modelPath` (UTF-8; empty = built-in model) differs from
    /// the last attempt (a user model that fails falls back to the built-in one; if that fails too
    /// the engine runs without a core), sizes every buffer for the rate and block size, computes the
    /// latency and resets all filter and envelope state. May allocate.
    void prepare(double sampleRate, int samplesPerBlock, const std::string& modelPath);

    /// [audio thread] Processes n mono samples in place. attenDb: attenuation limit (>= 99 = none);
    /// mix: dry share 0..1; liftDb: voice lift; listen: output what the core removed.
    /// Never allocates, locks or throws.
    void process(float* buffer, int n, float attenDb, float mix, float liftDb, bool listen);

    /// [message thread] Frees the core; the next `prepare` loads the model again.
    void release();

    /// True when a suppression core is loaded.
    bool hasCore() const { return handle != nullptr; }
    /// Why the requested model was not used at the last load ("" when it loaded). [message thread]
    const std::string& loadError() const { return loadMessage; }

private:
    void loadModel(const std::string& modelPath);
    DfnrState* createCore(const char* path);
    void resetFrameState();
    /// [audio thread] Takes `count` samples at 48 kHz through the declicker into the frame being
    /// filled, running the core on every frame it completes.
    void feed48(const float* s, int count, float attenDb, float mix, float liftDb, float listen);
    void processFrame(float attenDb, float mix, float liftDb, float listen);
    /// [audio thread] Queues a frame's output for the host, through the converter when resampling.
    void emit(const float* out, int count);

    DfnrState* handle = nullptr;
    std::string loadedPath;  // path of the last load attempt; "\x01" equals no real path
    std::string loadMessage;

    Resampler inConv, outConv;
    LipDeclicker declicker;
    Limiter limiter;
    Ring outHost;
    std::vector<float> at48;  // one piece of input at 48 kHz, before the declicker
    std::vector<float> frameIn, frameDry, frameOut;
    std::vector<float> smooth;  // five frames of per-sample values for processFrame
    int frameFill = 0;        // samples of frameIn and frameDry filled so far

    // Per-frame voice processing; every field is reset by `prepare` except `curLsnr`.
    bool firstFrame = true;
    float attenS = 0.0f;     // smoothed attenuation limit, dB
    float attenCoef = 0.0f;  // 1 - exp(-frameLen / 4800): 100 ms per frame
    float mixS = 0.0f, listenS = 0.0f;
    float mixCoef = 0.0f;    // 1 - exp(-1 / 2400): 50 ms per sample
    float prevLsnr = -15.0f;
    float curLsnr = 35.0f;
    int holdCount = 0;
    float liftS = 1.0f;
    float lastBeta = -1.0f;
    float protLimit = 100.0f;
    int hang = 0;
    float hpA = 0.7465727f, hpB = -0.4931454f;  // first-order high-pass at 5 kHz (bilinear, 48 kHz)
    float hpX1 = 0.0f, hpY1 = 0.0f;
    float hfS = 1.0f;
    std::vector<float> dryDelay;  // aligns the dry signal with the core's output
    int dryIdx = 0;
};
