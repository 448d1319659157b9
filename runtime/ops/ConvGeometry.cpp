#include "runtime/ops/ConvGeometry.h"

namespace nrt {

ConvAttrs convAttrs(const Node& n, size_t spatial, const std::vector<int64_t>& weightKernel, bool transposed) {
    if (transposed) n.checkAttrs({"auto_pad", "dilations", "group", "kernel_shape", "output_padding", "pads", "strides"});
    else n.checkAttrs({"auto_pad", "dilations", "group", "kernel_shape", "pads", "strides"});
    const std::string autoPad = n.attrString("auto_pad", "NOTSET");
    if (autoPad != "NOTSET" && autoPad != "VALID") n.fail("auto_pad '" + autoPad + "' is not supported");
    ConvAttrs a;
    a.kernel = n.attrInts("kernel_shape", weightKernel);
    if (a.kernel != weightKernel) n.fail("kernel_shape does not match the weights");
    a.strides = n.attrInts("strides", std::vector<int64_t>(spatial, 1));
    a.dilations = n.attrInts("dilations", std::vector<int64_t>(spatial, 1));
    a.pads = n.attrInts("pads", std::vector<int64_t>(2 * spatial, 0));
    a.outputPadding = n.attrInts("output_padding", std::vector<int64_t>(spatial, 0));
    a.group = n.attrInt("group", 1);
    if (a.strides.size() != spatial || a.dilations.size() != spatial || a.pads.size() != 2 * spatial ||
        a.outputPadding.size() != spatial)
        n.fail("strides, dilations, pads or output_padding do not match the kernel rank");
    for (size_t k = 0; k < spatial; ++k) {
        if (a.kernel[k] < 1 || a.strides[k] < 1 || a.dilations[k] < 1 || a.pads[k] < 0 || a.pads[k + spatial] < 0 ||
            a.outputPadding[k] < 0 || a.kernel[k] > 4096 || a.strides[k] > 4096 || a.dilations[k] > 4096 ||
            a.pads[k] > 4096 || a.pads[k + spatial] > 4096 || a.outputPadding[k] >= std::max(a.strides[k], a.dilations[k]))
            n.fail("invalid kernel, stride, dilation, pad or output padding");
    }
    if (a.group < 1) n.fail("group must be positive");
    return a;
}

}  // namespace nrt
