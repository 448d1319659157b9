// Edits of ONNX files for hostile-model tests and the ONNX fuzzer: a protobuf walk that finds a node's
// weights or any float initializer and changes bytes without changing any length, and a rewrite that
// stores an initializer with another element type.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace fuzztest {

struct PbField {
    uint32_t number = 0;
    uint32_t wire = 0;
    size_t begin = 0;  ///< first byte of the value (of the payload for length-delimited fields)
    size_t end = 0;    ///< one past the value
    uint64_t varint = 0;
};

/// The fields of the message in bytes[begin, end); empty when it does not parse.
inline std::vector<PbField> pbFields(const std::vector<uint8_t>& b, size_t begin, size_t end)
{
    std::vector<PbField> out;
    size_t p = begin;
    auto readVarint = [&](uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64 && p < end; shift += 7) {
            const uint8_t byte = b[p++];
            v |= uint64_t(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return true;
        }
        return false;
    };
    while (p < end) {
        uint64_t key = 0;
        if (!readVarint(key))
            return {};
        PbField f;
        f.number = static_cast<uint32_t>(key >> 3);
        f.wire = static_cast<uint32_t>(key & 7);
        f.begin = p;
        if (f.wire == 0) {
            if (!readVarint(f.varint))
                return {};
        } else if (f.wire == 2) {
            uint64_t len = 0;
            if (!readVarint(len) || len > end - p)
                return {};
            f.begin = p;
            p += len;
        } else if (f.wire == 5) {
            p += 4;
        } else if (f.wire == 1) {
            p += 8;
        } else {
            return {};
        }
        if (p > end)
            return {};
        f.end = p;
        out.push_back(f);
    }
    return out;
}

inline std::string pbString(const std::vector<uint8_t>& b, const PbField& f)
{
    return std::string(b.begin() + static_cast<long>(f.begin), b.begin() + static_cast<long>(f.end));
}

/// The graph's initializers (TensorProto fields) and nodes (NodeProto fields).
struct OnnxView {
    std::vector<std::vector<PbField>> initializers, nodes;
};

inline OnnxView viewOnnx(const std::vector<uint8_t>& model)
{
    OnnxView v;
    for (const PbField& g : pbFields(model, 0, model.size())) {
        if (g.number != 7 || g.wire != 2)
            continue;
        for (const PbField& f : pbFields(model, g.begin, g.end)) {
            if (f.wire == 2 && f.number == 5)
                v.initializers.push_back(pbFields(model, f.begin, f.end));
            if (f.wire == 2 && f.number == 1)
                v.nodes.push_back(pbFields(model, f.begin, f.end));
        }
    }
    return v;
}

/// Swaps the last two dims of the input weights (W) of the first GRU node: same element count, so
/// the tensor itself stays readable but the GRU's weight shapes no longer agree. False when the
/// file has no such GRU or the two dims differ in encoded length.
inline bool swapGruInputWeightDims(std::vector<uint8_t>& model)
{
    const OnnxView v = viewOnnx(model);
    std::string weights;
    for (const auto& node : v.nodes) {
        std::vector<std::string> inputs;
        bool gru = false;
        for (const PbField& f : node) {
            if (f.number == 1 && f.wire == 2)
                inputs.push_back(pbString(model, f));
            if (f.number == 4 && f.wire == 2 && pbString(model, f) == "GRU")
                gru = true;
        }
        if (gru && inputs.size() > 1) {
            weights = inputs[1];
            break;
        }
    }
    if (weights.empty())
        return false;
    for (const auto& tensor : v.initializers) {
        std::vector<PbField> dims;
        bool named = false;
        for (const PbField& f : tensor) {
            if (f.number == 1 && f.wire == 0)
                dims.push_back(f);
            if (f.number == 8 && f.wire == 2 && pbString(model, f) == weights)
                named = true;
        }
        if (!named || dims.size() != 3)
            continue;
        const PbField a = dims[1], b = dims[2];
        if (a.end - a.begin != b.end - b.begin || a.varint == b.varint)
            return false;
        std::vector<uint8_t> first(model.begin() + static_cast<long>(a.begin), model.begin() + static_cast<long>(a.end));
        std::memmove(&model[a.begin], &model[b.begin], b.end - b.begin);
        std::memcpy(&model[b.begin], first.data(), first.size());
        return true;
    }
    return false;
}

