/*
 * Infers the result of a two-input operator and evaluates it when the inputs are integers. infer
 * must run first: foldInts reads the output shape it set and tests only the first input's type,
 * relying on infer having rejected mixed types.
 */
#include "runtime/ops/Binary.h"

namespace nrt::binary {

void infer(Graph& g, Node& n) {
    n.checkAttrs({});
    requireInputs(n, 2, 2);
    const Value& a = inputOf(g, n, 0);
    const Value& b = inputOf(g, n, 1);
    if (a.dtype != b.dtype) n.fail(std::string("mixes ") + dtypeName(a.dtype) + " and " + dtypeName(b.dtype));
    Shape s = broadcastShapes(n, a.shape, b.shape);
    setOutput(g, n, 0, a.dtype, std::move(s));
}

void foldInts(Graph& g, Node& n, Dim (*op)(const Node&, Dim, Dim)) {
    const Value& a = g.v(n.inputs[0]);
    const Value& b = g.v(n.inputs[1]);
    if (a.dtype != DType::I64) return;
    Value& o = g.v(n.outputs[0]);
    auto od = concrete(o.shape);
    auto sa = broadcastStrides(concrete(a.shape), od);
    auto sb = broadcastStrides(concrete(b.shape), od);
    int64_t total = elementCount(od, n.label());
    o.i.assign(size_t(total), Dim{});
    auto os = stridesOf(od);
    for (int64_t e = 0; e < total; ++e) {
        // Splits the flat index into coordinates, then rebuilds an offset per input: with os {3,
        // 1}, e = 5 gives coordinates 1 and 2.
        int64_t ia = 0, ib = 0, rest = e;
        for (size_t ax = 0; ax < od.size(); ++ax) {
            int64_t c = rest / os[ax];
            rest %= os[ax];
            ia += c * sa[ax];
            ib += c * sb[ax];
        }
        o.i[size_t(e)] = op(n, a.i[size_t(ia)], b.i[size_t(ib)]);
    }
    o.isConst = true;
}

}  // namespace nrt::binary
