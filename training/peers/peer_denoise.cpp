// Runs one of the two Debian-packaged noise suppressors over raw 48 kHz mono float32 audio, for comparison.
//   peer_denoise speex|webrtc <in.f32 >out.f32
// Audio is processed in 10 ms frames; a trailing partial frame is zero-padded and cut off again.
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kRate = 48000;
// 10 ms at 48000 Hz. Both runners step by this much and read whole frames, so the audio must be a
// multiple of it long; main pads it.
constexpr int kFrame = 480;

// Reads to the end before any processing, since the padding depends on the total length.
std::vector<float> readAll(std::FILE* f) {
    std::vector<float> data;
    float buf[4096];
    size_t n;
    while ((n = std::fread(buf, sizeof(float), 4096, f)) > 0) data.insert(data.end(), buf, buf + n);
    return data;
}

// Replaces `audio` in place. Speex works on 16-bit integers, so each frame is scaled up, processed
// and scaled back.
int runSpeex(std::vector<float>& audio, int suppressDb) {
    SpeexPreprocessState* st = speex_preprocess_state_init(kFrame, kRate);
    int on = 1;
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressDb);
    std::vector<spx_int16_t> frame(kFrame);
    for (size_t pos = 0; pos < audio.size(); pos += kFrame) {
        for (int i = 0; i < kFrame; ++i) {
            float v = audio[pos + i] * 32768.0f;
            // Full scale 1.0 becomes 32768, one more than 16 bits can hold, so it is clamped to
            // 32767 before the conversion.
            frame[i] = static_cast<spx_int16_t>(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
        }
        speex_preprocess_run(st, frame.data());
        for (int i = 0; i < kFrame; ++i) audio[pos + i] = frame[i] / 32768.0f;
    }
    speex_preprocess_state_destroy(st);
    return 0;
}

// Works in place on float samples. A failed frame ends the run with 1.
int runWebrtc(std::vector<float>& audio, int level) {
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->noise_suppression()->set_level(static_cast<webrtc::NoiseSuppression::Level>(level));
    apm->noise_suppression()->Enable(true);
    webrtc::StreamConfig config(kRate, 1, false);
    for (size_t pos = 0; pos < audio.size(); pos += kFrame) {
        // ProcessStream takes an array of channel pointers; for mono the address of one pointer
        // will do, and it serves as source and target.
        float* channel = audio.data() + pos;
        if (apm->ProcessStream(&channel, config, config, &channel) != 0) {
            std::fprintf(stderr, "webrtc processing failed\n");
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "speex") != 0 && std::strcmp(argv[1], "webrtc") != 0)) {
        std::fprintf(stderr, "usage: peer_denoise speex [suppress_db] | webrtc [level 0-3] <in.f32 >out.f32\n");
        return 2;
    }
    std::vector<float> audio = readAll(stdin);
    const size_t length = audio.size();
    // Rounds up to whole frames: 1000 samples become 3 frames, or 1440 samples, and an empty input
    // stays empty.
    audio.resize((length + kFrame - 1) / kFrame * kFrame, 0.0f);
    int rc = std::strcmp(argv[1], "speex") == 0 ? runSpeex(audio, argc > 2 ? std::atoi(argv[2]) : -15)
                                                : runWebrtc(audio, argc > 2 ? std::atoi(argv[2]) : 2);
    // Leaves before the write, so a failed run puts no audio on stdout.
    if (rc != 0) return rc;
    std::fwrite(audio.data(), sizeof(float), length, stdout);
    return 0;
}
