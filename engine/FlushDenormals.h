// Denormal numbers cost a hundred times the cycles of normal ones on x86. The engine's recursive
// filters decay into them after every loud sound that is followed by silence, so the audio path
// flushes them to zero whoever calls it: a plug-in host, the command-line tool or the microphone
// service.
#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

/// Flush-to-zero and denormals-are-zero for the lifetime of the object, then the caller's mode
/// restored. [the thread that creates it]
class FlushDenormals {
public:
#if defined(__SSE__) || defined(__x86_64__)
    FlushDenormals() noexcept : saved(_mm_getcsr()) { _mm_setcsr(saved | kFtzDaz); }
    ~FlushDenormals() { _mm_setcsr(saved); }

private:
    static constexpr unsigned kFtzDaz = 0x8040;
    unsigned saved;
#else
    FlushDenormals() noexcept {}
#endif
public:
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;
};
