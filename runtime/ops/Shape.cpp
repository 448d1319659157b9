// Shape: always a constant here, since every shape is known at load time (up to the streaming length).
#include <algorithm>

#include "runtime/ops/OpUtil.h"

namespace nrt {
namespace {

void infer(Graph& g, Node& n) {
    n.checkAttrs({"start", "end"});
    requireInputs(n, 1, 1);
    const Value& x = inputOf(g, n, 0);
    const int64_t rank = int64_t(x.shape.size());
    auto clampAxis = [&](int64_t a) { return std::clamp(a < 0 ? a + rank : a, int64_t(0), rank); };
    const int64_t start = clampAxis(n.attrInt("start", 0));
    const int64_t end = clampAxis(n.attrInt("end", rank));
    std::vector<Dim> dims;
    for (int64_t k = start; k < end; ++k) dims.push_back(x.shape[size_t(k)]);
    Value& y = setOutput(g, n, 0, DType::I64, {Dim::of(int64_t(dims.size()))});
    y.i = std::move(dims);
    y.isConst = true;
}

}  // namespace

extern const OpDef kShapeOp{.type = "Shape", .infer = infer, .fold = [](Graph&, Node&) {}};

}  // namespace nrt
