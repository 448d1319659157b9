// Relu: elementwise on float tensors.
#include "runtime/kernels/Activations.h"
#include "runtime/ops/Unary.h"

namespace nrt {

extern const OpDef kReluOp{
    .type = "Relu",
    .infer = unary::infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> {
        return std::make_unique<unary::UnaryKernel>(c, c.kernels.relu);
    },
};

}  // namespace nrt
