// Golden parity with PyTorch: each fixture model, run here one frame at a time, reproduces the
// whole-sequence PyTorch output frame for frame, and again after reset().
#include <gtest/gtest.h>

#include "runtime/Analysis.h"
#include "runtime/OnnxLoader.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>

#include "Fixtures.h"
#include "runtime/StreamingNetwork.h"

namespace nrt::test {
namespace {

// Relative to 1 + |reference|. Float32 weights: float32 accumulation order differs from PyTorch's.
// Bfloat16 keeps 8 significant bits (a rounding of up to 2^-9): of every weight, and of the inputs
// of convolutions into 16 or more channels, so a product moves by up to about 2^-8. That moves these
// networks' outputs by up to about 4e-3 (6e-3 at the built-in widths, in the first convolutions of
// random features); a weight packed into the wrong row or column moves them by the order of the
// output itself. Int8 rounds each matrix row to steps of its largest weight / 127 and convolves as
// bfloat16 does; these fixtures move by up to 5e-3 (3e-3 fails on two of them), so it keeps
// bfloat16's tolerance.
float toleranceFor(WeightStorage w) { return w == WeightStorage::Float32 ? 2e-5f : 1e-2f; }

const char* storageName(WeightStorage w) {
    return w == WeightStorage::Int8 ? "int8" : w == WeightStorage::BFloat16 ? "bfloat16" : "float32";
}

void feed(StreamingNetwork& net, const Fixture& fx, int64_t t) {
    for (size_t i = 0; i < fx.inputs.size(); ++i) {
        auto f = fx.inputs[i].frame(t);
        std::copy(f.begin(), f.end(), net.input(i));
    }
}

void expectStreamsLikeTorch(StreamingNetwork& net, const Fixture& fx, const std::string& pass,
                            float tolerance = toleranceFor(WeightStorage::Float32)) {
    for (int64_t t = 0; t < fx.inputs[0].frames(); ++t) {
        feed(net, fx, t);
        net.run();
        for (size_t o = 0; o < fx.outputs.size(); ++o) {
            auto expected = fx.outputs[o].frame(t);
            ASSERT_LE(maxRelativeError(net.output(o), expected), tolerance)
                << pass << ": output '" << fx.outputs[o].name << "' frame " << t;
        }
    }
}

void expectConforms(const Fixture& fx, WeightStorage weights) {
    NetworkSpec spec = fx.spec();
    spec.weights = weights;
    auto net = StreamingNetwork::build(fx.onnx.data(), fx.onnx.size(), spec);
    ASSERT_EQ(net->inputCount(), fx.inputs.size());
    ASSERT_EQ(net->outputCount(), fx.outputs.size());
    for (size_t o = 0; o < fx.outputs.size(); ++o) {
        auto expected = fx.outputs[o].dims;
        expected[size_t(fx.outputs[o].streamAxis)] = 1;
        EXPECT_EQ(net->outputShape(o), expected) << fx.outputs[o].name;
    }
    expectStreamsLikeTorch(*net, fx, "first pass", toleranceFor(weights));
    net->reset();
    expectStreamsLikeTorch(*net, fx, "after reset", toleranceFor(weights));
}

class Conformance : public ::testing::TestWithParam<std::tuple<const char*, WeightStorage>> {};

TEST_P(Conformance, FrameByFrameEqualsWholeSequenceAlsoAfterReset) {
    expectConforms(loadFixture(std::get<0>(GetParam())), std::get<1>(GetParam()));
}

// The suppression networks at the built-in widths are too large to commit; make_network_fixtures.py
// --full DIR writes them, and NIMBUS_RUNTIME_NETWORK_FIXTURES=DIR runs them here.
TEST(Conformance, BuiltInWidthNetworksWhenProvided) {
    const char* dir = std::getenv("NIMBUS_RUNTIME_NETWORK_FIXTURES");
    if (!dir) GTEST_SKIP() << "NIMBUS_RUNTIME_NETWORK_FIXTURES not set";
    for (const char* name : {"enc", "erb_dec", "df_dec"})
        for (WeightStorage w : {WeightStorage::Float32, WeightStorage::BFloat16, WeightStorage::Int8}) {
            SCOPED_TRACE(std::string(name) + " " + storageName(w));
            expectConforms(loadFixtureFrom(dir, name), w);
        }
}

INSTANTIATE_TEST_SUITE_P(Models, Conformance,
                         ::testing::Combine(::testing::Values("conv", "causal_conv", "conv_transpose", "gru",
                                                              "grouped_linear", "mixer", "encoderish", "two_channels",
                                                              "net_enc", "net_erb_dec", "net_df_dec", "conv_narrow",
                                                              "conv2d_narrow", "delay_conv"),
                                            ::testing::Values(WeightStorage::Float32, WeightStorage::BFloat16,
                                                              WeightStorage::Int8)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + "_" + storageName(std::get<1>(info.param));
                         });

// A convolution over time fed by its own time padding runs on partial outputs; a padded tensor that
// two convolutions read, and one read into more channels than it has, keep their delay lines. (Their
// outputs are checked against PyTorch above.)
TEST(Streaming, ConvolutionsOverTimeKeepPartialOutputsWhereTheyAloneReadTheHistory) {
    const Fixture fx = loadFixture("delay_conv");
    const AnalysedGraph a = analyse(loadOnnx(fx.onnx.data(), fx.onnx.size()), fx.spec());
    int fused = 0, delays = 0, convs = 0;
    for (int k : a.order) {
        const std::string& op = a.graph.nodes[size_t(k)].opType;
        fused += op == "DelayConv";
        delays += op == "DelayLine";
        convs += op == "Conv";
    }
    EXPECT_EQ(fused, 2);
    EXPECT_EQ(delays, 2);
    EXPECT_EQ(convs, 3);
}

TEST(MaskReduction, MaxAndMeanOverChannelsKeepAxis0) {
    const Fixture fx = loadFixture("two_channels");
    for (auto r : {OutputReduction::MaxOverAxis0, OutputReduction::MeanOverAxis0}) {
        NetworkSpec spec = fx.spec();
        spec.reduction = r;
        spec.weights = WeightStorage::Float32;  // the reduction is exact; bfloat16 would move its inputs
        auto net = StreamingNetwork::build(fx.onnx.data(), fx.onnx.size(), spec);
        EXPECT_EQ(net->outputShape(0), (std::vector<int64_t>{1, 1, 1, 4}));
        for (int64_t t = 0; t < fx.inputs[0].frames(); ++t) {
            feed(*net, fx, t);
            net->run();
            auto m = fx.outputs[0].frame(t);  // [2, 1, 1, 4]
            for (size_t k = 0; k < 4; ++k) {
                const float want = r == OutputReduction::MaxOverAxis0 ? std::max(m[k], m[4 + k]) : (m[k] + m[4 + k]) / 2;
                EXPECT_NEAR(net->output(0)[k], want, 1e-5f);
            }
        }
    }
}

TEST(Streaming, ResetRestoresTheFreshState) {
    // Feed different data, reset, then the reference sequence must come out as from a fresh build.
    const Fixture fx = loadFixture("encoderish");
    NetworkSpec spec = fx.spec();
    spec.weights = WeightStorage::Float32;
    auto net = StreamingNetwork::build(fx.onnx.data(), fx.onnx.size(), spec);
    for (int k = 0; k < 5; ++k) {
        for (size_t i = 0; i < fx.inputs.size(); ++i) {
            const auto& s = net->inputShape(i);
            int64_t n = 1;
            for (int64_t d : s) n *= d;
            std::fill(net->input(i), net->input(i) + n, float(k) - 2.0f);
        }
        net->run();
    }
    net->reset();
    expectStreamsLikeTorch(*net, fx, "after reset");
}

}  // namespace
}  // namespace nrt::test
