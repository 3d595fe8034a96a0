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
// Replication by any factor (kernels::widen): factors 1 and 4 on SSE2, 3 on AVX2.
void widenSse2(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor);
void widenAvx2(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor);
// Accumulator rows and nearest-neighbour rows per layout (kernels::yccAccum, yccNearest).
extern const YccAccumRowFn kYccAccumSse2[kPackCount];
extern const YccAccumRowFn kYccAccumAvx2[kPackCount];
extern const YccNearestRowFn kYccNearestSse2[kPackCount];
extern const YccNearestRowFn kYccNearestAvx2[kPackCount];
// The four-point row pass (FourPointRowFn), YCbCr and gray: AVX2 only (byte shuffles).
void fourPointYccAvx2(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t* c1,
                      const uint8_t* c2, int32_t sw, int32_t tw);
void fourPointGrayAvx2(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t* c1,
                       const uint8_t* c2, int32_t sw, int32_t tw);
#endif
#if defined(__arm__) || defined(__aarch64__)
extern const YccRowsFn kYccRowsNeon[kPackCount][2];
void widen2Neon(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor);
void widenNeon(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor);
extern const YccAccumRowFn kYccAccumNeon[kPackCount];
extern const YccNearestRowFn kYccNearestNeon[kPackCount];
void fourPointYccNeon(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t* c1,
                      const uint8_t* c2, int32_t sw, int32_t tw);
void fourPointGrayNeon(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t* c1,
                       const uint8_t* c2, int32_t sw, int32_t tw);
#endif

}  // namespace kavro_output
