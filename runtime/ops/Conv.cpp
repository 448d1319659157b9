// Conv (1-D and 2-D, groups, strides, dilations, pads). Along the streaming axis the kernel may
// only look back over frames a DelayLine supplies: stride 1, no padding of its own, and exactly
// one output frame per input frame.
#include <algorithm>

#include "runtime/kernels/PackedGemm.h"
#include "runtime/ops/ConvGeometry.h"

namespace nrt {
namespace {

void infer(Graph& g, Node& n) {
    std::vector<int64_t> wd;
    const ConvAttrs a = inferConvInputs(g, n, false, wd);
    const Value& x = inputOf(g, n, 0);
    const size_t spatial = x.shape.size() - 2;
    const int64_t cin = x.shape[1].off, cout = wd[0];
    if (cin != wd[1] * a.group || cout % a.group) n.fail("channels do not match the weights and groups");
    if (hasInput(n, 2) && concrete(inputOf(g, n, 2).shape) != std::vector<int64_t>{cout}) n.fail("bias shape is wrong");
    Shape out = {x.shape[0], Dim::of(cout)};
    for (size_t k = 0; k < spatial; ++k) {
        const Dim in = x.shape[2 + k];
        const int64_t span = a.dilations[k] * (a.kernel[k] - 1);
        if (in.symbolic()) {
            if (a.strides[k] != 1) n.fail("strides over the streaming axis, which cannot be streamed");
            if (a.pads[k] || a.pads[k + spatial])
                n.fail("pads the streaming axis on both sides (future frames), which cannot be streamed");
            if (in.off != span)
                n.fail("looks back " + std::to_string(span) + " frames along the streaming axis but its input carries " +
                       std::to_string(in.off) + " padded frames; only causal padding of exactly that length can stream");
            out.push_back({in.coef, 0});
        } else {
            const int64_t o = (in.off + a.pads[k] + a.pads[k + spatial] - span - 1) / a.strides[k] + 1;
            if (in.off + a.pads[k] + a.pads[k + spatial] - span - 1 < 0) n.fail("kernel larger than its padded input");
            out.push_back(Dim::of(o));
        }
    }
    setOutput(g, n, 0, DType::F32, std::move(out));
}

/// Per group, the weights [coutG][cinG*kh*kw] times the input's im2col matrix. With output rows
/// narrower than a vector (few positions, many channels) the product runs transposed: the input is
/// copied channels-last, each output position's row of the transposed im2col matrix is then kh*kw
/// contiguous runs of cinG values, and the [positions][channels] result is transposed back.
class ConvKernel final : public Kernel {
public:
    explicit ConvKernel(PlanContext& c) : g_(convGeometry(c, false)), x_(c.in[0]), y_(c.out[0]) {
        const ConvGeometry& q = g_;
        if (c.hasInput(2)) bias_ = c.in[2];
        const int64_t cinG = q.cin / q.group, coutG = q.cout / q.group, P = q.oh * q.ow, taps = q.kh * q.kw;
        const int64_t Kc = cinG * taps;
        const float* w = c.in[1];
        // The input already is the im2col matrix [cin*kh*kw][oh*ow] when nothing moves along the
        // width and the height is either untouched (1x1) or consumed whole by one output row
        // (a convolution over the time history, e.g. kernel (5, 1) on 5 frames).
        const bool widthPlain = q.kw == 1 && q.sw == 1 && q.pl == 0 && q.ow == q.iw;
        const bool heightPlain = (q.kh == 1 && q.sh == 1 && q.pt == 0 && q.oh == q.ih) ||
                                 (q.oh == 1 && q.dh == 1 && q.kh == q.ih && q.pt == 0);
        direct_ = widthPlain && heightPlain;
        // A strided im2col gathers element by element, the channels-last copy moves runs of channels.
        using Layout = kernels::PackedGemm::Layout;
        const Layout onTie = !direct_ && q.sw > 1 ? Layout::Transposed : Layout::Direct;
        transposed_ = kernels::PackedGemm::layoutFor(coutG, P, onTie) == Layout::Transposed;
        if (!transposed_) {
            if (!direct_) col_.assign(size_t(Kc * P), 0.0f);
            for (int64_t gr = 0; gr < q.group; ++gr)
                packed_.emplace_back(w + gr * coutG * Kc, coutG, Kc, Kc, P, Layout::Direct, c.kernels);
        } else {
            // Columns ordered (i, j, ci): the taps' runs of channels, as the channels-last copy holds them.
            std::vector<float> wg(size_t(coutG * Kc));
            for (int64_t gr = 0; gr < q.group; ++gr) {
                for (int64_t o = 0; o < coutG; ++o)
                    for (int64_t ci = 0; ci < cinG; ++ci)
                        for (int64_t t = 0; t < taps; ++t)
                            wg[size_t(o * Kc + t * cinG + ci)] = w[((gr * coutG + o) * cinG + ci) * taps + t];
                packed_.emplace_back(wg.data(), coutG, Kc, Kc, P, Layout::Transposed, c.kernels);
            }
            // Rows and columns the taps reach, from -pt and -pl on; what lies outside the input stays zero.
            hb_ = std::max(q.pt + q.ih, (q.oh - 1) * q.sh + (q.kh - 1) * q.dh + 1);
            wb_ = std::max(q.pl + q.iw, (q.ow - 1) * q.sw + (q.kw - 1) * q.dw + 1);
            xt_.assign(size_t(hb_ * wb_ * cinG), 0.0f);
            // With one output row and taps that are neighbours along the width (kernel 1 x kw, no
            // dilation), row ox of col_ would be the kw * cinG values from position ox * sw of the
            // zero-bordered channels-last copy on: the copy itself, read with a row stride of sw
            // positions, is col_. (That includes a 1x1 convolution with stride 1 and no padding.)
            channelsLastIsCol_ = q.kh == 1 && q.oh == 1 && q.dw == 1;
            if (!channelsLastIsCol_) col_.assign(size_t(P * Kc), 0.0f);
            yt_.assign(size_t(P * coutG), 0.0f);
        }
        transpose_ = c.kernels.transpose;
        c.keepsCopyOf(1);
    }

