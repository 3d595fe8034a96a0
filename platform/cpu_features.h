// The vector instruction sets of the processor the library runs on, detected once
// per process, and the set the kernel tables may use. A module's kernel record is
// filled from kernelFeatures() the first time it is read; every module sees the same
// answer for the life of the process.
#pragma once

#include <stdint.h>

namespace kavro_platform {

enum CpuFeature : uint32_t {
    kCpuNeon = 1u << 0,  // 32-bit ARM: Advanced SIMD (HWCAP_NEON); always on 64-bit ARM
    kCpuSse2 = 1u << 1,  // x86: SSE2 (always on x86-64)
    kCpuAvx2 = 1u << 2,  // x86: AVX2, with the operating system saving the wide registers
};

// What the processor offers, whatever the build and forceScalarKernels() say.
// Thread-safe; computed on the first call.
uint32_t cpuFeatures();

// The features the kernel tables may use: cpuFeatures() in a build with vector
// kernels (KAVRO_VECTOR_KERNELS), 0 in a build without them, after
// forceScalarKernels() or with the environment variable KAVRO_SCALAR_KERNELS set (to
// anything but "" or "0") when the first call is made. The first call fixes the
// answer for the process.
uint32_t kernelFeatures();

// Makes every kernel table hold the scalar kernels. Takes effect only before the
// first kernelFeatures() call (that is, before the first decode that reads a kernel
// table); returns whether kernelFeatures() now answers 0 (scalar kernels only).
bool forceScalarKernels();

// Whether this build carries vector kernels at all (the KAVRO_VECTOR_KERNELS option).
bool vectorKernelsBuilt();

}  // namespace kavro_platform
