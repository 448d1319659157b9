// The matrix and activation kernels a network runs with, chosen once when it is built: the AVX2 + FMA
// versions when the processor runs them, else the portable ones. Each operator keeps the pointers it
// needs, so running a network neither dispatches nor does any first-use work.
#pragma once

#include "runtime/kernels/Activations.h"
#include "runtime/kernels/Gemm.h"

namespace nrt::kernels {

struct KernelSet {
    decltype(&ref::gemv) gemv;
    decltype(&ref::gemm) gemm;
    decltype(&ref::sigmoid) sigmoid;
    decltype(&ref::tanh) tanh;
    const char* name;  ///< "avx2-fma" or "portable"
};

/// The fastest set this processor runs; the portable one when NIMBUS_NO_SIMD=1 is in the environment.
/// Asks the processor and the environment on every call. [message thread] Called when a network is built.
KernelSet selectKernels() noexcept;

/// The plain reference kernels.
KernelSet portableKernels() noexcept;

}  // namespace nrt::kernels