    void run() noexcept override {
        const ConvGeometry& q = g_;
        const int64_t cinG = q.cin / q.group, coutG = q.cout / q.group, P = q.oh * q.ow;
        for (int64_t b = 0; b < q.batch; ++b) {
            for (int64_t gr = 0; gr < q.group; ++gr) {
                const float* x = x_ + (b * q.cin + gr * cinG) * q.ih * q.iw;
                float* y = y_ + (b * q.cout + gr * coutG) * P;
                const float* bias = bias_ ? bias_ + gr * coutG : nullptr;
                if (transposed_) {
                    runTransposed(x, packed_[size_t(gr)], y, bias);
                    continue;
                }
                const float* col = x;
                if (!direct_) {
                    im2col(x);
                    col = col_.data();
                }
                packed_[size_t(gr)].multiply(col, P, y, P);
                if (bias)
                    for (int64_t o = 0; o < coutG; ++o)
                        for (int64_t p = 0; p < P; ++p) y[o * P + p] += bias[o];
            }
        }
    }

    double flops() const override {
        const ConvGeometry& q = g_;
        return 2.0 * double(q.batch * q.cout * q.oh * q.ow) * double(q.cin / q.group * q.kh * q.kw);
    }

private:
    /// col[(ci, i, j)][(oy, ox)] = x[ci][oy*sh - pt + i*dh][ox*sw - pl + j*dw], zero outside x. The
    /// range of ox that lands inside a row is worked out once per row, so the copy itself has no
    /// bounds checks (for stride 1 it is a plain copy).
    void im2col(const float* x) noexcept {
        const ConvGeometry& q = g_;
        const int64_t cinG = q.cin / q.group;
        float* col = col_.data();
        for (int64_t ci = 0; ci < cinG; ++ci)
            for (int64_t i = 0; i < q.kh; ++i)
                for (int64_t j = 0; j < q.kw; ++j) {
                    const int64_t off = j * q.dw - q.pl;  // ix = ox*sw + off
                    const int64_t lo = std::min(q.ow, off >= 0 ? int64_t(0) : (-off + q.sw - 1) / q.sw);
                    const int64_t hi = std::max(lo, q.iw - 1 - off < 0 ? int64_t(0) : std::min(q.ow, (q.iw - 1 - off) / q.sw + 1));
                    for (int64_t oy = 0; oy < q.oh; ++oy, col += q.ow) {
                        const int64_t iy = oy * q.sh - q.pt + i * q.dh;
                        if (iy < 0 || iy >= q.ih) {
                            std::fill(col, col + q.ow, 0.0f);
                            continue;
                        }
                        const float* row = x + (ci * q.ih + iy) * q.iw + off;
                        std::fill(col, col + lo, 0.0f);
                        if (q.sw == 1)
                            std::copy(row + lo, row + hi, col + lo);
                        else
                            for (int64_t ox = lo; ox < hi; ++ox) col[ox] = row[ox * q.sw];
                        std::fill(col + hi, col + q.ow, 0.0f);
                    }
                }
    }

