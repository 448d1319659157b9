// The built-in model with bfloat16 or 8-bit weights (and convolutions multiplying in bfloat16)
// against float32 weights, the reference, on a real recording: two voices the model never heard
// over an air conditioner and a dishwasher.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/DfnrInternal.h"
#include "runtime/StreamingNetwork.h"

namespace {

#ifdef NIMBUS_HAVE_RUNTIME
// The spec arrives as const, so a copy is changed, and only in its weight format. Capturing
// `weights` by value lets the builder outlive this call.
dfnr::NetworkBuilder builder_with(nrt::WeightStorage weights)
{
    return [weights](const std::vector<uint8_t>& onnx, const nrt::NetworkSpec& spec) {
        nrt::NetworkSpec s = spec;
        s.weights = weights;
        return nrt::StreamingNetwork::build(onnx.data(), onnx.size(), s);
    };
}

// Averages the channels of a sound file. On failure it returns an empty vector and leaves `rate`
// untouched, so the caller must set `rate` beforehand.
std::vector<float> read_mono(const char* path, int& rate)
{
    SF_INFO info {};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (f == nullptr)
        return {};
    std::vector<float> x(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, x.data(), info.frames);
    sf_close(f);
    rate = info.samplerate;
    std::vector<float> mono(static_cast<size_t>(info.frames));
    // The samples are interleaved by frame. A stereo pair of 0.2 and 0.4 gives 0.1 + 0.2 = 0.3, so
    // the mix cannot exceed the loudest channel.
    for (size_t i = 0; i < mono.size(); ++i)
        for (int c = 0; c < info.channels; ++c)
            mono[i] += x[i * size_t(info.channels) + size_t(c)] / float(info.channels);
    return mono;
}
#endif

}  // namespace

// -50 dB: the difference must stay far below anything audible and below what the quality measures
// resolve. Also at a 12 dB attenuation limit, where the noisy input is mixed back in.
TEST(WeightPrecision, NarrowWeightsStayWithinMinus50DbOfFloat32OnARecording)
{
#ifndef NIMBUS_HAVE_RUNTIME
    GTEST_SKIP() << "built without the streaming runtime";
#else
    // Zero makes the rate check below fail if the recording cannot be opened.
    int rate = 0;
    const std::vector<float> input = read_mono(NIMBUS_SAMPLE_RECORDING, rate);
    ASSERT_EQ(rate, 48000);
    ASSERT_GT(input.size(), size_t(48000 * 10));
    const struct {
        nrt::WeightStorage storage;
        const char* name;
    } formats[] = {{nrt::WeightStorage::BFloat16, "bfloat16"}, {nrt::WeightStorage::Int8, "int8"}};
    for (const auto& format : formats)
        for (float limit_db : {100.0f, 12.0f}) {
            SCOPED_TRACE(std::string(format.name) + " limit " + std::to_string(limit_db));
            char err[512] = "";
            // Both engines take the same model and limit and differ only in weight format. Each
            // keeps its own recurrent state, so differences can build up over the recording as
            // they would in use.
            DfnrState* ref = dfnr::create_state(nullptr, limit_db, err, sizeof err, builder_with(nrt::WeightStorage::Float32));
            ASSERT_NE(ref, nullptr) << err;
            DfnrState* narrow = dfnr::create_state(nullptr, limit_db, err, sizeof err, builder_with(format.storage));
            ASSERT_NE(narrow, nullptr) << err;
            const size_t hop = dfnr_frame_length(ref);
            std::vector<float> a(hop), b(hop);
            double signal = 0.0, error = 0.0, worst_frame_db = -300.0;
            float worst_lsnr = 0.0f;
            // Only whole frames are compared; a shorter remainder at the end is dropped.
            for (size_t f = 0; (f + 1) * hop <= input.size(); ++f) {
                float lsnr_a = 0.0f, lsnr_b = 0.0f;
                ASSERT_EQ(dfnr_process_frame(ref, input.data() + f * hop, a.data(), &lsnr_a), 0);
                ASSERT_EQ(dfnr_process_frame(narrow, input.data() + f * hop, b.data(), &lsnr_b), 0);
                double s = 0.0, e = 0.0;
                for (size_t i = 0; i < hop; ++i) {
                    s += double(a[i]) * a[i];
                    e += double(a[i] - b[i]) * (a[i] - b[i]);
                }
                signal += s;
                error += e;
                // A mean square of 1e-6 is -60 dB. In quieter frames a tiny error divided by
                // almost no energy would dominate the worst case.
                if (s > 1e-6 * double(hop))  // frames above -60 dBFS
                    worst_frame_db = std::max(worst_frame_db, 10.0 * std::log10(e / s + 1e-30));
                worst_lsnr = std::max(worst_lsnr, std::fabs(lsnr_a - lsnr_b));
            }
            dfnr_free(ref);
            dfnr_free(narrow);
            const double relative_db = 10.0 * std::log10(error / signal);
            std::printf("[ limit %.0f dB ] %s vs float32 weights: output error %.1f dB relative (worst frame "
                        "above -60 dBFS %.1f dB), max |lsnr difference| %.3f dB\n",
                        double(limit_db), format.name, relative_db, worst_frame_db, double(worst_lsnr));
            // The ratio over the whole recording decides; the worst frame and the largest lsnr
            // difference are printed for information. -50 dB means an error energy of 1e-5 of the
            // signal's, about 0.3 % in amplitude. Identical outputs give minus infinity, which
            // passes.
            EXPECT_LT(relative_db, -50.0);
        }
#endif
}
