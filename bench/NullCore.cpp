// The core's C interface with no engine behind it: every model fails to load, so the voice engine
// runs its no-core path and a benchmark measures the engine's own cost.
#include "core/dfnr.h"

extern "C" {
DfnrState* dfnr_create(const char*, float, char* err_buf, size_t err_buf_len) {
    if (err_buf && err_buf_len) err_buf[0] = '\0';
    return nullptr;
}
void dfnr_free(DfnrState*) {}
size_t dfnr_frame_length(const DfnrState*) { return 0; }
size_t dfnr_sample_rate(const DfnrState*) { return 0; }
size_t dfnr_latency_samples(const DfnrState*) { return 0; }
int32_t dfnr_process_frame(DfnrState*, const float*, float*, float*) { return 1; }
void dfnr_set_atten_lim(DfnrState*, float) {}
void dfnr_set_post_filter_beta(DfnrState*, float) {}
void dfnr_set_thresholds(DfnrState*, float, float, float) {}
const char* dfnr_version(void) { return "none"; }
}
