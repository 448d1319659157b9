// Add: elementwise, with numpy broadcasting. Integer inputs only occur in shape arithmetic and are folded.
#include "runtime/ops/Binary.h"

namespace nrt {
namespace {

struct Fn {
    float operator()(float a, float b) const { return a + b; }
};

Dim onInts([[maybe_unused]] const Node& n, Dim a, Dim b) {
    return {a.coef + b.coef, a.off + b.off};
}

}  // namespace

extern const OpDef kAddOp{
    .type = "Add",
    .infer = binary::infer,
    .fold = [](Graph& g, Node& n) { binary::foldInts(g, n, onInts); },
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<binary::BinaryKernel<Fn>>(c); },
};

}  // namespace nrt
