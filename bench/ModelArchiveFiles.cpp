/*
 * Loads archive members into memory, keyed by file name without directories. A folder is read as
 * four loose files that must all open; any other path is decompressed whole through zlib and then
 * walked as a tar, one header block at a time.
 */
#include "ModelArchiveFiles.h"

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace nimbus::bench {

std::map<std::string, std::vector<uint8_t>> readArchiveMembers(const std::string& path) {
    if (std::filesystem::is_directory(path)) {
        std::map<std::string, std::vector<uint8_t>> members;
        for (const char* name : {"enc.onnx", "erb_dec.onnx", "df_dec.onnx", "config.ini"}) {
            std::ifstream in(std::filesystem::path(path) / name, std::ios::binary);
            if (!in) throw std::runtime_error("cannot open " + path + "/" + name);
            members[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return members;
    }
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> tar;
    uint8_t buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) tar.insert(tar.end(), buf, buf + n);
    gzclose(f);
    // n still holds the last gzread result: 0 at the end of the data, negative on an error.
    // Testing it after gzclose releases the handle on both paths.
    if (n < 0) throw std::runtime_error("cannot decompress " + path);
    std::map<std::string, std::vector<uint8_t>> members;
    for (size_t pos = 0; pos + 512 <= tar.size();) {
        const char* h = reinterpret_cast<const char*>(tar.data() + pos);
        if (h[0] == 0) break;
        // A name that fills all 100 bytes has no terminator, hence the bounded length.
        std::string name(h, strnlen(h, 100));
        const std::string prefix(h + 345, strnlen(h + 345, 155));
        if (!prefix.empty()) name = prefix + "/" + name;
        const size_t size = std::strtoull(std::string(h + 124, 12).c_str(), nullptr, 8);
        const char type = h[156];
        pos += 512;
        if (pos + size > tar.size()) throw std::runtime_error("truncated tar entry " + name);
        if (type == '0' || type == '\0') {
            const std::string last = name.substr(name.find_last_of('/') + 1);
            members[last].assign(tar.begin() + long(pos), tar.begin() + long(pos + size));
        }
        // Data is padded to whole 512-byte blocks: a 700-byte member advances pos by 1024, an
        // empty one by 0.
        pos += (size + 511) / 512 * 512;
    }
    return members;
}

}  // namespace nimbus::bench
