// Fuzzes dfnr_create on whole model archives, then runs a few frames on whatever it accepts.
//
// The input is an uncompressed tar (seeded with the small fixture model); it is wrapped in a stored
// gzip member and written to a file, so that mutations reach the networks and the configuration
// rather than deflate's bit stream. No failure may cross the C interface, and an accepted model must
// give finite output or report the frame as failed.
#include "core/dfnr.h"
#include "core/tests/ArchiveBuilder.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string& scratchPath()
{
    static const std::string path = "/tmp/nimbus-fuzz-dfnr-" + std::to_string(getpid()) + ".tar.gz";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> archive = dfnr::test::gzip(data, size, 0);
    if (std::FILE* f = std::fopen(scratchPath().c_str(), "wb")) {
        std::fwrite(archive.data(), 1, archive.size(), f);
        std::fclose(f);
    } else {
        return 0;
    }
    char error[256];
    DfnrState* handle = dfnr_create(scratchPath().c_str(), 100.0f, error, sizeof error);
    std::remove(scratchPath().c_str());
    if (handle == nullptr) {
        if (error[0] == '\0')
            std::abort();  // a refusal must say why
        return 0;
    }
    const size_t frame = dfnr_frame_length(handle);
    if (frame == 0 || frame > (1u << 16))
        std::abort();
    std::vector<float> in(frame), out(frame);
    for (int f = 0; f < 4; ++f) {
        for (size_t i = 0; i < frame; ++i)
            in[i] = 0.3f * std::sin(0.05f * static_cast<float>(f * frame + i));
        float lsnr = 0.0f;
        const int32_t rc = dfnr_process_frame(handle, in.data(), out.data(), &lsnr);
        if (rc != 0 && rc != 3)
            std::abort();
        for (float y : out)
            if (!std::isfinite(y))
                std::abort();
    }
    dfnr_free(handle);
    return 0;
}
