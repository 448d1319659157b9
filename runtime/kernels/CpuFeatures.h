// Run-time CPU feature checks for kernel dispatch.
#pragma once

namespace nrt::kernels {

/// True when the CPU (and the OS) run AVX2 and FMA instructions. Honours NIMBUS_NO_SIMD=1 in the
/// environment, which forces the portable kernels (for comparisons).
bool cpuHasAvx2Fma() noexcept;

/// True when the CPU also runs AVX-512 F; false under NIMBUS_NO_SIMD=1 as above.
bool cpuHasAvx512() noexcept;

/// True when the CPU also runs AVX-512 F, BW and VL and its bfloat16 instructions; false under
/// NIMBUS_NO_SIMD=1 as above.
bool cpuHasAvx512Bf16() noexcept;

/// True when the CPU also runs AVX-512 F, BW, VL and DQ and its byte dot product (VNNI); false
/// under NIMBUS_NO_SIMD=1 as above.
bool cpuHasAvx512Vnni() noexcept;

}  // namespace nrt::kernels
