// Fuzzes the tar and INI layers of the model archive reader. The input is an uncompressed tar; it
// is wrapped in a stored (uncompressed) gzip member here, so that mutations reach tar headers and
// INI text directly instead of being lost in deflate's bit stream.
#include "core/Error.h"
#include "core/ModelArchive.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

std::vector<uint8_t> stored_gzip(const uint8_t* data, size_t size)
{
    z_stream z{};
    deflateInit2(&z, 0, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&z, size) + 64);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> gz = stored_gzip(data, size);
    try {
        const dfnr::ModelArchive archive = dfnr::ModelArchive::from_bytes(gz.data(), gz.size());
        (void)archive;
    } catch (const dfnr::Error&) {
    } catch (const dfnr::InternalFailure&) {
    }
    return 0;
}
