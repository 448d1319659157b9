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

/// Shape inference common to both operators: a float input of rank 3 or 4 whose channel axis is
/// not the streaming axis, float32 constant weights of the same rank, an optional float32 constant bias, and valid
/// attributes. Returns the attributes; `weights` receives the weight dimensions.
ConvAttrs inferConvInputs(Graph& g, const Node& n, bool transposed, std::vector<int64_t>& weights);

/// The geometry of a planned node; the output channels are read from the weights as each operator
/// lays them out ([cout, cinG, ...] or [cin, coutG, ...]).
ConvGeometry convGeometry(const PlanContext& c, bool transposed);

}  // namespace nrt
