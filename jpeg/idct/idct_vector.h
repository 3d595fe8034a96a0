// The vector inverse-DCT kernels per instruction set, each with the signature and
// the exact results of its scalar twin (FENKJ_DoIdct_islow, _4x4, _2x2), and the
// clamp-table test they share. idct_dsp.cpp puts them into the kernel record.
#pragma once

#include "jpeg/common/constant_tables.h"
#include "jpeg/idct/idct_dsp.h"

namespace kavro_idct {

// Whether `range` (the clamp pointer as the IDCT kernels receive it: the sample clamp
// table plus 128) is the sample clamp table, whose look-up the vector kernels compute
// by arithmetic.
inline bool isSampleClampTable(const uint8_t* range) { return kavro_jpeg::isSampleClampTable(range - 128); }

#if defined(__x86_64__) || defined(__i386__)
void islowSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
// The accurate kernel for blocks with terms in the top left 4 x 4 corner only.
void islowTopLeftSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void islowTopLeftAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
// The accurate kernel for blocks whose last term lies past the corner's zigzag positions.
void islowBeyondCornerSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col);
void islowBeyondCornerAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col);
void halfSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
// The half-scale kernel for blocks with terms in the top left 4 x 4 corner only.
void halfCornerSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void halfCornerAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void quarterSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
// The half- and quarter-scale kernels for blocks whose rows 5 to 7 are zero.
void halfLowSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void halfLowAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void quarterLowSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void quarterLowAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
// The 2 x 2 cells of a whole MCU whose blocks have rows 5 to 7 zero, two blocks a step.
void quarterLowMcuAvx2(const uint8_t* range, const CellBlock* blocks, uint32_t count, uint32_t c);
// The 4 x 4 cells of a whole MCU by the blocks' last indexes, two blocks a step.
void halfMcuAvx2(const uint8_t* range, const CellBlock* blocks, uint32_t count, uint32_t c);
// The 2 x 2 cells and then the 4 x 4 cells of a whole MCU whose blocks have rows 5 to
// 7 zero, two blocks a step.
void quarterHalfLowMcuAvx2(const uint8_t* range, const CellBlock* blocks, uint32_t quarter, uint32_t count,
                           uint32_t c);
// The 8 x 4 kernel of per-component scaling (FENKJ_DoIdct_8x4).
void wide8x4Sse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void wide8x4Avx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
// The 4 x 2 kernel of per-component scaling (FENKJ_DoIdct_4x2; 4:2:2 chroma at 1/4).
void wide4x2Avx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void islowAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void halfAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void quarterAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
#endif
#if defined(__arm__) || defined(__aarch64__)
void islowNeon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void halfNeon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void quarterNeon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void wide8x4Neon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
void wide4x2Neon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);
#endif

}  // namespace kavro_idct
