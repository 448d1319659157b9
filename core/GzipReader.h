// Streaming gzip (RFC 1952) decoder over a ByteSource, with a bound on the decompressed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ByteSource.h"

namespace dfnr {

class GzipReader final : public ByteSource {
public:
    /// Decodes the first gzip member of `source`; data after it is ignored. Decompressing more than
    /// `max_output` bytes in total is an error (a guard against compression bombs).
    GzipReader(ByteSource& source, uint64_t max_output);
    ~GzipReader() override;
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    /// Fills `dst` with up to `size` bytes; returns fewer only at the end of the stream.
    /// Throws Error for data that is not gzip, corrupt, truncated or too large.
    size_t read(uint8_t* dst, size_t size) override;

    /// Total bytes decompressed so far.
    uint64_t produced() const { return produced_; }

private:
    struct Stream;
    void refill();

    ByteSource& source_;
    std::unique_ptr<Stream> stream_;
    std::vector<uint8_t> input_;
    uint64_t max_output_;
    uint64_t produced_ = 0;
    bool header_checked_ = false;
    bool source_done_ = false;
    bool finished_ = false;
};

}  // namespace dfnr
