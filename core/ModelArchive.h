// An unpacked model archive: the parsed configuration and the bytes of the three networks.
//
// The archive is a gzip-compressed tar. Members are matched by the last component of their path:
// "enc.onnx", "erb_dec.onnx", "df_dec.onnx" and "config.ini"; every other entry is skipped.
// [message thread] Allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/IniDocument.h"

namespace dfnr {

struct ModelArchive {
    IniDocument config;            ///< empty until config.ini is read
    std::vector<uint8_t> enc;      ///< encoder network (ONNX)
    std::vector<uint8_t> erb_dec;  ///< ERB-gain decoder network (ONNX)
    std::vector<uint8_t> df_dec;   ///< deep-filter coefficient decoder network (ONNX)

    /// Largest accepted member (64 MB) and total unpacked size (256 MB).
    static constexpr uint64_t max_member_size = 64ull << 20;
    static constexpr uint64_t max_unpacked_size = 256ull << 20;

    /// Unpacks the archive at `path`. Throws Error with the texts of the model-archive failures
    /// ("Could not open model tar file.", ...) and InternalFailure for an undecodable entry path.
    static ModelArchive from_file(const std::string& path);
    /// Unpacks an archive held in memory, with the same errors.
    static ModelArchive from_bytes(const uint8_t* data, size_t size);
};

/// True when `bytes` are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(const char* bytes, size_t size);

}  // namespace dfnr
