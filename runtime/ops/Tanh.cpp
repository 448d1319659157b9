// Tanh: elementwise on float tensors.
#include "runtime/ops/Unary.h"

namespace nrt {

extern const OpDef kTanhOp{
    .type = "Tanh",
    .infer = unary::infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> {
        return std::make_unique<unary::UnaryKernel>(c, c.kernels.tanh);
    },
};

}  // namespace nrt
