// Counts what a real-time thread must not do: heap allocation and release, blocking on a pthread
// mutex, read-write lock, condition variable or semaphore, and the first-use initialisation of a
// function-local static (which runs arbitrary code and may wait for another thread doing the same).
//
// Linking this library into a test executable replaces the malloc family (and with it every
// operator new) and interposes the pthread locking calls and the C++ runtime's guard of
// function-local statics (__cxa_guard_acquire, called only while one is not yet initialised) for
// the whole process. Events are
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
    std::size_t initialisations = 0;  ///< guarded first uses of function-local statics

    std::size_t total() const { return allocations + deallocations + locks + initialisations; }
    /// "3 allocations, 0 deallocations, 1 locks, 0 first-use initialisations" for test messages.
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
