// 8-bit weights for matrix-vector products: each row stored as signed bytes q with one float scale,
// w[k] ~= scale * q[k], |q| <= 127, the scale max|w| / 127 of the row; rows padded with zeros to a
// multiple of 64 bytes (one vector), so that kernels read whole vectors. The row's sum of q is kept
// beside it for kernels that carry x as unsigned digits (GemvInt8Avx512.cpp).
//
// A row rounded this way keeps about 7 significant bits of its largest weight instead of
// bfloat16's 8 per weight; on the suppression networks the core's output moves -52 dB relative to
// float32 weights (-48 dB on mixtures at -5 dB SNR) against bfloat16's -61 dB, at half the bytes
// a frame reads. Choosing the scale to minimise each row's squared error instead of max / 127
// changes nothing measurable.
#pragma once

#include <cmath>
#include <cstdint>

namespace nrt::kernels {

inline constexpr int64_t kInt8Block = 64;

/// Row stride of a packed row of K columns: whole vectors.
inline int64_t int8RowStride(int64_t K) noexcept { return (K + kInt8Block - 1) / kInt8Block * kInt8Block; }

/// Rounds one row of K floats into out[0..int8RowStride(K)) (zeros past K); returns its scale.
/// A row of zeros gets scale 0. Non-finite weights have no 8-bit form: the caller keeps such a
/// matrix in another format (int8RowRepresentable).
inline float packInt8Row(const float* w, int64_t K, int8_t* out, int32_t* rowSum) noexcept {
    float mx = 0.0f;
    for (int64_t k = 0; k < K; ++k) mx = std::fmax(mx, std::fabs(w[k]));
    const float scale = mx / 127.0f;
    int32_t sum = 0;
    for (int64_t k = 0; k < int8RowStride(K); ++k) {
        int32_t q = 0;
        if (k < K && mx > 0.0f) q = int32_t(std::nearbyint(w[k] / scale));
        q = q > 127 ? 127 : (q < -127 ? -127 : q);
        out[k] = int8_t(q);
        sum += q;
    }
    *rowSum = sum;
    return scale;
}

/// True when every weight of the row is finite (and so has an 8-bit form).
inline bool int8RowRepresentable(const float* w, int64_t K) noexcept {
    for (int64_t k = 0; k < K; ++k)
        if (!std::isfinite(w[k])) return false;
    return true;
}

}  // namespace nrt::kernels
