/*
 * Walks one protobuf message with a cursor that moves forward only. Each next() reads a key, after
 * which the caller must consume that field's value once, by a typed read or skip(); otherwise the
 * value's bytes would be taken for the next key. Nested messages become new readers over a part of
 * the same buffer, which must outlive them and any view returned.
 */
#include "runtime/WireReader.h"

#include <cstring>

#include "runtime/StreamingNetwork.h"

namespace nrt {

WireReader::WireReader(const uint8_t* data, size_t size, std::string_view what)
    : p_(data), end_(data + size), what_(what) {}

void WireReader::fail(const std::string& reason) const {
    throw Error("malformed ONNX file: " + std::string(what_) + ": " + reason);
}

uint64_t WireReader::rawVarint() {
    uint64_t v = 0;
    // Shifts run from 0 to 63 in sevens, which allows ten bytes.
    for (int shift = 0; shift < 64; shift += 7) {
        if (p_ >= end_) fail("truncated varint");
        uint8_t b = *p_++;
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return v;
    }
    fail("varint longer than 10 bytes");
}

bool WireReader::next() {
    if (p_ >= end_) return false;
    uint64_t key = rawVarint();
    field_ = uint32_t(key >> 3);
    wire_ = int(key & 7);
    // Tests the full 64-bit key, because field_ has already been cut to 32 bits and could look
    // valid.
    if (key >> 3 > 0x1fffffff || field_ == 0) fail("invalid field number");
    if (wire_ != Varint && wire_ != Fixed64 && wire_ != Bytes && wire_ != Fixed32)
        fail("field " + std::to_string(field_) + " has unsupported wire type " + std::to_string(wire_));
    return true;
}

void WireReader::expect(WireType t) const {
    if (wire_ != t)
        fail("field " + std::to_string(field_) + " has wire type " + std::to_string(wire_) + ", expected " +
             std::to_string(int(t)));
}

uint64_t WireReader::varint() {
    expect(Varint);
    return rawVarint();
}

float WireReader::fixed32Float() {
    expect(Fixed32);
    if (end_ - p_ < 4) fail("truncated fixed32 field " + std::to_string(field_));
    // Built byte by byte, so neither alignment nor the host's byte order matters.
    uint32_t u = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
    p_ += 4;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

std::string_view WireReader::bytes() {
    expect(Bytes);
    uint64_t n = rawVarint();
    // Compares with what remains instead of adding n to the pointer, which could overflow for a
    // huge length.
    if (n > uint64_t(end_ - p_))
        fail("field " + std::to_string(field_) + " claims " + std::to_string(n) + " bytes, only " +
             std::to_string(end_ - p_) + " remain");
    std::string_view s(reinterpret_cast<const char*>(p_), size_t(n));
    p_ += n;
    return s;
}

WireReader WireReader::message(std::string_view what) {
    // Moves this reader past the nested message at once, however much of it the new reader
    // consumes.
    std::string_view b = bytes();
    return WireReader(reinterpret_cast<const uint8_t*>(b.data()), b.size(), what);
}

void WireReader::skip() {
    switch (wire_) {
        case Varint: rawVarint(); break;
        case Fixed64:
            if (end_ - p_ < 8) fail("truncated fixed64 field " + std::to_string(field_));
            p_ += 8;
            break;
        case Fixed32:
            if (end_ - p_ < 4) fail("truncated fixed32 field " + std::to_string(field_));
            p_ += 4;
            break;
        case Bytes: bytes(); break;
        default: fail("unsupported wire type");
    }
}

}  // namespace nrt
