/*
 * Finds out which kernel sets the processor can run. Each check first asks the next weaker one, so
 * the environment override read at the bottom of the chain turns them all off, and a build for
 * another processor family answers false.
 */
#include "runtime/kernels/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

namespace nrt::kernels {
namespace {

bool simdForbidden() noexcept {
    const char* off = std::getenv("NIMBUS_NO_SIMD");
    // Only the exact text 1 counts; an unset variable, an empty one or true leaves SIMD on.
    return off && std::strcmp(off, "1") == 0;
}

}  // namespace

bool cpuHasAvx2Fma() noexcept {
    if (simdForbidden()) return false;
#if defined(__x86_64__) || defined(__i386__)
    // The stronger checks rely on this call too, since they come through here before asking for
    // their own features.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool cpuHasAvx512() noexcept {
    if (!cpuHasAvx2Fma()) return false;
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

bool cpuHasAvx512Bf16() noexcept {
    if (!cpuHasAvx512()) return false;
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bf16");
#else
    return false;
#endif
}

bool cpuHasAvx512Vnni() noexcept {
    if (!cpuHasAvx512()) return false;
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vnni");
#else
    return false;
#endif
}

}  // namespace nrt::kernels
