// 64-byte aligned, zeroed storage for packed constant matrices and the tensor arena, released with std::free.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace nrt::kernels {

struct FreeRows {
    void operator()(void* p) const noexcept { std::free(p); }
};

template <typename T>
using AlignedRows = std::unique_ptr<T[], FreeRows>;

/// Storage for n values of T, 64-byte aligned and zeroed. [message thread] Allocates; throws
/// std::bad_alloc.
template <typename T>
AlignedRows<T> allocateRows(int64_t n) {
    const size_t bytes = (std::max<size_t>(1, size_t(n) * sizeof(T)) + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, bytes);
    if (!p) throw std::bad_alloc();
    std::fill_n(static_cast<unsigned char*>(p), bytes, 0);
    return AlignedRows<T>(static_cast<T*>(p));
}

}  // namespace nrt::kernels