    /// One group through the transposed product: x [cinG][ih][iw] copied channels-last into the
    /// zero-bordered xt_ [hb][wb][cinG]; row (oy, ox) of col_ holds, tap by tap, the cinG channels at
    /// xt_[oy*sh + i*dh][ox*sw + j*dw]; yt_ [P][coutG] = col_ W^T; y [coutG][P] = yt_^T + bias.
    void runTransposed(const float* x, kernels::PackedGemm& packed, float* y, const float* bias) noexcept {
        const ConvGeometry& q = g_;
        const int64_t cinG = q.cin / q.group, coutG = q.cout / q.group, P = q.oh * q.ow, Kc = cinG * q.kh * q.kw;
        float* xt = xt_.data();
        for (int64_t iy = 0; iy < q.ih; ++iy)
            transpose_(x + iy * q.iw, q.ih * q.iw, xt + ((iy + q.pt) * wb_ + q.pl) * cinG, cinG, cinG, q.iw, nullptr);
        const float* col = xt;
        int64_t ldCol = q.sw * cinG;
        if (!channelsLastIsCol_) {
            ldCol = Kc;
            float* r = col_.data();
            for (int64_t oy = 0; oy < q.oh; ++oy)
                for (int64_t ox = 0; ox < q.ow; ++ox)
                    for (int64_t i = 0; i < q.kh; ++i)
                        for (int64_t j = 0; j < q.kw; ++j, r += cinG) {
                            const float* src = xt + ((oy * q.sh + i * q.dh) * wb_ + ox * q.sw + j * q.dw) * cinG;
                            std::copy(src, src + cinG, r);
                        }
            col = col_.data();
        }
        packed.multiply(col, ldCol, yt_.data(), coutG);
        transpose_(yt_.data(), coutG, y, P, P, coutG, bias);
    }

    ConvGeometry g_;
    const float* x_;
    const float* bias_ = nullptr;
    float* y_;
    bool direct_ = false, transposed_ = false, channelsLastIsCol_ = false;
    int64_t hb_ = 0, wb_ = 0;
    decltype(kernels::KernelSet::transpose) transpose_ = nullptr;
    std::vector<kernels::PackedGemm> packed_;  ///< one per group
    std::vector<float> col_, xt_, yt_;
};

}  // namespace

extern const OpDef kConvOp{
    .type = "Conv",
    .infer = infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<ConvKernel>(c); },
};

}  // namespace nrt
