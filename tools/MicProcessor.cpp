/*
 * Each cycle first settles which engine is in use and copies the knobs, then sends the input
 * through that engine in small blocks, and through a second one as well while a crossfade is
 * pending. The main thread leaves knobs and engines in atomics, and beginCycle picks them up, so
 * both stay fixed until the next cycle unless a crossfade ends midway. An engine enters by
 * pending_, moves to incoming_ or current_ and leaves by retired_. Because offer refuses while any
 * part of that path is occupied, collect must run once an engine has been retired.
 */
#include "tools/MicProcessor.h"

#include "engine/NrEngine.h"
#include "engine/SavedSettings.h"
#include "tools/SettingKeys.h"
#include "tools/StrengthToDb.h"

#include <algorithm>
#include <cmath>

MicProcessor::MicProcessor(void (*wake)(void*), void* wakeData) : wakeFn_(wake), wakeData_(wakeData) {}

// The audio thread must have stopped calling process by now, since current_ and incoming_ are
// plain pointers that it owns while running.
MicProcessor::~MicProcessor() {
    delete pending_.exchange(nullptr);
    delete retired_.exchange(nullptr);
    delete incoming_;
    delete current_;
}

std::unique_ptr<NrEngine> MicProcessor::makeEngine(double rate, const std::string& modelPath) {
    checkModelFile(modelPath);
    auto engine = std::make_unique<NrEngine>();
    engine->prepare(rate, kChunk, modelPath);
    checkEngineLoadedModel(*engine, modelPath);
    return engine;
}

bool MicProcessor::offer(std::unique_ptr<NrEngine>& engine) {
    if (handover_.load() || pending_.load() || retired_.load()) return false;
    // Set before pending_ is filled: in the other order the audio thread could finish the takeover
    // first, and the late store would leave the flag true and block later offers.
    handover_.store(true);
    pending_.store(engine.release());
    return true;
}

bool MicProcessor::collect() {
    delete retired_.exchange(nullptr);
    return changed_.exchange(false);
}

void MicProcessor::setOptions(const EngineOptions& o) {
    // Keys must be ones that findSettingField knows, because its result is used directly as a
    // member pointer.
    for (const auto& [key, value] : o.settings) (settings_.*findSettingField(key)).store(value);
    settings_.listenRemoved.store(o.listenRemoved ? 1.0f : 0.0f);
    strength_.store(o.strength);
    mixPercent_.store(o.mixPercent);
    liftDb_.store(o.liftDb);
    bypass_.store(o.bypass);
    listenRemoved_.store(o.listenRemoved);
}

void MicProcessor::wake() {
    if (wakeFn_) wakeFn_(wakeData_);
}

