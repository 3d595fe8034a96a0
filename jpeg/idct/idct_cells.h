// The cells of a whole MCU at quarter scale through one call: the generic loop over
// its blocks (a per-block kernel behind a test for blocks whose read terms lie in the
// top left 2 x 2 corner, nearly all of those the 1/4 decoder stores), which the scalar
// record and the instruction sets without an MCU kernel of their own use.
#pragma once

#include "jpeg/idct/idct.h"
#include "jpeg/idct/idct_common.h"
#include "jpeg/idct/idct_dsp.h"

namespace kavro_idct {

// Whether every term the 2 x 2 transform reads (rows 0, 1, 3, 5 and 7, columns 0, 1,
// 3, 5 and 7) but the four of its top left 2 x 2 corner is zero in a block whose rows
// 5 to 7 are zero.
inline bool onlyCornerRead2x2(const int16_t* coef) {
    typedef int16_t Row __attribute__((vector_size(16), aligned(2), may_alias));
    const Row* rows = reinterpret_cast<const Row*>(coef);
    const Row beyond = {0, 0, 0, -1, 0, -1, 0, -1};
    const Row read = {-1, -1, 0, -1, 0, -1, 0, -1};
    const Row any = ((rows[0] | rows[1]) & beyond) | (rows[3] & read);
    typedef uint64_t Halves __attribute__((vector_size(16)));
    const Halves h = reinterpret_cast<Halves>(any);
    return (h[0] | h[1]) == 0;
}

// The 2 x 2 cell of a block whose terms read by the 2 x 2 transform lie in its top
// left 2 x 2 corner (onlyCornerRead2x2): FENKJ_DoIdct_2x2's steps on those four
// terms. The second pass of a row whose column 1 term is zero needs no test: its sums
// then give the flat sample of that row.
inline void cornerCell2x2(const uint8_t* range, const CellBlock& b, uint32_t at) {
    const u32 d00 = dequant(b.coef[0], b.mult[0]), d01 = dequant(b.coef[1], b.mult[1]);
    const u32 p0 = mul(dequant(b.coef[8], b.mult[8]), FIX_3_624509785);
    const u32 p1 = mul(dequant(b.coef[9], b.mult[9]), FIX_3_624509785);
    // Column 0 needs no test either: the second pass reads its low 17 bits only.
    const u32 top0 = sra((d00 << 15) + p0 + 4096u, 13), bottom0 = sra((d00 << 15) - p0 + 4096u, 13);
    u32 top1 = d01 << 2, bottom1 = d01 << 2;
    if (b.coef[9] != 0) {
        top1 = sra((d01 << 15) + p1 + 4096u, 13);
        bottom1 = sra((d01 << 15) - p1 + 4096u, 13);
    }
    const u32 q0 = mul(top1, FIX_3_624509785), q1 = mul(bottom1, FIX_3_624509785);
    uint8_t* out0 = b.rows[0] + at;
    uint8_t* out1 = b.rows[1] + at;
    out0[0] = clampSample(range, sra((top0 << 15) + q0 + 524288u, 20));
    out0[1] = clampSample(range, sra((top0 << 15) - q0 + 524288u, 20));
    out1[0] = clampSample(range, sra((bottom0 << 15) + q1 + 524288u, 20));
    out1[1] = clampSample(range, sra((bottom0 << 15) - q1 + 524288u, 20));
}

// The flat N x N cell of a block's DC term: what FENKJ_DoIdct_2x2 (N = 2) or
// FENKJ_DoIdct_4x4 (N = 4) gives a block whose other read terms are zero.
template <int N>
inline void flatCellOfDc(const uint8_t* range, const CellBlock& b, uint32_t at) {
    const uint8_t s = clampSample(range, sra(dequant(b.coef[0], b.mult[0]) + 4u, 3));
    const uint32_t run = s * 0x01010101u;
    for (int r = 0; r < N; ++r) __builtin_memcpy(b.rows[r] + at, &run, N);
}

template <IdctKernel Low>
void quarterCells(const uint8_t* range, const CellBlock* blocks, uint32_t count, uint32_t c) {
    for (uint32_t i = 0; i < count; ++i) {
        const CellBlock& b = blocks[i];
        const uint32_t at = b.stride * c + b.offset;
        if (onlyCornerRead2x2(b.coef)) cornerCell2x2(range, b, at);
        else Low(range, b.mult, b.coef, b.rows, at);
    }
}

// Whether every term the 4 x 4 transform reads (rows and columns 0..3 and 5..7) but
// the DC term is zero in a block whose rows 5 to 7 are zero.
inline bool onlyDcRead4x4(const int16_t* coef) {
    typedef int16_t Row __attribute__((vector_size(16), aligned(2), may_alias));
    const Row* rows = reinterpret_cast<const Row*>(coef);
    const Row notDc = {0, -1, -1, -1, 0, -1, -1, -1};
    const Row read = {-1, -1, -1, -1, 0, -1, -1, -1};
    const Row any = (rows[0] & notDc) | ((rows[1] | rows[2] | rows[3]) & read);
    typedef uint64_t Halves __attribute__((vector_size(16)));
    const Halves h = reinterpret_cast<Halves>(any);
    return (h[0] | h[1]) == 0;
}

// The 4 x 4 cells of a whole MCU whose blocks have rows 5 to 7 zero: a block whose
// read terms are its DC term alone as the flat cell, others through `Low`.
template <IdctKernel Low>
void halfLowCells(const uint8_t* range, const CellBlock* blocks, uint32_t count, uint32_t c) {
    for (uint32_t i = 0; i < count; ++i) {
        const CellBlock& b = blocks[i];
        const uint32_t at = b.stride * c + b.offset;
        if (onlyDcRead4x4(b.coef)) flatCellOfDc<4>(range, b, at);
        else Low(range, b.mult, b.coef, b.rows, at);
    }
}

template <IdctKernel QuarterLow, IdctKernel HalfLow>
void quarterHalfLowCells(const uint8_t* range, const CellBlock* blocks, uint32_t quarter, uint32_t count,
                         uint32_t c) {
    quarterCells<QuarterLow>(range, blocks, quarter, c);
    halfLowCells<HalfLow>(range, blocks + quarter, count - quarter, c);
}

// The 4 x 4 cells of a whole MCU by the blocks' last indexes: DC-only blocks as flat
// cells, blocks within the top left 4 x 4 corner through `Corner`, others through `Half`.
template <IdctKernel Half, IdctKernel Corner>
void halfCells(const uint8_t* range, const CellBlock* blocks, uint32_t count, uint32_t c) {
    for (uint32_t i = 0; i < count; ++i) {
        const CellBlock& b = blocks[i];
        const uint32_t at = b.stride * c + b.offset;
        const uint32_t last = *b.last;
        if (last == 0) flatCellOfDc<4>(range, b, at);
        else if (last <= kTopLeftLastIndex) Corner(range, b.mult, b.coef, b.rows, at);
        else Half(range, b.mult, b.coef, b.rows, at);
    }
}

}  // namespace kavro_idct
