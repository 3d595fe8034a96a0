// CPU feature detection: the auxiliary vector's hardware capabilities on ARM Linux
// and Android, the compiler's CPUID reading on x86. The choice depends on the
// processor and the build, and on one environment variable read once per process:
// KAVRO_SCALAR_KERNELS set to anything but "" or "0" keeps the scalar kernels (how the
// test scripts run the digest check with both kernel sets).
#include "platform/cpu_features.h"

#include <stdlib.h>

#include <atomic>

#if defined(__arm__) && defined(__linux__)
#include <sys/auxv.h>
#ifndef HWCAP_NEON
#define HWCAP_NEON (1u << 12)  // the kernel's bit for Advanced SIMD on 32-bit ARM
#endif
#endif

namespace kavro_platform {

namespace {

uint32_t detect() {
    uint32_t f = 0;
#if defined(__aarch64__)
    f |= kCpuNeon;
#elif defined(__arm__) && defined(__linux__)
    if ((getauxval(AT_HWCAP) & HWCAP_NEON) != 0) f |= kCpuNeon;
#elif defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) f |= kCpuSse2;
    if (__builtin_cpu_supports("avx2")) f |= kCpuAvx2;
#endif
    return f;
}

// Kernel choice state: open until the first kernelFeatures() call or a forced scalar
// choice, then fixed.
enum : int { kOpen = 0, kScalar = 1, kChosen = 2 };
std::atomic<int> gChoice{kOpen};

bool scalarAskedByEnvironment() {
    const char* v = getenv("KAVRO_SCALAR_KERNELS");
    return v != nullptr && v[0] != '\0' && !(v[0] == '0' && v[1] == '\0');
}

}  // namespace

uint32_t cpuFeatures() {
    static const uint32_t features = detect();
    return features;
}

bool vectorKernelsBuilt() {
#if defined(KAVRO_VECTOR_KERNELS) && KAVRO_VECTOR_KERNELS
    return true;
#else
    return false;
#endif
}

uint32_t kernelFeatures() {
    if (gChoice.load(std::memory_order_acquire) == kOpen) {
        int expected = kOpen;
        gChoice.compare_exchange_strong(expected, scalarAskedByEnvironment() ? kScalar : kChosen,
                                        std::memory_order_acq_rel);
    }
    if (gChoice.load(std::memory_order_acquire) == kScalar || !vectorKernelsBuilt()) return 0;
    return cpuFeatures();
}

bool forceScalarKernels() {
    int expected = kOpen;
    if (gChoice.compare_exchange_strong(expected, kScalar, std::memory_order_acq_rel)) return true;
    return kernelFeatures() == 0;
}

}  // namespace kavro_platform
