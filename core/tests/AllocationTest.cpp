// dfnr_process_frame must not allocate once the engine is built, on any path of the frame pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/DfnrInternal.h"
#include "core/tests/ArchiveBuilder.h"
#include "core/tests/FakeNetworks.h"
#include "rtcheck/RealtimeDetector.h"

using namespace dfnr;
using namespace dfnr::test;

namespace {

/// Allocations and first-use initialisations of frames through every path of the pipeline: silence,
/// pass-through, each local-SNR range with and without post-filter and limit, and a failing frame.
long allocations_and_first_uses_over_all_paths(DfnrState* h, FakeScript* script)
{
    std::vector<float> in(480), out(480);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.2f * std::sin(0.05f * float(i));
    std::vector<float> silent(480, 0.0f), broken = in;
    broken[7] = NAN;
    float lsnr = 0.0f;

    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i)
            dfnr_process_frame(h, in.data(), out.data(), &lsnr);
    };
    // Counted from the first frame after creation: the frame pipeline does no first-use work.
    rtcheck::RealtimeDetector detector;
    frames(5);
    dfnr_process_frame(h, silent.data(), out.data(), &lsnr);
    dfnr_set_atten_lim(h, 0.0f);
    frames(3);
    dfnr_set_atten_lim(h, 12.0f);
    dfnr_set_post_filter_beta(h, 0.02f);
    for (const float snr : {-30.0f, 0.0f, 30.0f, 50.0f, NAN}) {
        if (script != nullptr)
            script->lsnr = snr;
        frames(3);
    }
    dfnr_set_thresholds(h, -15.0f, 35.0f, 10.0f);
    dfnr_set_atten_lim(h, 100.0f);
    frames(3);
    dfnr_process_frame(h, broken.data(), out.data(), &lsnr);
    detector.disarm();
    const rtcheck::RealtimeEvents events = detector.events();
    return static_cast<long>(events.allocations + events.initialisations);
}

}  // namespace

TEST(Allocation, ProcessFrameWithFakeNetworksAllocatesNothing)
{
    {
        // The detector sees this binary's allocations.
        rtcheck::RealtimeDetector detector;
        void* volatile probe = std::malloc(16);
        std::free(probe);
        ASSERT_GE(detector.events().allocations, 1u);
    }

    auto script = std::make_shared<FakeScript>();
    const std::string path = write_temp("alloc.tar.gz", model_archive());
    char err[256] = "";
    DfnrState* h = create_state(path.c_str(), 100.0f, err, sizeof err, fake_builder(script));
    ASSERT_NE(h, nullptr) << err;
    EXPECT_EQ(allocations_and_first_uses_over_all_paths(h, script.get()), 0);
    EXPECT_GT(script->df_runs, 0);
    dfnr_free(h);
}

TEST(Allocation, ProcessFrameWithTheRuntimeAllocatesNothing)
{
#ifndef NIMBUS_HAVE_RUNTIME
    GTEST_SKIP() << "built without the streaming runtime";
#else
    char err[512] = "";
    DfnrState* h = dfnr_create(NIMBUS_PIPELINE_FIXTURES "/model.tar.gz", 100.0f, err, sizeof err);
    ASSERT_NE(h, nullptr) << err;
    EXPECT_EQ(allocations_and_first_uses_over_all_paths(h, nullptr), 0);
    dfnr_free(h);
#endif
}
