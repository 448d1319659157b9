// Runs the suppression core through its C interface over raw 48 kHz mono float32 audio, at full strength
// (no attenuation limit) with the post-filter as asked, and removes the core's latency so that the output lines
// up with the input.
//   core_denoise ARCHIVE [post_filter_beta] <in.f32 >out.f32
#include "core/dfnr.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: core_denoise ARCHIVE [post_filter_beta] <in.f32 >out.f32\n");
        return 2;
    }
    char err[512] = {0};
    DfnrState* st = dfnr_create(argv[1], 100.0f, err, sizeof err);
    if (!st) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], err);
        return 4;
    }
    if (argc > 2) dfnr_set_post_filter_beta(st, static_cast<float>(std::atof(argv[2])));
    const size_t hop = dfnr_frame_length(st);
    const size_t latency = dfnr_latency_samples(st);
    std::vector<float> audio;
    float buf[4096];
    size_t n;
    while ((n = std::fread(buf, sizeof(float), 4096, stdin)) > 0) audio.insert(audio.end(), buf, buf + n);
    const size_t length = audio.size();
    audio.resize((length + latency + hop - 1) / hop * hop, 0.0f);
    std::vector<float> out(audio.size());
    for (size_t pos = 0; pos < audio.size(); pos += hop) {
        if (dfnr_process_frame(st, audio.data() + pos, out.data() + pos, nullptr) != 0) {
            std::fprintf(stderr, "frame at sample %zu failed\n", pos);
            dfnr_free(st);
            return 1;
        }
    }
    dfnr_free(st);
    std::fwrite(out.data() + latency, sizeof(float), length, stdout);
    return 0;
}
