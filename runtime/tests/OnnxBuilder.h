// A tiny protobuf writer for hand-made ONNX models in tests (hostile and edge-case inputs).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nrt::test {

// Fields are appended to s in call order, with no check on field numbers, repeats or types. A
// nested message must be complete before msg() is called, because its bytes and length are copied
// at that moment.
class Pb {
public:
    Pb& varint(int field, uint64_t v) { key(field, 0); raw(v); return *this; }
    Pb& bytes(int field, const std::string& b) { key(field, 2); raw(b.size()); s += b; return *this; }
    Pb& msg(int field, const Pb& m) { return bytes(field, m.s); }
    Pb& f32(int field, float f) {
        key(field, 5);
        char c[4];
        std::memcpy(c, &f, 4);
        s.append(c, 4);
        return *this;
    }
    Pb& packedFloats(int field, const std::vector<float>& v) {
        std::string b(v.size() * 4, '\0');
        // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
        if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
        return bytes(field, b);
    }
    std::vector<uint8_t> data() const { return {s.begin(), s.end()}; }
    std::string s;

private:
    // The wire type fills the low three bits: field 1 with wire type 2 gives 1 << 3 | 2 = 0x0A.
    void key(int field, int wire) { raw(uint64_t(field) << 3 | uint64_t(wire)); }
    void raw(uint64_t v) {
        // Seven bits per byte, lowest first, the high bit meaning that more follow: 300 becomes
        // 0xAC 0x02. A negative int64 cast to uint64_t takes ten bytes.
        while (v >= 0x80) { s += char(v | 0x80); v >>= 7; }
        s += char(v);
    }
};

inline Pb tensor(const std::string& name, const std::vector<int64_t>& dims, const std::vector<float>& values) {
    Pb t;
    for (int64_t d : dims) t.varint(1, uint64_t(d));
    // The number of values is not compared with dims, so a mismatch goes into the model as given.
    t.varint(2, 1).bytes(8, name).packedFloats(4, values);
    return t;
}

inline Pb intTensor(const std::string& name, const std::vector<int64_t>& values) {
    Pb t;
    // The shape is one dimension equal to the value count, so an empty list gives a dimension of
    // 0.
    t.varint(1, values.size()).varint(2, 7).bytes(8, name);
    for (int64_t v : values) t.varint(7, uint64_t(v));
    return t;
}

/// An integer tensor of any shape: element type 6 (int32, in int32_data) or 7 (int64, in int64_data).
inline Pb intTensor(const std::string& name, const std::vector<int64_t>& dims, const std::vector<int64_t>& values,
                    int type) {
    Pb t;
    for (int64_t d : dims) t.varint(1, uint64_t(d));
    t.varint(2, uint64_t(type)).bytes(8, name);
    // A type other than 6 puts its values in field 7, whatever type number was written above.
    for (int64_t v : values) t.varint(type == 6 ? 5 : 7, uint64_t(v));
    return t;
}

inline Pb intsAttr(const std::string& name, const std::vector<int64_t>& v) {
    Pb a;
    // Field 20 names the attribute's type and must agree with the value field filled in: 7 (INTS)
    // goes with field 8.
    a.bytes(1, name).varint(20, 7);
    for (int64_t x : v) a.varint(8, uint64_t(x));
    return a;
}

inline Pb intAttr(const std::string& name, int64_t v) { return Pb().bytes(1, name).varint(20, 2).varint(3, uint64_t(v)); }
inline Pb stringAttr(const std::string& name, const std::string& v) { return Pb().bytes(1, name).varint(20, 3).bytes(4, v); }
inline Pb tensorAttr(const std::string& name, const Pb& t) { return Pb().bytes(1, name).varint(20, 4).msg(5, t); }

inline Pb node(const std::string& op, const std::vector<std::string>& ins, const std::vector<std::string>& outs,
               const std::vector<Pb>& attrs = {}) {
    Pb n;
    for (auto& i : ins) n.bytes(1, i);
    for (auto& o : outs) n.bytes(2, o);
    // The node's name comes from its operator and first output, such as "Relu_y", or "Relu_"
    // without outputs.
    n.bytes(3, op + "_" + (outs.empty() ? std::string() : outs[0])).bytes(4, op);
    for (auto& a : attrs) n.msg(5, a);
    return n;
}

/// A float input whose dims are given; -1 becomes the symbol "S".
inline Pb valueInfo(const std::string& name, const std::vector<int64_t>& dims) {
    Pb shape;
    // Each negative size becomes the same symbol, while 0 stays a fixed size of 0.
    for (int64_t d : dims) shape.msg(1, d < 0 ? Pb().bytes(2, "S") : Pb().varint(1, uint64_t(d)));
    Pb tensorType;
    tensorType.varint(1, 1).msg(2, shape);
    return Pb().bytes(1, name).msg(2, Pb().msg(1, tensorType));
}

inline Pb model(const Pb& graph, int64_t opset = 12) {
    return Pb().varint(1, 7).msg(8, Pb().bytes(1, "").varint(2, uint64_t(opset))).msg(7, graph);
}

}  // namespace nrt::test
