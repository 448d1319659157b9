#include "runtime/kernels/KernelSet.h"

#include "runtime/kernels/CpuFeatures.h"

namespace nrt::kernels {

KernelSet portableKernels() noexcept { return {ref::gemv, ref::gemm, ref::sigmoid, ref::tanh, "portable"}; }

KernelSet selectKernels() noexcept {
    if (cpuHasAvx2Fma()) return {avx2::gemv, avx2::gemm, avx2::sigmoid, avx2::tanh, "avx2-fma"};
    return portableKernels();
}

}  // namespace nrt::kernels
