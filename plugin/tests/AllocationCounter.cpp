// Counts every heap allocation of the current thread, whether it comes through operator new or straight
// from malloc (JUCE's HeapBlock, C libraries). The malloc family is replaced with counting wrappers around
// glibc's own entry points.
#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <new>

extern "C" {
// The wrappers need these entry points: calling malloc from inside its own replacement would
// recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
// Thread-local, so allocations made by other threads during a measurement do not disturb the
// count.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

// Runs before the real call, so a failed request counts as well.
inline void note() {
    if (counting) ++allocations;
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    note();
    return __libc_calloc(n, size);
}
// Counts once per call, even if the block is resized in place.
void* realloc(void* p, size_t size) {
    note();
    return __libc_realloc(p, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    note();
    void* p = __libc_memalign(alignment, size);
    // Failure is reported by the return value, and *out is left untouched.
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
// Releases are passed on without being counted.
void free(void* p) { __libc_free(p); }
}

// The counter belongs to the thread, not to the object, so scopes on one thread must not nest: an
// inner one zeroes the count and ends the counting when it closes.
ScopedAllocationCount::ScopedAllocationCount() {
    allocations = 0;
    counting = true;
}
ScopedAllocationCount::~ScopedAllocationCount() { counting = false; }
// Call it on the thread that made the object; another thread would read its own counter.
std::size_t ScopedAllocationCount::count() const { return allocations; }

namespace {
void* allocate(std::size_t size) {
    // malloc(0) may return null, which would look like a failure here, so zero bytes become one.
    // The call reaches the wrapper above, so each new counts once.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Here null itself reports failure, so nothing is thrown.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
