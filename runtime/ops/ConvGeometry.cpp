/*
 * Turns convolution attributes and shapes into checked numbers in two stages. At inference,
 * inferConvInputs vets the inputs and has convAttrs vet the attributes; at planning, convGeometry
 * parses the attributes again and spreads them over height and width fields. Both stages need the
 * same transposed flag, since it decides which attributes are allowed and where the output
 * channels are read.
 */
#include "runtime/ops/ConvGeometry.h"

namespace nrt {

ConvAttrs convAttrs(const Node& n, size_t spatial, const std::vector<int64_t>& weightKernel, bool transposed) {
    // output_padding is accepted for the transposed form only; otherwise it takes its default of
    // zeros below.
    if (transposed) n.checkAttrs({"auto_pad", "dilations", "group", "kernel_shape", "output_padding", "pads", "strides"});
    else n.checkAttrs({"auto_pad", "dilations", "group", "kernel_shape", "pads", "strides"});
    const std::string autoPad = n.attrString("auto_pad", "NOTSET");
    if (autoPad != "NOTSET" && autoPad != "VALID") n.fail("auto_pad '" + autoPad + "' is not supported");
    ConvAttrs a;
    a.kernel = n.attrInts("kernel_shape", weightKernel);
    // The weights decide the kernel size; the attribute may be left out but may not disagree.
    if (a.kernel != weightKernel) n.fail("kernel_shape does not match the weights");
    a.strides = n.attrInts("strides", std::vector<int64_t>(spatial, 1));
    a.dilations = n.attrInts("dilations", std::vector<int64_t>(spatial, 1));
    a.pads = n.attrInts("pads", std::vector<int64_t>(2 * spatial, 0));
    a.outputPadding = n.attrInts("output_padding", std::vector<int64_t>(spatial, 0));
    a.group = n.attrInt("group", 1);
    // The loop below indexes these lists for each spatial axis, so their lengths must be settled
    // first.
    if (a.strides.size() != spatial || a.dilations.size() != spatial || a.pads.size() != 2 * spatial ||
        a.outputPadding.size() != spatial)
        n.fail("strides, dilations, pads or output_padding do not match the kernel rank");
    for (size_t k = 0; k < spatial; ++k) {
        // The upper limits also keep later size arithmetic small: a kernel span, dilation *
        // (kernel - 1), is at most 4096 * 4095. Output padding must stay below the larger of
        // stride and dilation, so stride 2 with dilation 1 allows 0 or 1.
        if (a.kernel[k] < 1 || a.strides[k] < 1 || a.dilations[k] < 1 || a.pads[k] < 0 || a.pads[k + spatial] < 0 ||
            a.outputPadding[k] < 0 || a.kernel[k] > 4096 || a.strides[k] > 4096 || a.dilations[k] > 4096 ||
            a.pads[k] > 4096 || a.pads[k + spatial] > 4096 || a.outputPadding[k] >= std::max(a.strides[k], a.dilations[k]))
            n.fail("invalid kernel, stride, dilation, pad or output padding");
    }
    if (a.group < 1) n.fail("group must be positive");
    return a;
}

ConvAttrs inferConvInputs(Graph& g, const Node& n, bool transposed, std::vector<int64_t>& weights) {
    requireInputs(n, 2, 3);
    requireF32(g, n, 0);
    const Value& x = inputOf(g, n, 0);
    const Value& w = inputOf(g, n, 1);
    requireConstF32(g, n, 1, "weights");
    if (hasInput(n, 2)) requireConstF32(g, n, 2, "bias");
    const size_t rank = x.shape.size();
    // Must precede the steps below: rank - 2 is unsigned and would wrap for a smaller rank, and
    // the weights need two leading axes to skip.
    if ((rank != 3 && rank != 4) || w.shape.size() != rank)
        n.fail(transposed ? "only 1-D and 2-D transposed convolutions are supported"
                          : "only 1-D and 2-D convolutions are supported");
    weights = concrete(w.shape);
    ConvAttrs a = convAttrs(n, rank - 2, std::vector<int64_t>(weights.begin() + 2, weights.end()), transposed);
    if (x.shape[1].symbolic()) n.fail("the channel axis is the streaming axis");
    return a;
}

ConvGeometry convGeometry(const PlanContext& c, bool transposed) {
    const auto& xd = c.inDims[0];
    const auto& wd = c.inDims[1];
    const auto& od = c.outDims[0];
    const size_t spatial = xd.size() - 2;
    const ConvAttrs a = convAttrs(c.node, spatial, std::vector<int64_t>(wd.begin() + 2, wd.end()), transposed);
    ConvGeometry q;
    q.batch = xd[0];
    q.cin = xd[1];
    q.group = a.group;
    // In the transposed layout the second weight axis counts output channels per group: {8, 4,
    // ...} with group 2 gives cout 8.
    q.cout = transposed ? wd[1] * a.group : wd[0];
    if (spatial == 2) {
        q.ih = xd[2], q.iw = xd[3], q.oh = od[2], q.ow = od[3];
        q.kh = a.kernel[0], q.kw = a.kernel[1], q.sh = a.strides[0], q.sw = a.strides[1];
        // pads lists all leading pads before the trailing ones. Only the leading ones are kept, as
        // they fix where the kernel starts; the output sizes come from the planned shape.
        q.dh = a.dilations[0], q.dw = a.dilations[1], q.pt = a.pads[0], q.pl = a.pads[1];
    } else {
        // Height fields keep their defaults, size, stride and dilation 1 with no padding, so the
        // single axis runs as the width.
        q.iw = xd[2], q.ow = od[2], q.kw = a.kernel[0], q.sw = a.strides[0], q.dw = a.dilations[0], q.pl = a.pads[0];
    }
    return q;
}

}  // namespace nrt
