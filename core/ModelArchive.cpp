#include "core/ModelArchive.h"

#include <memory>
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

ModelArchive unpack(ByteSource& source)
{
    ModelArchive archive;
    std::unique_ptr<GzipReader> gzip;
    try {
        gzip = std::make_unique<GzipReader>(source, ModelArchive::max_unpacked_size);
    } catch (const Error& e) {
        throw Error("Could not extract models from tar file.", e.what());
    }
    TarReader tar(*gzip);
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
    FileSource source(path);
    return unpack(source);
}

ModelArchive ModelArchive::from_bytes(const uint8_t* data, size_t size)
{
    MemorySource source(data, size);
    return unpack(source);
}

}  // namespace dfnr
