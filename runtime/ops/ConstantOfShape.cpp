// ConstantOfShape: a tensor of one repeated value; its shape must be known at load time.
#include "runtime/ops/OpUtil.h"

namespace nrt {
namespace {

// Reads the input's values, not its shape, as the output dimensions, so they must already be
// folded when inference reaches this node.
void infer(Graph& g, Node& n) {
    n.checkAttrs({"value"});
    requireInputs(n, 1, 1);
    const Value& s = inputOf(g, n, 0);
    if (!s.isConst || s.dtype != DType::I64)
        n.fail("its shape input must be known at load time");
    // The same sizes are kept twice: as Dim for the output's shape and as plain integers for the
    // element count. An empty input leaves both at rank 0.
    Shape shape;
    std::vector<int64_t> dims;
    for (Dim d : s.i) {
        if (d.symbolic()) n.fail("builds a tensor whose shape depends on the streaming axis");
        if (d.off < 0) n.fail("negative dimension " + std::to_string(d.off));
        shape.push_back(d);
        dims.push_back(d.off);
    }
    const int64_t count = elementCount(dims, n.label());
    // Without a value attribute the result is float zeros.
    DType t = DType::F32;
    float fv = 0.0f;
    Dim iv{};
    if (const Attribute* a = n.attr("value")) {
        if (a->kind != Attribute::Kind::Tensor || !a->t) n.fail("attribute 'value' is not a tensor");
        const Value& v = *a->t;
        t = v.dtype;
        // Guards the reads of element 0 below, looking at the list that matches the tensor's type.
        if ((t == DType::F32 ? v.f.size() : v.i.size()) != 1) n.fail("attribute 'value' must hold one element");
        if (t == DType::F32) fv = v.f[0];
        else iv = v.i[0];
    }
    Value& y = setOutput(g, n, 0, t, shape);
    if (t == DType::F32) y.f.assign(size_t(count), fv);
    else y.i.assign(size_t(count), iv);
    y.isConst = true;
}

}  // namespace

extern const OpDef kConstantOfShapeOp{.type = "ConstantOfShape", .infer = infer, .fold = [](Graph&, Node&) {}};

}  // namespace nrt
