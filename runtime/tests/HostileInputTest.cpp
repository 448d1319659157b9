// Malformed, hostile or unstreamable models give a clear load error and never crash.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Fixtures.h"
#include "OnnxBuilder.h"
#include "runtime/StreamingNetwork.h"

namespace nrt::test {
namespace {

// Assembles small ONNX models in memory and passes them to StreamingNetwork::build with a spec,
// expecting a bad pairing to end in an Error that contains a given text. The builder functions
// supply the bytes, cases() pairs them with a spec and a message fragment, and one test walks that
// table. Two tests run models that must load, and the last two damage a real fixture by cutting it
// short or flipping bits. The default shape and names here must stay in step with graphOf, whose
// -1 stands where this spec has kStreamAxis.
NetworkSpec specXY(std::vector<int64_t> shape = {1, 2, kStreamAxis, 4}) {
    NetworkSpec s;
    s.inputs = {{"x", std::move(shape)}};
    s.outputs = {"y"};
    return s;
}

/// A graph over input x [1, 2, S, 4] with output y.
Pb graphOf(const std::vector<Pb>& nodes, const std::vector<Pb>& inits = {}) {
    // The numbers are ONNX GraphProto fields: 1 for nodes, 5 for initializers, 11 for inputs and
    // 12 for outputs.
    Pb g;
    for (auto& n : nodes) g.msg(1, n);
    for (auto& t : inits) g.msg(5, t);
    g.msg(11, valueInfo("x", {1, 2, -1, 4})).msg(12, valueInfo("y", {}));
    return g;
}

/// A GRU over input x [S, 1, 4] with hidden size 2 and output y; `typed` names the one constant
/// (W, R, B or initial_h) stored as integers of element type `type`.
std::vector<uint8_t> gruModel(const std::string& typed, int type) {
    auto constant = [&](const std::string& name, std::vector<int64_t> dims) {
        int64_t count = 1;
        for (int64_t d : dims) count *= d;
        // Only the constant whose name equals `typed` becomes integers; a name that matches none
        // of them leaves the whole model in floats, which the loading test relies on.
        return name == typed ? intTensor(name, dims, std::vector<int64_t>(size_t(count), 1), type)
                             : tensor(name, dims, std::vector<float>(size_t(count), 0.25f));
    };
    Pb g;
    g.msg(1, node("GRU", {"x", "W", "R", "B", "", "h0"}, {"y"}, {intAttr("hidden_size", 2)}));
    // The shapes follow ONNX's GRU layout, so that element type is the one thing left to object
    // to. With hidden size 2 and three gates, W has 3 * 2 = 6 rows of 4 inputs, R has 6 rows of 2
    // states, and B has 2 * 6 = 12 values.
    for (const Pb& t : {constant("W", {1, 6, 4}), constant("R", {1, 6, 2}), constant("B", {1, 12}), constant("h0", {1, 1, 2})})
        g.msg(5, t);
    g.msg(11, valueInfo("x", {-1, 1, 4})).msg(12, valueInfo("y", {}));
    return model(g).data();
}

// Serves the cases where the file is fine and the spec is what disagrees with it, and is also the
// model that must load.
std::vector<uint8_t> validModel() { return model(graphOf({node("Relu", {"x"}, {"y"})})).data(); }

struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;  // a part of the error message
    // The default fits graphOf's input and output, so a case gives its own spec only when the spec
    // is under test or the graph has another input shape.
    NetworkSpec spec = specXY();
};

std::vector<Case> cases() {
    std::vector<Case> c;
    // Twelve values fill a [2, 2, 3, 1] kernel: two channels out, two in, three frames, one bin.
    const std::vector<float> w3(2 * 2 * 3, 0.1f);
    c.push_back({"empty", {}, "empty ONNX model"});
    // Each byte has its continuation bit set, and a protobuf varint may take at most ten bytes, so
    // the eleven here never end one.
    c.push_back({"not protobuf", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "varint longer"});
    // Field 7 of an ONNX model is the graph, a nested message, which needs the length-delimited
    // wire type 2.
    c.push_back({"graph as varint", Pb().varint(7, 5).data(), "field 7 has wire type 0, expected 2"});
    c.push_back({"group wire type", {0x0b, 0x00}, "unsupported wire type 3"});
    // The key 0x3a is field 7 with wire type 2 (7 * 8 + 2), and the length after it says 127 while
    // a single byte remains.
    c.push_back({"length past end", {0x3a, 0x7f, 0x00}, "claims 127 bytes"});
    c.push_back({"no graph", Pb().varint(1, 7).data(), "has no graph"});
    {
        auto m = validModel();
        m.resize(m.size() - 3);
        c.push_back({"truncated", m, "malformed ONNX file"});
    }
    // The element count would be 2^80, beyond int64_t, and the tensor carries no data, so the
    // refusal has to come from the dimensions.
    c.push_back({"absurd dimensions",
                 model(graphOf({node("Add", {"x", "w"}, {"y"})}, {tensor("w", {int64_t(1) << 40, int64_t(1) << 40}, {})})).data(),
                 "too large"});
    // Four float32 elements need 16 bytes, and the raw data field holds 12.
    c.push_back({"raw data size mismatch",
                 model(graphOf({node("Add", {"x", "w"}, {"y"})},
                               {Pb().varint(1, 4).varint(2, 1).bytes(8, "w").bytes(9, std::string(12, '\0'))})).data(),
                 "holds 12 bytes of data for 4 elements"});
    // Three small integers in the file ask for 2^60 elements. That count still fits int64_t, so a
    // check for overflow of the count would not be enough.
    c.push_back({"huge ConstantOfShape",
                 model(graphOf({node("ConstantOfShape", {"s"}, {"c"}), node("Add", {"x", "c"}, {"y"})},
                               {intTensor("s", {1 << 20, 1 << 20, 1 << 20})})).data(),
                 "too large"});
    // a needs b and b needs a, so no order of the nodes can compute either of them.
    c.push_back({"cycle",
                 model(graphOf({node("Add", {"x", "b"}, {"a"}), node("Relu", {"a"}, {"b"}), node("Relu", {"a"}, {"y"})})).data(),
                 "cycle"});
    c.push_back({"unknown operator", model(graphOf({node("FancyOp", {"x"}, {"y"})})).data(),
                 "unsupported operator 'FancyOp'"});
    // Names are the file's own text: a NUL must not cut the message short, nor an escape reach a terminal.
    c.push_back({"control bytes in a name", model(graphOf({node(std::string("\0Fancy\x1b[2J", 10), {"x"}, {"y"})})).data(),
                 "unsupported operator '\\x00Fancy\\x1b[2J'"});
    // The analysed graph in the conformance tests does contain DelayLine nodes, but the name is
    // refused when it comes from a file.
    c.push_back({"internal operator from a file", model(graphOf({node("DelayLine", {"x"}, {"y"})})).data(),
                 "unsupported operator 'DelayLine'"});
    c.push_back({"missing initializer", model(graphOf({node("Mul", {"x", "w"}, {"y"})})).data(),
                 "reads 'w', which no node, input or initializer provides"});
    c.push_back({"unknown attribute", model(graphOf({node("Relu", {"x"}, {"y"}, {intAttr("alpha", 1)})})).data(),
                 "unsupported attribute 'alpha'"});
    // ONNX lists the padding before each axis first, then the padding after each. With four axes,
    // index 6 is the end of axis 2, the streaming one, so the 2 asks for frames that have not
    // arrived.
    c.push_back({"future padding",
                 model(graphOf({node("Pad", {"x", "p"}, {"y"})}, {intTensor("p", {0, 0, 0, 0, 0, 0, 2, 0})})).data(),
                 "2 future frames"});
    // Index 2 pads the start of the streaming axis, which concerns past frames, so the mode is
    // what gets refused.
    c.push_back({"reflect padding",
                 model(graphOf({node("Pad", {"x", "p"}, {"y"}, {stringAttr("mode", "reflect")})},
                               {intTensor("p", {0, 0, 1, 0, 0, 0, 0, 0})})).data(),
                 "mode 'reflect'"});
    // The pads read time begin, frequency begin, time end, frequency end, so the third value adds
    // a frame after the newest one.
    c.push_back({"symmetric time conv",
                 model(graphOf({node("Conv", {"x", "w"}, {"y"}, {intsAttr("pads", {1, 0, 1, 0})})},
                               {tensor("w", {2, 2, 3, 1}, w3)})).data(),
                 "future frames"});
    // A kernel of three frames needs the two before the current one, and no Pad supplies them
    // here.
    c.push_back({"time conv without history",
                 model(graphOf({node("Conv", {"x", "w"}, {"y"})}, {tensor("w", {2, 2, 3, 1}, w3)})).data(),
                 "looks back 2 frames"});
    // The Pad provides the two past frames that the kernel needs, leaving the stride of 2 over
    // time as the only objection.
    c.push_back({"strided time conv",
                 model(graphOf({node("Pad", {"x", "p"}, {"px"}),
                                node("Conv", {"px", "w"}, {"y"}, {intsAttr("strides", {2, 1})})},
                               {intTensor("p", {0, 0, 2, 0, 0, 0, 0, 0}), tensor("w", {2, 2, 3, 1}, w3)})).data(),
                 "strides over the streaming axis"});
    c.push_back({"time reduction",
                 model(graphOf({node("ReduceMax", {"x"}, {"y"}, {intsAttr("axes", {2})})})).data(),
                 "reduces over the streaming axis"});
    c.push_back({"time slice",
                 model(graphOf({node("Slice", {"x", "s", "e", "a"}, {"y"})},
                               {intTensor("s", {1}), intTensor("e", {1000}), intTensor("a", {2})})).data(),
                 "slices the streaming axis"});
    // Here the padded tensor is itself the output, with no convolution to use up the two extra
    // frames.
    c.push_back({"padded tensor used elsewhere",
                 model(graphOf({node("Pad", {"x", "p"}, {"y"})}, {intTensor("p", {0, 0, 2, 0, 0, 0, 0, 0})})).data(),
                 "changing the number of frames", specXY()});
    // The target shape folds channels, frames and bins into one axis, where single frames no
    // longer form a block of their own.
    c.push_back({"flattened time",
                 model(graphOf({node("Reshape", {"x", "s"}, {"y"})}, {intTensor("s", {1, -1})})).data(),
                 "mixing frames of the streaming axis"});
    // The lambda edits a spec of its own, so the other cases keep the default.
    c.push_back({"wrong input name", validModel(), "has no input named 'feat'", [] {
                     NetworkSpec s = specXY();
                     s.inputs[0].name = "feat";
                     return s;
                 }()});
    c.push_back({"wrong output name", validModel(), "no output named 'm'", [] {
                     NetworkSpec s = specXY();
                     s.outputs = {"m"};
                     return s;
                 }()});
    c.push_back({"two streaming axes", validModel(), "exactly one streaming axis", specXY({1, 2, kStreamAxis, kStreamAxis})});
    c.push_back({"shape contradicts file", validModel(), "declares dimension 1 as 2", specXY({1, 3, kStreamAxis, 4})});
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        c.push_back({"non-finite weight",
                     model(graphOf({node("Add", {"x", "w"}, {"y"})}, {tensor("w", {4}, {0.5f, 0.25f, bad, 1.0f})})).data(),
                     "initializer 'w' holds a non-finite value"});
    // Constants a kernel reads as floats, stored as integers: refused at load, never read as a null
    // pointer on the audio thread or silently dropped.
    const std::vector<float> w1(2 * 2, 0.5f);
    // In ONNX, element type 6 is int32 and 7 is int64. Each case makes a single constant integer
    // and keeps the others float, so the message must name that one.
    for (int type : {6, 7}) {
        c.push_back({"integer Conv weights",
                     model(graphOf({node("Conv", {"x", "w"}, {"y"})}, {intTensor("w", {2, 2, 1, 1}, {1, 0, 0, 1}, type)})).data(),
                     "weights 'w' must be float32"});
        c.push_back({"integer Conv bias",
                     model(graphOf({node("Conv", {"x", "w", "b"}, {"y"})},
                                   {tensor("w", {2, 2, 1, 1}, w1), intTensor("b", {2}, {1, 2}, type)})).data(),
                     "bias 'b' must be float32"});
        c.push_back({"integer ConvTranspose weights",
                     model(graphOf({node("ConvTranspose", {"x", "w"}, {"y"})},
                                   {intTensor("w", {2, 2, 1, 1}, {1, 0, 0, 1}, type)})).data(),
                     "weights 'w' must be float32"});
        c.push_back({"integer ConvTranspose bias",
                     model(graphOf({node("ConvTranspose", {"x", "w", "b"}, {"y"})},
                                   {tensor("w", {2, 2, 1, 1}, w1), intTensor("b", {2}, {1, 2}, type)})).data(),
                     "bias 'b' must be float32"});
        // The GRU reads a three-axis input with time first, which the default spec does not
        // describe.
        const NetworkSpec gruSpec{{{"x", {kStreamAxis, 1, 4}}}, {"y"}, OutputReduction::None};
        c.push_back({"integer GRU W", gruModel("W", type), "'W' must be float32", gruSpec});
        c.push_back({"integer GRU R", gruModel("R", type), "'R' must be float32", gruSpec});
        c.push_back({"integer GRU B", gruModel("B", type), "'B' must be float32", gruSpec});
        c.push_back({"integer GRU initial_h", gruModel("h0", type), "'h0' must be float32", gruSpec});
    }
    // Field 14 set to 1 marks the tensor's data as stored outside the model, so the file holds
    // only its type, size and name.
    c.push_back({"external data",
                 model(graphOf({node("Add", {"x", "w"}, {"y"})},
                               {Pb().varint(1, 4).varint(2, 1).bytes(8, "w").varint(14, 1)})).data(),
                 "external file"});
    return c;
}

TEST(HostileInput, EachCaseGivesAClearLoadError) {
    for (const Case& c : cases()) {
        try {
            // The network is dropped at once, since only the exception matters. An exception of
            // another type is not caught here and fails the test.
            StreamingNetwork::build(c.bytes.data(), c.bytes.size(), c.spec);
            ADD_FAILURE() << c.name << ": loaded without error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << c.name << ": got \"" << e.what() << "\", expected it to contain \"" << c.expected << "\"";
        }
    }
}

// Shows that the builder helpers produce loadable models. If they did not, cases in the table
// could be refused for a reason other than the one they are about.
TEST(HostileInput, ValidHandMadeModelLoads) {
    auto m = validModel();
    auto net = StreamingNetwork::build(m.data(), m.size(), specXY());
    net->input(0)[0] = -1.0f;
    net->input(0)[1] = 2.0f;
    net->run();
    EXPECT_EQ(net->output(0)[0], 0.0f);
    EXPECT_EQ(net->output(0)[1], 2.0f);

    // The GRU model of the integer-constant cases, with every constant a float: it loads and runs.
    const auto gru = gruModel("", 6);
    // No input is written before the run and no reference value exists, so the check asks only for
    // a finite result.
    auto rnn = StreamingNetwork::build(gru.data(), gru.size(), {{{"x", {kStreamAxis, 1, 4}}}, {"y"}, OutputReduction::None});
    rnn->run();
    EXPECT_TRUE(std::isfinite(rnn->output(0)[0]));
}

TEST(HostileInput, SliceWithExtremeStepsTakesOneElement) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    struct Row {
        // `channel` is the one index the slice should pick. For {1, -5, kMin}, the end lies before
        // the axis, so index 1 is taken and the next step would leave the axis; for {0, kMax, kMax
        // - 1}, the end is cut to 2 and only index 0 remains.
        int64_t start, end, step, channel;
    };
    // Over the channel axis of x [1, 2, S, 4], whose stride is 4: the step times the stride would overflow.
    for (const Row r : {Row{1, 2, kMax, 1}, Row{0, kMax, kMax - 1, 0}, Row{1, -5, kMin, 1}, Row{1, 0, -kMax, 1}}) {
        const auto m = model(graphOf({node("Slice", {"x", "s", "e", "a", "st"}, {"y"})},
                                     {intTensor("s", {r.start}), intTensor("e", {r.end}), intTensor("a", {1}),
                                      intTensor("st", {r.step})}))
                           .data();
        auto net = StreamingNetwork::build(m.data(), m.size(), specXY());
        // Channel 0 holds 0 to 3 and channel 1 holds 4 to 7, so the output values reveal which
        // channel was taken: 4 * channel + k.
        for (int k = 0; k < 8; ++k) net->input(0)[k] = float(k);
        net->run();
        for (int k = 0; k < 4; ++k) EXPECT_EQ(net->output(0)[k], float(4 * r.channel + k)) << "step " << r.step;
    }
}

