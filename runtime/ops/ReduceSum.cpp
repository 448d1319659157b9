// ReduceSum over the axes given as an attribute (used for the mask reduction over channels).
#include "runtime/ops/Reduce.h"

namespace nrt {

extern const OpDef kReduceSumOp{
    .type = "ReduceSum",
    .infer = reduce::infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> {
        return std::make_unique<reduce::ReduceKernel<false>>(c);
    },
};

}  // namespace nrt
