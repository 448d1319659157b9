// Matrix kernels on the shapes one frame of the suppression networks runs, every version this
// processor runs, measured in turn in one run (single thread):
//   gemm: the convolutions as M x N x K (output channels x positions x inputs per output, or
//         positions x output channels x inputs where the product runs transposed);
//   gemv: a frame's worth of recurrent and linear weights (seven 768 x 256 matrices, 5.5 MB as
//         float32), then one such matrix alone, with float32 rows and with bfloat16 rows, and
//         bfloat16 / float32.
// Medians over many repetitions; three rounds with the versions interleaved, the slowest round counts.
//
//   nimbus_kernel_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "runtime/kernels/Bf16.h"
#include "runtime/kernels/CpuFeatures.h"
#include "runtime/kernels/Gemm.h"
#include "runtime/kernels/Int8.h"

namespace {

using namespace nrt::kernels;

// Times each call of fn on its own and returns the middle time, so a few interrupted calls do not
// move the result. With an even count it takes the upper of the two middle values: 2000
// repetitions give us[1000]. The small cost of calling through std::function is inside every
// sample. reps must be at least 1, because the median reads an element.
double medianUs(const std::function<void()>& fn, int reps) {
    std::vector<double> us;
    us.reserve(size_t(reps));
    for (int r = 0; r < reps; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// One version of a kernel under test. run holds references to the operand buffers of the loop
// iteration that made it, so a Variant must not outlive them. us starts at 0 because measure
// raises it with std::max.
struct Variant {
    std::string name;
    std::function<void()> run;
    double us = 0;
};

/// Runs every variant in turn, three rounds; keeps each one's slowest round.
void measure(std::vector<Variant>& vs, int reps) {
    // The rounds are the outer loop, so a slow stretch of the machine is shared among the versions
    // instead of falling on one of them. Round medians of 10, 12 and 11 us leave 12 in us.
    for (int round = 0; round < 3; ++round)
        for (auto& v : vs) v.us = std::max(v.us, medianUs(v.run, reps));
}

}  // namespace

int main() {
    // The fixed seed gives the same matrices on every run.
    std::mt19937 rng(1);
    std::normal_distribution<float> d;
    std::printf("single thread; versions this processor runs: portable%s%s%s\n", cpuHasAvx2Fma() ? ", avx2" : "",
                cpuHasAvx512() ? ", avx512" : "", cpuHasAvx512Bf16() ? ", avx512-bf16" : "");

    std::printf("\ngemm (convolutions of the built-in networks), us and GFLOP/s; bfloat16: the product alone and\n"
                "the rounding of the frame's activations into its operand (\"pack\"):\n");
    const struct {
        int64_t M, N, K;
        bool transposed;  // activations are A [M][K] (else B [K][N])
        const char* where;
    } shapes[] = {{48, 64, 192, true, "encoder, 1x3 stride 2, 96 -> 48, transposed"},
                  {16, 64, 192, true, "encoder, 1x3 stride 2, 32 -> 16, transposed"},
                  {8, 64, 192, true, "encoder, 1x3 on 8, transposed"},
                  {8, 192, 64, true, "erb decoder, ConvTranspose 1x3 stride 2 on 8, transposed"},
                  {10, 96, 320, false, "df decoder, 5x1 over the history"},
                  {64, 96, 18, false, "encoder, 3x3 on 2 x 96"},
                  {64, 32, 64, false, "erb decoder, 1x1 on 32"},
                  {1, 32, 192, false, "erb decoder, 1x3 on 32 into one channel"}};
    for (const auto& s : shapes) {
        std::vector<float> A(size_t(s.M * s.K)), B(size_t(s.K * s.N)), C(size_t(s.M * s.N));
        for (auto& v : A) v = d(rng);
        for (auto& v : B) v = d(rng);
        // The bfloat16 product works on pairs of inputs, so K is rounded up to whole pairs: 192
        // gives 96 pairs and a row length of 192, while an odd 5 would give 3 pairs and a length
        // of 6. A packed row of B interleaves two source rows, hence the stride of 2 * N.
        const int64_t Kp = (s.K + 1) / 2, lda = 2 * Kp, ldb = 2 * s.N;
        std::vector<uint16_t> a(size_t(s.M * lda)), b(size_t(Kp * ldb));
        // Both operands are packed before any timing, so the bf16 variants measure the product
        // alone.
        ref::packBf16Rows(A.data(), s.K, s.M, s.K, a.data(), lda);
        ref::packBf16Pairs(B.data(), s.N, s.K, s.N, b.data(), ldb);
        // Binds a kernel to this shape's buffers. fn is captured by value because the parameter is
        // gone once call returns; the buffers outlive the variants and are captured by reference.
        // A kernel passed here must have exactly the signature of ref::gemm.
        auto call = [&](decltype(&ref::gemm) fn) {
            return [&, fn] { fn(A.data(), s.K, B.data(), s.N, C.data(), s.N, s.M, s.N, s.K, false); };
        };
        auto callBf16 = [&](decltype(&ref::gemmBf16) fn) {
            return [&, fn] { fn(a.data(), lda, b.data(), ldb, C.data(), s.N, s.M, s.N, Kp, false); };
        };
        // Times the packing of the activations only, which change with each frame. They are A when
        // the product runs transposed and B otherwise; the other operand holds weights, which need
        // packing once.
        auto pack = [&](decltype(&ref::packBf16Rows) rows, decltype(&ref::packBf16Pairs) pairs) {
            return [&, rows, pairs] {
                if (s.transposed)
                    rows(A.data(), s.K, s.M, s.K, a.data(), lda);
                else
                    pairs(B.data(), s.N, s.K, s.N, b.data(), ldb);
            };
        };
        std::vector<Variant> vs = {{"portable", call(ref::gemm)}};
        if (cpuHasAvx2Fma()) vs.push_back({"avx2", call(avx2::gemm)});
        if (cpuHasAvx512()) vs.push_back({"avx512", call(avx512::gemm)});
        if (cpuHasAvx2Fma()) vs.push_back({"bf16 avx2", callBf16(avx2::gemmBf16)});
        if (cpuHasAvx512()) vs.push_back({"bf16 avx512", callBf16(avx512::gemmBf16)});
        if (cpuHasAvx512Bf16()) vs.push_back({"bf16 avx512-bf16", callBf16(avx512::gemmBf16Dot)});
        // The printing loop below recognises this entry by the prefix "pack" and shows no GFLOP/s
        // for it, so the name must keep that start.
        if (cpuHasAvx512()) vs.push_back({"pack avx512", pack(avx512::packBf16Rows, avx512::packBf16Pairs)});
        measure(vs, 2000);
        std::printf("  %3lldx%3lldx%3lld (%s):\n   ", (long long)s.M, (long long)s.N, (long long)s.K, s.where);
        // One multiply and one add per M x N x K element. For 48 x 64 x 192 that is 1,179,648
        // operations, so 10 us would print as 118 GFLOP/s.
        for (const auto& v : vs)
            if (v.name.rfind("pack", 0) == 0)
                std::printf("  %s %.2f us", v.name.c_str(), v.us);
            else
                std::printf("  %s %.2f us (%.0f)", v.name.c_str(), v.us, 2.0 * double(s.M * s.N * s.K) / v.us / 1e3);
        std::printf("\n");
    }

    // Seven matrices stream from the last-level cache; one stays in the core's own cache, where the
    // kernel's arithmetic, not the weights' bandwidth, sets the pace.
    for (const int64_t mats : {7, 1}) {
        // ld is the distance between packed bfloat16 rows, which may differ from K; buffer sizes
        // and row addresses below must use it.
        const int64_t N = 768, K = 256, ld = bf16RowStride(K);
        std::vector<float> W(static_cast<size_t>(mats * N * K)), x(static_cast<size_t>(K)), y(static_cast<size_t>(N));
        for (auto& v : W) v = 0.05f * d(rng);
        for (auto& v : x) v = d(rng);
        std::vector<uint16_t> Wb(size_t(mats * N * ld));
        // The matrices lie one after the other, so a single row index covers them all: row r of
        // matrix m is row m * N + r.
        for (int64_t r = 0; r < mats * N; ++r) packBf16Row(&W[size_t(r * K)], K, &Wb[size_t(r * ld)]);
        // One timed call goes through all the matrices with the same x and writes the same y, so
        // us is the time for the whole set, not for one matrix.
        auto f32 = [&](decltype(&ref::gemv) fn) {
            return [&, fn] {
                for (int64_t m = 0; m < mats; ++m) fn(&W[size_t(m * N * K)], K, x.data(), nullptr, y.data(), N, K);
            };
        };
        auto bf16 = [&](decltype(&ref::gemvBf16) fn) {
            return [&, fn] {
                for (int64_t m = 0; m < mats; ++m) fn(&Wb[size_t(m * N * ld)], ld, x.data(), nullptr, y.data(), N, K);
            };
        };
        const int64_t ld8 = int8RowStride(K);
        std::vector<int8_t> Wq(size_t(mats * N * ld8));
        std::vector<float> scales(size_t(mats * N));
        std::vector<int32_t> sums(size_t(mats * N));
        // Each int8 row has its own scale and sum, filled in here while packing; the kernel gets
        // them from the same offset m * N as the rows.
        for (int64_t r = 0; r < mats * N; ++r)
            scales[size_t(r)] = packInt8Row(&W[size_t(r * K)], K, &Wq[size_t(r * ld8)], &sums[size_t(r)]);
        auto int8 = [&](decltype(&ref::gemvInt8) fn) {
            return [&, fn] {
                for (int64_t m = 0; m < mats; ++m)
                    fn(&Wq[size_t(m * N * ld8)], ld8, &scales[size_t(m * N)], &sums[size_t(m * N)], x.data(), nullptr,
                       y.data(), N, K);
            };
        };
        // The order matters: the three portable versions take indices 0 to 2, and the float32 avx2
        // version must be the next one added, because fastestF32 reads index 3.
        std::vector<Variant> vs = {{"float32 portable", f32(ref::gemv)}, {"bfloat16 portable", bf16(ref::gemvBf16)},
                                   {"int8 portable", int8(ref::gemvInt8)}};
        if (cpuHasAvx2Fma()) {
            vs.push_back({"float32 avx2", f32(avx2::gemv)});
            vs.push_back({"bfloat16 avx2", bf16(avx2::gemvBf16)});
            vs.push_back({"int8 avx2", int8(avx2::gemvInt8)});
        }
        if (cpuHasAvx512()) vs.push_back({"bfloat16 avx512", bf16(avx512::gemvBf16)});
        if (cpuHasAvx512Bf16()) {
            vs.push_back({"bfloat16 avx512-bf16/4", bf16(avx512::gemvBf16DotByFour)});
            vs.push_back({"bfloat16 avx512-bf16", bf16(avx512::gemvBf16Dot)});
        }
        if (cpuHasAvx512Vnni()) vs.push_back({"int8 avx512-vnni", int8(avx512::gemvInt8Vnni)});
        measure(vs, 1000);
        std::printf("\ngemv, %lld matrices of %lldx%lld (%.1f MB as float32), one vector each:\n", (long long)mats,
                    (long long)N, (long long)K, double(mats * N * K * 4) / 1e6);
        const double fastestF32 = vs.size() > 3 ? vs[3].us : vs[0].us;
        // The rate counts 4, 2 or 1 bytes per weight, chosen by the name's prefix, without row
        // padding or the int8 scales and sums. Seven matrices hold 1,376,256 weights, so a
        // bfloat16 version taking 100 us shows 27.5 GB/s. A last column below 1 means faster than
        // float32.
        for (const auto& v : vs)
            std::printf("  %-22s %8.2f us  %6.1f GB/s of weights  %5.3f x the fastest float32\n", v.name.c_str(), v.us,
                        double(mats * N * K) * (v.name.rfind("float32", 0) == 0 ? 4.0 : v.name.rfind("int8", 0) == 0 ? 1.0 : 2.0) / v.us / 1e3,
                        v.us / fastestF32);
    }
    return 0;
}
