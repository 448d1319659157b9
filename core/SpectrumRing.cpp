/*
 * Keeps spectra in one flat array used as a ring: head_ marks the oldest slot and count_ the
 * number in use, so pushing and popping move indices and write at most one spectrum.
 */
#include "core/SpectrumRing.h"

#include <algorithm>
#include <cstring>

namespace dfnr {

SpectrumRing::SpectrumRing(size_t capacity, size_t spectrum_size)
    : storage_(std::max<size_t>(capacity, 1) * spectrum_size), capacity_(std::max<size_t>(capacity, 1)),
      spectrum_size_(spectrum_size)
{
}

void SpectrumRing::pop_front()
{
    if (count_ == 0)
        return;
    head_ = (head_ + 1) % capacity_;
    --count_;
}

void SpectrumRing::push_back(const float* spectrum)
{
    // With capacity 3, head_ 0 and count_ 3, the pop leaves head_ 1 and count_ 2, so the new
    // spectrum lands at (1 + 2) % 3 = 0, the place just freed.
    if (count_ == capacity_)
        pop_front();
    std::memcpy(slot(count_), spectrum, sizeof(float) * spectrum_size_);
    ++count_;
}

void SpectrumRing::push_back_zeros()
{
    if (count_ == capacity_)
        pop_front();
    std::fill_n(slot(count_), spectrum_size_, 0.0f);
    ++count_;
}

float* SpectrumRing::at(size_t i) { return i < count_ ? slot(i) : nullptr; }

const float* SpectrumRing::at(size_t i) const
{
    return i < count_ ? storage_.data() + ((head_ + i) % capacity_) * spectrum_size_ : nullptr;
}

}  // namespace dfnr
