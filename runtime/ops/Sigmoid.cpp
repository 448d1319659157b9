// Sigmoid: elementwise on float tensors.
#include "runtime/ops/Unary.h"

namespace nrt {

extern const OpDef kSigmoidOp{
    .type = "Sigmoid",
    .infer = unary::infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> {
        return std::make_unique<unary::UnaryKernel>(c, c.kernels.sigmoid);
    },
};

}  // namespace nrt
