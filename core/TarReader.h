// Reader for POSIX tar archives (ustar headers, pax extended headers, GNU long names), entry by
// entry, over a decompressed byte stream. Bounded: extended headers and entry contents are read only up to
// caller-given limits, so a hostile archive cannot make it allocate without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteSource.h"

namespace dfnr {

struct TarEntry {
    std::string path;  ///< raw path bytes (pax "path", GNU long name or ustar prefix/name)
    uint64_t size = 0; ///< content length in bytes
    char type = '0';   ///< ustar type flag; '0' for regular files
    bool is_regular_file() const { return type == '0' || type == '\0' || type == '7'; }
};

class TarReader {
public:
    explicit TarReader(ByteSource& input) : input_(input) {}

    /// Skips what is left of the current entry and reads the next header. Returns false at the end
    /// of the archive. Throws Error for a damaged or truncated header.
    bool next(TarEntry& entry);

    /// Reads the current entry's whole content into `out` (replacing it). Throws Error when the
    /// entry is larger than `max_size` or its data is truncated or corrupt.
    void read_content(std::vector<uint8_t>& out, uint64_t max_size);

private:
    void skip(uint64_t bytes);
    void read_exact(uint8_t* dst, size_t size);
    std::string read_small_member(uint64_t size, uint64_t max_size, const char* what);

    ByteSource& input_;
    uint64_t remaining_ = 0;  ///< content bytes of the current entry not yet read
    uint64_t padding_ = 0;    ///< zero padding after the current entry's content
    bool ended_ = false;
};

}  // namespace dfnr
