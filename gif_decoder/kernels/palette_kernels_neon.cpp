// NEON palette painting kernels (32-bit ARM). The only file built with
// -mfpu=neon; its set is used only where the auxiliary vector reports NEON.
#include "gif_decoder/kernels/palette_kernels.h"

#if defined(KAVRO_VECTOR_KERNELS) && KAVRO_VECTOR_KERNELS && (defined(__ARM_NEON) || defined(__ARM_NEON__))
#include <arm_neon.h>

namespace kavro_gif {

namespace {

// Four table colours of idx[0..3], in lane order.
inline uint32x4_t lookFour(const uint8_t* idx, const uint32_t* table) {
    uint32x4_t v = vdupq_n_u32(table[idx[0]]);
    v = vsetq_lane_u32(table[idx[1]], v, 1);
    v = vsetq_lane_u32(table[idx[2]], v, 2);
    return vsetq_lane_u32(table[idx[3]], v, 3);
}

void paintNeon(const uint8_t* idx, int64_t n, const uint32_t* table, uint32_t* dst) {
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        vst1q_u32(dst + j, lookFour(idx + j, table));
        vst1q_u32(dst + j + 4, lookFour(idx + j + 4, table));
    }
    for (; j < n; ++j) dst[j] = table[idx[j]];
}

void paintKeyedNeon(const uint8_t* idx, int64_t n, const uint32_t* table, uint8_t ti, uint32_t* dst) {
    const uint8x8_t key = vdup_n_u8(ti);
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const uint8x8_t eight = vld1_u8(idx + j);
        const uint8x8_t same = vceq_u8(eight, key);
        const uint64_t keyed = vget_lane_u64(vreinterpret_u64_u8(same), 0);
        if (keyed == ~uint64_t{0}) continue;  // all eight transparent
        // All-ones lanes (sign extension of the byte masks) where the index is ti.
        const int16x8_t wide = vmovl_s8(vreinterpret_s8_u8(same));
        const uint32x4_t masks[2] = {vreinterpretq_u32_s32(vmovl_s16(vget_low_s16(wide))),
                                     vreinterpretq_u32_s32(vmovl_s16(vget_high_s16(wide)))};
        for (int h = 0; h < 2; ++h) {
            uint32_t* out = dst + j + 4 * h;
            const uint32x4_t colours = lookFour(idx + j + 4 * h, table);
            vst1q_u32(out, keyed == 0 ? colours : vbslq_u32(masks[h], vld1q_u32(out), colours));
        }
    }
    for (; j < n; ++j) {
        if (idx[j] != ti) dst[j] = table[idx[j]];
    }
}

void paintTwoNeon(const uint8_t* idx, int64_t n, const uint32_t* table, uint32_t* canvas, uint32_t* out) {
    int64_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const uint32x4_t colours = lookFour(idx + j, table);
        vst1q_u32(canvas + j, colours);
        vst1q_u32(out + j, colours);
    }
    for (; j < n; ++j) canvas[j] = out[j] = table[idx[j]];
}

const PaletteKernels kNeon = {"neon", paintNeon, paintKeyedNeon, paintTwoNeon};

}  // namespace

const PaletteKernels* neonPaletteKernels() { return &kNeon; }

}  // namespace kavro_gif

#else

namespace kavro_gif {
const PaletteKernels* neonPaletteKernels() { return nullptr; }
}  // namespace kavro_gif

#endif
