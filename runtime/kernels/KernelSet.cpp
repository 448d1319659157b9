#include "runtime/kernels/KernelSet.h"

#include <cstdlib>
#include <cstring>

#include "runtime/kernels/CpuFeatures.h"

namespace nrt::kernels {

KernelSet portableKernels() noexcept {
    return {ref::gemv,    ref::gemvBf16, ref::gemm, ref::transpose, ref::sigmoid,
            ref::tanh, WeightFormat::Float32, "portable"};
}

KernelSet selectKernels() noexcept {
    KernelSet k = portableKernels();
    if (cpuHasAvx2Fma())
        k = {avx2::gemv, avx2::gemvBf16, avx2::gemm, avx2::transpose, avx2::sigmoid, avx2::tanh, k.weights, "avx2-fma"};
    if (cpuHasAvx512()) {
        k.gemvBf16 = avx512::gemvBf16;
        k.gemm = avx512::gemm;
        k.name = "avx512f";
    }
    if (cpuHasAvx512Bf16()) {
        k.gemvBf16 = avx512::gemvBf16Dot;
        k.name = "avx512-bf16";
    }
    const char* w = std::getenv("NIMBUS_WEIGHTS");
    k.weights = w && std::strcmp(w, "float32") == 0 ? WeightFormat::Float32 : WeightFormat::BFloat16;
    return k;
}

const char* weightFormatName(WeightFormat f) noexcept {
    return f == WeightFormat::BFloat16 ? "bfloat16" : "float32";
}

}  // namespace nrt::kernels
