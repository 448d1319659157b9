// Running a planned network performs no heap allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "Fixtures.h"
#include "runtime/StreamingNetwork.h"

namespace {
// Counts calls to the global operator new while a flag is up, and expects none from twenty runs of
// a built network with a reset() among them. The replaced operators serve the whole program, so
// the flag goes up only after build() and comes down before the expectation, keeping their own
// allocations out of the count.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhaustion and throw here, so a request for
    // zero bytes asks for one.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Array requests are counted once, inside the scalar form they forward to.
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow forms too: a partial set mixes our malloc/free with a sanitizer's own operator new.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace nrt::test {
namespace {

TEST(Allocation, RunAndResetAllocateNothing) {
    for (const char* name : {"encoderish", "causal_conv", "gru", "mixer", "conv_narrow", "conv2d_narrow"})
        for (WeightStorage w : {WeightStorage::Float32, WeightStorage::BFloat16, WeightStorage::Int8}) {
            const Fixture fx = loadFixture(name);
            NetworkSpec spec = fx.spec();
            spec.weights = w;
            auto net = StreamingNetwork::build(fx.onnx.data(), fx.onnx.size(), spec);
            allocations = 0;
            counting = true;
            for (int k = 0; k < 20; ++k) {
                net->run();
                // The reset follows the eleventh run, so nine more runs show that a network stays
                // allocation-free after it too.
                if (k == 10) net->reset();
            }
            counting = false;
            EXPECT_EQ(allocations.load(), 0) << name << " weights " << int(w);
        }
}

}  // namespace
}  // namespace nrt::test
