// The suppression core's C-callable interface.
//
// A handle owns one suppression engine built from a model archive (a gzip-compressed tar holding
// enc.onnx, erb_dec.onnx, df_dec.onnx and config.ini). No failure crosses this interface: failures
// become a null handle, a return code, or a message in a caller-supplied buffer.
//
// Calls on one handle must not overlap. Creation and destruction are heavy (message thread);
// dfnr_process_frame and the setters are meant for the audio thread.
#ifndef NIMBUS_CORE_DFNR_H
#define NIMBUS_CORE_DFNR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DfnrState DfnrState;

/// Builds an engine from the archive at `model_path` (UTF-8), or from the built-in archive when the
/// path is null or empty. On failure returns null and, when `err_buf` is not null and `err_buf_len`
/// is at least 1, writes the first min(len, err_buf_len - 1) bytes of the message and a NUL.
DfnrState* dfnr_create(const char* model_path, float atten_lim_db, char* err_buf, size_t err_buf_len);

/// Destroys the engine; a null handle is ignored.
void dfnr_free(DfnrState* handle);

/// Samples per frame (the model's hop size); 0 for a null handle.
size_t dfnr_frame_length(const DfnrState* handle);
/// The model's sample rate in Hz; 0 for a null handle.
size_t dfnr_sample_rate(const DfnrState* handle);
/// Algorithmic latency in samples; 0 for a null handle.
size_t dfnr_latency_samples(const DfnrState* handle);

/// Suppresses noise in one frame of dfnr_frame_length samples. `input` and `output` are distinct.
/// Returns 0 on success (and writes the frame's local SNR estimate in dB to `lsnr_out` if not null),
/// 1 for a null handle, 2 for a null buffer (nothing touched), 3 when processing failed (output
/// zeroed, lsnr_out untouched). Never allocates once the engine is built.
int32_t dfnr_process_frame(DfnrState* handle, const float* input, float* output, float* lsnr_out);

/// Attenuation limit in dB; the sign is ignored, |db| >= 100 means no limit, |db| < 0.01 means 0 dB.
void dfnr_set_atten_lim(DfnrState* handle, float db);
/// Post-filter strength; beta > 0 switches the post-filter on, anything else (NaN too) off.
void dfnr_set_post_filter_beta(DfnrState* handle, float beta);
/// The three local-SNR thresholds in dB, stored unchanged.
void dfnr_set_thresholds(DfnrState* handle, float min_lsnr_db, float max_lsnr_erb_db, float max_lsnr_df_db);

/// "dfnr 0.1.0 / Sorvanto 0.5.6"; owned by the library.
const char* dfnr_version(void);

#ifdef __cplusplus
}
#endif

#endif
