// Geometry shared by Conv and ConvTranspose: 1-D and 2-D (1-D runs as 2-D with height 1).
#pragma once

#include "runtime/ops/OpUtil.h"

namespace nrt {

struct ConvGeometry {
    int64_t batch = 1, cin = 1, cout = 1, group = 1;
    int64_t ih = 1, iw = 1, oh = 1, ow = 1;
    int64_t kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1;
    int64_t pt = 0, pl = 0;  ///< leading pads (top, left)
};

/// Checks the attributes common to both operators and returns them per spatial axis.
struct ConvAttrs {
    std::vector<int64_t> kernel, strides, dilations, pads, outputPadding;
    int64_t group = 1;
};

ConvAttrs convAttrs(const Node& n, size_t spatial, const std::vector<int64_t>& weightKernel, bool transposed);

}  // namespace nrt
