// The runtime's graph: values (tensors), nodes and their attributes, as read from an ONNX file and
// then rewritten by analysis. Shapes are symbolic in the one streaming axis.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/StreamingNetwork.h"

namespace nrt {

enum class DType : uint8_t { Undefined, F32, I64 };

const char* dtypeName(DType t);

/// A dimension or an integer value that may depend on the streaming length S: coef * S + off.
struct Dim {
    int64_t coef = 0;
    int64_t off = 0;

    static Dim of(int64_t v) { return {0, v}; }
    bool symbolic() const { return coef != 0; }
    int64_t at(int64_t s) const { return coef * s + off; }
    bool operator==(const Dim&) const = default;
};
using Shape = std::vector<Dim>;

std::string toString(Dim d);
std::string toString(const Shape& s);
std::string toString(const std::vector<int64_t>& s);
/// Index of the one axis that depends on S, or -1. Throws if more than one does.
int streamAxisOf(const Shape& s, const std::string& what);
/// Shape with S set to s. The result is checked against the element limit.
std::vector<int64_t> concrete(const Shape& s, int64_t streamLength = 1);
/// Element count of a concrete shape; throws on overflow or beyond kMaxElements.
int64_t elementCount(const std::vector<int64_t>& dims, const std::string& what);

/// Largest tensor we accept anywhere (inferred or constant): 2^26 elements, 256 MiB of floats.
inline constexpr int64_t kMaxElements = int64_t(1) << 26;

struct Value {
    std::string name;
    DType dtype = DType::Undefined;
    bool hasShape = false;
    Shape shape;
    bool isConst = false;
    std::vector<float> f;  ///< F32 constant data
    std::vector<Dim> i;    ///< I64 constant data; elements may depend on S (shape arithmetic)
    int producer = -1;     ///< node index, or -1 for inputs and constants
    /// Initial content of a streaming-state buffer when it is a constant (GRU initial_h).
    std::vector<int64_t> dims() const { return concrete(shape); }
};

struct Attribute {
    enum class Kind : uint8_t { Undefined = 0, Float = 1, Int = 2, String = 3, Tensor = 4, Graph = 5,
                                Floats = 6, Ints = 7, Strings = 8, Tensors = 9, Graphs = 10 };
    std::string name;
    Kind kind = Kind::Undefined;
    float f = 0.0f;
    int64_t i = 0;
    std::string s;
    std::vector<float> floats;
    std::vector<int64_t> ints;
    std::vector<std::string> strings;
    std::shared_ptr<Value> t;
};

struct Node {
    std::string name;
    std::string opType;
    std::string domain;
    std::vector<int> inputs;   ///< value ids; -1 for an omitted optional input
    std::vector<int> outputs;  ///< value ids; -1 for an omitted optional output
    std::vector<Attribute> attrs;
    bool dead = false;

    /// "Conv node 'name'", for messages.
    std::string label() const;
    const Attribute* attr(std::string_view n) const;
    int64_t attrInt(std::string_view n, int64_t dflt) const;
    float attrFloat(std::string_view n, float dflt) const;
    std::string attrString(std::string_view n, const std::string& dflt) const;
    std::vector<int64_t> attrInts(std::string_view n, std::vector<int64_t> dflt = {}) const;
    /// Throws if the node carries an attribute outside `known`.
    void checkAttrs(std::initializer_list<std::string_view> known) const;
    /// Throws a load error that names this node.
    [[noreturn]] void fail(const std::string& reason) const;
    int in(size_t k) const { return k < inputs.size() ? inputs[k] : -1; }
    int out(size_t k) const { return k < outputs.size() ? outputs[k] : -1; }
};

struct Graph {
    std::vector<Value> values;
    std::vector<Node> nodes;
    std::vector<int> inputs;   ///< graph inputs that are not initializers, in file order
    std::vector<int> outputs;  ///< selected outputs
    std::unordered_map<std::string, int> byName;
    int64_t opset = 0;
    int64_t irVersion = 0;

    /// Id of the value named `name`, created if absent. The empty name means "omitted" (-1).
    int valueId(const std::string& name);
    int find(const std::string& name) const;
    /// A fresh value whose name is `base`, made unique.
    int addValue(const std::string& base);
    Value& v(int id) { return values[size_t(id)]; }
    const Value& v(int id) const { return values[size_t(id)]; }
};

}  // namespace nrt
