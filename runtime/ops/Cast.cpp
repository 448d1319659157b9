// Cast: only float-to-float survives to run time (as a shared buffer); integer casts are folded.
#include <cmath>

#include "runtime/ops/DataMovement.h"

namespace nrt {
namespace {

// Several codes share I64, so the returned type alone no longer tells them apart.
DType targetOf(const Node& n) {
    const int64_t to = n.attrInt("to", 0);
    if (to == 1) return DType::F32;
    if (to == 6 || to == 7 || to == 9) return DType::I64;
    n.fail("casts to unsupported element type " + std::to_string(to));
}

void infer(Graph& g, Node& n) {
    n.checkAttrs({"to"});
    requireInputs(n, 1, 1);
    const Value& x = inputOf(g, n, 0);
    targetOf(n);
    setOutput(g, n, 0, targetOf(n), x.shape);
}

void fold(Graph& g, Node& n) {
    const Value& x = g.v(n.inputs[0]);
    Value& y = g.v(n.outputs[0]);
    // Read from the attribute again because the output type is I64 for code 9 as well as for 6 and
    // 7.
    const bool toBool = n.attrInt("to", 0) == 9;
    if (x.dtype == DType::F32 && y.dtype == DType::F32) {
        y.f = x.f;
    } else if (x.dtype == DType::F32) {
        for (float f : x.f) {
            // Must come before the conversion, which is undefined for NaN, infinity or values
            // outside int64_t; the limit lies just under 2^63.
            if (!std::isfinite(f) || std::fabs(f) > 9.0e18f) n.fail("casts a non-finite or huge value to an integer");
            // Code 9 gives 0 or 1, so 0.5 becomes 1; otherwise the fraction is dropped and -2.7
            // becomes -2.
            y.i.push_back(Dim::of(toBool ? int64_t(f != 0.0f) : int64_t(f)));
        }
    } else if (y.dtype == DType::F32) {
        for (Dim d : x.i) {
            // A symbolic value has no single number until the stream length is known, so it cannot
            // become a float.
            if (d.symbolic()) n.fail("casts a value that depends on the streaming axis to float");
            y.f.push_back(float(d.off));
        }
    } else {
        for (Dim d : x.i) y.i.push_back(toBool && !d.symbolic() ? Dim::of(d.off != 0) : d);
    }
    y.isConst = true;
}

}  // namespace

extern const OpDef kCastOp{.type = "Cast", .infer = infer, .fold = fold, .alias = true};

}  // namespace nrt