TEST(HostileInput, EveryTruncationOfARealModelFailsCleanly) {
    const auto onnx = loadFixture("encoderish").onnx;
    const NetworkSpec spec = loadFixture("encoderish").spec();
    // Bounds the number of builds: up to 7999 bytes each length is tried, while a model of 12000
    // bytes is cut at every third. The loop stops short of the full size, because the whole model
    // would load.
    const size_t step = onnx.size() > 4000 ? onnx.size() / 4000 : 1;
    for (size_t n = 0; n < onnx.size(); n += step) {
        try {
            StreamingNetwork::build(onnx.data(), n, spec);
            ADD_FAILURE() << "prefix of " << n << " bytes loaded";
        } catch (const Error& e) {
            // The wording depends on where the cut falls, so only a message of some length is
            // required.
            EXPECT_GT(std::string(e.what()).size(), 10u);
        }
    }
}

TEST(HostileInput, FlippedBytesNeverCrash) {
    const auto good = loadFixture("encoderish").onnx;
    const NetworkSpec spec = loadFixture("encoderish").spec();
    // A fixed seed gives the same flips in each run, so a failure can be reproduced.
    uint32_t seed = 12345;
    for (int k = 0; k < 2000; ++k) {
        // Damage starts from the intact model in each round and does not pile up.
        auto bytes = good;
        for (int f = 0; f < 3; ++f) {
            seed = seed * 1664525u + 1013904223u;
            // The top three bits of the seed choose a bit from 0 to 7, and the remainder by the
            // size chooses the byte.
            bytes[seed % bytes.size()] ^= uint8_t(1u << (seed >> 29));
        }
        try {
            // Both outcomes are accepted, since a flipped bit may leave a model that still loads.
            // A crash or an exception other than Error fails the test.
            StreamingNetwork::build(bytes.data(), bytes.size(), spec);
        } catch (const Error&) {
        }
    }
}

}  // namespace
}  // namespace nrt::test
