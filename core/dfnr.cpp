// The C interface. No failure crosses it: every exception is caught in the function it occurs in.
#include "core/dfnr.h"

#include <cstring>
#include <string>

#include "core/BuiltinArchive.h"
#include "core/DfnrInternal.h"
#include "core/Error.h"
#include "core/ModelArchive.h"

namespace dfnr {

namespace {

constexpr const char* kPanic = "panic while creating Sorvanto engine";

// Copies at most len - 1 bytes and always ends with a NUL: with len 6, "panic while creating..."
// becomes "panic" with the NUL at index 5. The cut counts bytes, so it can fall inside a
// multi-byte UTF-8 character.
void write_error(char* buf, size_t len, const std::string& message)
{
    if (buf == nullptr || len == 0)
        return;
    const size_t n = std::min(message.size(), len - 1);
    std::memcpy(buf, message.data(), n);
    buf[n] = '\0';
}

EngineParams creation_params(float atten_lim_db)
{
    EngineParams p;
    p.channels = 1;
    // Stored although the post-filter starts disabled below; dfnr_set_post_filter_beta with a
    // positive value is what turns it on.
    p.post_filter_beta = 0.02f;
    p.atten_lim_db = atten_lim_db;
    p.min_lsnr_db = -15.0f;
    p.max_lsnr_erb_db = 35.0f;
    p.max_lsnr_df_db = 35.0f;
    p.reduce_mask = MaskReduction::Mean;
    p.post_filter_enabled = false;
    return p;
}

}  // namespace

DfnrState* create_state(const char* model_path, float atten_lim_db, char* err_buf, size_t err_buf_len,
                        const NetworkBuilder& build)
{
    // The null test must come first, since the second operand reads the first character.
    const bool builtin = model_path == nullptr || model_path[0] == '\0';
    if (!builtin && !is_valid_utf8(model_path, std::strlen(model_path))) {
        write_error(err_buf, err_buf_len, "model path is not valid UTF-8");
        return nullptr;
    }
    try {
        ModelArchive archive;
        if (builtin) {
            try {
                archive = ModelArchive::from_bytes(builtin_archive_data(), builtin_archive_size());
            } catch (const Error& e) {
                throw InternalFailure(std::string("built-in model archive: ") + e.what());
            }
        } else {
            archive = ModelArchive::from_file(model_path);
        }
        auto state = std::make_unique<DfnrState>();
        state->tract = DfTract::create(std::move(archive), creation_params(atten_lim_db), build);
        // Ownership passes to the caller only once the tract is assigned; if create throws, the
        // unique_ptr frees the state. The other entry points dereference handle->tract after
        // checking the handle alone, so no handle may leave here before that assignment.
        return state.release();
    } catch (const Error& e) {
        // A message can come out empty from the archive's own text (a name, a field); a refusal still says why.
        const char* why = e.what();
        write_error(err_buf, err_buf_len, why != nullptr && why[0] != '\0' ? why : "model archive refused");
    } catch (...) {
        // Whatever is not an Error, such as std::bad_alloc, gets this fixed text, and control then
        // falls through to the null return.
        write_error(err_buf, err_buf_len, kPanic);
    }
    return nullptr;
}

// The pointer is borrowed: the handle keeps ownership, and dfnr_free ends its life.
DfTract* tract_of(DfnrState* handle) { return handle != nullptr ? handle->tract.get() : nullptr; }

}  // namespace dfnr

extern "C" {

DfnrState* dfnr_create(const char* model_path, float atten_lim_db, char* err_buf, size_t err_buf_len)
{
    // Also covers write_error calls inside create_state's handlers, where building the std::string
    // argument may allocate and throw; the caller then gets null without a message.
    try {
        return dfnr::create_state(model_path, atten_lim_db, err_buf, err_buf_len, dfnr::runtime_network_builder());
    } catch (...) {  // building the default builder itself cannot fail, but nothing may escape
        return nullptr;
    }
}

void dfnr_free(DfnrState* handle)
{
    if (handle == nullptr)
        return;
    try {
        handle->tract.reset();
    } catch (...) {
    }
    delete handle;
}

size_t dfnr_frame_length(const DfnrState* handle) { return handle != nullptr ? handle->tract->hop_size : 0; }

size_t dfnr_sample_rate(const DfnrState* handle) { return handle != nullptr ? handle->tract->sr : 0; }

size_t dfnr_latency_samples(const DfnrState* handle)
{
    return handle != nullptr ? handle->tract->latency_samples() : 0;
}

int32_t dfnr_process_frame(DfnrState* handle, const float* input, float* output, float* lsnr_out)
{
    if (handle == nullptr)
        return 1;
    if (input == nullptr || output == nullptr)
        return 2;
    dfnr::DfTract& t = *handle->tract;
    // One channel, matching creation_params; both buffers must hold hop_size floats, the count
    // dfnr_frame_length reports.
    const dfnr::FrameResult r = t.process(input, output, 1, t.hop_size);
    if (r.error != nullptr) {
        // Overwrites whatever the failed call may have left in the buffer, so the caller plays
        // silence instead of a partial frame.
        std::memset(output, 0, sizeof(float) * t.hop_size);
        return 3;
    }
    if (lsnr_out != nullptr)
        *lsnr_out = r.lsnr;
    return 0;
}

void dfnr_set_atten_lim(DfnrState* handle, float db)
{
    if (handle != nullptr)
        handle->tract->set_atten_lim_db(db);
}

void dfnr_set_post_filter_beta(DfnrState* handle, float beta)
{
    if (handle != nullptr)
        handle->tract->set_post_filter_beta(beta);
}

void dfnr_set_thresholds(DfnrState* handle, float min_lsnr_db, float max_lsnr_erb_db, float max_lsnr_df_db)
{
    if (handle == nullptr)
        return;
    // The values are not compared with each other, so a minimum above a maximum is kept as given.
    handle->tract->min_lsnr_db = min_lsnr_db;
    handle->tract->max_lsnr_erb_db = max_lsnr_erb_db;
    handle->tract->max_lsnr_df_db = max_lsnr_df_db;
}

// A string literal: it stays valid for the life of the library, needs no handle and must not be
// freed.
const char* dfnr_version(void) { return "dfnr 0.1.0 / Sorvanto 0.5.6"; }

}  // extern "C"
