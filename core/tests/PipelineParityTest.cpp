// End to end: dfnr_process_frame on the fixture archive and signal against the training code's
// Python mirror of the frame pipeline (double-precision FFT, PyTorch kernels).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/DfnrInternal.h"
#include "core/dfnr.h"
#include "core/tests/PipelineFixtures.h"
#include "runtime/StreamingNetwork.h"

using dfnr::test::read_f32;

TEST(PipelineParity, MatchesThePythonReference)
{
#ifndef NIMBUS_HAVE_RUNTIME
    GTEST_SKIP() << "built without the streaming runtime";
#else
    const std::vector<float> input = read_f32("input.f32");
    ASSERT_EQ(input.size(), 48000u);
    const struct {
        const char* name;
        float atten_lim_db;
        float beta;
    } cases[] = {{"lim100", 100.0f, 0.0f}, {"lim12_pf", 12.0f, 0.02f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> expected = read_f32(std::string("output_") + c.name + ".f32");
        const std::vector<float> expected_lsnr = read_f32(std::string("lsnr_") + c.name + ".f32");
        ASSERT_EQ(expected.size(), input.size());
        ASSERT_EQ(expected_lsnr.size(), 100u);

        // Float32 weights, the reference: the networks' arithmetic is compared with PyTorch's here;
        // the narrower weights are compared with these (WeightPrecisionTest).
        const dfnr::NetworkBuilder float32 = [](const std::vector<uint8_t>& onnx, const nrt::NetworkSpec& spec) {
            nrt::NetworkSpec s = spec;
            s.weights = nrt::WeightStorage::Float32;
            return nrt::StreamingNetwork::build(onnx.data(), onnx.size(), s);
        };
        char err[512] = "";
        DfnrState* h = dfnr::create_state(NIMBUS_PIPELINE_FIXTURES "/model.tar.gz", c.atten_lim_db, err, sizeof err, float32);
        ASSERT_NE(h, nullptr) << err;
        dfnr_set_post_filter_beta(h, c.beta);
        std::vector<float> out(input.size());
        float max_err = 0.0f, max_lsnr_err = 0.0f;
        for (size_t f = 0; f < 100; ++f) {
            float lsnr = NAN;
            ASSERT_EQ(dfnr_process_frame(h, input.data() + f * 480, out.data() + f * 480, &lsnr), 0);
            max_lsnr_err = std::max(max_lsnr_err, std::fabs(lsnr - expected_lsnr[f]));
        }
        dfnr_free(h);
        for (size_t i = 0; i < out.size(); ++i)
            max_err = std::max(max_err, std::fabs(out[i] - expected[i]));
        // Float rounding of two FFT implementations and two sets of network kernels, through the
        // recurrent state of 85 processed frames.
        EXPECT_LT(max_err, 1e-5f);
        EXPECT_LT(max_lsnr_err, 1e-3f);
        std::printf("[ %s ] max |output error| %.3g, max |lsnr error| %.3g dB\n", c.name, max_err, max_lsnr_err);
    }
#endif
}
