// ConvTranspose (1-D and 2-D, groups, strides, dilations, pads, output padding). Along the
// streaming axis it must map each frame to one frame: kernel 1, stride 1, no padding.
#include <algorithm>

#include "runtime/kernels/PackedGemm.h"
#include "runtime/ops/ConvGeometry.h"

namespace nrt {
namespace {

// Turns a transposed convolution into one matrix product per batch item and group, followed by an
// overlap-add. Shape inference fixes the output size; the kernel's constructor then regroups and
// packs the weights, chooses between two layouts and allocates the scratch buffers, so that a run
// only computes. Both run paths visit the same pairs of input position and tap and drop the same
// out-of-range targets; they differ in memory order and in when the bias is added. The layout
// chosen in the constructor must match the path taken at run time, because the weight rows are
// ordered for it.
void infer(Graph& g, Node& n) {
    std::vector<int64_t> wd;
    const ConvAttrs a = inferConvInputs(g, n, true, wd);
    const Value& x = inputOf(g, n, 0);
    const size_t spatial = x.shape.size() - 2;
    if (x.shape[1].off != wd[0] || wd[0] % a.group) n.fail("channels do not match the weights and groups");
    // The weights hold output channels per group, so 2 groups with wd[1] = 3 give 6 channels, and
    // the bias needs one value for each of them.
    const int64_t cout = wd[1] * a.group;
    if (hasInput(n, 2) && concrete(inputOf(g, n, 2).shape) != std::vector<int64_t>{cout}) n.fail("bias shape is wrong");
    Shape out = {x.shape[0], Dim::of(cout)};
    for (size_t k = 0; k < spatial; ++k) {
        const Dim in = x.shape[2 + k];
        if (in.symbolic()) {
            // Pads list all leading values and then all trailing ones, hence k + spatial for the
            // end of axis k.
            if (a.kernel[k] != 1 || a.strides[k] != 1 || a.pads[k] || a.pads[k + spatial] || a.outputPadding[k])
                n.fail("spreads frames along the streaming axis, which cannot be streamed");
            out.push_back(in);
            continue;
        }
        // Input 4, stride 2, kernel 3, dilation 1, pads 1 and 1, output padding 1: 2 * 3 + 1 + 1 *
        // 2 + 1 - 2 = 8.
        const int64_t o = a.strides[k] * (in.off - 1) + a.outputPadding[k] + a.dilations[k] * (a.kernel[k] - 1) + 1 -
                          a.pads[k] - a.pads[k + spatial];
        if (o < 1) n.fail("output would be empty");
        out.push_back(Dim::of(o));
    }
    setOutput(g, n, 0, DType::F32, std::move(out));
}

/// Per group, col [coutG*kh*kw][ih*iw] = W^T x, then each column's products added into the output
/// positions they land on. With few input positions and many rows of W the product runs
/// transposed: x copied transposed, col^T [ih*iw][kh*kw*coutG] = x^T W with the rows of W^T ordered
/// tap by tap, so that each input position and tap adds one contiguous run of coutG channels into a
/// channels-last output, which is then transposed into place with the bias.
class ConvTransposeKernel final : public Kernel {
public:
    explicit ConvTransposeKernel(PlanContext& c) : g_(convGeometry(c, true)), x_(c.in[0]), y_(c.out[0]) {
        const ConvGeometry& q = g_;
        if (c.hasInput(2)) bias_ = c.in[2];
        const int64_t cinG = q.cin / q.group, coutG = q.cout / q.group, taps = q.kh * q.kw, rows = coutG * taps;
        const int64_t P = q.ih * q.iw;
        using Layout = kernels::PackedGemm::Layout;
        // Decided once for all groups: the row order of the weights, the scratch buffers and the
        // path in run() all follow from it.
        transposed_ = kernels::PackedGemm::layoutFor(rows, P) == Layout::Transposed;
        // Weights [cin][coutG][kh][kw] regrouped per group as W^T [rows][cinG], row (o, tap), or
        // (tap, o) when transposed.
        const float* w = c.in[1];
        std::vector<float> wt(size_t(rows * cinG));
        for (int64_t gr = 0; gr < q.group; ++gr) {
            for (int64_t ci = 0; ci < cinG; ++ci)
                for (int64_t o = 0; o < coutG; ++o)
                    for (int64_t t = 0; t < taps; ++t) {
                        // With coutG = 2 and 3 taps, channel 1 of tap 0 is row 1 when transposed
                        // and row 3 otherwise.
                        const int64_t r = transposed_ ? t * coutG + o : o * taps + t;
                        wt[size_t(r * cinG + ci)] = w[((gr * cinG + ci) * coutG + o) * taps + t];
                    }
            packed_.emplace_back(wt.data(), rows, cinG, cinG, P, transposed_ ? Layout::Transposed : Layout::Direct,
                                 c.kernels);
        }
        // Sized here because run() must not allocate; the direct path leaves both empty.
        if (transposed_) {
            xt_.assign(size_t(P * cinG), 0.0f);
            yt_.assign(size_t(q.oh * q.ow * coutG), 0.0f);
        }
        col_.assign(size_t(rows * P), 0.0f);
        transpose_ = c.kernels.transpose;
        // Covers the weights only: bias_ still points at input 2 during run(), so that input must
        // not be declared as copied.
        c.keepsCopyOf(1);
    }