/// Writes a NaN over the first value of the first float initializer stored as raw data.
inline bool poisonFirstWeight(std::vector<uint8_t>& model)
{
    for (const auto& tensor : viewOnnx(model).initializers) {
        bool isFloat = false;
        std::optional<PbField> raw;
        for (const PbField& f : tensor) {
            if (f.number == 2 && f.wire == 0 && f.varint == 1)
                isFloat = true;
            if (f.number == 9 && f.wire == 2 && f.end - f.begin >= 4)
                raw = f;
        }
        if (isFloat && raw) {
            const uint32_t nan = 0x7fc00000u;
            std::memcpy(&model[raw->begin], &nan, 4);
            return true;
        }
    }
    return false;
}

inline void pbVarint(std::vector<uint8_t>& out, uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

inline void pbKey(std::vector<uint8_t>& out, uint32_t number, uint32_t wire) { pbVarint(out, uint64_t(number) << 3 | wire); }

inline void pbBytes(std::vector<uint8_t>& out, uint32_t number, const uint8_t* data, size_t size)
{
    pbKey(out, number, 2);
    pbVarint(out, size);
    out.insert(out.end(), data, data + size);
}

/// Appends field `f` of `b` as it stands (a varint in its shortest form).
inline void pbCopy(std::vector<uint8_t>& out, const std::vector<uint8_t>& b, const PbField& f)
{
    if (f.wire == 2) {
        pbBytes(out, f.number, b.data() + f.begin, f.end - f.begin);
        return;
    }
    pbKey(out, f.number, f.wire);
    if (f.wire == 0)
        pbVarint(out, f.varint);
    else
        out.insert(out.end(), b.begin() + static_cast<long>(f.begin), b.begin() + static_cast<long>(f.end));
}

/// The values of a TensorProto's data fields, whatever element type they are stored with.
inline std::vector<double> tensorValues(const std::vector<uint8_t>& b, const std::vector<PbField>& tensor)
{
    int64_t type = 0;
    for (const PbField& f : tensor)
        if (f.number == 2 && f.wire == 0)
            type = static_cast<int64_t>(f.varint);
    std::vector<double> v;
    auto load = [&](size_t at, size_t width) {
        uint64_t bits = 0;
        std::memcpy(&bits, &b[at], width);
        return bits;
    };
    auto varints = [&](const PbField& f, bool int32) {
        auto push = [&](uint64_t x) { v.push_back(int32 ? double(int32_t(uint32_t(x))) : double(int64_t(x))); };
        if (f.wire == 0) {
            push(f.varint);
            return;
        }
        uint64_t x = 0;
        int shift = 0;
        for (size_t p = f.begin; p < f.end; ++p) {  // a packed run
            x |= uint64_t(b[p] & 0x7f) << shift;
            shift += 7;
            if ((b[p] & 0x80) == 0 || shift >= 64) {
                push(x);
                x = 0;
                shift = 0;
            }
        }
    };
    for (const PbField& f : tensor) {
        if (f.number == 4 && (f.wire == 2 || f.wire == 5)) {  // float_data
            for (size_t p = f.begin; p + 4 <= f.end; p += 4) {
                const uint32_t bits = static_cast<uint32_t>(load(p, 4));
                float x;
                std::memcpy(&x, &bits, 4);
                v.push_back(x);
            }
        } else if (f.number == 10 && (f.wire == 2 || f.wire == 1)) {  // double_data
            for (size_t p = f.begin; p + 8 <= f.end; p += 8) {
                const uint64_t bits = load(p, 8);
                double x;
                std::memcpy(&x, &bits, 8);
                v.push_back(x);
            }
        } else if ((f.number == 5 || f.number == 7) && (f.wire == 0 || f.wire == 2)) {  // int32_data, int64_data
            varints(f, f.number == 5);
        } else if (f.number == 9 && f.wire == 2) {  // raw_data
            const size_t width = type == 11 || type == 7 ? 8 : type == 9 ? 1 : 4;
            for (size_t p = f.begin; p + width <= f.end; p += width) {
                const uint64_t bits = load(p, width);
                if (type == 1) {
                    float x;
                    const uint32_t u = static_cast<uint32_t>(bits);
                    std::memcpy(&x, &u, 4);
                    v.push_back(x);
                } else if (type == 11) {
                    double x;
                    std::memcpy(&x, &bits, 8);
                    v.push_back(x);
                } else if (type == 7) {
                    v.push_back(double(int64_t(bits)));
                } else if (type == 9) {
                    v.push_back(bits != 0 ? 1.0 : 0.0);
                } else {
                    v.push_back(double(int32_t(uint32_t(bits))));
                }
            }
        }
    }
    return v;
}

/// Element types an initializer can be given: float, int32, int64, bool, double.
inline constexpr int32_t kRetypeTargets[] = {1, 6, 7, 9, 11};

/// Stores initializer number `which` (counted modulo the graph's initializers) with element type
/// `type` (one of kRetypeTargets): its values converted (integers truncated towards zero and
/// saturated), kept as raw data, every other field unchanged. False when the file does not parse
/// or has no initializer.
inline bool retypeInitializer(std::vector<uint8_t>& model, size_t which, int32_t type)
{
    const std::vector<PbField> top = pbFields(model, 0, model.size());
    const PbField* graph = nullptr;
    for (const PbField& f : top)
        if (f.number == 7 && f.wire == 2)
            graph = &f;
    if (graph == nullptr)
        return false;
    const std::vector<PbField> graphFields = pbFields(model, graph->begin, graph->end);
    std::vector<size_t> initializers;
    for (size_t k = 0; k < graphFields.size(); ++k)
        if (graphFields[k].number == 5 && graphFields[k].wire == 2)
            initializers.push_back(k);
    if (initializers.empty())
        return false;
    const PbField& chosen = graphFields[initializers[which % initializers.size()]];
    const std::vector<PbField> tensor = pbFields(model, chosen.begin, chosen.end);
    if (tensor.empty() && chosen.end > chosen.begin)
        return false;

    std::vector<uint8_t> retyped;
    for (const PbField& f : tensor)
        if (f.number != 2 && f.number != 4 && f.number != 5 && f.number != 7 && f.number != 9 && f.number != 10)
            pbCopy(retyped, model, f);
    pbKey(retyped, 2, 0);
    pbVarint(retyped, static_cast<uint64_t>(type));
    std::vector<uint8_t> raw;
    for (double x : tensorValues(model, tensor)) {
        const double t = std::isnan(x) ? 0.0 : std::trunc(x);
        uint8_t bytes[8] = {};
        size_t width = 4;
        if (type == 1) {
            const float f = static_cast<float>(x);
            std::memcpy(bytes, &f, 4);
        } else if (type == 11) {
            std::memcpy(bytes, &x, 8);
            width = 8;
        } else if (type == 7) {
            const int64_t i = t >= 9.2e18 ? INT64_MAX : t <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(t);
            std::memcpy(bytes, &i, 8);
            width = 8;
        } else if (type == 9) {
            bytes[0] = x != 0.0;
            width = 1;
        } else {
            const int32_t i = t >= 2147483647.0 ? INT32_MAX : t <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(t);
            std::memcpy(bytes, &i, 4);
        }
        raw.insert(raw.end(), bytes, bytes + width);
    }
    pbBytes(retyped, 9, raw.data(), raw.size());

    std::vector<uint8_t> newGraph;
    for (const PbField& f : graphFields) {
        if (&f == &chosen)
            pbBytes(newGraph, 5, retyped.data(), retyped.size());
        else
            pbCopy(newGraph, model, f);
    }
    std::vector<uint8_t> out;
    for (const PbField& f : top) {
        if (&f == graph)
            pbBytes(out, 7, newGraph.data(), newGraph.size());
        else
            pbCopy(out, model, f);
    }
    model = std::move(out);
    return true;
}

/// Index (among the graph's initializers) of the initializer that feeds input `input` of the first
/// node of type `op`, or nothing.
inline std::optional<size_t> initializerOfNodeInput(const std::vector<uint8_t>& model, const std::string& op, size_t input)
{
    const OnnxView v = viewOnnx(model);
    std::string name;
    for (const auto& node : v.nodes) {
        std::vector<std::string> inputs;
        bool match = false;
        for (const PbField& f : node) {
            if (f.number == 1 && f.wire == 2)
                inputs.push_back(pbString(model, f));
            if (f.number == 4 && f.wire == 2 && pbString(model, f) == op)
                match = true;
        }
        if (match && inputs.size() > input) {
            name = inputs[input];
            break;
        }
    }
    if (name.empty())
        return std::nullopt;
    for (size_t k = 0; k < v.initializers.size(); ++k)
        for (const PbField& f : v.initializers[k])
            if (f.number == 8 && f.wire == 2 && pbString(model, f) == name)
                return k;
    return std::nullopt;
}

}  // namespace fuzztest
