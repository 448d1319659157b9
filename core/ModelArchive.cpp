#include "core/ModelArchive.h"

#include <libdeflate.h>
#include <memory>
#include <optional>
#include <string_view>

#include "core/ByteSource.h"
#include "core/Error.h"
#include "core/GzipReader.h"
#include "core/TarReader.h"

namespace dfnr {

namespace {

/// The last path component, ignoring empty and "." components; empty for "..".
std::string_view last_component(std::string_view path)
{
    while (!path.empty()) {
        const size_t slash = path.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (!name.empty() && name != ".")
            return name == ".." ? std::string_view() : name;
        path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    }
    return {};
}

/// Reads the members out of a decompressed tar stream.
ModelArchive unpack_tar(ByteSource& source)
{
    ModelArchive archive;
    TarReader tar(source);
    bool seen[3] = {false, false, false};
    const char* const names[3] = {"enc.onnx", "erb_dec.onnx", "df_dec.onnx"};
    std::vector<uint8_t>* const buffers[3] = {&archive.enc, &archive.erb_dec, &archive.df_dec};

    for (;;) {
        TarEntry entry;
        try {
            if (!tar.next(entry))
                break;
        } catch (const Error& e) {
            throw Error("Could not open model tar entry.", e.what());
        }
        if (!is_valid_utf8(entry.path.data(), entry.path.size()))
            throw InternalFailure("model archive entry path is not valid UTF-8");
        if (!entry.is_regular_file())
            continue;
        const std::string_view name = last_component(entry.path);

        bool network = false;
        for (int i = 0; i < 3; ++i) {
            if (name != names[i])
                continue;
            network = true;
            // Two copies of a network would be glued into one unreadable file; say so instead.
            if (seen[i])
                throw Error(std::string("Model tar file holds more than one ") + names[i] + ".");
            seen[i] = true;
            tar.read_content(*buffers[i], ModelArchive::max_member_size);
            break;
        }
        if (network || name != "config.ini")
            continue;
        try {
            std::vector<uint8_t> bytes;
            tar.read_content(bytes, ModelArchive::max_member_size);
            const char* text = reinterpret_cast<const char*>(bytes.data());
            if (!is_valid_utf8(text, bytes.size()))
                throw Error("stream did not contain valid UTF-8");
            archive.config = IniDocument::parse(std::string_view(text, bytes.size()));
        } catch (const Error& e) {
            throw Error("Could not load config from tar file.", e.what());
        }
    }
    return archive;
}

/// The whole decompressed content of the first gzip member, or nothing when the data is not a
/// complete, intact gzip member (the streaming reader then reports what is wrong and where).
/// One call into the whole-buffer decoder is about twice as fast as streaming inflate.
std::optional<std::vector<uint8_t>> decompress_whole(const uint8_t* data, size_t size)
{
    if (size < 18 || data[0] != 0x1f || data[1] != 0x8b)
        return std::nullopt;
    // The trailer's length field holds the size modulo 2^32; valid when nothing follows the member.
    // It is the file's own claim: the buffer is sized by it only when the deflate data between the
    // 10-byte header and the 8-byte trailer could produce that much (at most 1032 bytes per byte, a
    // 258-byte match in two bits), so a lying file costs memory in proportion to its size.
    const uint32_t isize = uint32_t(data[size - 4]) | uint32_t(data[size - 3]) << 8 | uint32_t(data[size - 2]) << 16
                           | uint32_t(data[size - 1]) << 24;
    constexpr uint64_t max_deflate_ratio = 1032;
    if (isize > ModelArchive::max_unpacked_size || isize > (uint64_t(size) - 18) * max_deflate_ratio)
        return std::nullopt;
    std::vector<uint8_t> out(isize);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (d == nullptr)
        return std::nullopt;
    size_t in_used = 0, out_used = 0;
    const libdeflate_result rc = libdeflate_gzip_decompress_ex(d, data, size, out.data(), out.size(), &in_used, &out_used);
    libdeflate_free_decompressor(d);
    if (rc != LIBDEFLATE_SUCCESS || out_used != out.size() || in_used != size)
        return std::nullopt;
    return out;
}

ModelArchive unpack_gzip(const uint8_t* data, size_t size)
{
    if (auto tar = decompress_whole(data, size)) {
        MemorySource source(tar->data(), tar->size());
        return unpack_tar(source);
    }
    MemorySource compressed(data, size);
    std::unique_ptr<GzipReader> gzip;
    try {
        gzip = std::make_unique<GzipReader>(compressed, ModelArchive::max_unpacked_size);
    } catch (const Error& e) {
        throw Error("Could not extract models from tar file.", e.what());
    }
    return unpack_tar(*gzip);
}

}  // namespace

bool is_valid_utf8(const char* bytes, size_t size)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < size) {
        const unsigned char c = s[i];
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (size - i <= n)
            return false;
        for (size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

ModelArchive ModelArchive::from_file(const std::string& path)
{
    std::vector<uint8_t> bytes;
    {
        FileSource file(path);
        uint8_t chunk[65536];
        while (const size_t n = file.read(chunk, sizeof chunk)) {
            if (bytes.size() + n > max_unpacked_size)
                throw Error("Could not open model tar file.", "file is larger than "
                                                                  + std::to_string(max_unpacked_size >> 20) + " MB");
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    }
    return unpack_gzip(bytes.data(), bytes.size());
}

ModelArchive ModelArchive::from_bytes(const uint8_t* data, size_t size) { return unpack_gzip(data, size); }

}  // namespace dfnr