    void run() noexcept override {
        const ConvGeometry& q = g_;
        const int64_t cinG = q.cin / q.group, coutG = q.cout / q.group;
        const int64_t P = q.ih * q.iw;
        for (int64_t b = 0; b < q.batch; ++b)
            for (int64_t gr = 0; gr < q.group; ++gr) {
                // Groups are contiguous channel blocks, so each one reads and writes its own slice
                // of the batch item.
                const float* x = x_ + (b * q.cin + gr * cinG) * P;
                float* y = y_ + (b * q.cout + gr * coutG) * q.oh * q.ow;
                const float* bias = bias_ ? bias_ + gr * coutG : nullptr;
                if (transposed_)
                    runTransposed(x, packed_[size_t(gr)], y, bias);
                else
                    runDirect(x, packed_[size_t(gr)], y, bias);
            }
    }

    double flops() const override {
        const ConvGeometry& q = g_;
        // Each input value meets coutG * kh * kw weights. Taps that land outside the output count
        // too, since the product is computed before they are dropped.
        return 2.0 * double(q.batch * q.cin * q.ih * q.iw) * double(q.cout / q.group * q.kh * q.kw);
    }

private:
    void runDirect(const float* x, kernels::PackedGemm& packed, float* y, const float* bias) noexcept {
        const ConvGeometry& q = g_;
        const int64_t coutG = q.cout / q.group, P = q.ih * q.iw;
        packed.multiply(x, P, col_.data(), P);
        for (int64_t o = 0; o < coutG; ++o) {
            float* yo = y + o * q.oh * q.ow;
            // Starting from the bias adds it once per element however many taps overlap there, and
            // positions no tap reaches still get it.
            std::fill(yo, yo + q.oh * q.ow, bias ? bias[o] : 0.0f);
            for (int64_t i = 0; i < q.kh; ++i)
                for (int64_t j = 0; j < q.kw; ++j) {
                    const float* col = col_.data() + ((o * q.kh + i) * q.kw + j) * P;
                    for (int64_t iy = 0; iy < q.ih; ++iy) {
                        // Leading pads crop the output: with pt = 1, row 0 through tap 0 lands on
                        // -1 and is skipped.
                        const int64_t oy = iy * q.sh - q.pt + i * q.dh;
                        if (oy < 0 || oy >= q.oh) continue;
                        for (int64_t ix = 0; ix < q.iw; ++ix) {
                            const int64_t ox = ix * q.sw - q.pl + j * q.dw;
                            if (ox >= 0 && ox < q.ow) yo[oy * q.ow + ox] += col[iy * q.iw + ix];
                        }
                    }
                }
        }
    }

    void runTransposed(const float* x, kernels::PackedGemm& packed, float* y, const float* bias) noexcept {
        const ConvGeometry& q = g_;
        const int64_t cinG = q.cin / q.group, coutG = q.cout / q.group, rows = coutG * q.kh * q.kw;
        const int64_t P = q.ih * q.iw;
        transpose_(x, P, xt_.data(), cinG, cinG, P, nullptr);
        packed.multiply(xt_.data(), cinG, col_.data(), rows);
        // Cleared for every group because the loops below accumulate; the bias waits for the final
        // transpose.
        std::fill(yt_.begin(), yt_.end(), 0.0f);
        for (int64_t iy = 0; iy < q.ih; ++iy)
            for (int64_t i = 0; i < q.kh; ++i) {
                const int64_t oy = iy * q.sh - q.pt + i * q.dh;
                if (oy < 0 || oy >= q.oh) continue;
                for (int64_t ix = 0; ix < q.iw; ++ix)
                    for (int64_t j = 0; j < q.kw; ++j) {
                        const int64_t ox = ix * q.sw - q.pl + j * q.dw;
                        if (ox < 0 || ox >= q.ow) continue;
                        // Rows were ordered tap by tap, so the coutG values of one tap lie side by
                        // side.
                        const float* src = col_.data() + (iy * q.iw + ix) * rows + (i * q.kw + j) * coutG;
                        float* dst = yt_.data() + (oy * q.ow + ox) * coutG;
                        for (int64_t o = 0; o < coutG; ++o) dst[o] += src[o];
                    }
            }
        transpose_(yt_.data(), coutG, y, q.oh * q.ow, q.oh * q.ow, coutG, bias);
    }

    ConvGeometry g_;
    const float* x_;
    const float* bias_ = nullptr;
    float* y_;
    bool transposed_ = false;
    decltype(kernels::KernelSet::transpose) transpose_ = nullptr;
    std::vector<kernels::PackedGemm> packed_;  ///< W^T per group
    // Scratch shared by all groups and batch items, holding nothing that a later run needs.
    std::vector<float> xt_, col_, yt_;
};

}  // namespace

// With no fold set, constant inputs are folded by running the prepared kernel once.
extern const OpDef kConvTransposeOp{
    .type = "ConvTranspose",
    .infer = infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<ConvTransposeKernel>(c); },
};

}  // namespace nrt
