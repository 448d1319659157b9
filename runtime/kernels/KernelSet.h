// The matrix and activation kernels a network runs with, chosen once when it is built: the AVX-512
// or AVX2 + FMA versions when the processor runs them, else the portable ones; and the format its
// constant matrices are stored in. Each operator keeps the pointers it needs, so running a network
// neither dispatches nor does any first-use work.
#pragma once

#include "runtime/kernels/Activations.h"
#include "runtime/kernels/Gemm.h"

namespace nrt::kernels {

/// How the constant matrices of matrix-vector products (GRU, MatMul and Einsum weights) are stored,
/// and what convolutions multiply in. Float32 is the reference; bfloat16 halves the bytes a frame
/// streams from cache, and convolutions multiply bfloat16 weights with activations rounded to
/// bfloat16 (twice the products per instruction with the processor's bfloat16 dot product). Int8
/// stores the matrices as signed bytes with a scale per row (Int8.h), a quarter of float32's bytes,
/// and convolutions as with bfloat16: their weights are few and read once per position.
enum class WeightFormat { Float32, BFloat16, Int8 };

struct KernelSet {
    decltype(&ref::gemv) gemv;
    decltype(&ref::gemvBf16) gemvBf16;
    decltype(&ref::gemm) gemm;
    decltype(&ref::transpose) transpose;
    decltype(&ref::gemmBf16) gemmBf16;
    decltype(&ref::packBf16Pairs) packBf16Pairs;
    decltype(&ref::packBf16Rows) packBf16Rows;
    decltype(&ref::gemvInt8) gemvInt8;
    decltype(&ref::sigmoid) sigmoid;
    decltype(&ref::tanh) tanh;
    decltype(&ref::relu) relu;
    WeightFormat weights;
    /// True where the processor multiplies bfloat16 pairs itself (AVX512_BF16): only there do
    /// convolutions round their activations to bfloat16, since widening both factors to float32
    /// costs more than the narrower weights save (PackedGemm).
    bool bf16Products;
    const char* name;  ///< "avx512-bf16-vnni", "avx512-bf16", "avx512f", "avx2-fma" or "portable"
};

/// The fastest set this processor runs; the portable one when NIMBUS_NO_SIMD=1 is in the environment.
/// Weights in bfloat16, or as NIMBUS_WEIGHTS in the environment says: float32, bfloat16 or int8. Asks the processor and
/// the environment on every call. [message thread] Called when a network is built.
KernelSet selectKernels() noexcept;

/// The plain reference kernels, float32 weights.
KernelSet portableKernels() noexcept;

/// "float32", "bfloat16" or "int8".
const char* weightFormatName(WeightFormat f) noexcept;

}  // namespace nrt::kernels