void MicProcessor::beginCycle(int rate) {
    if (NrEngine* e = pending_.exchange(nullptr)) {
        const bool sameRate = current_ && std::lround(current_->hostRate) == rate;
        // A crossfade needs a running engine at the cycle's rate. At 48000 Hz the fade lasts 0.02
        // * 48000 = 960 samples, after the new engine's latency has passed.
        if (sameRate && !incoming_) {
            incoming_ = e;
            incomingWait_ = e->totalLatency.load();
            fadeLen_ = std::max(1, int(std::lround(kFadeSeconds * rate)));
            fadePos_ = 0;
        } else {
            // Another rate (or nothing running): no crossfade can help, take it over at once.
            retired_.store(current_);
            // The old pointer is in retired_ before handover_ clears, so an offer that sees the
            // flag down also sees an engine still to be collected and cannot cause it to be
            // overwritten.
            current_ = e;
            handover_.store(false);
            changed_.store(true);
            wake();
        }
    }
    if (current_ && std::lround(current_->hostRate) != rate) {
        if (incoming_) {  // the rate changed during a crossfade: finish it
            retired_.store(current_);
            // Ending the crossfade early releases handover_, so that an engine for the new rate
            // can be offered; the test below decides whether the adopted engine fits this cycle.
            current_ = incoming_;
            incoming_ = nullptr;
            handover_.store(false);
            changed_.store(true);
        }
    }
    const bool ready = current_ && std::lround(current_->hostRate) == rate;
    running_.store(ready);
    if (ready) {
        rate_.store(rate);
        const int lat = current_->totalLatency.load(std::memory_order_relaxed);
        if (current_->latencyChanged.exchange(false)) changed_.store(true);
        // Waking only when the value differs keeps a steady stream from signalling the main thread
        // every cycle.
        if (latency_.load(std::memory_order_relaxed) != lat) {
            latency_.store(lat);
            wake();
        }
    }
    // One wake per newly missing rate; repeated cycles at the same rate stay quiet while the
    // engine is being made.
    if (!ready && rateWanted_.load() != rate) {
        rateWanted_.store(rate);
        wake();
    }

    // Knobs, with the processor's argument rules: bypass passes the input through at the same latency.
    for (NrEngine* e : {current_, incoming_}) {
        if (!e) continue;
        // Both engines get the same knobs, so a crossfade blends two models under equal settings.
        for (const auto& k : kSavedSettings) (e->settings.*k.field).store((settings_.*k.field).load());
        e->settings.listenRemoved.store(settings_.listenRemoved.load());
    }
    const bool bypass = bypass_.load();
    listen_ = !bypass && listenRemoved_.load();
    mix_ = bypass ? 1.0f : mixPercent_.load() * 0.01f;
    lift_ = bypass ? 0.0f : liftDb_.load();
    atten_ = strengthToDb(strength_.load(), settings_.capDb.load());
}

// Copies the input and lets the engine work in place on `out`. process passes at most kChunk
// samples, which makes this a single engine call.
void MicProcessor::pieces(NrEngine& e, const float* in, float* out, int n) {
    std::copy(in, in + n, out);
    for (int off = 0; off < n; off += kChunk)
        e.process(out + off, std::min(kChunk, n - off), atten_, mix_, lift_, listen_);
}

void MicProcessor::process(const float* in, float* out, int n, int rate) {
    if (n < 1) return;
    quantum_.store(n);
    beginCycle(rate);
    // A disconnected source has to prove itself again: after reconnecting, its leading zeros are
    // skipped as at the first start.
    if (!in) heard_ = false;
    int first = 0;
    if (in && !heard_) {
        while (first < n && in[first] == 0.0f) ++first;
        heard_ = first < n;
    }
    if (!heard_ || !running_.load(std::memory_order_relaxed)) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    // The engine starts exactly at the first non-zero sample. With n = 256 and first = 100, 100
    // zeros are written and the engine receives the remaining 156 samples.
    if (first > 0) {
        std::fill(out, out + first, 0.0f);
        in += first;
        out += first;
        n -= first;
    }

    for (int off = 0; off < n; off += kChunk) {
        const int m = std::min(kChunk, n - off);
        pieces(*current_, in + off, out + off, m);
        if (!incoming_) continue;

        // fadeIn_ has room for kChunk samples, which is why the fade works block by block.
        pieces(*incoming_, in + off, fadeIn_, m);
        for (int i = 0; i < m; ++i) {
            // The new engine is fed from the start of the handover, but its output is dropped
            // until its latency has passed; the old engine alone is heard meanwhile.
            if (incomingWait_ > 0) {
                --incomingWait_;
                continue;
            }
            // The gain rises linearly from 0 and is held at 1 if the fade ends inside a block: at
            // fadeLen_ = 960, position 480 mixes both engines equally.
            const float g = float(std::min(fadePos_, fadeLen_)) / float(fadeLen_);
            out[off + i] += g * (fadeIn_[i] - out[off + i]);
            ++fadePos_;
        }
        if (fadePos_ >= fadeLen_) {
            // The rest of this cycle comes from the new engine alone.
            retired_.store(current_);
            current_ = incoming_;
            incoming_ = nullptr;
            handover_.store(false);
            changed_.store(true);
            wake();
        }
    }
}
