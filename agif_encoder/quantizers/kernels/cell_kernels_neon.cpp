// NEON cell kernel (32-bit ARM): sixteen pixels per step, split into their
// channels by one structured load, each channel's top five bits weighted
// 1089, 33, 1 in 16-bit lanes (the largest cell, 35936, fits them). Built
// with -mfpu=neon; used only where the auxiliary vector reports NEON.
#include "agif_encoder/quantizers/kernels/cell_kernels.h"

#if defined(KAVRO_VECTOR_KERNELS) && KAVRO_VECTOR_KERNELS && (defined(__ARM_NEON) || defined(__ARM_NEON__))
#include <arm_neon.h>

#include "agif_encoder/quantizers/wu_quantizer.h"

namespace kavro_wu {

namespace {

static_assert(31 * 1089 + 31 * 33 + 31 + 1123 < 65536, "every cell fits a 16-bit lane");

// The cells of eight pixels from their channels' top five bits.
inline uint16x8_t eightCells(uint8x8_t c0, uint8x8_t c1, uint8x8_t c2) {
    uint16x8_t cells = vaddw_u8(vdupq_n_u16(1089 + 33 + 1), vshr_n_u8(c2, 3));
    cells = vmlaq_n_u16(cells, vmovl_u8(vshr_n_u8(c1, 3)), 33);
    return vmlaq_n_u16(cells, vmovl_u8(vshr_n_u8(c0, 3)), 1089);
}

void cellsNeon(const uint8_t* p, int32_t count, uint16_t* cells) {
    int32_t i = 0;
    for (; i + 16 <= count; i += 16, p += 64) {
        const uint8x16x4_t px = vld4q_u8(p);
        vst1q_u16(cells + i, eightCells(vget_low_u8(px.val[0]), vget_low_u8(px.val[1]), vget_low_u8(px.val[2])));
        vst1q_u16(cells + i + 8, eightCells(vget_high_u8(px.val[0]), vget_high_u8(px.val[1]), vget_high_u8(px.val[2])));
    }
    for (; i < count; ++i, p += 4) cells[i] = static_cast<uint16_t>(wuCellOf(p[0], p[1], p[2]));
}

const CellKernels kNeon = {"neon", cellsNeon};

}  // namespace

const CellKernels* neonCellKernels() { return &kNeon; }

}  // namespace kavro_wu

#else

namespace kavro_wu {
const CellKernels* neonCellKernels() { return nullptr; }
}  // namespace kavro_wu

#endif
