// Public face of the streaming inference runtime: build a network from ONNX bytes once, then run
// it one frame at a time with no allocation.
//
// This is the contract the suppression core codes against. The runtime's own graph, analysis and
// kernel headers stay behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace nrt {

/// Every load-time failure (malformed file, unsupported operator, a graph that cannot be streamed,
/// inconsistent shapes). The message names the node or field and the reason. Names come from the
/// file, so control bytes in the message (a NUL, a terminal escape) are written out as "\xNN": what()
/// is then the whole message, safe to print.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(printable(message)) {}

private:
    static std::string printable(const std::string& message) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        out.reserve(message.size());
        for (const char ch : message) {
            const auto b = static_cast<unsigned char>(ch);
            if (b < 0x20 || b == 0x7f) {
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 15];
            } else {
                out += ch;
            }
        }
        return out;
    }
};

/// Marks the symbolic streaming axis "S" in an input shape.
inline constexpr int64_t kStreamAxis = -1;

struct InputDecl {
    std::string name;            ///< graph input selected by this name
    std::vector<int64_t> shape;  ///< fixed dims, exactly one of them kStreamAxis
};

/// An extra node appended after the first selected output (the engine's mask reduction).
enum class OutputReduction { None, MaxOverAxis0, MeanOverAxis0 };

/// Storage of the constant matrices of matrix-vector products (GRU, MatMul and Einsum weights), and
/// what convolutions multiply in. Float32 is the reference; bfloat16 halves the bytes each frame
/// reads, products and sums staying float32, and, on a processor with the bfloat16 dot product,
/// convolutions into 16 or more channels multiply bfloat16 weights with their inputs rounded to
/// bfloat16 (exact products, float32 sums); elsewhere convolutions stay float32. Int8
/// stores the matrices as signed bytes with a scale per row (a quarter of float32's bytes) and
/// convolves as bfloat16 does: the core's frame in about 0.7 of bfloat16's time, but its output
/// moves -52 dB relative to float32 against bfloat16's -61 dB, enough to move the finest quality
/// figures (speech alone near 50 dB SI-SDR) by tenths of a dB. Default:
/// bfloat16, or what NIMBUS_WEIGHTS in the environment names (float32, bfloat16 or int8).
enum class WeightStorage { Default, Float32, BFloat16, Int8 };

struct NetworkSpec {
    /// Input i gets element type f32 and inputs[i].shape (set by position, in the file's order),
    /// then the graph's inputs are selected by these names.
    std::vector<InputDecl> inputs;
    /// Outputs selected by name, in this order. Output shapes declared in the file are disregarded.
    std::vector<std::string> outputs;
    /// Applied to outputs[0]: max or mean over axis 0, the axis kept with size 1.
    OutputReduction reduction = OutputReduction::None;
    WeightStorage weights = WeightStorage::Default;
};

/// A causal ONNX network converted to consume one step of the streaming axis per run. Its
/// time-padding histories and recurrent states are internal, named state buffers.
class StreamingNetwork {
public:
    virtual ~StreamingNetwork() = default;

    /// Loads, type- and shape-infers, simplifies, converts to streaming, optimises and plans.
    /// [message thread] Allocates. Throws nrt::Error.
    static std::unique_ptr<StreamingNetwork> build(const uint8_t* onnx, size_t size, const NetworkSpec& spec);

    /// Inputs in the order of NetworkSpec::inputs; shapes with the streaming axis set to 1.
    virtual size_t inputCount() const = 0;
    virtual float* input(size_t i) = 0;
    virtual const std::vector<int64_t>& inputShape(size_t i) const = 0;

    /// Outputs in the order of NetworkSpec::outputs; valid until the next run().
    virtual size_t outputCount() const = 0;
    virtual const float* output(size_t i) const = 0;
    virtual const std::vector<int64_t>& outputShape(size_t i) const = 0;

    /// Runs one frame. [audio thread] Never allocates, locks or throws.
    virtual void run() noexcept = 0;
    /// Zeroes every streaming state (histories, recurrent states). Frees nothing.
    virtual void reset() noexcept = 0;
};

}  // namespace nrt
