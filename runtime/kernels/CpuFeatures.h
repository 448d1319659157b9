// Run-time CPU feature checks for kernel dispatch.
#pragma once

namespace nrt::kernels {

/// True when the CPU (and the OS) run AVX2 and FMA instructions. Honours NIMBUS_NO_SIMD=1 in the
/// environment, which forces the portable kernels (for comparisons).
bool cpuHasAvx2Fma() noexcept;

}  // namespace nrt::kernels
