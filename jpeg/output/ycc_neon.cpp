// The YCbCr row kernels on NEON: sixteen pixels per step in 16-bit lanes, with the
// colour terms regrouped exactly as the x86 kernels do (ycc_x86.cpp):
//   (91881 c) >> 16  = c + ((26345 c) >> 16)
//   (116130 c) >> 16 = 2c + ((-14942 c) >> 16)
//   (-22554 b - 46802 r) >> 16 = ((-22554 b + 18734 r) >> 16) - r
// each shifted product a widening product narrowed by 16 (the floor). The clamp
// table's look-up is the saturating narrow to bytes. Rows whose pixels are not a
// whole pixel apart, ragged starts and ends, and other clamp tables go to the scalar
// twin. On 32-bit ARM this file alone is built with -mfpu=neon.
#include "jpeg/output/ycc_vector.h"

#if (defined(__arm__) || defined(__aarch64__)) && KAVRO_VECTOR_KERNELS

#include <arm_neon.h>

#include "jpeg/common/constant_tables.h"
#include "jpeg/output/row_kernels.h"

namespace kavro_output {

namespace {

struct Terms {
    int16x8_t r, g, b;
};

inline int16x8_t highProduct(int16x8_t v, int16_t k) {
    return vcombine_s16(vshrn_n_s32(vmull_n_s16(vget_low_s16(v), k), 16),
                        vshrn_n_s32(vmull_n_s16(vget_high_s16(v), k), 16));
}

// The terms of eight chroma samples.
inline Terms terms8(uint8x8_t cb8, uint8x8_t cr8) {
    const int16x8_t c128 = vdupq_n_s16(128);
    const int16x8_t b = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(cb8)), c128);
    const int16x8_t r = vsubq_s16(vreinterpretq_s16_u16(vmovl_u8(cr8)), c128);
    Terms t;
    t.r = vaddq_s16(r, highProduct(r, 26345));
    t.b = vaddq_s16(vaddq_s16(b, b), highProduct(b, -14942));
    const int32x4_t lo = vmlal_n_s16(vmull_n_s16(vget_low_s16(b), -22554), vget_low_s16(r), 18734);
    const int32x4_t hi = vmlal_n_s16(vmull_n_s16(vget_high_s16(b), -22554), vget_high_s16(r), 18734);
    t.g = vsubq_s16(vcombine_s16(vshrn_n_s32(lo, 16), vshrn_n_s32(hi, 16)), r);
    return t;
}

// Eight pixels of one row from their luma and terms.
template <class L>
inline void put8(uint8_t* p, uint8x8_t y8, const Terms& t) {
    const int16x8_t y = vreinterpretq_s16_u16(vmovl_u8(y8));
    const uint8x8_t r = vqmovun_s16(vaddq_s16(y, t.r));
    const uint8x8_t g = vqmovun_s16(vaddq_s16(y, t.g));
    const uint8x8_t b = vqmovun_s16(vaddq_s16(y, t.b));
    if (L::bytes == 4) {
        uint8x8x4_t px;
        px.val[0] = L::index == kPackBgra8888 ? b : r;
        px.val[1] = g;
        px.val[2] = L::index == kPackBgra8888 ? r : b;
        px.val[3] = vdup_n_u8(255);
        vst4_u8(p, px);
    } else {
        // (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
        uint16x8_t v = vshll_n_u8(r, 8);
        v = vsriq_n_u16(v, vshll_n_u8(g, 8), 5);
        v = vsriq_n_u16(v, vshll_n_u8(b, 8), 11);
        vst1q_u8(p, vreinterpretq_u8_u16(v));
    }
}

template <bool Half, class L>
void rowsNeon(uint8_t* const out[2], ptrdiff_t step, const uint8_t* const luma[2], const uint8_t* cb,
              const uint8_t* cr, int32_t x, int32_t n, int rows, const uint8_t* range) {
    if (step != L::bytes || n < 16 || !kavro_jpeg::isSampleClampTable(range)) {
        kernels::yccRows<Half, L>(out, step, luma, cb, cr, x, n, rows, range);
        return;
    }
    int32_t j = 0;
    if (Half && (x & 1) != 0) {
        // An odd first column shares its chroma with the column to its left.
        kernels::yccRows<Half, L>(out, step, luma, cb, cr, x, 1, rows, range);
        j = 1;
    }
    uint8_t* const o0 = out[0];
    uint8_t* const o1 = out[rows == 2 ? 1 : 0];
    const uint8_t* const l0 = luma[0];
    const uint8_t* const l1 = luma[rows == 2 ? 1 : 0];
    for (; j + 16 <= n; j += 16) {
        const int32_t X = x + j;
        Terms t0, t1;
        if (Half) {
            const Terms t = terms8(vld1_u8(cb + (X >> 1)), vld1_u8(cr + (X >> 1)));
            const int16x8x2_t r = vzipq_s16(t.r, t.r), g = vzipq_s16(t.g, t.g), b = vzipq_s16(t.b, t.b);
            t0 = Terms{r.val[0], g.val[0], b.val[0]};
            t1 = Terms{r.val[1], g.val[1], b.val[1]};
        } else {
            t0 = terms8(vld1_u8(cb + X), vld1_u8(cr + X));
            t1 = terms8(vld1_u8(cb + X + 8), vld1_u8(cr + X + 8));
        }
        uint8_t* p0 = o0 + static_cast<ptrdiff_t>(j) * L::bytes;
        put8<L>(p0, vld1_u8(l0 + X), t0);
        put8<L>(p0 + 8 * L::bytes, vld1_u8(l0 + X + 8), t1);
        if (rows == 2) {
            uint8_t* p1 = o1 + static_cast<ptrdiff_t>(j) * L::bytes;
            put8<L>(p1, vld1_u8(l1 + X), t0);
            put8<L>(p1 + 8 * L::bytes, vld1_u8(l1 + X + 8), t1);
        }
    }
    if (j < n) {
        uint8_t* const rest[2] = {o0 + static_cast<ptrdiff_t>(j) * L::bytes, o1 + static_cast<ptrdiff_t>(j) * L::bytes};
        kernels::yccRows<Half, L>(rest, step, luma, cb, cr, x + j, n - j, rows, range);
    }
}

}  // namespace

void widen2Neon(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor) {
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t v = vld1q_u8(in + i);
        uint8x16x2_t d;
        d.val[0] = v;
        d.val[1] = v;
        vst2q_u8(out + 2 * i, d);
    }
    kernels::widen2(in + i, out + 2 * i, n - i, factor);
}

const YccRowsFn kYccRowsNeon[kPackCount][2] = {
    {rowsNeon<false, Rgb565>, rowsNeon<true, Rgb565>},
    {rowsNeon<false, Rgba8888>, rowsNeon<true, Rgba8888>},
    {rowsNeon<false, Bgra8888>, rowsNeon<true, Bgra8888>},
    {nullptr, nullptr}};

}  // namespace kavro_output

#endif
