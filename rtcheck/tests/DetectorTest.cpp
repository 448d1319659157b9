// The detector itself: it must see what it claims to see, or the zero counts of the real-time
// tests prove nothing.
#include "rtcheck/RealtimeDetector.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

using rtcheck::RealtimeDetector;
using rtcheck::RealtimeEvents;

namespace {

// The compiler may drop a matched allocation and release whose result is unused; calls through
// volatile pointers and an opaque use of the memory keep them.
volatile void* sink;
void* (*volatile mallocFn)(size_t) = std::malloc;
void* (*volatile callocFn)(size_t, size_t) = std::calloc;
void (*volatile freeFn)(void*) = std::free;
void* (*volatile newFn)(std::size_t) = ::operator new;
void (*volatile deleteFn)(void*) noexcept = ::operator delete;
volatile int initialValue = 5;

template <typename T>
void use(T* p)
{
    asm volatile("" : : "g"(p) : "memory");
}

RealtimeEvents run(void (*body)())
{
    RealtimeDetector detector;
    body();
    detector.disarm();
    return detector.events();
}

}  // namespace

TEST(RealtimeDetector, SeesEachKindOfEvent)
{
    struct Case {
        const char* name;
        void (*body)();
        RealtimeEvents expected;
    };
    static std::mutex mutex;
    static std::shared_mutex shared;
    const Case cases[] = {
        {"nothing", [] { sink = nullptr; }, {0, 0, 0}},
        {"malloc and free", [] { void* p = mallocFn(10); use(p); freeFn(p); }, {1, 1, 0}},
        {"free(nullptr)", [] { freeFn(nullptr); }, {0, 0, 0}},
        {"calloc", [] { void* p = callocFn(4, 4); use(p); freeFn(p); }, {1, 1, 0}},
        {"new and delete", [] { void* p = newFn(12); use(p); deleteFn(p); }, {1, 1, 0}},
        {"vector growth", [] { std::vector<int> v; for (int i = 0; i < 5; ++i) { v.push_back(i); use(v.data()); } }, {4, 4, 0}},
        {"mutex", [] { std::lock_guard<std::mutex> g(mutex); }, {0, 0, 1}},
        {"try_lock", [] { if (mutex.try_lock()) mutex.unlock(); }, {0, 0, 1}},
        {"shared lock", [] { std::shared_lock<std::shared_mutex> g(shared); }, {0, 0, 1}},
        {"first use of a function-local static", [] { static int value = initialValue + 1; sink = &value; },
         {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const RealtimeEvents e = run(c.body);
        EXPECT_EQ(e.allocations, c.expected.allocations) << c.name;
        EXPECT_EQ(e.deallocations, c.expected.deallocations) << c.name;
        EXPECT_EQ(e.locks, c.expected.locks) << c.name;
        EXPECT_EQ(e.initialisations, c.expected.initialisations) << c.name;
    }
    // A static once initialised costs nothing more.
    const RealtimeEvents again = run(cases[std::size(cases) - 1].body);
    EXPECT_EQ(again.total(), 0u) << again.describe();
}

TEST(RealtimeDetector, CountsOnlyItsOwnThreadAndOnlyWhileArmed)
{
    RealtimeDetector detector;
    std::thread other([] {
        std::vector<std::string> v(100, std::string(64, 'x'));
        sink = v.data();
    });
    other.join();
    detector.disarm();
    const RealtimeEvents before = detector.events();
    void* p = mallocFn(8);
    use(p);
    freeFn(p);
    // std::thread's start allocates its state on this thread; the other thread's 100 strings do not count.
    EXPECT_LT(before.allocations, 10u) << before.describe();
    EXPECT_EQ(detector.events().allocations, before.allocations);
}
