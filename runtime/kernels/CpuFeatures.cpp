#include "runtime/kernels/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

namespace nrt::kernels {

bool cpuHasAvx2Fma() noexcept {
    const char* off = std::getenv("NIMBUS_NO_SIMD");
    if (off && std::strcmp(off, "1") == 0) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

}  // namespace nrt::kernels
