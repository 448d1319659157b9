// Replacements for the allocation and locking entry points of glibc and for the C++ runtime's
// static-initialisation guard. Allocation goes straight to glibc's internal __libc_* functions; the
// pthread calls and the guard are forwarded to the next definition (libc's, libstdc++'s), looked up
// once with dlsym. Counting uses initial-exec thread-local variables, which
// need no allocation on first use.
#include "rtcheck/RealtimeDetector.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

thread_local bool counting = false;
thread_local rtcheck::RealtimeEvents counted;

inline void note_allocation()
{
    if (counting)
        ++counted.allocations;
}
inline void note_deallocation(const void* p)
{
    if (counting && p != nullptr)
        ++counted.deallocations;
}
inline void note_lock()
{
    if (counting)
        ++counted.locks;
}
inline void note_initialisation()
{
    if (counting)
        ++counted.initialisations;
}

/// The next definition of `name` after ours (libc's), resolved on first use.
template <typename Fn>
Fn next(std::atomic<Fn>& slot, const char* name)
{
    Fn fn = slot.load(std::memory_order_acquire);
    if (fn == nullptr) {
        const bool was = counting;
        counting = false;  // dlsym may allocate on its first call
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        counting = was;
        if (fn == nullptr)
            std::abort();
        slot.store(fn, std::memory_order_release);
    }
    return fn;
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using SemFn = int (*)(sem_t*);
using GuardFn = int (*)(__cxxabiv1::__guard*);

std::atomic<MutexFn> real_mutex_lock{nullptr}, real_mutex_trylock{nullptr};
std::atomic<RwFn> real_rdlock{nullptr}, real_wrlock{nullptr};
std::atomic<CondWaitFn> real_cond_wait{nullptr};
std::atomic<CondTimedFn> real_cond_timedwait{nullptr};
std::atomic<SemFn> real_sem_wait{nullptr};
std::atomic<GuardFn> real_guard_acquire{nullptr};

}  // namespace

// The compiler calls this only while a function-local static's guard says "not initialised": the
// first use (which then runs the initialiser), or a use racing with it.
namespace __cxxabiv1 {
extern "C" int __cxa_guard_acquire(__guard* g)
{
    note_initialisation();
    return next(real_guard_acquire, "__cxa_guard_acquire")(g);
}
}  // namespace __cxxabiv1

extern "C" {

void* malloc(size_t size)
{
    note_allocation();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size)
{
    note_allocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size)
{
    note_allocation();
    return __libc_realloc(p, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    note_allocation();
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size)
{
    note_allocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    note_allocation();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p)
{
    note_deallocation(p);
    __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* m)
{
    note_lock();
    return next(real_mutex_lock, "pthread_mutex_lock")(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m)
{
    note_lock();
    return next(real_mutex_trylock, "pthread_mutex_trylock")(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    note_lock();
    return next(real_rdlock, "pthread_rwlock_rdlock")(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    note_lock();
    return next(real_wrlock, "pthread_rwlock_wrlock")(l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    note_lock();
    return next(real_cond_wait, "pthread_cond_wait")(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    note_lock();
    return next(real_cond_timedwait, "pthread_cond_timedwait")(c, m, t);
}
int sem_wait(sem_t* s)
{
    note_lock();
    return next(real_sem_wait, "sem_wait")(s);
}

}  // extern "C"

// operator new and delete go through the counted malloc and free above; replacing them here keeps
// that true whatever the C++ runtime does internally.
namespace {
void* allocate(std::size_t size)
{
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* allocate_aligned(std::size_t size, std::align_val_t alignment)
{
    void* p = nullptr;
    if (posix_memalign(&p, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) == 0)
        return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace rtcheck {

std::string RealtimeEvents::describe() const
{
    return std::to_string(allocations) + " allocations, " + std::to_string(deallocations) + " deallocations, " +
           std::to_string(locks) + " locks, " + std::to_string(initialisations) + " first-use initialisations";
}

RealtimeDetector::RealtimeDetector()
{
    counted = {};
    counting = true;
}

RealtimeDetector::~RealtimeDetector() { disarm(); }

void RealtimeDetector::disarm()
{
    if (armed_)
        counting = false;
    armed_ = false;
}

RealtimeEvents RealtimeDetector::events() const { return counted; }

}  // namespace rtcheck
