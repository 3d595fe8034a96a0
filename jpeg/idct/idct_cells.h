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

// The flat 2 x 2 cell of a block's DC term: what FENKJ_DoIdct_2x2 gives a block whose
// other read terms are zero.
inline void flatQuarterCell(const uint8_t* range, const CellBlock& b, uint32_t at) {
    const uint8_t s = clampSample(range, sra(dequant(b.coef[0], b.mult[0]) + 4u, 3));
    const uint16_t pair = static_cast<uint16_t>(s * 0x0101u);
    __builtin_memcpy(b.rows[0] + at, &pair, 2);
    __builtin_memcpy(b.rows[1] + at, &pair, 2);
}

template <IdctKernel Low>
void quarterCells(const uint8_t* range, const CellBlock* blocks, uint32_t count, uint32_t c) {
    for (uint32_t i = 0; i < count; ++i) {
        const CellBlock& b = blocks[i];
        const uint32_t at = b.stride * c + b.offset;
        if (onlyDcRead2x2(b.coef)) flatQuarterCell(range, b, at);
        else Low(range, b.mult, b.coef, b.rows, at);
    }
}

}  // namespace kavro_idct
