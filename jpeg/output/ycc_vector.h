// The vector row kernels of the output stage per instruction set: entries of the
// output kernel record (output_dsp.h) with the contract and the exact bytes of their
// scalar twins (kernels::yccRows, kernels::widen2). output_dsp.cpp puts them into the
// record.
#pragma once

#include "jpeg/output/output_dsp.h"

namespace kavro_output {

#if defined(__x86_64__) || defined(__i386__)
// [layout][half chroma]; null where the layout has no vector kernel.
extern const YccRowsFn kYccRowsSse2[kPackCount][2];
extern const YccRowsFn kYccRowsAvx2[kPackCount][2];
// Replication by 2 (ReplicateRowFn, the contract and bytes of kernels::widen2).
void widen2Sse2(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor);
void widen2Avx2(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor);
#endif
#if defined(__arm__) || defined(__aarch64__)
extern const YccRowsFn kYccRowsNeon[kPackCount][2];
void widen2Neon(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor);
#endif

}  // namespace kavro_output
