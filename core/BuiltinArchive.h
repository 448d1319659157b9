// The model archive linked into the library (a gzip-compressed tar), assembled from
// models/builtin.tar.gz at build time. Empty when the build had no archive.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dfnr {

const uint8_t* builtin_archive_data();
size_t builtin_archive_size();

}  // namespace dfnr
