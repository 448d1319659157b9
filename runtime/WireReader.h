// A bounds-checked reader of the protobuf wire format. It never reads outside the buffer it is
// given and reports every malformed field as an nrt::Error naming the message being read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nrt {

class WireReader {
public:
    enum WireType { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

    /// `what` names the message for error texts ("NodeProto").
    WireReader(const uint8_t* data, size_t size, std::string_view what);

    /// Reads the next field key. Returns false at the end of the message.
    bool next();
    uint32_t field() const { return field_; }
    int wireType() const { return wire_; }

    uint64_t varint();
    int64_t int64() { return int64_t(varint()); }
    float fixed32Float();
    /// A length-delimited field: its bytes stay inside this reader's buffer.
    WireReader message(std::string_view what);
    std::string_view bytes();
    std::string string() { return std::string(bytes()); }
    /// Skips the current field of any wire type.
    void skip();
    /// Throws unless the current field has wire type `t`.
    void expect(WireType t) const;
    [[noreturn]] void fail(const std::string& reason) const;

private:
    uint64_t rawVarint();
    const uint8_t* p_;
    const uint8_t* end_;
    std::string_view what_;
    uint32_t field_ = 0;
    int wire_ = 0;
};

}  // namespace nrt
