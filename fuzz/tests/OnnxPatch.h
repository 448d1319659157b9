// In-place edits of ONNX files for hostile-model tests: a protobuf walk that finds a node's
// weights or any float initializer and changes bytes without changing any length.
#pragma once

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

}  // namespace fuzztest
