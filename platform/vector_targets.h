// Function attributes of the vector kernels on x86: the SSE2 build (the baseline of
// x86-64) and the AVX2 build, whose functions carry their target so that a file
// builds with the compiler's default flags and runs AVX2 code only where the kernel
// record chose it. A kernel body meant for both is included once per build, inside
// a namespace of its own, with KAVRO_SIMD_FN defined as one of these.
#pragma once

#define KAVRO_SSE2_FN inline __attribute__((always_inline))
#define KAVRO_AVX2_FN inline __attribute__((always_inline, target("avx2")))
#define KAVRO_AVX2_TARGET __attribute__((target("avx2")))
