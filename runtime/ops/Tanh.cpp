// Tanh: elementwise on float tensors.
#include <cmath>

#include "runtime/kernels/Activations.h"
#include "runtime/ops/Unary.h"

namespace nrt {
namespace {

struct Fn {
    static void apply(const float* x, float* y, int64_t n) noexcept { kernels::tanh(x, y, n); }
};

}  // namespace

extern const OpDef kTanhOp{
    .type = "Tanh",
    .infer = unary::infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<unary::UnaryKernel<Fn>>(c); },
};

}  // namespace nrt
