// GRU, forward direction, gates z, r, h, default activations, either value of
// linear_before_reset. Its sequence axis must be the streaming axis: the hidden state is kept
// between runs and restored to initial_h (or zeros) by reset.
#include <algorithm>
#include <cmath>

#include "runtime/kernels/Activations.h"
#include "runtime/kernels/PackedMatrix.h"
#include "runtime/ops/OpUtil.h"

namespace nrt {
namespace {

// Steps a gated recurrent unit over the frames of each run and carries its hidden state in h_ from
// one run to the next. Shape inference turns away variants the step loop does not implement and
// checks the weight layouts. The constructor packs the weights and copies the bias and initial
// state; each step then computes two gates and a candidate from the current state and blends the
// candidate into h_. A reset copies the initial state back.
void infer(Graph& g, Node& n) {
    n.checkAttrs({"activations", "direction", "hidden_size", "linear_before_reset", "layout", "activation_alpha",
                  "activation_beta", "clip"});
    requireInputs(n, 3, 6);
    if (n.attr("clip")) n.fail("clip is not supported");
    if (n.attr("activation_alpha") || n.attr("activation_beta")) n.fail("activation parameters are not supported");
    if (n.attrInt("layout", 0) != 0) n.fail("layout 1 is not supported");
    if (n.attrString("direction", "forward") != "forward")
        n.fail("direction '" + n.attrString("direction", "") + "' cannot be streamed (only forward)");
    if (const Attribute* a = n.attr("activations")) {
        if (a->kind != Attribute::Kind::Strings || a->strings != std::vector<std::string>{"Sigmoid", "Tanh"})
            n.fail("only the activations Sigmoid, Tanh are supported");
    }
    requireF32(g, n, 0);
    const Value& x = inputOf(g, n, 0);
    const Value& w = inputOf(g, n, 1);
    const Value& r = inputOf(g, n, 2);
    requireConstF32(g, n, 1, "W");
    requireConstF32(g, n, 2, "R");
    if (x.shape.size() != 3) n.fail("input must be [sequence, batch, features]");
    if (!x.shape[0].symbolic()) n.fail("runs over a fixed-length sequence; only the streaming axis can be its sequence");
    if (x.shape[1].symbolic() || x.shape[2].symbolic()) n.fail("the streaming axis must be the sequence axis");
    const int64_t H = n.attrInt("hidden_size", 0);
    const int64_t batch = x.shape[1].off, in = x.shape[2].off;
    if (H <= 0 || H > 65536) n.fail("invalid hidden_size");
    if (concrete(w.shape) != std::vector<int64_t>{1, 3 * H, in}) n.fail("W must be [1, 3*hidden, input]");
    if (concrete(r.shape) != std::vector<int64_t>{1, 3 * H, H}) n.fail("R must be [1, 3*hidden, hidden]");
    if (hasInput(n, 3)) {
        const Value& b = inputOf(g, n, 3);
        requireConstF32(g, n, 3, "B");
        if (concrete(b.shape) != std::vector<int64_t>{1, 6 * H}) n.fail("B must be [1, 6*hidden]");
    }
    if (hasInput(n, 4)) n.fail("sequence_lens is not supported");
    if (hasInput(n, 5)) {
        const Value& h0 = inputOf(g, n, 5);
        if (!h0.isConst) n.fail("initial_h must be known at load time (it becomes the state a reset restores)");
        requireConstF32(g, n, 5, "initial_h");
        if (concrete(h0.shape) != std::vector<int64_t>{1, batch, H}) n.fail("initial_h must be [1, batch, hidden]");
    }
    // Either output may be left out. The first has an extra axis of 1 for the single direction,
    // which leaves the element order at [sequence][batch][hidden].
    if (n.out(0) >= 0) setOutput(g, n, 0, DType::F32, {x.shape[0], Dim::of(1), Dim::of(batch), Dim::of(H)});
    if (n.out(1) >= 0) setOutput(g, n, 1, DType::F32, {Dim::of(1), Dim::of(batch), Dim::of(H)});
}

class GruKernel final : public Kernel {
public:
    explicit GruKernel(PlanContext& c)
        : x_(c.in[0]), y_(c.out[0]), sigmoid_(c.kernels.sigmoid), tanh_(c.kernels.tanh) {
        // Stays null when the node lists no second output; the run tests it before writing.
        yh_ = c.out.size() > 1 ? c.out[1] : nullptr;
        seq_ = c.inDims[0][0];
        batch_ = c.inDims[0][1];
        in_ = c.inDims[0][2];
        H_ = c.node.attrInt("hidden_size", 0);
        W_ = kernels::PackedMatrix(c.in[1], 3 * H_, in_, in_, c.kernels);
        R_ = kernels::PackedMatrix(c.in[2], 3 * H_, H_, H_, c.kernels);
        c.keepsCopyOf(1);
        c.keepsCopyOf(2);
        lbr_ = c.node.attrInt("linear_before_reset", 0) != 0;
        // Zeros stand in for a missing B, so the products take a bias either way. The first 3 * H_
        // entries go with W and the last 3 * H_ with R, each in the order z, r, h.
        bias_.assign(size_t(6 * H_), 0.0f);
        if (c.hasInput(3)) {
            std::copy(c.in[3], c.in[3] + 6 * H_, bias_.begin());
            c.keepsCopyOf(3);
        }
        initial_.assign(size_t(batch_ * H_), 0.0f);
        if (c.hasInput(5)) {
            std::copy(c.in[5], c.in[5] + batch_ * H_, initial_.begin());
            c.keepsCopyOf(5);
        }
        // The kernel begins in the same state that a reset restores; runs change h_ and leave
        // initial_ alone.
        h_ = initial_;
        gx_.assign(size_t(3 * H_), 0.0f);
        gh_.assign(size_t(3 * H_), 0.0f);
        rh_.assign(size_t(H_), 0.0f);
    }

