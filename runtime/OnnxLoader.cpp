/*
 * Decodes ONNX protobuf bytes into a Graph in two passes: loadOnnx first scans the model for its
 * operator set and the graph's byte range, then walks the graph and hands nested messages to the
 * parse functions. Values are tied together by name through Graph::valueId, so a node may mention
 * a value before its initializer has been read. Work that needs the complete picture, such as
 * telling real inputs from initializers and linking values to their producers, waits until the
 * graph message is used up. A malformed field ends the load with an exception, so no partial graph
 * is returned.
 */
#include "runtime/OnnxLoader.h"

#include <cmath>
#include <cstring>

#include "runtime/WireReader.h"

namespace nrt {
namespace {

// ONNX TensorProto.DataType numbers we read.
enum : int32_t { kFloat = 1, kInt32 = 6, kInt64 = 7, kBool = 9, kDouble = 11 };

// Tensor bytes sit at arbitrary offsets in the file, so a cast pointer could be misaligned for T;
// copying avoids that and the aliasing rules too.
template <class T>
T loadLe(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);  // the file format is little-endian, as is every target we build for
    return v;
}

// Packed varints carry no field keys, so they need their own loop over the raw bytes.
void readPackedVarints(std::string_view b, std::vector<int64_t>& out, WireReader& owner) {
    // The owner serves for error reports only: its cursor has already moved past these bytes.
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    const auto* end = p + b.size();
    while (p < end) {
        uint64_t v = 0;
        int shift = 0;
        while (true) {
            if (p >= end) owner.fail("truncated packed varint");
            // Each byte carries 7 bits, so the tenth is read at shift 63. An eleventh would come
            // at shift 70, and shifting a 64-bit value that far is undefined.
            if (shift >= 64) owner.fail("packed varint longer than 10 bytes");
            uint8_t c = *p++;
            // The lowest group comes first: bytes 0x96 0x01 give 22, then 1 << 7 = 128, together
            // 150.
            v |= uint64_t(c & 0x7f) << shift;
            shift += 7;
            if (!(c & 0x80)) break;
        }
        // Negative numbers are stored as ten-byte two's complement, so the cast alone restores the
        // sign.
        out.push_back(int64_t(v));
    }
}

// Protobuf lets a repeated number be stored packed in one block or as one field per element, and a
// message may mix the two. Both branches append, so values gather in file order across calls.
void readIntField(WireReader& r, std::vector<int64_t>& out) {
    if (r.wireType() == WireReader::Bytes) readPackedVarints(r.bytes(), out, r);
    else out.push_back(r.int64());
}

void readFloatField(WireReader& r, std::vector<float>& out) {
    if (r.wireType() == WireReader::Bytes) {
        std::string_view b = r.bytes();
        // Checked first so that the last load stays inside the block: 12 bytes give 3 floats, 10
        // bytes are refused.
        if (b.size() % 4) r.fail("packed floats not a multiple of 4 bytes");
        for (size_t k = 0; k < b.size(); k += 4) out.push_back(loadLe<float>(b.data() + k));
    } else {
        out.push_back(r.fixed32Float());
    }
}

// Doubles are narrowed to float on the way in, because double tensors are held as F32 from here
// on.
void readDoubleField(WireReader& r, std::vector<float>& out) {
    if (r.wireType() == WireReader::Bytes) {
        std::string_view b = r.bytes();
        if (b.size() % 8) r.fail("packed doubles not a multiple of 8 bytes");
        for (size_t k = 0; k < b.size(); k += 8) out.push_back(float(loadLe<double>(b.data() + k)));
    } else {
        r.fail("unpacked double_data is not supported");
    }
}

// The reader is taken by value and has its own cursor, already limited to this message. The kind
// is settled after the loop because the type field may stand anywhere among the others.
Attribute parseAttribute(WireReader r) {
    Attribute a;
    int32_t type = 0;
    std::vector<int64_t> ints;
    while (r.next()) {
        switch (r.field()) {
            case 1: a.name = r.string(); break;
            case 2: a.f = r.fixed32Float(); break;
            case 3: a.i = r.int64(); break;
            case 4: a.s = r.string(); break;
            case 5: {
                std::string_view b = r.bytes();
                // parseTensor copies what it keeps, so the attribute's tensor does not depend on
                // the file bytes.
                a.t = std::make_shared<Value>(parseTensor(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
                break;
            }
            case 7: readFloatField(r, a.floats); break;
            case 8: readIntField(r, a.ints); break;
            case 9: a.strings.push_back(r.string()); break;
            case 20: type = int32_t(r.int64()); break;
            default: r.skip(); break;  // graphs, strings, tensors lists, doc: never used by our operators
        }
    }
    // A missing type field leaves 0 and is refused here as well.
    if (type < 1 || type > 14) r.fail("attribute '" + a.name + "' has unknown type " + std::to_string(type));
    // Types 1 to 10 are cast directly, so the numbering of Attribute::Kind must match the file's.
    // Types 11 to 14 become Undefined, which lets a node that carries one still load.
    a.kind = type <= 10 ? Attribute::Kind(type) : Attribute::Kind::Undefined;
    if (a.kind == Attribute::Kind::Tensor && !a.t) r.fail("attribute '" + a.name + "' has no tensor");
    return a;
}

struct ValueInfo {
    std::string name;
    int32_t elemType = 0;
    std::vector<int64_t> dims;
};

// Descends through type, tensor, shape and dimension, skipping whatever else it meets. A value
// without a shape ends with empty dims, the same result as a declared scalar.
ValueInfo parseValueInfo(WireReader r) {
    ValueInfo vi;
    while (r.next()) {
        if (r.field() == 1) {
            vi.name = r.string();
        } else if (r.field() == 2) {
            WireReader type = r.message("TypeProto");
            while (type.next()) {
                if (type.field() != 1) { type.skip(); continue; }
                WireReader tensor = type.message("TypeProto.Tensor");
                while (tensor.next()) {
                    if (tensor.field() == 1) {
                        vi.elemType = int32_t(tensor.int64());
                    } else if (tensor.field() == 2) {
                        WireReader shape = tensor.message("TensorShapeProto");
                        while (shape.next()) {
                            if (shape.field() != 1) { shape.skip(); continue; }
                            WireReader dim = shape.message("TensorShapeProto.Dimension");
                            // Stays -1 unless the file gives a number: a fixed 1, a symbol and a
                            // fixed 64 become {1, -1, 64}.
                            int64_t d = -1;
                            while (dim.next()) {
                                if (dim.field() == 1) d = dim.int64();
                                else dim.skip();
                            }
                            vi.dims.push_back(d);
                        }
                    } else {
                        tensor.skip();
                    }
                }
            }
        } else {
            r.skip();
        }
    }
    return vi;
}

Node parseNode(WireReader r, Graph& g) {
    Node n;
    std::vector<std::string> ins, outs;
    while (r.next()) {
        switch (r.field()) {
            case 1: ins.push_back(r.string()); break;
            case 2: outs.push_back(r.string()); break;
            case 3: n.name = r.string(); break;
            case 4: n.opType = r.string(); break;
            case 5: n.attrs.push_back(parseAttribute(r.message("AttributeProto"))); break;
            case 7: n.domain = r.string(); break;
            default: r.skip(); break;
        }
    }
    if (n.opType.empty()) r.fail("node '" + n.name + "' has no operator type");
    // Order and gaps are kept because operators tell their inputs apart by position. ONNX writes
    // an omitted optional input as an empty name; it gets a negative id and still takes its slot.
    for (auto& s : ins) n.inputs.push_back(g.valueId(s));
    for (auto& s : outs) n.outputs.push_back(g.valueId(s));
    return n;
}

}  // namespace

// Fields may come in any order, so the loop just collects them; type, shape and data are matched
// up after it. The data arrives either as one raw block or as typed lists, and the element count
// must agree in both cases.
Value parseTensor(const uint8_t* data, size_t size) {
    WireReader r(data, size, "TensorProto");
    Value v;
    std::vector<int64_t> dims, ints;
    std::vector<float> floats;
    int32_t type = 0;
    // A view into the caller's bytes, decoded into v before the function returns.
    std::string_view raw;
    bool hasRaw = false;
    while (r.next()) {
        switch (r.field()) {
            case 1: readIntField(r, dims); break;
            case 2: type = int32_t(r.int64()); break;
            case 4: readFloatField(r, floats); break;
            // The 32-bit and 64-bit lists share one vector, as both end up as I64.
            case 5: readIntField(r, ints); break;
            case 7: readIntField(r, ints); break;
            case 8: v.name = r.string(); break;
            case 9: raw = r.bytes(); hasRaw = true; break;
            case 10: readDoubleField(r, floats); break;
            case 13: r.fail("tensor '" + v.name + "' keeps its data in an external file, which is not supported");
            case 14:
                if (r.int64() != 0) r.fail("tensor '" + v.name + "' keeps its data in an external file");
                break;
            default: r.skip(); break;
        }
        // Tested after each field, so dimensions stored one by one stop at the seventeenth, while
        // a packed list is read whole before it is tested.
        if (dims.size() > 16) r.fail("tensor '" + v.name + "' has more than 16 dimensions");
    }
    const std::string what = "tensor '" + v.name + "'";
    const int64_t count = elementCount(dims, what);
    v.isConst = true;
    v.hasShape = true;
    for (int64_t d : dims) v.shape.push_back(Dim::of(d));
    // Width of one element in the file, not in memory: doubles shrink to F32, while int32 and bool
    // widen to I64. Later stages therefore meet two element types from here.
    size_t elem = 0;
    switch (type) {
        case kFloat: v.dtype = DType::F32; elem = 4; break;
        case kDouble: v.dtype = DType::F32; elem = 8; break;
        case kInt32: v.dtype = DType::I64; elem = 4; break;
        case kInt64: v.dtype = DType::I64; elem = 8; break;
        case kBool: v.dtype = DType::I64; elem = 1; break;
        default: throw Error("unsupported element type " + std::to_string(type) + " in " + what);
    }
    if (hasRaw) {
        // The size must match exactly, which keeps the loads below inside the block. A 2 by 3
        // double tensor needs 6 * 8 = 48 bytes.
        if (raw.size() != size_t(count) * elem)
            throw Error("malformed ONNX file: " + what + " holds " + std::to_string(raw.size()) + " bytes of data for " +
                        std::to_string(count) + " elements of " + std::to_string(elem) + " bytes");
        const char* p = raw.data();
        if (v.dtype == DType::F32) {
            v.f.resize(size_t(count));
            for (int64_t k = 0; k < count; ++k)
                v.f[size_t(k)] = elem == 4 ? loadLe<float>(p + 4 * k) : float(loadLe<double>(p + 8 * k));
        } else {
            v.i.resize(size_t(count));
            for (int64_t k = 0; k < count; ++k) {
                // Going through int32_t keeps the sign of 4-byte values; a bool byte other than
                // zero becomes 1.
                int64_t x = elem == 8 ? loadLe<int64_t>(p + 8 * k)
                          : elem == 4 ? int64_t(loadLe<int32_t>(p + 4 * k))
                                      : int64_t(uint8_t(p[k]) != 0);
                // Integer data is stored as Dim, the type shapes are made of.
                v.i[size_t(k)] = Dim::of(x);
            }
        }
    } else if (v.dtype == DType::F32) {
        // Without a raw block the list length has to equal the element count; a missing list
        // passes only for a tensor with no elements.
        if (int64_t(floats.size()) != count)
            throw Error("malformed ONNX file: " + what + " has " + std::to_string(floats.size()) +
                        " values for shape " + toString(dims));
        v.f = std::move(floats);
    } else {
        if (int64_t(ints.size()) != count)
            throw Error("malformed ONNX file: " + what + " has " + std::to_string(ints.size()) +
                        " values for shape " + toString(dims));
        for (int64_t x : ints) v.i.push_back(Dim::of(type == kBool ? int64_t(x != 0) : x));
    }
    return v;
}

LoadedModel loadOnnx(const uint8_t* data, size_t size) {
    if (!data || size == 0) throw Error("empty ONNX model");
    LoadedModel m;
    Graph& g = m.graph;
    WireReader model(data, size, "ModelProto");
    bool haveGraph = false;
    std::string_view graphBytes;
    while (model.next()) {
        switch (model.field()) {
            case 1: g.irVersion = model.int64(); break;
            case 7:
                if (haveGraph) model.fail("more than one graph");
                // Only the byte range is noted, because the operator set may follow the graph in
                // the file and has to be checked before any node is parsed.
                graphBytes = model.bytes();
                haveGraph = true;
                break;
            case 8: {
                WireReader os = model.message("OperatorSetIdProto");
                std::string domain;
                int64_t version = 0;
                while (os.next()) {
                    if (os.field() == 1) domain = os.string();
                    else if (os.field() == 2) version = os.int64();
                    else os.skip();
                }
                // An empty domain and "ai.onnx" both name the standard operator set. Imports of
                // other domains are read but do not affect the version.
                if (domain.empty() || domain == "ai.onnx") g.opset = version;
                break;
            }
            default: model.skip(); break;
        }
    }
    if (!haveGraph) throw Error("malformed ONNX file: the model has no graph");
    if (g.opset == 0) throw Error("malformed ONNX file: the model imports no standard operator set");
    if (g.opset < 7 || g.opset > 17)
        throw Error("unsupported ONNX operator set " + std::to_string(g.opset) + " (7 to 17 are read)");

    WireReader gr(reinterpret_cast<const uint8_t*>(graphBytes.data()), graphBytes.size(), "GraphProto");
    std::vector<ValueInfo> inputs;
    std::vector<std::string> outputs;
    while (gr.next()) {
        switch (gr.field()) {
            case 1: g.nodes.push_back(parseNode(gr.message("NodeProto"), g)); break;
            case 5: {
                std::string_view b = gr.bytes();
                Value t = parseTensor(reinterpret_cast<const uint8_t*>(b.data()), b.size());
                if (t.name.empty()) throw Error("malformed ONNX file: an initializer has no name");
                int id = g.valueId(t.name);
                // parseTensor marks its results constant, so a constant already stored under this
                // id means the name was used before.
                if (g.v(id).isConst) throw Error("malformed ONNX file: initializer '" + t.name + "' appears twice");
                // A weight that is NaN or infinite would poison every frame; refusing the file lets the caller
                // fall back to a model that works. (Constant nodes may hold infinities on purpose: not checked.)
                for (size_t k = 0; k < t.f.size(); ++k)
                    if (!std::isfinite(t.f[k]))
                        throw Error("initializer '" + t.name + "' holds a non-finite value (" + std::to_string(t.f[k]) +
                                    ") at element " + std::to_string(k));
                // Replaces the whole Value, including its producer link. That is why producers are
                // filled in only after the last graph field.
                g.v(id) = std::move(t);
                break;
            }
            case 11: inputs.push_back(parseValueInfo(gr.message("ValueInfoProto"))); break;
            case 12: outputs.push_back(parseValueInfo(gr.message("ValueInfoProto")).name); break;
            case 15: gr.fail("sparse initializers are not supported");
            default: gr.skip(); break;
        }
    }
    // Initializers may follow the inputs in the file, so isConst can be relied on only now.
    for (auto& vi : inputs) {
        int id = g.valueId(vi.name);
        if (id < 0) throw Error("malformed ONNX file: a graph input has no name");
        // Skipping before all three pushes keeps g.inputs and the two declared lists parallel,
        // index for index.
        if (g.v(id).isConst) continue;  // older files list initializers among the inputs
        g.inputs.push_back(id);
        m.declaredInputDims.push_back(vi.dims);
        m.declaredInputTypes.push_back(vi.elemType);
    }
    for (auto& name : outputs) {
        int id = g.valueId(name);
        // An output without a name is dropped, unlike an input, which fails the load.
        if (id >= 0) g.outputs.push_back(id);
    }
    for (size_t k = 0; k < g.nodes.size(); ++k) {
        Node& n = g.nodes[k];
        // Gives error texts and step labels something to show: an unnamed Conv at index 3 becomes
        // "Conv_3".
        if (n.name.empty()) n.name = n.opType + "_" + std::to_string(k);
        for (int o : n.outputs) {
            if (o < 0) continue;
            Value& v = g.v(o);
            // Each value may have one source, either a single node or an initializer. The check
            // comes before the assignment, so a node that lists the same output twice is caught
            // too.
            if (v.producer >= 0 || v.isConst)
                throw Error("malformed ONNX file: value '" + v.name + "' is produced twice (" + n.label() + ")");
            v.producer = int(k);
        }
    }
    return m;
}

}  // namespace nrt
