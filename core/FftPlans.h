// Real-signal FFT plans (single precision), made once per size and shared by every spectral state.
//
// The planner is not thread-safe, so plan creation and destruction go through one process-wide
// mutex; executing a plan on caller-owned buffers is thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace dfnr {

/// Guards every call into the FFT planner (creation and destruction of plans) in this process.
std::mutex& fft_planner_mutex();

class FftPlans {
public:
    /// The shared plans for `size` points, made on first use. [message thread] Allocates, locks.
    /// Throws InternalFailure when the planner cannot plan the size.
    static std::shared_ptr<const FftPlans> get(size_t size);
    ~FftPlans();
    FftPlans(const FftPlans&) = delete;
    FftPlans& operator=(const FftPlans&) = delete;

    size_t size() const { return size_; }

    /// Unnormalised forward transform: `size` reals in, size/2+1 complex (re, im) out.
    /// Both buffers must come from alloc_floats. [audio thread] Never allocates.
    void forward(float* in, float* out) const;
    /// Unnormalised inverse transform (inverse(forward(x)) = size * x); destroys `in`.
    /// Both buffers must come from alloc_floats. [audio thread] Never allocates.
    void inverse(float* in, float* out) const;

    struct FreeFloats {
        void operator()(float* p) const;
    };
    using Floats = std::unique_ptr<float[], FreeFloats>;
    /// Zeroed buffer with the alignment the plans were made for.
    static Floats alloc_floats(size_t count);

private:
    explicit FftPlans(size_t size);
    size_t size_;
    void* forward_ = nullptr;
    void* inverse_ = nullptr;
};

}  // namespace dfnr
