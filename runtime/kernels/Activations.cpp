#include "runtime/kernels/Activations.h"

#include <cmath>

#include "runtime/kernels/CpuFeatures.h"

namespace nrt::kernels {

void relu(const float* x, float* y, int64_t n) noexcept {
    for (int64_t k = 0; k < n; ++k) y[k] = x[k] > 0.0f ? x[k] : 0.0f;
}

namespace ref {
void sigmoid(const float* x, float* y, int64_t n) noexcept {
    for (int64_t k = 0; k < n; ++k) y[k] = 1.0f / (1.0f + std::exp(-x[k]));
}
void tanh(const float* x, float* y, int64_t n) noexcept {
    for (int64_t k = 0; k < n; ++k) y[k] = std::tanh(x[k]);
}
}  // namespace ref

namespace avx2 {
void sigmoid(const float* x, float* y, int64_t n) noexcept;
void tanh(const float* x, float* y, int64_t n) noexcept;
}  // namespace avx2

namespace {

struct Table {
    decltype(&ref::sigmoid) sigmoid;
    decltype(&ref::tanh) tanh;
};

const Table& table() noexcept {
    static const Table t = cpuHasAvx2Fma() ? Table{avx2::sigmoid, avx2::tanh} : Table{ref::sigmoid, ref::tanh};
    return t;
}

}  // namespace

void sigmoid(const float* x, float* y, int64_t n) noexcept { table().sigmoid(x, y, n); }
void tanh(const float* x, float* y, int64_t n) noexcept { table().tanh(x, y, n); }

}  // namespace nrt::kernels
