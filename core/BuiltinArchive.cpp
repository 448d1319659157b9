/*
 * Exposes the bytes between two C-linkage symbols as a pointer and a length; coinciding symbols
 * give length zero.
 */
#include "core/BuiltinArchive.h"

extern "C" {
extern const uint8_t nimbus_builtin_archive_begin[];
extern const uint8_t nimbus_builtin_archive_end[];
}

namespace dfnr {

const uint8_t* builtin_archive_data() { return nimbus_builtin_archive_begin; }

size_t builtin_archive_size()
{
    return static_cast<size_t>(nimbus_builtin_archive_end - nimbus_builtin_archive_begin);
}

}  // namespace dfnr
