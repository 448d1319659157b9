// Each kernel of the set a network is built with equals the plain reference over odd sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "runtime/kernels/Bf16.h"
#include "runtime/kernels/CpuFeatures.h"
#include "runtime/kernels/Int8.h"
#include "runtime/kernels/KernelSet.h"
#include "runtime/kernels/PackedGemm.h"
#include "runtime/kernels/PackedMatrix.h"

namespace nrt::kernels {
namespace {

std::vector<float> randomVector(size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Apart from 1, 5 and 7, which are shorter than an 8-float vector, these sizes leave a remainder
// after whole vectors: 13 is 8 + 5, and 33 is 2 * 16 + 1. Tail handling is therefore exercised in
// both dimensions.
constexpr int64_t kSizes[] = {1, 5, 7, 13, 31, 33};
// The same selection for every test here, so gemv and the activations are checked in the variant
// chosen for this processor only.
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
                // The inputs lie within -1 and 1, so each of the K products adds at most 1 in
                // magnitude, and the allowed error grows with K: 3.3e-4 for 33.
                for (int64_t n = 0; n < N; ++n) ASSERT_NEAR(y[size_t(n)], r[size_t(n)], 1e-5f * float(K)) << N << "x" << K;
            }
}

TEST(Kernels, GemmMatchesReference) {
    // Calls the variants directly, so a processor with AVX-512 also tests the AVX2 code that the
    // selection might pass over. `runs` keeps a processor from executing instructions it doesn't
    // have.
    const struct {
        const char* name;
        decltype(&ref::gemm) fn;
        bool runs;
    } variants[] = {{"avx2", avx2::gemm, cpuHasAvx2Fma()}, {"avx512", avx512::gemm, cpuHasAvx512()}};
    std::mt19937 rng(8);
    for (int64_t M : kSizes)
        for (int64_t N : kSizes)
            for (int64_t K : {int64_t(1), int64_t(7), int64_t(33)})
                for (bool acc : {false, true}) {
                    auto A = randomVector(size_t(M * K), rng), B = randomVector(size_t(K * N), rng);
                    auto R = randomVector(size_t(M * N), rng);
                    // Saved before the reference overwrites R, because with acc the product is
                    // added to what the output already holds. Each variant has to start from these
                    // same values. Without acc the random contents must leave no trace in the
                    // result.
                    const auto C0 = R;
                    ref::gemm(A.data(), K, B.data(), N, R.data(), N, M, N, K, acc);
                    for (const auto& v : variants) {
                        if (!v.runs) continue;
                        auto C = C0;
                        v.fn(A.data(), K, B.data(), N, C.data(), N, M, N, K, acc);
                        for (size_t e = 0; e < C.size(); ++e)
                            ASSERT_NEAR(C[e], R[e], 1e-5f * float(K)) << v.name << " " << M << "x" << N << "x" << K;
                    }
                }
}

// Blocks cut at odd sizes, strides wider than the rows, nothing written outside the destination block.
TEST(Kernels, TransposeMatchesReference) {
    std::mt19937 rng(12);
    for (int64_t rows : kSizes)
        for (int64_t cols : kSizes)
            for (bool withBias : {false, true}) {
                const int64_t lds = cols + 2, ldd = rows + 3;
                auto src = randomVector(size_t(rows * lds), rng), bias = randomVector(size_t(cols), rng);
                std::vector<float> r(size_t(cols * ldd), -7.0f), y = r;
                ref::transpose(src.data(), lds, r.data(), ldd, rows, cols, withBias ? bias.data() : nullptr);
                for (int64_t c = 0; c < cols; ++c)
                    for (int64_t k = 0; k < ldd; ++k)
                        ASSERT_EQ(r[size_t(c * ldd + k)], k >= rows ? -7.0f
                                                                    : src[size_t(k * lds + c)] + (withBias ? bias[size_t(c)] : 0.0f));
                if (!cpuHasAvx2Fma()) continue;
                avx2::transpose(src.data(), lds, y.data(), ldd, rows, cols, withBias ? bias.data() : nullptr);
                ASSERT_EQ(y, r) << rows << "x" << cols;
            }
}

float roundedToBf16(float x) { return fromBf16(toBf16(x)); }

// Either layout computes W X; the transposed one takes X^T and returns (W X)^T. In bfloat16 (from
// kMinBf16Rows rows of W on, where the kernel set multiplies bfloat16 products) both W and X are
// rounded to nearest even and the products summed in float32: equal to float32 over the rounded
// factors up to the order of the additions.
TEST(Kernels, PackedGemmLayoutsMatchReference) {
    using Layout = PackedGemm::Layout;
    std::mt19937 rng(13);
    for (int64_t M : kSizes)
        for (int64_t N : kSizes)
            for (int64_t K : {int64_t(1), int64_t(7), int64_t(33)})
                for (auto [asked, products] : {std::pair{WeightFormat::Float32, true}, {WeightFormat::BFloat16, true},
                                               {WeightFormat::BFloat16, false}}) {
                    const WeightFormat f = M < PackedGemm::kMinBf16Rows || !products ? WeightFormat::Float32 : asked;
                    const int64_t ldw = K + 1;
                    auto W = randomVector(size_t(M * ldw), rng), X = randomVector(size_t(K * N), rng);
                    auto Wr = W, Xr = X;
                    if (f == WeightFormat::BFloat16) {
                        for (auto& v : Wr) v = roundedToBf16(v);
                        for (auto& v : Xr) v = roundedToBf16(v);
                    }
                    std::vector<float> r(size_t(M * N)), mag(size_t(M * N)), xt(size_t(N * K)), y(size_t(M * N));
                    ref::gemm(Wr.data(), ldw, Xr.data(), N, r.data(), N, M, N, K, false);
                    for (int64_t m = 0; m < M; ++m)
                        for (int64_t n = 0; n < N; ++n)
                            for (int64_t k = 0; k < K; ++k)
                                mag[size_t(m * N + n)] += std::fabs(Wr[size_t(m * ldw + k)] * Xr[size_t(k * N + n)]);
                    for (int64_t k = 0; k < K; ++k)
                        for (int64_t n = 0; n < N; ++n) xt[size_t(n * K + k)] = X[size_t(k * N + n)];
                    KernelSet ks = best;
                    ks.weights = asked;
                    // With products the widening versions run too, as they would on a processor without the
                    // dot product; without them bfloat16 weights leave convolutions in float32.
                    ks.bf16Products = products;
                    for (Layout layout : {Layout::Direct, Layout::Transposed}) {
                        PackedGemm packed(W.data(), M, K, ldw, N, layout, ks);
                        ASSERT_EQ(packed.layout(), layout);
                        ASSERT_EQ(packed.format(), f);
                        const bool t = layout == Layout::Transposed;
                        packed.multiply(t ? xt.data() : X.data(), t ? K : N, y.data(), t ? M : N);
                        for (int64_t m = 0; m < M; ++m)
                            for (int64_t n = 0; n < N; ++n)
                                ASSERT_NEAR(y[size_t(t ? n * M + m : m * N + n)], r[size_t(m * N + n)],
                                            1e-6f * mag[size_t(m * N + n)] + 1e-30f)
                                    << weightFormatName(f) << (t ? " transposed " : " direct ") << M << "x" << N << "x" << K;
                    }
                }
}

// The packers round as toBf16 does, in every version bit for bit, including ties, NaN, infinities
// and denormals; an odd K gets a zero partner, and nothing is written past a row's pairs or values.
TEST(Kernels, PackBf16MatchesToBf16InEveryVersion) {
    const struct {
        const char* name;
        decltype(&ref::packBf16Pairs) pairs;
        decltype(&ref::packBf16Rows) rows;
        bool runs;
    } variants[] = {{"avx2", avx2::packBf16Pairs, avx2::packBf16Rows, cpuHasAvx2Fma()},
                    {"avx512", avx512::packBf16Pairs, avx512::packBf16Rows, cpuHasAvx512()}};
    const float special[] = {std::bit_cast<float>(0x3f808000u), std::bit_cast<float>(0x3f818000u),
                             std::bit_cast<float>(0x7f800001u), std::bit_cast<float>(0xffc00000u),
                             INFINITY, -INFINITY, std::bit_cast<float>(0x00000001u), std::bit_cast<float>(0x807fffffu),
                             -0.0f, std::bit_cast<float>(0x7f7fffffu)};
    std::mt19937 rng(14);
    for (int64_t K : {1, 2, 5, 16, 33})
        for (int64_t N : kSizes) {
            const int64_t ldx = std::max(K, N) + 3, ldo = 2 * std::max(K, N) + 5, pairRows = (K + 1) / 2;
            auto X = randomVector(size_t(std::max(K, N) * ldx), rng);
            for (size_t e = 0; e < X.size(); e += 3) X[e] = special[e / 3 % std::size(special)];
            std::vector<uint16_t> pairs(size_t(pairRows * ldo), 0xabcd), rows(size_t(N * ldo), 0xabcd);
            ref::packBf16Pairs(X.data(), ldx, K, N, pairs.data(), ldo);
            ref::packBf16Rows(X.data(), ldx, N, K, rows.data(), ldo);
            for (int64_t j = 0; j < pairRows; ++j)
                for (int64_t c = 0; c < ldo; ++c) {
                    const int64_t k = 2 * j + c % 2, n = c / 2;
                    const uint16_t want = n >= N ? 0xabcd : k >= K ? 0 : toBf16(X[size_t(k * ldx + n)]);
                    ASSERT_EQ(pairs[size_t(j * ldo + c)], want) << "pairs " << K << "x" << N;
                }
            for (int64_t r = 0; r < N; ++r)
                for (int64_t k = 0; k < ldo; ++k) {
                    const uint16_t want = k >= (K + 1) / 2 * 2 ? 0xabcd : k >= K ? 0 : toBf16(X[size_t(r * ldx + k)]);
                    ASSERT_EQ(rows[size_t(r * ldo + k)], want) << "rows " << N << "x" << K;
                }
            for (const auto& v : variants) {
                if (!v.runs) continue;
                std::vector<uint16_t> p(pairs.size(), 0xabcd), q(rows.size(), 0xabcd);
                v.pairs(X.data(), ldx, K, N, p.data(), ldo);
                v.rows(X.data(), ldx, N, K, q.data(), ldo);
                ASSERT_EQ(p, pairs) << v.name << " pairs " << K << "x" << N;
                ASSERT_EQ(q, rows) << v.name << " rows " << N << "x" << K;
            }
        }
}

// Every bfloat16 product this processor runs equals float32 over the rounded factors up to the
// order of the additions, with and without accumulating into C.
TEST(Kernels, GemmBf16MatchesFloat32OverRoundedFactors) {
    const struct {
        const char* name;
        decltype(&ref::gemmBf16) fn;
        bool runs;
    } variants[] = {{"portable", ref::gemmBf16, true},
                    {"avx2", avx2::gemmBf16, cpuHasAvx2Fma()},
                    {"avx512", avx512::gemmBf16, cpuHasAvx512()},
                    {"avx512 dot", avx512::gemmBf16Dot, cpuHasAvx512Bf16()}};
    std::mt19937 rng(15);
    for (int64_t M : kSizes)
        for (int64_t N : kSizes)
            for (int64_t K : {int64_t(1), int64_t(7), int64_t(33), int64_t(64)})
                for (bool acc : {false, true}) {
                    const int64_t Kp = (K + 1) / 2, lda = 2 * Kp + 2, ldb = 2 * N + 6;
                    auto A = randomVector(size_t(M * K), rng), B = randomVector(size_t(K * N), rng);
                    auto C0 = randomVector(size_t(M * N), rng);
                    std::vector<uint16_t> a(size_t(M * lda)), b(size_t(Kp * ldb));
                    ref::packBf16Rows(A.data(), K, M, K, a.data(), lda);
                    ref::packBf16Pairs(B.data(), N, K, N, b.data(), ldb);
                    for (auto& v : A) v = roundedToBf16(v);
                    for (auto& v : B) v = roundedToBf16(v);
                    auto r = C0;
                    ref::gemm(A.data(), K, B.data(), N, r.data(), N, M, N, K, acc);
                    for (const auto& v : variants) {
                        if (!v.runs) continue;
                        auto C = C0;
                        v.fn(a.data(), lda, b.data(), ldb, C.data(), N, M, N, Kp, acc);
                        for (int64_t m = 0; m < M; ++m)
                            for (int64_t n = 0; n < N; ++n) {
                                float mag = acc ? std::fabs(C0[size_t(m * N + n)]) : 0.0f;
                                for (int64_t k = 0; k < K; ++k) mag += std::fabs(A[size_t(m * K + k)] * B[size_t(k * N + n)]);
                                ASSERT_NEAR(C[size_t(m * N + n)], r[size_t(m * N + n)], 1e-6f * mag + 1e-30f)
                                    << v.name << " " << M << "x" << N << "x" << K;
                            }
                    }
                }
}

// Bfloat16 keeps the upper 16 bits of a float, so the lower half decides the rounding: 0x8000 is a
// tie, anything above it rounds up.
TEST(Bf16, RoundsToNearestEven) {
    const struct {
        float in;
        uint32_t out;  // bits of the rounded float
    } cases[] = {
        {1.0f, 0x3f800000u},
        {std::bit_cast<float>(0x3f808000u), 0x3f800000u},  // tie, even below
        {std::bit_cast<float>(0x3f818000u), 0x3f820000u},  // tie, even above
        {std::bit_cast<float>(0x3f808001u), 0x3f810000u},  // just above the tie
        {-std::bit_cast<float>(0x3f80ffffu), 0xbf810000u},
        {std::bit_cast<float>(0x7f7fffffu), 0x7f800000u},  // the largest float rounds to infinity
        {INFINITY, 0x7f800000u},
        {std::bit_cast<float>(0x00000001u), 0x00000000u},  // smallest denormal
    };
    // Compares bits rather than values, so the sign of a zero counts too.
    for (const auto& c : cases)
        EXPECT_EQ(std::bit_cast<uint32_t>(fromBf16(toBf16(c.in))), c.out) << std::hex << std::bit_cast<uint32_t>(c.in);
    // NaN stays NaN even when only low mantissa bits are set.
    EXPECT_TRUE(std::isnan(fromBf16(toBf16(std::bit_cast<float>(0x7f800001u)))));
}

// Every bfloat16 kernel this processor runs equals the plain float32 kernel over the rounded weights,
// including row lengths that end inside a block and rows read with a wider stride.
TEST(Kernels, GemvBf16MatchesFloat32OverRoundedWeights) {
    struct Variant {
        const char* name;
        decltype(&ref::gemvBf16) fn;
        bool runs;
        float tolerance;  // relative to sum_k |w x|
    };
    const Variant variants[] = {
        {"portable", ref::gemvBf16, true, 1e-6f},
        {"avx2", avx2::gemvBf16, cpuHasAvx2Fma(), 1e-6f},
        {"avx512", avx512::gemvBf16, cpuHasAvx512(), 1e-6f},
        {"avx512 dot", avx512::gemvBf16Dot, cpuHasAvx512Bf16(), 3e-5f},  // x carried to ~16 bits
        {"avx512 dot by four", avx512::gemvBf16DotByFour, cpuHasAvx512Bf16(), 3e-5f},
    };
    std::mt19937 rng(10);
    // Sixteen-row blocks with and without tail rows; 2100 columns overflow the split of x kept on the stack.
    for (int64_t N : {1, 5, 13, 16, 31, 33, 48})
        for (int64_t K : {1, 5, 7, 13, 31, 32, 33, 47, 64, 100, 2100})
            for (bool withBias : {false, true}) {
                const int64_t ld = bf16RowStride(K) + (N % 2) * kBf16Block;
                auto W = randomVector(size_t(N * K), rng), x = randomVector(size_t(K), rng), b = randomVector(size_t(N), rng);
                std::vector<uint16_t> packed(size_t(N * ld), 0xffff);  // NaN padding between rows is never read
                std::vector<float> rounded(W.size());
                for (int64_t n = 0; n < N; ++n) {
                    packBf16Row(&W[size_t(n * K)], K, &packed[size_t(n * ld)]);
                    for (int64_t k = 0; k < K; ++k) {
                        rounded[size_t(n * K + k)] = fromBf16(toBf16(W[size_t(n * K + k)]));
                        ASSERT_EQ(unpackBf16(&packed[size_t(n * ld)], k), rounded[size_t(n * K + k)]);
                    }
                }
                std::vector<float> r(static_cast<size_t>(N)), y(static_cast<size_t>(N));
                ref::gemv(rounded.data(), K, x.data(), withBias ? b.data() : nullptr, r.data(), N, K);
                for (const Variant& v : variants) {
                    if (!v.runs) continue;
                    v.fn(packed.data(), ld, x.data(), withBias ? b.data() : nullptr, y.data(), N, K);
                    for (int64_t n = 0; n < N; ++n) {
                        float mag = withBias ? std::fabs(b[size_t(n)]) : 0.0f;
                        for (int64_t k = 0; k < K; ++k) mag += std::fabs(rounded[size_t(n * K + k)] * x[size_t(k)]);
                        ASSERT_NEAR(y[size_t(n)], r[size_t(n)], v.tolerance * mag + 1e-30f) << v.name << " " << N << "x" << K;
                    }
                }
            }
}

// A packed matrix computes row ranges of W x + b in either format: float32 exactly as gemv,
// bfloat16 within the weights' rounding.
TEST(Kernels, PackedMatrixRowRanges) {
    std::mt19937 rng(11);
    const int64_t rows = 37, cols = 45, ldw = 50;
    auto W = randomVector(size_t(rows * ldw), rng), x = randomVector(size_t(cols), rng), b = randomVector(size_t(rows), rng);
    std::vector<float> r(static_cast<size_t>(rows)), y(static_cast<size_t>(rows));
    ref::gemv(W.data(), ldw, x.data(), b.data(), r.data(), rows, cols);
    for (WeightFormat f : {WeightFormat::Float32, WeightFormat::BFloat16, WeightFormat::Int8}) {
        KernelSet ks = best;
        ks.weights = f;
        const PackedMatrix m(W.data(), rows, cols, ldw, ks);
        ASSERT_EQ(m.format(), f);
        // bfloat16 keeps 8 significant bits of each weight, int8 steps of 1/127 of the row's largest
        const float tol = f == WeightFormat::Float32 ? 1e-5f : 2e-2f;
        for (auto [first, count] : {std::pair<int64_t, int64_t>{0, rows}, {0, 5}, {12, 25}, {36, 1}}) {
            std::fill(y.begin(), y.end(), -1.0f);
            m.gemv(x.data(), b.data() + first, y.data(), first, count);
            for (int64_t n = 0; n < count; ++n)
                ASSERT_NEAR(y[size_t(n)], r[size_t(first + n)], tol) << weightFormatName(f) << " row " << first + n;
            if (count < rows) ASSERT_EQ(y[size_t(count)], -1.0f);  // nothing written past the range
        }
    }
}

// A weight that is not finite has no 8-bit form: its matrix is kept in bfloat16, the other rows
// computed as ever.
TEST(Kernels, PackedMatrixWithAnInfiniteWeightStaysInBfloat16) {
    std::vector<float> W = {1.0f, 2.0f, 3.0f, 4.0f, INFINITY, 0.5f}, x = {1.0f, 1.0f, 1.0f}, y(2);
    KernelSet ks = best;
    ks.weights = WeightFormat::Int8;
    const PackedMatrix m(W.data(), 2, 3, 3, ks);
    EXPECT_EQ(m.format(), WeightFormat::BFloat16);
    m.gemv(x.data(), nullptr, y.data());
    EXPECT_EQ(y[0], 6.0f);
    EXPECT_FALSE(std::isfinite(y[1]));
}

// Every 8-bit kernel this processor runs equals float32 over the rounded weights (scale * q):
// exactly but for the order of additions where x stays float32, within x's 16 bits of its largest
// value where the byte dot product carries it. A row of zeros, x of zeros and x with an infinity
// or NaN (which the byte product cannot carry) come out as in float32.
TEST(Kernels, GemvInt8MatchesFloat32OverRoundedWeights) {
    struct Variant {
        const char* name;
        decltype(&ref::gemvInt8) fn;
        bool runs;
        bool xTo16Bits;
    };
    const Variant variants[] = {
        {"portable", ref::gemvInt8, true, false},
        {"avx2", avx2::gemvInt8, cpuHasAvx2Fma(), false},
        {"avx512 vnni", avx512::gemvInt8Vnni, cpuHasAvx512Vnni(), true},
    };
    std::mt19937 rng(12);
    for (int64_t N : {1, 5, 8, 13, 16, 31, 33})
        for (int64_t K : {1, 7, 8, 13, 63, 64, 65, 100, 4100})  // 4100 overflows x's digits on the stack
            for (int xKind : {0, 1, 2, 3}) {  // random, zeros, an infinity, a NaN
                const int64_t ld = int8RowStride(K) + (N % 2) * kInt8Block;
                auto W = randomVector(size_t(N * K), rng), x = randomVector(size_t(K), rng), b = randomVector(size_t(N), rng);
                std::fill_n(W.begin(), K, 0.0f);  // row 0 all zeros: scale 0
                for (auto& v : x) v *= 3.0f;
                if (xKind == 1) std::fill(x.begin(), x.end(), 0.0f);
                if (xKind >= 2) x[size_t(K / 2)] = xKind == 2 ? INFINITY : NAN;
                std::vector<int8_t> q(size_t(N * ld), 0x55);  // padding between rows is never read
                std::vector<float> scale(static_cast<size_t>(N)), rounded(W.size());
                std::vector<int32_t> sums(static_cast<size_t>(N));
                for (int64_t n = 0; n < N; ++n) {
                    scale[size_t(n)] = packInt8Row(&W[size_t(n * K)], K, &q[size_t(n * ld)], &sums[size_t(n)]);
                    for (int64_t k = int8RowStride(K); k < ld; ++k) q[size_t(n * ld + k)] = 0x55;
                    for (int64_t k = 0; k < K; ++k)
                        rounded[size_t(n * K + k)] = scale[size_t(n)] * float(q[size_t(n * ld + k)]);
                }
                ASSERT_EQ(scale[0], 0.0f);
                std::vector<float> r(static_cast<size_t>(N)), y(static_cast<size_t>(N));
                ref::gemv(rounded.data(), K, x.data(), b.data(), r.data(), N, K);
                float xMax = 0.0f;
                for (float v : x) xMax = std::fmax(xMax, std::fabs(v));
                for (const Variant& v : variants) {
                    if (!v.runs) continue;
                    v.fn(q.data(), ld, scale.data(), sums.data(), x.data(), b.data(), y.data(), N, K);
                    for (int64_t n = 0; n < N; ++n) {
                        SCOPED_TRACE(::testing::Message() << v.name << " " << N << "x" << K << " x kind " << xKind << " row " << n);
                        if (xKind >= 2) {
                            ASSERT_EQ(std::isnan(y[size_t(n)]), std::isnan(r[size_t(n)]));
                            if (!std::isnan(r[size_t(n)])) ASSERT_EQ(y[size_t(n)], r[size_t(n)]);
                            continue;
                        }
                        float mag = std::fabs(b[size_t(n)]), wSum = 0.0f;
                        for (int64_t k = 0; k < K; ++k) {
                            mag += std::fabs(rounded[size_t(n * K + k)] * x[size_t(k)]);
                            wSum += std::fabs(rounded[size_t(n * K + k)]);
                        }
                        const float tol = 1e-6f * mag + (v.xTo16Bits ? wSum * xMax / 32767.0f : 0.0f) + 1e-30f;
                        ASSERT_NEAR(y[size_t(n)], r[size_t(n)], tol);
                    }
                }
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
        x[size_t(n / 2)] = NAN;  // relu: NaN gives 0 in every version
        best.relu(x.data(), y.data(), n);
        ref::relu(x.data(), r.data(), n);
        for (int64_t k = 0; k < n; ++k) ASSERT_EQ(y[size_t(k)], r[size_t(k)]) << "relu " << x[size_t(k)];
    }
}

TEST(Kernels, ActivationsSaturateWithoutNaN) {
    // exp() overflows a float just above 88.7, so 88 lies below that limit and 100 beyond it.
    const float x[] = {-1e30f, -100.0f, -88.0f, 88.0f, 100.0f, 1e30f, INFINITY, -INFINITY};
    float y[8], t[8];
    best.sigmoid(x, y, 8);
    best.tanh(x, t, 8);
    for (int k = 0; k < 8; ++k) {
        // A NaN fails each of these comparisons, so the range checks also rule it out.
        EXPECT_GE(y[k], 0.0f);
        EXPECT_LE(y[k], 1.0f);
        EXPECT_LE(std::fabs(t[k]), 1.0f);
    }
}

}  // namespace
}  // namespace nrt::kernels
