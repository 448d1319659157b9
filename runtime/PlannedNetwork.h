// The execution plan of an analysed graph: one arena for every run-time tensor, sized and laid
// out at load time, and one prepared kernel per node in execution order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "runtime/Analysis.h"
#include "runtime/kernels/AlignedRows.h"
#include "runtime/ops/Op.h"

namespace nrt {

class PlannedNetwork final : public StreamingNetwork {
public:
    /// [message thread] Allocates; throws nrt::Error.
    PlannedNetwork(AnalysedGraph a, const kernels::KernelSet& kernels);
    ~PlannedNetwork() override;

    size_t inputCount() const override { return inputs_.size(); }
    float* input(size_t i) override { return inputs_[i]; }
    const std::vector<int64_t>& inputShape(size_t i) const override { return inputShapes_[i]; }
    size_t outputCount() const override { return outputs_.size(); }
    const float* output(size_t i) const override { return outputs_[i]; }
    const std::vector<int64_t>& outputShape(size_t i) const override { return outputShapes_[i]; }
    void run() noexcept override;
    void reset() noexcept override;

    size_t arenaBytes() const { return arenaFloats_ * sizeof(float); }
    size_t stepCount() const { return steps_.size(); }
    size_t stateFloats() const;
    /// Floating-point operations of one run (multiply-add = 2).
    double flopsPerRun() const;
    /// Runs once, keeping in stepNs (sized stepCount(), 0 = none yet) each step's fastest time in
    /// nanoseconds, which a busy machine disturbs least. For profiling only.
    void runProfiled(std::vector<double>& stepNs) noexcept;
    const std::string& stepLabel(size_t k) const { return steps_[k].label; }
    /// The kernels chosen when the network was built ("avx512-bf16", "avx512f", "avx2-fma" or "portable").
    const char* kernelsName() const { return kernels_.name; }
    /// The storage of its weight matrices ("float32" or "bfloat16").
    const char* weightsName() const { return kernels::weightFormatName(kernels_.weights); }

private:
    struct Step {
        std::unique_ptr<Kernel> kernel;
        std::string label;
    };
    Graph graph_;  // owns the constant data the kernels read (what they copied is freed)
    kernels::KernelSet kernels_;
    // Owned by a member, not freed in the destructor: a constructor that throws after allocating it
    // (a node without a kernel, a kernel refusing its shapes) runs no destructor.
    kernels::AlignedRows<float> arena_;
    size_t arenaFloats_ = 0;
    std::vector<Step> steps_;
    std::vector<float*> inputs_;
    std::vector<const float*> outputs_;
    std::vector<std::vector<int64_t>> inputShapes_, outputShapes_;
};

}  // namespace nrt
