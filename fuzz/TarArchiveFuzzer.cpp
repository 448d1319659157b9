// Fuzzes the tar and INI layers of the model archive reader. The input is an uncompressed tar; it
// is wrapped in a stored (uncompressed) gzip member here, so that mutations reach tar headers and
// INI text directly instead of being lost in deflate's bit stream.
#include "core/Error.h"
#include "core/ModelArchive.h"
#include "core/tests/ArchiveBuilder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> gz = dfnr::test::gzip(data, size, 0);
    try {
        const dfnr::ModelArchive archive = dfnr::ModelArchive::from_bytes(gz.data(), gz.size());
        (void)archive;
    } catch (const dfnr::Error&) {
    } catch (const dfnr::InternalFailure&) {
    }
    return 0;
}
