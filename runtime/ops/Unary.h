// Shared body of the elementwise float operators with one input (Relu, Sigmoid, Tanh).
#pragma once

#include "runtime/ops/OpUtil.h"

namespace nrt::unary {

inline void infer(Graph& g, Node& n) {
    n.checkAttrs({});
    requireInputs(n, 1, 1);
    requireF32(g, n, 0);
    setOutput(g, n, 0, DType::F32, inputOf(g, n, 0).shape);
}

/// Applies `f`, a kernel of the network's KernelSet (or a plain one), to every element.
class UnaryKernel final : public Kernel {
public:
    using Fn = void (*)(const float* x, float* y, int64_t n) noexcept;
    UnaryKernel(PlanContext& c, Fn f) : x_(c.in[0]), y_(c.out[0]), f_(f) {
        n_ = 1;
        for (int64_t d : c.outDims[0]) n_ *= d;
    }
    void run() noexcept override { f_(x_, y_, n_); }

private:
    const float* x_;
    float* y_;
    Fn f_;
    int64_t n_;
};

}  // namespace nrt::unary
