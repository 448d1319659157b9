// Stand-ins for the three streaming networks: fixed shapes from the engine's NetworkSpec, outputs
// chosen by the test, run counters. They let the frame pipeline be tested without the runtime.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/DfTract.h"
#include "core/Error.h"

namespace dfnr::test {

/// What the fake networks produce, shared by the three of them.
struct FakeScript {
    size_t conv_ch = 16;
    size_t df_order = 5;
    size_t target_tap = 2;       ///< tap given coefficient 1 by identity_coefs
    float lsnr = 0.0f;
    float mask_gain = 1.0f;      ///< every ERB gain
    bool identity_coefs = true;  ///< coefficients 1 at target_tap, else all zero
    int enc_runs = 0, erb_runs = 0, df_runs = 0;  ///< since each network's last reset
    std::vector<float> last_feat_erb, last_feat_spec;
};

class FakeNetwork final : public nrt::StreamingNetwork {
public:
    enum class Kind { Encoder, ErbDecoder, DfDecoder };

    FakeNetwork(Kind kind, const nrt::NetworkSpec& spec, std::shared_ptr<FakeScript> script)
        : kind_(kind), script_(std::move(script))
    {
        for (const auto& in : spec.inputs) {
            std::vector<int64_t> shape = in.shape;
            // A streaming axis has no fixed length in the spec; here it becomes 1, one frame per
            // run. This must happen before count(), which multiplies the dimensions as they stand.
            for (auto& d : shape)
                d = d == nrt::kStreamAxis ? 1 : d;
            in_shapes_.push_back(shape);
            inputs_.emplace_back(count(shape), 0.0f);
        }
        const int64_t ch = in_shapes_[0][0];
        const auto c = static_cast<int64_t>(script_->conv_ch);
        if (kind == Kind::Encoder) {
            // run() copies into these vectors without resizing them, so they get their full size
            // here. A new encoder on the same script clears what the last one recorded.
            script_->last_feat_erb.assign(inputs_[0].size(), 0.0f);
            script_->last_feat_spec.assign(inputs_[1].size(), 0.0f);
            const int64_t nb_erb = in_shapes_[0][3], nb_df = in_shapes_[1][3];
            // Output 6, a single value per channel, is the local SNR. With 32 bands and 16
            // channels, output 4 has 16 * 32 / 4 = 128 values.
            out_shapes_ = {{ch, c, 1, nb_erb},     {ch, c, 1, nb_erb / 2}, {ch, c, 1, nb_erb / 4},
                           {ch, c, 1, nb_erb / 4}, {ch, 1, c * nb_erb / 4}, {ch, c, 1, nb_df},
                           {ch, 1, 1}};
        } else if (kind == Kind::ErbDecoder) {
            // With a reduction the network returns one row of gains for all channels, otherwise
            // one row per channel.
            const int64_t rows = spec.reduction == nrt::OutputReduction::None ? ch : 1;
            out_shapes_ = {{rows, 1, 1, in_shapes_[4][3]}};
        } else {
            // Each bin holds a real and an imaginary part per tap: for 96 bins and order 5, 96 *
            // 10 = 960 values.
            out_shapes_ = {{ch, 1, in_shapes_[1][3], 2 * static_cast<int64_t>(script_->df_order)}};
        }
        for (const auto& s : out_shapes_)
            outputs_.emplace_back(count(s), 0.0f);
    }

    size_t inputCount() const override { return inputs_.size(); }
    float* input(size_t i) override { return inputs_[i].data(); }
    const std::vector<int64_t>& inputShape(size_t i) const override { return in_shapes_[i]; }
    size_t outputCount() const override { return outputs_.size(); }
    const float* output(size_t i) const override { return outputs_[i].data(); }
    const std::vector<int64_t>& outputShape(size_t i) const override { return out_shapes_[i]; }
    /// The run counters count runs since the network's last reset, as its state does: the core's
    /// warm-up run at creation (followed by a reset) is not counted.
    void reset() noexcept override
    {
        FakeScript& s = *script_;
        (kind_ == Kind::Encoder ? s.enc_runs : kind_ == Kind::ErbDecoder ? s.erb_runs : s.df_runs) = 0;
    }

    void run() noexcept override
    {
        FakeScript& s = *script_;
        switch (kind_) {
        case Kind::Encoder:
            ++s.enc_runs;
            std::copy(inputs_[0].begin(), inputs_[0].end(), s.last_feat_erb.begin());
            std::copy(inputs_[1].begin(), inputs_[1].end(), s.last_feat_spec.begin());
            // Outputs 0 to 5 get different constants, from 0.25 up to 0.75, whatever the inputs
            // are.
            for (size_t i = 0; i < 6; ++i)
                std::fill(outputs_[i].begin(), outputs_[i].end(), 0.25f + 0.1f * float(i));
            std::fill(outputs_[6].begin(), outputs_[6].end(), s.lsnr);
            break;
        case Kind::ErbDecoder:
            ++s.erb_runs;
            std::fill(outputs_[0].begin(), outputs_[0].end(), s.mask_gain);
            break;
        case Kind::DfDecoder:
            ++s.df_runs;
            std::fill(outputs_[0].begin(), outputs_[0].end(), 0.0f);
            // The real part of the target tap sits at 2 * 2 = 4 within each bin, and bins are 2 *
            // 5 = 10 values apart, so 4, 14, 24 and so on become 1. All else stays zero from the
            // fill above.
            if (s.identity_coefs)
                for (size_t k = 2 * s.target_tap; k < outputs_[0].size(); k += 2 * s.df_order)
                    outputs_[0][k] = 1.0f;
            break;
        }
    }

private:
    static size_t count(const std::vector<int64_t>& shape)
    {
        size_t n = 1;
        for (auto d : shape)
            n *= static_cast<size_t>(d);
        return n;
    }

    Kind kind_;
    // Shared ownership keeps the script alive for as long as a network or the test still uses it.
    std::shared_ptr<FakeScript> script_;
    std::vector<std::vector<int64_t>> in_shapes_, out_shapes_;
    std::vector<std::vector<float>> inputs_, outputs_;
};

/// A builder that answers with fake networks; empty bytes fail as the runtime would.
inline NetworkBuilder fake_builder(std::shared_ptr<FakeScript> script)
{
    // The lambda holds its own share of the script, so the builder can outlive the caller's
    // pointer.
    return [script](const std::vector<uint8_t>& bytes, const nrt::NetworkSpec& spec) {
        if (bytes.empty())
            throw Error("network file is empty");
        // The kind is worked out from the spec alone: the encoder by the name of its first input,
        // the ERB decoder by having five inputs, and anything else counts as the deep filter's
        // decoder. A change to the engine's input lists has to be followed here.
        const FakeNetwork::Kind kind = spec.inputs[0].name == "feat_erb" ? FakeNetwork::Kind::Encoder
                                       : spec.inputs.size() == 5         ? FakeNetwork::Kind::ErbDecoder
                                                                         : FakeNetwork::Kind::DfDecoder;
        return std::unique_ptr<nrt::StreamingNetwork>(std::make_unique<FakeNetwork>(kind, spec, script));
    };
}

}  // namespace dfnr::test
