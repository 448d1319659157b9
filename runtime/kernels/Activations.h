// Elementwise activations over float arrays. [any thread] Never allocate.
#pragma once

#include <cstdint>

namespace nrt::kernels {

/// Plain versions, the reference the vectorised ones are compared with. Operators call the version
/// chosen when their network was built (KernelSet.h). relu: y = x > 0 ? x : 0 (NaN gives 0).
namespace ref {
void relu(const float* x, float* y, int64_t n) noexcept;
void sigmoid(const float* x, float* y, int64_t n) noexcept;
void tanh(const float* x, float* y, int64_t n) noexcept;
}  // namespace ref

/// The same with AVX2 and FMA (ActivationsAvx2.cpp); only for processors that run them.
namespace avx2 {
void sigmoid(const float* x, float* y, int64_t n) noexcept;
void tanh(const float* x, float* y, int64_t n) noexcept;
void relu(const float* x, float* y, int64_t n) noexcept;
}  // namespace avx2

}  // namespace nrt::kernels
