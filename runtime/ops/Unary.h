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

template <class F>
class UnaryKernel final : public Kernel {
public:
    explicit UnaryKernel(PlanContext& c) : x_(c.in[0]), y_(c.out[0]) {
        n_ = 1;
        for (int64_t d : c.outDims[0]) n_ *= d;
    }
    void run() noexcept override { F::apply(x_, y_, n_); }

private:
    const float* x_;
    float* y_;
    int64_t n_;
};

}  // namespace nrt::unary
