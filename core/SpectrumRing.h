// Fixed-capacity double-ended queue of spectra (each `spectrum_size` floats), preallocated so that
// the frame pipeline's pop-front / push-back cycle never allocates.
#pragma once

#include <cstddef>
#include <vector>

namespace dfnr {

class SpectrumRing {
public:
    SpectrumRing() = default;
    /// [message thread] Allocates room for `capacity` spectra (at least one).
    SpectrumRing(size_t capacity, size_t spectrum_size);

    size_t size() const { return count_; }
    size_t capacity() const { return capacity_; }
    size_t spectrum_size() const { return spectrum_size_; }

    /// Empties the queue. Frees nothing.
    void clear() { head_ = count_ = 0; }
    /// Removes the oldest spectrum; an empty queue is left alone.
    void pop_front();
    /// Appends a copy of `spectrum`. On a full queue the oldest spectrum is dropped first.
    void push_back(const float* spectrum);
    /// Appends a spectrum of zeros.
    void push_back_zeros();

    /// Position i, 0 = oldest; null when i >= size().
    float* at(size_t i);
    const float* at(size_t i) const;

private:
    float* slot(size_t i) { return storage_.data() + ((head_ + i) % capacity_) * spectrum_size_; }

    std::vector<float> storage_;
    size_t capacity_ = 0;
    size_t spectrum_size_ = 0;
    size_t head_ = 0;
    size_t count_ = 0;
};

}  // namespace dfnr
