// Fixed-capacity FIFO of floats used for the engine's sample queues.
//
// A push onto a full ring drops the new sample; a pop from an empty ring yields 0. The storage is
// sized by `reset` (message thread); `push`, `pop` and `clear` never allocate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

class Ring {
public:
    /// [message thread] Sizes the storage for `capacity` samples and empties the ring. May allocate.
    void reset(size_t capacity) {
        buf_.assign(capacity, 0.0f);
        clear();
    }

    /// Empties the ring. Never allocates.
    void clear() {
        read_ = write_ = count_ = 0;
    }

    /// Appends x; a full ring drops it and returns false.
    bool push(float x) {
        if (count_ == buf_.size()) return false;
        buf_[write_] = x;
        write_ = (write_ + 1 == buf_.size()) ? 0 : write_ + 1;
        ++count_;
        return true;
    }

    /// Removes and returns the oldest sample; 0 when the ring is empty.
    float pop() {
        if (count_ == 0) return 0.0f;
        const float x = buf_[read_];
        read_ = (read_ + 1 == buf_.size()) ? 0 : read_ + 1;
        --count_;
        return x;
    }

    /// Removes the `n` oldest samples into `out`, as `n` pops would (zeros past the end).
    void pop(float* out, size_t n) {
        size_t i = 0;
        while (i < n && count_ > 0) {
            const size_t run = std::min(std::min(n - i, count_), buf_.size() - read_);
            std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(read_),
                      buf_.begin() + static_cast<std::ptrdiff_t>(read_ + run), out + i);
            i += run;
            count_ -= run;
            read_ = read_ + run == buf_.size() ? 0 : read_ + run;
        }
        std::fill(out + i, out + n, 0.0f);
    }

    size_t size() const { return count_; }
    size_t capacity() const { return buf_.size(); }
    bool full() const { return count_ == buf_.size(); }

private:
    std::vector<float> buf_;
    size_t read_ = 0;
    size_t write_ = 0;
    size_t count_ = 0;
};
