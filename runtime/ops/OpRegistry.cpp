// The operator registry: the one table that maps an ONNX operator type to its implementation.
#include <array>

#include "runtime/ops/Op.h"

namespace nrt {

// Gathers the operator definitions, each defined in its own source file, into one table that is
// searched by type name.
extern const OpDef kAddOp, kCastOp, kConcatOp, kConstantOp, kConstantOfShapeOp, kConvOp, kConvTransposeOp,
    kDelayConvOp, kDelayLineOp, kDivOp, kEinsumOp, kGatherOp, kGruOp, kMatMulOp, kMulOp, kPadOp, kReduceMaxOp, kReduceSumOp,
    kReluOp, kReshapeOp, kShapeOp, kSigmoidOp, kSliceOp, kSqueezeOp, kSubOp, kTanhOp, kTransposeOp, kUnsqueezeOp;

namespace {

// The size must equal the number of entries: a larger one would leave null pointers at the end,
// which findOp would dereference.
const std::array<const OpDef*, 28> kRegistry = {
    &kAddOp,     &kCastOp,     &kConcatOp,  &kConstantOp, &kConstantOfShapeOp, &kConvOp,      &kConvTransposeOp,
    &kDelayConvOp, &kDelayLineOp, &kDivOp,    &kEinsumOp,  &kGatherOp,   &kGruOp,             &kMatMulOp,    &kMulOp,
    &kPadOp,     &kReduceMaxOp, &kReduceSumOp, &kReluOp,  &kReshapeOp,         &kShapeOp,     &kSigmoidOp,
    &kSliceOp,   &kSqueezeOp,  &kSubOp,     &kTanhOp,     &kTransposeOp,       &kUnsqueezeOp,
};

}  // namespace

const OpDef* findOp(std::string_view type) {
    for (const OpDef* op : kRegistry)
        if (op->type == type) return op;
    // Internal operators are found as well, so a caller that must exclude them has to check the
    // flag.
    return nullptr;
}

}  // namespace nrt
