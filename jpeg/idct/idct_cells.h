// The cells of a whole MCU at quarter scale through one call: the generic loop over
// its blocks (a per-block kernel behind a flat-cell test), which the scalar record and
// the instruction sets without an MCU kernel of their own use.
#pragma once

#include "jpeg/idct/idct.h"
#include "jpeg/idct/idct_common.h"
#include "jpeg/idct/idct_dsp.h"

namespace kavro_idct {

// Whether every term the 2 x 2 transform reads (rows 0, 1, 3, 5 and 7, columns 0, 1,
// 3, 5 and 7) but the DC term is zero in a block whose rows 5 to 7 are zero.
inline bool onlyDcRead2x2(const int16_t* coef) {
    typedef int16_t Row __attribute__((vector_size(16), aligned(2), may_alias));
    const Row* rows = reinterpret_cast<const Row*>(coef);
    const Row read = {-1, -1, 0, -1, 0, -1, 0, -1};
    const Row notDc = {0, -1, 0, -1, 0, -1, 0, -1};
    const Row any = (rows[0] & notDc) | ((rows[1] | rows[3]) & read);
    typedef uint64_t Halves __attribute__((vector_size(16)));
    const Halves h = reinterpret_cast<Halves>(any);
    return (h[0] | h[1]) == 0;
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
        if (onlyDcRead2x2(b.coef)) flatCellOfDc<2>(range, b, at);
        else Low(range, b.mult, b.coef, b.rows, at);
    }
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
