// Folding helpers for operators that only move data: the same routine serves float constants
// and integer (possibly symbolic) constants.
#pragma once

#include "runtime/ops/OpUtil.h"

namespace nrt {

/// Calls f(src, dst) with the float or the integer data of input 0 and output 0, sizing the output.
template <class F>
void foldMoved(Graph& g, Node& n, F f) {
    const Value& x = g.v(n.inputs[0]);
    Value& y = g.v(n.outputs[0]);
    const int64_t count = elementCount(concrete(y.shape), n.label());
    if (x.dtype == DType::F32) {
        y.f.assign(size_t(count), 0.0f);
        f(x.f.data(), y.f.data());
    } else {
        y.i.assign(size_t(count), Dim{});
        f(x.i.data(), y.i.data());
    }
    y.isConst = true;
}

/// Output 0 takes input 0's data unchanged (reshapes).
inline void foldAlias(Graph& g, Node& n) {
    const Value& x = g.v(n.inputs[0]);
    Value& y = g.v(n.outputs[0]);
    y.f = x.f;
    y.i = x.i;
    y.isConst = true;
}

}  // namespace nrt
