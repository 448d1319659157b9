// Constant: its value becomes a constant tensor at load time.
#include "runtime/ops/OpUtil.h"

namespace nrt {
namespace {

// Gathers type, shape and data in c whichever attribute is present, then moves the data to the
// output.
void infer(Graph& g, Node& n) {
    n.checkAttrs({"value", "value_float", "value_floats", "value_int", "value_ints"});
    requireInputs(n, 0, 0);
    // With exactly one attribute, reading attrs[0] is enough, and the final else can take
    // value_ints as the one name left.
    if (n.attrs.size() != 1) n.fail("needs exactly one value attribute");
    const Attribute& a = n.attrs[0];
    Value c;
    c.isConst = true;
    c.hasShape = true;
    if (a.name == "value") {
        if (a.kind != Attribute::Kind::Tensor || !a.t) n.fail("attribute 'value' is not a tensor");
        c = *a.t;
    } else if (a.name == "value_float") {
        c.dtype = DType::F32;
        // The shape stays empty here and for value_int, making a scalar, whereas the list forms
        // get one axis: three floats give shape {3}.
        c.f = {n.attrFloat("value_float", 0.0f)};
    } else if (a.name == "value_int") {
        c.dtype = DType::I64;
        c.i = {Dim::of(n.attrInt("value_int", 0))};
    } else if (a.name == "value_floats") {
        if (a.kind != Attribute::Kind::Floats) n.fail("attribute 'value_floats' is not a list of floats");
        c.dtype = DType::F32;
        c.f = a.floats;
        c.shape = {Dim::of(int64_t(a.floats.size()))};
    } else {
        c.dtype = DType::I64;
        for (int64_t x : n.attrInts("value_ints")) c.i.push_back(Dim::of(x));
        c.shape = {Dim::of(int64_t(c.i.size()))};
    }
    Value& y = setOutput(g, n, 0, c.dtype, c.shape);
    y.f = std::move(c.f);
    y.i = std::move(c.i);
    y.isConst = true;
}

}  // namespace

// Folding has nothing left to do, because infer already stores the data and marks the output
// constant.
extern const OpDef kConstantOp{.type = "Constant", .infer = infer, .fold = [](Graph&, Node&) {}};

}  // namespace nrt
