// Counts what a real-time thread must not do: heap allocation and release, and blocking on a
// pthread mutex, read-write lock, condition variable or semaphore.
//
// Linking this library into a test executable replaces the malloc family (and with it every
// operator new) and interposes the pthread locking calls for the whole process. Events are
// counted only on a thread that holds an armed RealtimeDetector, so test scaffolding on other
// threads does not interfere. Not for sanitizer builds: the sanitizers replace the same calls.
#pragma once

#include <cstddef>
#include <string>

namespace rtcheck {

struct RealtimeEvents {
    std::size_t allocations = 0;    ///< malloc, calloc, realloc, aligned forms, operator new
    std::size_t deallocations = 0;  ///< free of a non-null pointer, operator delete
    std::size_t locks = 0;          ///< mutex lock and trylock, rwlock lock, condition wait, sem_wait

    std::size_t total() const { return allocations + deallocations + locks; }
    /// "3 allocations, 0 deallocations, 1 lock" for test messages.
    std::string describe() const;
};

/// Counts the events of the constructing thread from construction until destruction (or disarm()).
/// Detectors do not nest: the inner one restarts the count.
class RealtimeDetector {
public:
    RealtimeDetector();
    ~RealtimeDetector();
    /// Stops counting; the events so far stay readable.
    void disarm();
    RealtimeEvents events() const;

    RealtimeDetector(const RealtimeDetector&) = delete;
    RealtimeDetector& operator=(const RealtimeDetector&) = delete;

private:
    bool armed_ = true;
};

}  // namespace rtcheck
