// Fuzzes the model archive reader with whole files: gzip framing, tar headers, INI text.
//
// Every failure must surface as dfnr::Error or dfnr::InternalFailure; anything else (a crash, a
// sanitizer report, another exception type, a hang) is a finding.
#include "core/Error.h"
#include "core/ModelArchive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const dfnr::ModelArchive archive = dfnr::ModelArchive::from_bytes(data, size);
        (void)archive;
    } catch (const dfnr::Error&) {
    } catch (const dfnr::InternalFailure&) {
    }
    return 0;
}
