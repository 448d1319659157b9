// Conv (1-D and 2-D, groups, strides, dilations, pads). Along the streaming axis the kernel may
// only look back over frames a DelayLine supplies: stride 1, no padding of its own, and exactly
// one output frame per input frame.
#include <algorithm>

#include "runtime/kernels/Gemm.h"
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

class ConvKernel final : public Kernel {
public:
    explicit ConvKernel(PlanContext& c) : g_(convGeometry(c, false)), x_(c.in[0]), y_(c.out[0]) {
        const ConvGeometry& q = g_;
        w_ = c.in[1];
        gemm_ = c.kernels.gemm;
        if (c.hasInput(2)) bias_ = c.in[2];
        const int64_t cinG = q.cin / q.group;
        // The input already is the im2col matrix [cin*kh*kw][oh*ow] when nothing moves along the
        // width and the height is either untouched (1x1) or consumed whole by one output row
        // (a convolution over the time history, e.g. kernel (5, 1) on 5 frames).
        const bool widthPlain = q.kw == 1 && q.sw == 1 && q.pl == 0 && q.ow == q.iw;
        const bool heightPlain = (q.kh == 1 && q.sh == 1 && q.pt == 0 && q.oh == q.ih) ||
                                 (q.oh == 1 && q.dh == 1 && q.kh == q.ih && q.pt == 0);
        direct_ = widthPlain && heightPlain;
        if (!direct_) col_.assign(size_t(cinG * q.kh * q.kw * q.oh * q.ow), 0.0f);
    }

    void run() noexcept override {
        const ConvGeometry& q = g_;
        const int64_t cinG = q.cin / q.group, coutG = q.cout / q.group, P = q.oh * q.ow;
        const int64_t Kc = cinG * q.kh * q.kw;
        for (int64_t b = 0; b < q.batch; ++b) {
            for (int64_t gr = 0; gr < q.group; ++gr) {
                const float* x = x_ + (b * q.cin + gr * cinG) * q.ih * q.iw;
                float* y = y_ + (b * q.cout + gr * coutG) * P;
                const float* col = x;
                if (!direct_) {
                    im2col(x);
                    col = col_.data();
                }
                gemm_(w_ + gr * coutG * Kc, Kc, col, P, y, P, coutG, P, Kc, false);
                if (bias_)
                    for (int64_t o = 0; o < coutG; ++o) {
                        const float bv = bias_[gr * coutG + o];
                        for (int64_t p = 0; p < P; ++p) y[o * P + p] += bv;
                    }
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

    ConvGeometry g_;
    const float* x_;
    const float* w_ = nullptr;
    const float* bias_ = nullptr;
    float* y_;
    bool direct_ = false;
    decltype(kernels::KernelSet::gemm) gemm_;
    std::vector<float> col_;
};

}  // namespace

extern const OpDef kConvOp{
    .type = "Conv",
    .infer = infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<ConvKernel>(c); },
};

}  // namespace nrt
