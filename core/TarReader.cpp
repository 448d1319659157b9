/*
 * Walks a tar stream forward once, one entry at a time. next() skips whatever the previous entry
 * left unread, absorbs extension headers that rename or resize the entry to come, and fills in its
 * path, type and size; read_content() may then fetch the data. remaining_ and padding_ tie the two
 * together: they count the content and filler bytes between the current position and the next
 * header. Once the end is seen, ended_ makes next() return false for good.
 */
#include "core/TarReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "core/Error.h"

namespace dfnr {

namespace {

constexpr size_t kBlock = 512;
constexpr uint64_t kMaxExtendedHeader = 1 << 20;
constexpr uint64_t kMaxLongName = 64 * 1024;

// Content is filled up to whole blocks: 700 bytes need 324 more to reach 1024. The outer modulo
// turns a full block into 0 when the size already fits, as with 512.
uint64_t padded(uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

std::string field(const uint8_t* p, size_t n)
{
    size_t len = 0;
    while (len < n && p[len] != 0)
        ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

/// Octal number, possibly surrounded by spaces and NULs, or GNU base-256 (high bit of the first byte).
std::optional<uint64_t> parse_number(const uint8_t* p, size_t n)
{
    if (n > 0 && (p[0] & 0x80) != 0) {
        if ((p[0] & 0x40) != 0)
            return std::nullopt;  // negative
        uint64_t v = p[0] & 0x3f;
        for (size_t i = 1; i < n; ++i) {
            // Tested before the shift, so a value beyond 64 bits is refused, not wrapped.
            if (v > (UINT64_MAX >> 8))
                return std::nullopt;
            v = (v << 8) | p[i];
        }
        return v;
    }
    size_t i = 0;
    while (i < n && (p[i] == ' ' || p[i] == 0))
        ++i;
    uint64_t v = 0;
    bool any = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (v > (UINT64_MAX >> 3))
            return std::nullopt;
        v = v * 8 + (p[i] - '0');
        any = true;
    }
    for (; i < n; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return std::nullopt;
    // A blank field counts as zero.
    if (!any)
        return 0;
    return v;
}

bool checksum_ok(const uint8_t* h)
{
    const auto stored = parse_number(h + 148, 8);
    if (!stored)
        return false;
    // The sum is taken with the checksum field read as eight spaces. Some old writers summed
    // signed chars, which differs once a byte is 0x80 or more, so either total is accepted.
    uint64_t unsigned_sum = 0;
    int64_t signed_sum = 0;
    for (size_t i = 0; i < kBlock; ++i) {
        const uint8_t b = (i >= 148 && i < 156) ? uint8_t(' ') : h[i];
        unsigned_sum += b;
        signed_sum += static_cast<int8_t>(b);
    }
    return *stored == unsigned_sum || static_cast<int64_t>(*stored) == signed_sum;
}

struct PaxOverrides {
    std::optional<std::string> path;
    std::optional<uint64_t> size;
};

/// Records "<length> <key>=<value>\n"; the length counts the whole record.
void parse_pax(const std::string& data, PaxOverrides& out)
{
    size_t pos = 0;
    while (pos < data.size()) {
        size_t sp = pos;
        uint64_t len = 0;
        // For "12 path=a.b\n" the length 12 covers digits, space, text and newline, leaving the
        // record path=a.b. Stopping once len reaches the data size keeps it from overflowing.
        while (sp < data.size() && data[sp] >= '0' && data[sp] <= '9' && len < data.size()) {
            len = len * 10 + (data[sp] - '0');
            ++sp;
        }
        // The length must exceed its own digits and space, or the substr count below would wrap
        // around.
        if (sp == pos || sp >= data.size() || data[sp] != ' ' || len <= sp - pos + 1 || len > data.size() - pos
            || data[pos + len - 1] != '\n')
            throw Error("malformed pax extended header");
        const std::string record = data.substr(sp + 1, pos + len - 1 - (sp + 1));
        const size_t eq = record.find('=');
        if (eq == std::string::npos)
            throw Error("malformed pax extended header");
        const std::string key = record.substr(0, eq);
        const std::string value = record.substr(eq + 1);
        if (key == "path") {
            out.path = value;
        } else if (key == "size") {
            uint64_t v = 0;
            // Nineteen digits always fit in 64 bits, so the loop below needs no overflow test.
            if (value.empty() || value.size() > 19
                || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                throw Error("malformed size in pax extended header");
            for (char c : value)
                v = v * 10 + (c - '0');
            out.size = v;
        }
        pos += len;
    }
}

}  // namespace

void TarReader::read_exact(uint8_t* dst, size_t size)
{
    if (input_.read(dst, size) != size)
        throw Error("tar archive is truncated");
}

void TarReader::skip(uint64_t bytes)
{
    std::array<uint8_t, 16384> sink;
    while (bytes > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, sink.size()));
        read_exact(sink.data(), n);
        bytes -= n;
    }
}

std::string TarReader::read_small_member(uint64_t size, uint64_t max_size, const char* what)
{
    // Checked before the buffer is allocated, since size comes straight from the archive.
    if (size > max_size)
        throw Error(std::string(what) + " is too large");
    std::string s(static_cast<size_t>(size), '\0');
    read_exact(reinterpret_cast<uint8_t*>(s.data()), s.size());
    // The filler is consumed too, so the next header read starts on a block boundary.
    skip(padded(size));
    return s;
}

bool TarReader::next(TarEntry& entry)
{
    if (ended_)
        return false;
    skip(remaining_ + padding_);
    remaining_ = padding_ = 0;

    PaxOverrides pax;
    std::optional<std::string> long_name;
    for (;;) {
        std::array<uint8_t, kBlock> h;
        const size_t got = input_.read(h.data(), h.size());
        // End of input is a normal end only when no override is pending; an extension header
        // without its entry counts as truncated.
        if (got == 0 && !pax.path && !pax.size && !long_name) {
            ended_ = true;  // the archive stops at a block boundary without end marker
            return false;
        }
        if (got != h.size())
            throw Error("tar archive is truncated");
        // This test must precede the checksum: a zero block stores 0 but sums to 256 (eight
        // spaces), so it would be refused.
        if (std::all_of(h.begin(), h.end(), [](uint8_t b) { return b == 0; })) {
            ended_ = true;
            // Read to the end of the compressed stream so that its checksum is verified.
            std::array<uint8_t, 16384> sink;
            while (input_.read(sink.data(), sink.size()) == sink.size()) {
            }
            return false;
        }
        if (!checksum_ok(h.data()))
            throw Error("tar header checksum mismatch");
        const auto size_field = parse_number(h.data() + 124, 12);
        if (!size_field)
            throw Error("invalid size field in tar header");
        const char type = static_cast<char>(h[156]);

        if (type == 'x' || type == 'g') {
            const std::string data = read_small_member(*size_field, kMaxExtendedHeader, "pax extended header");
            if (type == 'x')
                parse_pax(data, pax);  // a global header's records are not needed here
            continue;
        }
        if (type == 'L') {
            std::string name = read_small_member(*size_field, kMaxLongName, "long file name");
            long_name = field(reinterpret_cast<const uint8_t*>(name.data()), name.size());
            continue;
        }
        if (type == 'K') {
            read_small_member(*size_field, kMaxLongName, "long link name");
            continue;
        }

        // A pax path wins over a long name, and both win over the header's own fields.
        std::string path;
        if (pax.path) {
            path = *pax.path;
        } else if (long_name) {
            path = *long_name;
        } else {
            path = field(h.data(), 100);
            // The NUL in the magic matters: GNU headers have a space there and use the prefix area
            // for other data.
            const bool ustar = std::memcmp(h.data() + 257, "ustar\0", 6) == 0;
            const std::string prefix = ustar ? field(h.data() + 345, 155) : std::string();
            if (!prefix.empty())
                path = prefix + "/" + path;
        }
        entry.path = std::move(path);
        entry.type = type;
        // Links, devices, folders and fifos carry no content whatever their size field says.
        const bool has_data = !(type >= '1' && type <= '6');
        // A pax size replaces the header field, whose usual eleven octal digits stop short of 8
        // GiB.
        entry.size = has_data ? pax.size.value_or(*size_field) : 0;
        if (entry.size > (uint64_t(1) << 40))
            throw Error("tar entry size out of range");
        remaining_ = entry.size;
        padding_ = padded(entry.size);
        return true;
    }
}

void TarReader::read_content(std::vector<uint8_t>& out, uint64_t max_size)
{
    if (remaining_ > max_size)
        throw Error("archive member of " + std::to_string(remaining_) + " bytes exceeds the limit of "
                    + std::to_string(max_size) + " bytes");
    // The header's size is the file's claim: the buffer grows with what actually arrives, so a short
    // archive claiming a large member costs memory in proportion to its own size.
    constexpr uint64_t chunk = 256 << 10;
    out.clear();
    while (remaining_ > 0) {
        // A member of 600 KiB arrives as 256, 256 and 88 KiB. A second call for the same entry
        // yields an empty buffer, as remaining_ is then 0.
        const size_t at = out.size(), n = static_cast<size_t>(std::min(remaining_, chunk));
        out.resize(at + n);
        read_exact(out.data() + at, n);
        remaining_ -= n;
    }
}

}  // namespace dfnr
