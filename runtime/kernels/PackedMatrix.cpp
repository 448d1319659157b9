/*
 * Copies a matrix row by row into exactly one of three storage forms, chosen in the constructor.
 * The buffer that was allocated is what gemv, format and bytes test later, and ld_ is counted in
 * elements of that form.
 */
#include "runtime/kernels/PackedMatrix.h"

#include <algorithm>

#include "runtime/kernels/Bf16.h"
#include "runtime/kernels/Int8.h"

namespace nrt::kernels {

PackedMatrix::PackedMatrix(const float* W, int64_t rows, int64_t cols, int64_t ldw, const KernelSet& kernels)
    : rows_(rows), cols_(cols), gemvF32_(kernels.gemv), gemvBf16_(kernels.gemvBf16), gemvInt8_(kernels.gemvInt8) {
    bool int8 = kernels.weights == WeightFormat::Int8;
    // One infinite or NaN weight in a single row turns int8 off for the whole matrix, which then
    // takes the bfloat16 branch below.
    for (int64_t r = 0; r < rows && int8; ++r) int8 = int8RowRepresentable(W + r * ldw, cols);
    if (int8) {
        ld_ = int8RowStride(cols);
        i8_ = allocateRows<int8_t>(rows * ld_);
        scale_ = allocateRows<float>(rows);
        rowSum_ = allocateRows<int32_t>(rows);
        for (int64_t r = 0; r < rows; ++r) scale_[r] = packInt8Row(W + r * ldw, cols, i8_.get() + r * ld_, &rowSum_[r]);
    } else if (kernels.weights != WeightFormat::Float32) {
        ld_ = bf16RowStride(cols);
        bf16_ = allocateRows<uint16_t>(rows * ld_);
        for (int64_t r = 0; r < rows; ++r) packBf16Row(W + r * ldw, cols, bf16_.get() + r * ld_);
    } else {
        ld_ = (cols + 15) / 16 * 16;  // rows start on 64-byte boundaries
        f32_ = allocateRows<float>(rows * ld_);
        for (int64_t r = 0; r < rows; ++r) std::copy(W + r * ldw, W + r * ldw + cols, f32_.get() + r * ld_);
    }
}

size_t PackedMatrix::bytes() const noexcept {
    // Int8 adds a scale and a sum per row: 10 rows of 100 columns take 10 * 128 + 10 * 8 = 1360
    // bytes.
    if (i8_) return size_t(rows_ * ld_) + size_t(rows_) * (sizeof(float) + sizeof(int32_t));
    return size_t(rows_ * ld_) * (bf16_ ? sizeof(uint16_t) : sizeof(float));
}

}  // namespace nrt::kernels
