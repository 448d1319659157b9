/*
 * Makes a forward and an inverse FFTW plan for a size on first request and hands the same pair to
 * later callers while someone still holds it. get() takes the planner lock and then constructs, so
 * the constructor itself must not lock; the destructor does, since the last owner may let go
 * outside get(). forward() and inverse() take no lock and work on the caller's buffers.
 */
#include "core/FftPlans.h"

#include <cstring>
#include <fftw3.h>
#include <map>
#include <new>

#include "core/Error.h"

namespace dfnr {

std::mutex& fft_planner_mutex()
{
    static std::mutex m;
    return m;
}

void FftPlans::FreeFloats::operator()(float* p) const { fftwf_free(p); }

FftPlans::Floats FftPlans::alloc_floats(size_t count)
{
    // A count of zero still asks for one float, so that a null result means only that memory ran
    // out.
    auto* p = static_cast<float*>(fftwf_malloc(sizeof(float) * (count == 0 ? 1 : count)));
    if (p == nullptr)
        throw std::bad_alloc();
    std::memset(p, 0, sizeof(float) * count);
    return Floats(p);
}

FftPlans::FftPlans(size_t size) : size_(size)
{
    // Planned on buffers of the same allocator as every state's buffers, so the new-array
    // execute functions see the alignment the plans expect.
    Floats real = alloc_floats(size);
    // One spectrum holds size / 2 + 1 complex bins of two floats: 480 points give 241 bins, so 482
    // floats.
    Floats cplx = alloc_floats(2 * (size / 2 + 1));
    const int n = static_cast<int>(size);
    auto* c = reinterpret_cast<fftwf_complex*>(cplx.get());
    forward_ = fftwf_plan_dft_r2c_1d(n, real.get(), c, FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_c2r_1d(n, c, real.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    // A constructor that throws never reaches the destructor, so whichever plan succeeded is
    // destroyed here.
    if (forward_ == nullptr || inverse_ == nullptr) {
        if (forward_ != nullptr)
            fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
        if (inverse_ != nullptr)
            fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_));
        throw InternalFailure("cannot plan an FFT of " + std::to_string(size) + " points");
    }
}

FftPlans::~FftPlans()
{
    std::lock_guard<std::mutex> lock(fft_planner_mutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(forward_));
    fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_));
}

std::shared_ptr<const FftPlans> FftPlans::get(size_t size)
{
    // Weak pointers let unused plans die; an expired entry fails to lock and is planned anew.
    static std::map<size_t, std::weak_ptr<const FftPlans>> cache;  // guarded by fft_planner_mutex
    if (size == 0 || size > (1u << 24))
        throw InternalFailure("unsupported FFT size " + std::to_string(size));
    std::unique_lock<std::mutex> lock(fft_planner_mutex());
    if (auto found = cache[size].lock())
        return found;
    std::shared_ptr<const FftPlans> plans(new FftPlans(size));
    cache[size] = plans;
    return plans;
}

void FftPlans::forward(float* in, float* out) const
{
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_), in, reinterpret_cast<fftwf_complex*>(out));
}

void FftPlans::inverse(float* in, float* out) const
{
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inverse_), reinterpret_cast<fftwf_complex*>(in), out);
}

}  // namespace dfnr
