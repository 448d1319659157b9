// Helpers shared by the operator files: input checks, shape arithmetic on symbolic dimensions,
// broadcasting and the data-movement routines used both for folding and at run time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Graph.h"
#include "runtime/ops/Op.h"

namespace nrt {

inline constexpr int kMaxRank = 8;

/// Input k, which must be present, typed and shaped.
const Value& inputOf(const Graph& g, const Node& n, size_t k);
bool hasInput(const Node& n, size_t k);
void requireInputs(const Node& n, size_t minCount, size_t maxCount);
void requireF32(const Graph& g, const Node& n, size_t k);
/// Input k must be a float32 constant: a kernel reads it as floats (an integer constant would reach
/// it as a null pointer). `what` names its role in messages ("weights", "bias").
void requireConstF32(const Graph& g, const Node& n, size_t k, const char* what);
/// Integer constant input (shape arithmetic), possibly depending on S.
const std::vector<Dim>& constIntsOf(const Graph& g, const Node& n, size_t k, const char* what);
/// Integer constant input whose values must not depend on S.
std::vector<int64_t> concreteIntsOf(const Graph& g, const Node& n, size_t k, const char* what);
Value& setOutput(Graph& g, const Node& n, size_t k, DType t, Shape s);
int64_t normAxis(const Node& n, int64_t axis, int64_t rank);
/// Product of dimensions; at most one may depend on S.
Dim productOf(const Node& n, const Shape& s, size_t from, size_t to);
/// Numpy broadcasting of two symbolic shapes.
Shape broadcastShapes(const Node& n, const Shape& a, const Shape& b);
/// Fails the node when its rank exceeds what the kernels index.
void requireRank(const Node& n, const Shape& s, size_t maxRank = kMaxRank);

/// Strides of a row-major shape.
std::vector<int64_t> stridesOf(const std::vector<int64_t>& dims);

/// Fixed-size index walker for run-time loops (no allocation).
struct Odometer {
    int rank = 0;
    std::array<int64_t, kMaxRank> dims{};
};

/// Right-aligned broadcast strides of `in` onto `out` (0 where `in` has size 1 or lacks the axis).
std::array<int64_t, kMaxRank> broadcastStrides(const std::vector<int64_t>& in, const std::vector<int64_t>& out);

/// Generic N-d gather of `src` (dims `sd`) into `dst` (dims `dd`) through per-axis source strides and
/// offsets: dst[i] = src[off + sum_k i_k * stride_k]. Used by Transpose, Slice and broadcasting.
template <class T>
void stridedCopy(const T* src, T* dst, const std::vector<int64_t>& dd, const std::array<int64_t, kMaxRank>& stride,
                 int64_t off) noexcept {
    const int rank = int(dd.size());
    int64_t total = 1;
    for (int64_t d : dd) total *= d;
    if (total == 0) return;
    if (rank == 0) { dst[0] = src[off]; return; }
    std::array<int64_t, kMaxRank> idx{};
    int64_t s = off;
    const int64_t inner = dd[size_t(rank - 1)], innerStride = stride[size_t(rank - 1)];
    for (int64_t o = 0; o < total; o += inner) {
        const T* p = src + s;
        for (int64_t k = 0; k < inner; ++k) dst[o + k] = p[k * innerStride];
        for (int ax = rank - 2; ax >= 0; --ax) {
            s += stride[size_t(ax)];
            if (++idx[size_t(ax)] < dd[size_t(ax)]) break;
            s -= stride[size_t(ax)] * dd[size_t(ax)];
            idx[size_t(ax)] = 0;
        }
    }
}

/// Output rows of a concatenation: for each outer index, each input contributes a block.
template <class T>
void concatCopy(const std::vector<const T*>& src, const std::vector<int64_t>& blocks, int64_t outer, T* dst) noexcept {
    for (int64_t o = 0; o < outer; ++o)
        for (size_t k = 0; k < src.size(); ++k) {
            const T* s = src[k] + o * blocks[k];
            for (int64_t e = 0; e < blocks[k]; ++e) *dst++ = s[e];
        }
}

}  // namespace nrt
