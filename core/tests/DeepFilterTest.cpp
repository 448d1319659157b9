// Deep filter and post-filter numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/DeepFilter.h"

using namespace dfnr;

namespace {

/// Post-filters one value of gain g (X = 1, Y = g) padded to a full group of four.
float pf_gain(float g, float beta)
{
    std::vector<float> x(8, 0.0f), y(8, 0.0f);
    for (size_t k = 0; k < 4; ++k) {
        x[2 * k] = 1.0f;
        y[2 * k] = g;
    }
    post_filter(x.data(), 4, y.data(), 4, beta);
    return y[0] / g;
}

}  // namespace

TEST(PostFilter, Numbers)
{
    const struct {
        float beta, g, pf;
    } cases[] = {
        {0.02f, 1.0f, 1.0f},      {0.02f, 0.5f, 0.98077f}, {0.02f, 0.1f, 0.56128f},
        {0.02f, 0.01f, 0.012429f}, {0.05f, 0.5f, 0.95455f}, {0.05f, 0.1f, 0.34503f},
        {0.0f, 0.3f, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(pf_gain(c.g, c.beta), c.pf, 5e-5f * c.pf) << c.beta << " " << c.g;  // five-digit figures
    EXPECT_EQ(pf_gain(1.0f, 0.02f), 1.0f);
}

TEST(PostFilter, EdgeValues)
{
    // 481 bins: four groups per 16 values; the last value (Nyquist) is never filtered.
    std::vector<float> x(2 * 481, 1.0f), y(2 * 481, 0.1f);
    y[0] = y[1] = 0.0f;       // an enhanced value of 0 stays 0
    x[2] = x[3] = 0.0f;       // a noisy value of 0 gives g = 1
    x[4] = 0.05f;             // enhanced above noisy: unchanged
    x[5] = 0.0f;
    const std::vector<float> before = y;
    post_filter(x.data(), 481, y.data(), 481, 0.02f);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_EQ(y[2], before[2]);
    EXPECT_EQ(y[4], before[4]);
    EXPECT_LT(y[6], before[6]);
    EXPECT_LT(y[2 * 479], before[2 * 479]);
    EXPECT_EQ(y[2 * 480], before[2 * 480]);
    EXPECT_EQ(y[2 * 480 + 1], before[2 * 480 + 1]);
}

TEST(DeepFilter, SumsTapsAndKeepsHighBins)
{
    const size_t n_freqs = 9, nb_df = 4, order = 3;
    SpectrumRing queue(order, 2 * n_freqs);
    for (size_t i = 0; i < 2; ++i) {  // shorter than the order: only two taps contribute
        std::vector<float> s(2 * n_freqs);
        for (size_t k = 0; k < s.size(); ++k)
            s[k] = float(i + 1) * 0.1f * float(k + 1);
        queue.push_back(s.data());
    }
    std::vector<float> coefs(2 * nb_df * order, 0.0f);
    for (size_t f = 0; f < nb_df; ++f) {
        coefs[2 * (f * order + 0)] = 1.0f;      // tap 0: 1
        coefs[2 * (f * order + 1) + 1] = 2.0f;  // tap 1: 2i
        coefs[2 * (f * order + 2)] = 100.0f;    // tap 2: no spectrum
    }
    std::vector<float> y(2 * n_freqs, 7.0f);
    ASSERT_EQ(df(queue, coefs.data(), 1, nb_df, order, n_freqs, 1, y.data()), nullptr);
    for (size_t f = 0; f < nb_df; ++f) {
        const float r0 = queue.at(0)[2 * f], i0 = queue.at(0)[2 * f + 1];
        const float r1 = queue.at(1)[2 * f], i1 = queue.at(1)[2 * f + 1];
        EXPECT_FLOAT_EQ(y[2 * f], r0 - 2.0f * i1);
        EXPECT_FLOAT_EQ(y[2 * f + 1], i0 + 2.0f * r1);
    }
    for (size_t k = 2 * nb_df; k < y.size(); ++k)
        EXPECT_EQ(y[k], 7.0f);
    EXPECT_NE(df(SpectrumRing(3, 2 * n_freqs), coefs.data(), 1, nb_df, order, n_freqs, 1, y.data()), nullptr);
}
