// bfloat16 weights: the upper half of a float32 (sign, 8-bit exponent, 7 stored mantissa bits), so
// widening is a 16-bit shift. Rows are stored in blocks of 32 values; the 16 32-bit lanes of a block
// hold, lane i, the value of column k+i in the low half and of column k+16+i in the high half. A
// shift left by 16 then yields columns k..k+15 as floats and masking the low half yields k+16..k+31,
// each lined up with a plain load of the activations; no shuffles on any instruction set.
//
// Matrix products (gemmBf16) take the right-hand factor B [K][N] in pairs instead: row j of the
// packed matrix holds, as 32-bit lanes, the pairs (B[2j][n], B[2j+1][n]) for every column n, the
// first in the low half; the left-hand factor's rows keep their natural order, so that one 32-bit
// load of A[m][2j..2j+1] broadcasts the matching pair. That is the operand layout of the processor's
// bfloat16 dot product (vdpbf16ps), which multiplies and adds such pairs lane by lane. An odd K gets
// a zero pair partner in both factors.
#pragma once

#include <cstdint>
#include <cstring>

namespace nrt::kernels {

inline constexpr int64_t kBf16Block = 32;

/// Round to nearest, ties to even; NaN stays a (quiet) NaN, infinities stay infinite.
inline uint16_t toBf16(float f) noexcept {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    if ((u & 0x7fffffffu) > 0x7f800000u) return uint16_t((u >> 16) | 0x0040u);
    u += 0x7fffu + ((u >> 16) & 1u);
    return uint16_t(u >> 16);
}

inline float fromBf16(uint16_t h) noexcept {
    const uint32_t u = uint32_t(h) << 16;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

/// Values of a row of K in pairs: K rounded up to even.
inline int64_t bf16PairedLength(int64_t K) noexcept { return (K + 1) / 2 * 2; }

/// Row stride of a packed row of K columns: whole blocks.
inline int64_t bf16RowStride(int64_t K) noexcept { return (K + kBf16Block - 1) / kBf16Block * kBf16Block; }

/// Packs one row of K floats into bf16RowStride(K) values in the block layout, zeros past K.
inline void packBf16Row(const float* w, int64_t K, uint16_t* out) noexcept {
    const int64_t stride = bf16RowStride(K);
    for (int64_t k0 = 0; k0 < stride; k0 += kBf16Block)
        for (int64_t i = 0; i < kBf16Block / 2; ++i) {
            const int64_t lo = k0 + i, hi = k0 + kBf16Block / 2 + i;
            out[k0 + 2 * i] = lo < K ? toBf16(w[lo]) : 0;
            out[k0 + 2 * i + 1] = hi < K ? toBf16(w[hi]) : 0;
        }
}

/// Value of column k of a row packed by packBf16Row.
inline float unpackBf16(const uint16_t* row, int64_t k) noexcept {
    const int64_t k0 = k / kBf16Block * kBf16Block, i = k - k0, half = kBf16Block / 2;
    return fromBf16(row[k0 + 2 * (i % half) + i / half]);
}

}  // namespace nrt::kernels
