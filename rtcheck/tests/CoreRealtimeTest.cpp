// dfnr_process_frame and the core's setters after dfnr_create: no allocation, no lock, across
// the attenuation limits, post-filter strengths and thresholds the engine sends, and the signals
// that take each branch of the frame pipeline (silence, noise, loud tone, the odd NaN).
#include "core/dfnr.h"
#include "rtcheck/RealtimeDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using rtcheck::RealtimeDetector;
using rtcheck::RealtimeEvents;

TEST(CoreRealtime, ProcessFrameNeitherAllocatesNorLocks)
{
    char error[512] = {};
    DfnrState* handle = dfnr_create(nullptr, 100.0f, error, sizeof error);
    ASSERT_NE(handle, nullptr) << error;
    const size_t frame = dfnr_frame_length(handle);
    ASSERT_GT(frame, 0u);
    std::vector<float> in(frame), out(frame);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float limits[] = {100.0f, 0.0f, 6.0f, -12.0f, 0.005f, 1e9f, nan};
    const float betas[] = {0.0f, 0.02f, 0.05f, -1.0f, nan};
    uint32_t noise = 12345;

    RealtimeEvents events;
    {
        RealtimeDetector detector;
        for (int f = 0; f < 600; ++f) {
            dfnr_set_atten_lim(handle, limits[(f / 7) % 7]);
            dfnr_set_post_filter_beta(handle, betas[(f / 11) % 5]);
            if (f % 50 == 0)
                dfnr_set_thresholds(handle, (f % 100) ? -15.0f : nan, 35.0f, (f % 150) ? 35.0f : -100.0f);
            const int kind = (f / 20) % 4;  // silence, noise, loud tone, noise with a NaN sample
            for (size_t i = 0; i < frame; ++i) {
                noise = noise * 1664525u + 1013904223u;
                const float n = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
                const float t = static_cast<float>(f * frame + i);
                in[i] = kind == 0 ? 0.0f : kind == 2 ? 0.9f * std::sin(0.03f * t) + 0.05f * n : 0.2f * n;
            }
            if (kind == 3 && f % 20 == 19)
                in[frame / 2] = nan;
            float lsnr = 0.0f;
            dfnr_process_frame(handle, in.data(), out.data(), &lsnr);
        }
        detector.disarm();
        events = detector.events();
    }
    dfnr_free(handle);
    EXPECT_EQ(events.total(), 0u) << events.describe();
}
