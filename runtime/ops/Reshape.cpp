// Reshape: a new shape over the same data. The streaming axis must stay an axis of its own with the
// same data before it, so that each frame's elements keep their place.
#include "runtime/ops/DataMovement.h"

namespace nrt {
namespace {

// Builds the output shape in three steps: copy the target while resolving 0 and noting -1, solve
// for the -1, then check the element count and the streaming axis.
void infer(Graph& g, Node& n) {
    n.checkAttrs({"allowzero"});
    requireInputs(n, 2, 2);
    const Value& x = inputOf(g, n, 0);
    const std::vector<Dim>& target = constIntsOf(g, n, 1, "the target shape");
    const bool allowZero = n.attrInt("allowzero", 0) != 0;
    Shape out;
    int minusOne = -1;
    for (size_t k = 0; k < target.size(); ++k) {
        Dim d = target[k];
        // A 0 copies the input's size at the same position, so it can also carry S over. With
        // allowzero set it stays a real size of 0.
        if (d == Dim::of(0) && !allowZero) {
            if (k >= x.shape.size()) n.fail("target dimension 0 copies an axis the input does not have");
            d = x.shape[k];
        } else if (d == Dim::of(-1)) {
            if (minusOne >= 0) n.fail("target shape has more than one -1");
            minusOne = int(k);
        } else if (d.coef < 0 || (!d.symbolic() && d.off < 0)) {
            n.fail("invalid target dimension " + toString(d));
        }
        out.push_back(d);
    }
    const Dim total = productOf(n, x.shape, 0, x.shape.size());
    if (minusOne >= 0) {
        // The -1 counts as 1 while the other dimensions are multiplied.
        out[size_t(minusOne)] = Dim::of(1);
        const Dim rest = productOf(n, out, 0, out.size());
        Dim q{};
        if (!rest.symbolic()) {
            // Both parts must divide exactly, and a product of 0 is caught before it is used as a
            // divisor. From [S, 8] to [-1, 8], 8S / 8 gives S.
            if (rest.off == 0 || total.coef % rest.off || total.off % rest.off)
                n.fail("cannot reshape " + toString(x.shape) + " to " + toString(target));
            q = {total.coef / rest.off, total.off / rest.off};
        } else if (total.off == 0 && rest.off == 0 && total.coef % rest.coef == 0) {
            q = Dim::of(total.coef / rest.coef);
        } else {
            n.fail("cannot reshape " + toString(x.shape) + " to " + toString(target));
        }
        out[size_t(minusOne)] = q;
    }
    // Also covers targets without a -1, whose element count has not been compared yet.
    if (productOf(n, out, 0, out.size()) != total)
        n.fail("cannot reshape " + toString(x.shape) + " to " + toString(out));
    const int ia = streamAxisOf(x.shape, n.label());
    const int oa = streamAxisOf(out, n.label());
    // Equal totals are not enough. [2, S, 6] to [2, S, 3, 2] passes, but [2, S, 6] to [S, 12]
    // fails: 2 elements precede the streaming axis in one and 1 in the other, so frames would be
    // interleaved differently.
    if (ia >= 0 && (oa < 0 || out[size_t(oa)] != x.shape[size_t(ia)] ||
                    productOf(n, x.shape, 0, size_t(ia)) != productOf(n, out, 0, size_t(oa))))
        n.fail("reshapes " + toString(x.shape) + " to " + toString(out) + ", mixing frames of the streaming axis");
    setOutput(g, n, 0, x.dtype, std::move(out));
}

}  // namespace

extern const OpDef kReshapeOp{.type = "Reshape", .infer = infer, .fold = foldAlias, .alias = true};

}  // namespace nrt
