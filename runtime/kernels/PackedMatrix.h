// A constant matrix kept for matrix-vector products in the weight format of a network's kernel
// set: float32 rows, bfloat16 rows in the block layout of Bf16.h, or rows of signed bytes with a
// scale each (Int8.h; a matrix with a weight that is not finite stays in bfloat16). Operators pack their weights
// once, when the network is built, and call one gemv whatever the format.
#pragma once

#include <cstdint>

#include "runtime/kernels/AlignedRows.h"
#include "runtime/kernels/KernelSet.h"

namespace nrt::kernels {

class PackedMatrix {
public:
    PackedMatrix() = default;
    /// Copies rows x cols of W (row r at W + r*ldw) in kernels.weights, bound to kernels' gemv.
    /// [message thread] Allocates.
    PackedMatrix(const float* W, int64_t rows, int64_t cols, int64_t ldw, const KernelSet& kernels);

    /// y[r] = (bias ? bias[r] : 0) + sum_k W[first + r][k] * x[k], r < count; x holds cols() floats.
    /// [audio thread] Never allocates.
    void gemv(const float* x, const float* bias, float* y, int64_t first, int64_t count) const noexcept {
        if (i8_)
            gemvInt8_(i8_.get() + first * ld_, ld_, scale_.get() + first, rowSum_.get() + first, x, bias, y, count, cols_);
        else if (bf16_)
            gemvBf16_(bf16_.get() + first * ld_, ld_, x, bias, y, count, cols_);
        else
            gemvF32_(f32_.get() + first * ld_, ld_, x, bias, y, count, cols_);
    }
    void gemv(const float* x, const float* bias, float* y) const noexcept { gemv(x, bias, y, 0, rows_); }

    bool empty() const noexcept { return rows_ == 0; }
    int64_t rows() const noexcept { return rows_; }
    int64_t cols() const noexcept { return cols_; }
    WeightFormat format() const noexcept {
        return i8_ ? WeightFormat::Int8 : bf16_ ? WeightFormat::BFloat16 : WeightFormat::Float32;
    }
    /// Bytes of the stored rows, padding included.
    size_t bytes() const noexcept;

private:
    int64_t rows_ = 0, cols_ = 0, ld_ = 0;
    AlignedRows<float> f32_;
    AlignedRows<uint16_t> bf16_;
    AlignedRows<int8_t> i8_;
    AlignedRows<float> scale_;
    AlignedRows<int32_t> rowSum_;
    decltype(KernelSet::gemv) gemvF32_ = nullptr;
    decltype(KernelSet::gemvBf16) gemvBf16_ = nullptr;
    decltype(KernelSet::gemvInt8) gemvInt8_ = nullptr;
};

}  // namespace nrt::kernels
