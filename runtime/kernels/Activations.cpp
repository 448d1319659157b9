/*
 * Computes relu, sigmoid and tanh one element at a time without state, so y may be x itself; n of
 * zero writes nothing.
 */
#include "runtime/kernels/Activations.h"

#include <cmath>

namespace nrt::kernels {

namespace ref {
void relu(const float* x, float* y, int64_t n) noexcept {
    for (int64_t k = 0; k < n; ++k) y[k] = x[k] > 0.0f ? x[k] : 0.0f;
}
void sigmoid(const float* x, float* y, int64_t n) noexcept {
    for (int64_t k = 0; k < n; ++k) y[k] = 1.0f / (1.0f + std::exp(-x[k]));
}
void tanh(const float* x, float* y, int64_t n) noexcept {
    for (int64_t k = 0; k < n; ++k) y[k] = std::tanh(x[k]);
}
}  // namespace ref

}  // namespace nrt::kernels
