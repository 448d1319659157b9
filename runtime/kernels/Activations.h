// Elementwise activations over float arrays. [any thread] Never allocate.
#pragma once

#include <cstdint>

namespace nrt::kernels {

void relu(const float* x, float* y, int64_t n) noexcept;
void sigmoid(const float* x, float* y, int64_t n) noexcept;
void tanh(const float* x, float* y, int64_t n) noexcept;

/// Plain versions, the reference the dispatched ones are compared with.
namespace ref {
void sigmoid(const float* x, float* y, int64_t n) noexcept;
void tanh(const float* x, float* y, int64_t n) noexcept;
}  // namespace ref

}  // namespace nrt::kernels
