// Counts heap allocations made by NrEngine::process after prepare: there must be none, for every
// block size and rate, with and without a core, with the declicker, listen and setting changes.
#include "engine/NrEngine.h"
#include "engine/tests/EngineHarness.h"
#include "engine/tests/FakeCore.h"

#include <gtest/gtest.h>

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
bool counting = false;
long allocations = 0;
}  // namespace

extern "C" {
void* malloc(size_t n) {
    if (counting) ++allocations;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (counting) ++allocations;
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    if (counting) ++allocations;
    return __libc_realloc(p, n);
}
void free(void* p) {
    __libc_free(p);
}
}

void* operator new(size_t n) {
    if (counting) ++allocations;
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, std::align_val_t a) {
    if (counting) ++allocations;
    if (void* p = __libc_memalign(static_cast<size_t>(a), n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) {
    return operator new(n, a);
}
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { __libc_free(p); }

namespace {

struct Scenario {
    double rate;
    int prepared;
    int called;
    bool core;
};

long countProcessAllocations(const Scenario& s) {
    resetFakeCore();
    fakeCore().failBuiltIn = !s.core;
    fakeCore().rc = [](int64_t f) { return f % 7 == 3 ? 3 : 0; };
    fakeCore().lsnr = [](int64_t f) { return f % 40 < 20 ? 20.0f : -30.0f; };
    NrEngine e;
    e.settings.lipOn = 1.0f;
    e.settings.voiceProtect = 0.5f;
    e.prepare(s.rate, s.prepared, "");

    std::vector<float> buf(static_cast<size_t>(s.called));
    uint32_t seed = 1;
    allocations = 0;
    counting = true;
    for (int b = 0; b < 60; ++b) {
        for (float& x : buf) {
            seed = seed * 1664525u + 1013904223u;
            x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * (b % 3 == 0 ? 2.5f : 0.2f);
        }
        if (b % 10 == 0) buf[buf.size() / 2] = 0.9f;  // click-like spikes for the declicker
        e.settings.pfAmount = (b % 4) * 0.25f;
        e.settings.limReleaseMs = 20.0f + b;
        e.settings.ceilingDb = -0.1f * (b % 5);
        e.process(buf.data(), s.called, 30.0f + b % 3, 0.1f, 6.0f, b % 20 > 10);
    }
    counting = false;
    return allocations;
}

}  // namespace

TEST(NrEngineAllocations, ProcessNeverAllocates) {
    // The counter itself works.
    counting = true;
    allocations = 0;
    delete new int(3);
    counting = false;
    ASSERT_EQ(allocations, 1);

    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (int block : {1, 64, 441, 480, 512, 960, 4096}) {
            for (bool core : {true, false}) {
                EXPECT_EQ(countProcessAllocations({rate, block, block, core}), 0)
                    << rate << " Hz, block " << block << ", core " << core;
            }
        }
    }
    // Block sizes other than the prepared one, larger and smaller.
    EXPECT_EQ(countProcessAllocations({48000, 480, 4096, true}), 0);
    EXPECT_EQ(countProcessAllocations({48000, 512, 7, true}), 0);
    EXPECT_EQ(countProcessAllocations({44100, 64, 4096, true}), 0);
}
