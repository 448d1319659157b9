// Each kernel of the set a network is built with equals the plain reference over odd sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "runtime/kernels/KernelSet.h"

namespace nrt::kernels {
namespace {

std::vector<float> randomVector(size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

constexpr int64_t kSizes[] = {1, 5, 7, 13, 31, 33};
const KernelSet best = selectKernels();

TEST(Kernels, GemvMatchesReference) {
    std::mt19937 rng(7);
    for (int64_t N : kSizes)
        for (int64_t K : kSizes)
            for (bool withBias : {false, true}) {
                const int64_t ld = K + 3;  // a row stride wider than the row
                auto W = randomVector(size_t(N * ld), rng), x = randomVector(size_t(K), rng), b = randomVector(size_t(N), rng);
                std::vector<float> y(static_cast<size_t>(N)), r(static_cast<size_t>(N));
                best.gemv(W.data(), ld, x.data(), withBias ? b.data() : nullptr, y.data(), N, K);
                ref::gemv(W.data(), ld, x.data(), withBias ? b.data() : nullptr, r.data(), N, K);
                for (int64_t n = 0; n < N; ++n) ASSERT_NEAR(y[size_t(n)], r[size_t(n)], 1e-5f * float(K)) << N << "x" << K;
            }
}

TEST(Kernels, GemmMatchesReference) {
    std::mt19937 rng(8);
    for (int64_t M : kSizes)
        for (int64_t N : kSizes)
            for (int64_t K : {int64_t(1), int64_t(7), int64_t(33)})
                for (bool acc : {false, true}) {
                    auto A = randomVector(size_t(M * K), rng), B = randomVector(size_t(K * N), rng);
                    auto C = randomVector(size_t(M * N), rng), R = C;
                    best.gemm(A.data(), K, B.data(), N, C.data(), N, M, N, K, acc);
                    ref::gemm(A.data(), K, B.data(), N, R.data(), N, M, N, K, acc);
                    for (size_t e = 0; e < C.size(); ++e) ASSERT_NEAR(C[e], R[e], 1e-5f * float(K)) << M << "x" << N << "x" << K;
                }
}

TEST(Kernels, ActivationsMatchReference) {
    std::mt19937 rng(9);
    for (int64_t n : {1, 5, 7, 13, 31, 33, 1000}) {
        auto x = randomVector(size_t(n), rng);
        for (auto& v : x) v *= 12.0f;
        x[0] = 0.0f;
        std::vector<float> y(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        best.sigmoid(x.data(), y.data(), n);
        ref::sigmoid(x.data(), r.data(), n);
        for (int64_t k = 0; k < n; ++k) ASSERT_NEAR(y[size_t(k)], r[size_t(k)], 2e-7f) << "sigmoid " << x[size_t(k)];
        best.tanh(x.data(), y.data(), n);
        ref::tanh(x.data(), r.data(), n);
        for (int64_t k = 0; k < n; ++k) ASSERT_NEAR(y[size_t(k)], r[size_t(k)], 4e-7f) << "tanh " << x[size_t(k)];
    }
}

TEST(Kernels, ActivationsSaturateWithoutNaN) {
    const float x[] = {-1e30f, -100.0f, -88.0f, 88.0f, 100.0f, 1e30f, INFINITY, -INFINITY};
    float y[8], t[8];
    best.sigmoid(x, y, 8);
    best.tanh(x, t, 8);
    for (int k = 0; k < 8; ++k) {
        EXPECT_GE(y[k], 0.0f);
        EXPECT_LE(y[k], 1.0f);
        EXPECT_LE(std::fabs(t[k]), 1.0f);
    }
}

}  // namespace
}  // namespace nrt::kernels
