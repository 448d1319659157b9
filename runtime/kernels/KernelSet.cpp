/*
 * Builds the table of kernel pointers by layering: it starts from the reference set, replaces it
 * whole when AVX2 and FMA are present, then overwrites single entries for each AVX-512 extension
 * found. Later steps win, so their order matters. The weight format is settled last, from the
 * environment, independently of the processor.
 */
#include "runtime/kernels/KernelSet.h"

#include <cstdlib>
#include <cstring>

#include "runtime/kernels/CpuFeatures.h"

namespace nrt::kernels {

KernelSet portableKernels() noexcept {
    return {.gemv = ref::gemv,
            .gemvBf16 = ref::gemvBf16,
            .gemm = ref::gemm,
            .transpose = ref::transpose,
            .gemmBf16 = ref::gemmBf16,
            .packBf16Pairs = ref::packBf16Pairs,
            .packBf16Rows = ref::packBf16Rows,
            .gemvInt8 = ref::gemvInt8,
            .sigmoid = ref::sigmoid,
            .tanh = ref::tanh,
            .relu = ref::relu,
            .weights = WeightFormat::Float32,
            .bf16Products = false,
            .name = "portable"};
}

KernelSet selectKernels() noexcept {
    KernelSet k = portableKernels();
    if (cpuHasAvx2Fma())
        k = {.gemv = avx2::gemv,
             .gemvBf16 = avx2::gemvBf16,
             .gemm = avx2::gemm,
             .transpose = avx2::transpose,
             .gemmBf16 = avx2::gemmBf16,
             .packBf16Pairs = avx2::packBf16Pairs,
             .packBf16Rows = avx2::packBf16Rows,
             .gemvInt8 = avx2::gemvInt8,
             .sigmoid = avx2::sigmoid,
             .tanh = avx2::tanh,
             .relu = avx2::relu,
             .weights = k.weights,
             .bf16Products = false,
             .name = "avx2-fma"};
    // Only these entries change; gemv, transpose, gemvInt8 and the activations keep whatever the
    // earlier steps chose.
    if (cpuHasAvx512()) {
        k.gemvBf16 = avx512::gemvBf16;
        k.gemm = avx512::gemm;
        k.gemmBf16 = avx512::gemmBf16;
        k.packBf16Pairs = avx512::packBf16Pairs;
        k.packBf16Rows = avx512::packBf16Rows;
        k.name = "avx512f";
    }
    // Must follow the block above, which would otherwise put the plain bfloat16 kernels back. The
    // packers stay as they are, so both products read the same packed layout.
    if (cpuHasAvx512Bf16()) {
        k.gemvBf16 = avx512::gemvBf16Dot;
        k.gemmBf16 = avx512::gemmBf16Dot;
        k.bf16Products = true;
        k.name = "avx512-bf16";
    }
    if (cpuHasAvx512Vnni()) {
        k.gemvInt8 = avx512::gemvInt8Vnni;
        k.name = cpuHasAvx512Bf16() ? "avx512-bf16-vnni" : "avx512-vnni";
    }
    const char* w = std::getenv("NIMBUS_WEIGHTS");
    // Replaces the Float32 inherited from the portable set. The match is exact, so an unset
    // variable, "bfloat16" or an unknown spelling such as "INT8" all give bfloat16.
    k.weights = WeightFormat::BFloat16;
    if (w && std::strcmp(w, "float32") == 0) k.weights = WeightFormat::Float32;
    if (w && std::strcmp(w, "int8") == 0) k.weights = WeightFormat::Int8;
    return k;
}

const char* weightFormatName(WeightFormat f) noexcept {
    return f == WeightFormat::BFloat16 ? "bfloat16" : f == WeightFormat::Int8 ? "int8" : "float32";
}

}  // namespace nrt::kernels
