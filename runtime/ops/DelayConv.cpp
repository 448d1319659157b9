// DelayConv (internal): a convolution whose kernel spans the streaming axis, fused with the delay
// line that fed it. Instead of keeping the last frames of its input and convolving over all of them,
// it multiplies each new frame once by every tap and keeps the partial sums of the outputs still to
// come: the history it holds has the output's channels instead of the input's, nothing is shifted
// per frame, and the taps stacked make one taller product, which suits the vector lanes better.
//
// Made from DelayLine (axis 2, `frames` F, pad `value`) -> Conv with weights [cout][cin][kh][1],
// group 1, unit strides, dilation `dilation` along the streaming axis with dilation * (kh - 1) = F,
// no pads and cout <= cin. Input x [batch][cin][1][P], output [batch][cout][1][P].
#include <algorithm>

#include "runtime/kernels/PackedGemm.h"
#include "runtime/ops/OpUtil.h"

namespace nrt {
namespace {

void infer(Graph& g, Node& n) {
    const Value& x = inputOf(g, n, 0);
    const Value& w = inputOf(g, n, 1);
    Shape out = x.shape;
    out[1] = w.shape[0];
    setOutput(g, n, 0, DType::F32, std::move(out));
}

class DelayConvKernel final : public Kernel {
public:
    explicit DelayConvKernel(PlanContext& c) : x_(c.in[0]), y_(c.out[0]) {
        const auto& xd = c.inDims[0];
        const auto& wd = c.inDims[1];
        batch_ = xd[0];
        cin_ = xd[1];
        positions_ = xd[2] * xd[3];
        cout_ = wd[0];
        taps_ = wd[2];
        dilation_ = c.node.attrInt("dilation", 1);
        frames_ = c.node.attrInt("frames", 0);
        value_ = c.node.attrFloat("value", 0.0f);
        if (c.hasInput(2)) bias_ = c.in[2];

        // Row (i, o) of the stacked weights is tap i of output channel o.
        const float* w = c.in[1];
        std::vector<float> stacked(size_t(taps_ * cout_ * cin_));
        for (int64_t i = 0; i < taps_; ++i)
            for (int64_t o = 0; o < cout_; ++o)
                for (int64_t ci = 0; ci < cin_; ++ci)
                    stacked[size_t((i * cout_ + o) * cin_ + ci)] = w[(o * cin_ + ci) * taps_ + i];
        packed_ = kernels::PackedGemm(stacked.data(), taps_ * cout_, cin_, cin_, positions_,
                                      kernels::PackedGemm::Layout::Direct, c.kernels);

        // What the frames before the first one (all `value`) add to the first F outputs: output t
        // gets tap i from frame t - (kh - 1 - i) * dilation.
        padSums_.assign(size_t(frames_ * cout_), 0.0f);
        if (value_ != 0.0f)
            for (int64_t t = 0; t < frames_; ++t)
                for (int64_t i = 0; i < taps_; ++i) {
                    if (t - (taps_ - 1 - i) * dilation_ >= 0) continue;
                    for (int64_t o = 0; o < cout_; ++o) {
                        double s = 0.0;
                        for (int64_t ci = 0; ci < cin_; ++ci) s += w[(o * cin_ + ci) * taps_ + i];
                        padSums_[size_t(t * cout_ + o)] += float(value_ * s);
                    }
                }

        z_.assign(size_t(taps_ * cout_ * positions_), 0.0f);
        pending_.assign(size_t(batch_ * frames_ * cout_ * positions_), 0.0f);
        c.keepsCopyOf(1);
        reset();
    }

    void run() noexcept override {
        const int64_t plane = cout_ * positions_;
        const int64_t now = frame_ % frames_;
        for (int64_t b = 0; b < batch_; ++b) {
            packed_.multiply(x_ + b * cin_ * positions_, positions_, z_.data(), positions_);
            float* ring = pending_.data() + b * frames_ * plane;
            float* due = ring + now * plane;
            const float* last = z_.data() + (taps_ - 1) * plane;
            float* y = y_ + b * plane;
            for (int64_t o = 0; o < cout_; ++o) {
                const float bo = bias_ ? bias_[o] : 0.0f;
                for (int64_t p = 0; p < positions_; ++p) {
                    const int64_t k = o * positions_ + p;
                    y[k] = due[k] + last[k] + bo;
                }
            }
            // The slot just read now collects output now + F, which only tap 0 reaches yet.
            std::fill(due, due + plane, 0.0f);
            for (int64_t d = 1; d < taps_; ++d) {
                float* slot = ring + (now + d * dilation_) % frames_ * plane;
                const float* zi = z_.data() + (taps_ - 1 - d) * plane;
                for (int64_t k = 0; k < plane; ++k) slot[k] += zi[k];
            }
        }
        ++frame_;
    }

    void reset() noexcept override {
        frame_ = 0;
        for (int64_t b = 0; b < batch_; ++b)
            for (int64_t t = 0; t < frames_; ++t)
                for (int64_t o = 0; o < cout_; ++o) {
                    float* row = pending_.data() + ((b * frames_ + t) * cout_ + o) * positions_;
                    std::fill(row, row + positions_, padSums_[size_t(t * cout_ + o)]);
                }
    }

    size_t stateSize() const override { return pending_.size(); }

    double flops() const override { return 2.0 * double(batch_ * taps_ * cout_ * positions_ * cin_); }

private:
    const float* x_;
    const float* bias_ = nullptr;
    float* y_;
    int64_t batch_ = 1, cin_ = 1, cout_ = 1, positions_ = 1, taps_ = 1, dilation_ = 1, frames_ = 1;
    float value_ = 0.0f;
    int64_t frame_ = 0;
    kernels::PackedGemm packed_;
    std::vector<float> padSums_;  ///< [frames][cout]
    std::vector<float> z_;        ///< this frame through every tap [taps][cout][positions]
    std::vector<float> pending_;  ///< partial outputs still to come [batch][frames][cout][positions]
};

}  // namespace

extern const OpDef kDelayConvOp{
    .type = "DelayConv",
    .infer = infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<DelayConvKernel>(c); },
    .stateful = true,
    .internal = true,
};

}  // namespace nrt