    void run() noexcept override {
        const int64_t H = H_;
        // Time is the outer loop because each frame needs the state the previous one left; batch
        // entries have separate slices of h_ and do not interact.
        for (int64_t t = 0; t < seq_; ++t)
            for (int64_t b = 0; b < batch_; ++b) {
                float* h = h_.data() + b * H;
                // gx = W x + Wb, gh = R h + Rb: gates in the order z, r, h.
                W_.gemv(x_ + (t * batch_ + b) * in_, bias_.data(), gx_.data());
                // With linear_before_reset all three parts multiply the unmodified state.
                // Otherwise the third has to wait for r, so only the 2 * H rows of z and r are
                // computed here.
                R_.gemv(h, bias_.data() + 3 * H, gh_.data(), 0, lbr_ ? 3 * H : 2 * H);
                float* z = gx_.data();
                float* r = gx_.data() + H;
                // z and r are adjacent in gx_, so one pass over 2 * H values covers both.
                for (int64_t k = 0; k < 2 * H; ++k) z[k] += gh_[size_t(k)];
                sigmoid_(z, z, 2 * H);
                float* nh = gx_.data() + 2 * H;
                if (lbr_) {
                    for (int64_t k = 0; k < H; ++k) nh[k] += r[k] * gh_[size_t(2 * H + k)];
                } else {
                    for (int64_t k = 0; k < H; ++k) rh_[size_t(k)] = r[k] * h[k];
                    // Applies the candidate rows of R to the state already scaled by r. The bias
                    // offset is 3 * H for R's half plus 2 * H for the candidate: with H = 4, rows
                    // 8 to 11 use bias_[20] to bias_[23].
                    R_.gemv(rh_.data(), bias_.data() + 5 * H, gh_.data() + 2 * H, 2 * H, H);
                    for (int64_t k = 0; k < H; ++k) nh[k] += gh_[size_t(2 * H + k)];
                }
                tanh_(nh, nh, H);
                // z is the share of the old state that is kept: z = 0.75, candidate -1 and old
                // state 1 give 0.25 * -1 + 0.75 * 1 = 0.5. This must come last, since the gates
                // and the candidate read the previous state.
                for (int64_t k = 0; k < H; ++k) h[k] = (1.0f - z[k]) * nh[k] + z[k] * h[k];
                if (y_) std::copy(h, h + H, y_ + (t * batch_ + b) * H);
            }
        if (yh_) std::copy(h_.begin(), h_.end(), yh_);
    }
    void reset() noexcept override { std::copy(initial_.begin(), initial_.end(), h_.begin()); }
    size_t stateSize() const override { return h_.size(); }
    // Counts the products with W and R; activations and elementwise steps are left out.
    double flops() const override { return 2.0 * double(seq_ * batch_) * double(3 * H_ * (in_ + H_)); }

private:
    const float* x_;
    kernels::PackedMatrix W_, R_;  ///< [3*hidden][input], [3*hidden][hidden]; gates z, r, h
    float* y_;
    float* yh_ = nullptr;
    int64_t seq_ = 1, batch_ = 1, in_ = 1, H_ = 1;
    bool lbr_ = true;
    decltype(kernels::KernelSet::sigmoid) sigmoid_;
    decltype(kernels::KernelSet::tanh) tanh_;
    std::vector<float> bias_, initial_, h_, gx_, gh_, rh_;
};

}  // namespace

extern const OpDef kGruOp{
    .type = "GRU",
    .infer = infer,
    .prepare = [](PlanContext& c) -> std::unique_ptr<Kernel> { return std::make_unique<GruKernel>(c); },
    .stateful = true,
};

}  // namespace nrt
