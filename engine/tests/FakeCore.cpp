/*
 * Implements the core's C interface on top of one process-wide record that tests configure and
 * inspect. Creating a handle copies the frame length, latency, sample rate and gain out of the
 * record, so changing those affects later handles only, whereas the return code and SNR callbacks
 * are looked up again on each frame. Processing runs the input through the handle's own delay
 * line, and counters and setter logs go back into the record.
 */
#include "engine/tests/FakeCore.h"

#include "core/dfnr.h"

#include <algorithm>

struct DfnrState {
    // The slot at pos holds the oldest sample and is the next one to be overwritten.
    std::vector<float> delay;
    size_t pos = 0;
    size_t frameLength = 0;
    size_t latency = 0;
    size_t sampleRate = 0;
    float gain = 1.0f;
    int64_t frame = 0;
};

namespace {
FakeCore* instance = nullptr;
}

FakeCore& fakeCore() {
    if (!instance) resetFakeCore();
    return *instance;
}

void resetFakeCore() {
    // References from an earlier fakeCore() call dangle after this, and live restarts at 0, so
    // reset only while no handle exists.
    delete instance;
    instance = new FakeCore();
    instance->attenLims.reserve(1 << 16);
    instance->betas.reserve(1 << 10);
}

extern "C" {

DfnrState* dfnr_create(const char* model_path, float, char* err_buf, size_t err_buf_len) {
    FakeCore& f = fakeCore();
    ++f.creates;
    const std::string path = model_path ? model_path : "";
    const bool fail = path.empty() ? f.failBuiltIn
                                   : std::find(f.failingPaths.begin(), f.failingPaths.end(), path) != f.failingPaths.end();
    if (fail) {
        if (err_buf && err_buf_len >= 1) {
            // Keeps one byte for the terminator: an 8-byte buffer receives at most 7 characters.
            const size_t len = std::min(f.failText.size(), err_buf_len - 1);
            std::copy_n(f.failText.data(), len, err_buf);
            err_buf[len] = '\0';
        }
        return nullptr;
    }
    auto* s = new DfnrState();
    s->delay.assign(std::clamp<size_t>(f.latency, 1, 1 << 20), 0.0f);  // refused models never run
    s->frameLength = f.frameLength;
    s->latency = f.latency;
    s->sampleRate = f.sampleRate;
    s->gain = f.gain;
    ++f.live;
    f.createdPaths.push_back(path);
    return s;
}

void dfnr_free(DfnrState* handle) {
    if (!handle) return;
    FakeCore& f = fakeCore();
    ++f.frees;
    --f.live;
    delete handle;
}

size_t dfnr_frame_length(const DfnrState* h) { return h ? h->frameLength : 0; }
size_t dfnr_sample_rate(const DfnrState* h) { return h ? h->sampleRate : 0; }
size_t dfnr_latency_samples(const DfnrState* h) { return h ? h->latency : 0; }

int32_t dfnr_process_frame(DfnrState* h, const float* input, float* output, float* lsnr_out) {
    if (!h) return 1;
    if (!input || !output) return 2;
    FakeCore& f = fakeCore();
    const int64_t frame = h->frame++;
    ++f.frames;
    const int32_t code = f.rc(frame);
    for (size_t j = 0; j < h->frameLength; ++j) {
        if (h->latency == 0) {
            output[j] = h->gain * input[j];
            continue;
        }
        // Reading before writing makes the delay exactly as long as the line: with latency 3 the
        // outputs are 0, 0, 0, then the first input times the gain.
        output[j] = h->gain * h->delay[h->pos];
        h->delay[h->pos] = input[j];
        h->pos = (h->pos + 1) % h->delay.size();
    }
    if (code != 0) {  // a failed frame still advances the streaming state
        std::fill_n(output, h->frameLength, 0.0f);
        return code;
    }
    if (lsnr_out) *lsnr_out = f.lsnr(frame);
    return 0;
}

void dfnr_set_atten_lim(DfnrState* h, float db) {
    if (!h) return;
    auto& v = fakeCore().attenLims;
    // Drops entries once the reserved space is used, since growing the vector would allocate
    // during processing.
    if (v.size() < v.capacity()) v.push_back(db);
}

void dfnr_set_post_filter_beta(DfnrState* h, float beta) {
    if (!h) return;
    auto& v = fakeCore().betas;
    if (v.size() < v.capacity()) v.push_back(beta);
}

void dfnr_set_thresholds(DfnrState*, float, float, float) {}

const char* dfnr_version(void) { return "fake"; }

}  // extern "C"
