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
#include <string.h>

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

// The terms of eight chroma samples in 16-bit lanes.
inline Terms terms16(uint16x8_t cb16, uint16x8_t cr16) {
    const int16x8_t c128 = vdupq_n_s16(128);
    const int16x8_t b = vsubq_s16(vreinterpretq_s16_u16(cb16), c128);
    const int16x8_t r = vsubq_s16(vreinterpretq_s16_u16(cr16), c128);
    Terms t;
    t.r = vaddq_s16(r, highProduct(r, 26345));
    t.b = vaddq_s16(vaddq_s16(b, b), highProduct(b, -14942));
    const int32x4_t lo = vmlal_n_s16(vmull_n_s16(vget_low_s16(b), -22554), vget_low_s16(r), 18734);
    const int32x4_t hi = vmlal_n_s16(vmull_n_s16(vget_high_s16(b), -22554), vget_high_s16(r), 18734);
    t.g = vsubq_s16(vcombine_s16(vshrn_n_s32(lo, 16), vshrn_n_s32(hi, 16)), r);
    return t;
}

// The terms of eight chroma samples.
inline Terms terms8(uint8x8_t cb8, uint8x8_t cr8) { return terms16(vmovl_u8(cb8), vmovl_u8(cr8)); }

// Eight pixels of one row from their luma (16-bit lanes) and terms.
template <class L>
inline void put8w(uint8_t* p, uint16x8_t y16, const Terms& t) {
    const int16x8_t y = vreinterpretq_s16_u16(y16);
    const uint8x8_t r = vqmovun_s16(vaddq_s16(y, t.r));
    const uint8x8_t g = vqmovun_s16(vaddq_s16(y, t.g));
    const uint8x8_t b = vqmovun_s16(vaddq_s16(y, t.b));
    if (L::bytes == 4) {
        uint8x8x4_t px;
        const uint8x8_t opaque = vdup_n_u8(255);
        if (L::index == kPackBgra8888) {
            px.val[0] = b, px.val[1] = g, px.val[2] = r, px.val[3] = opaque;
        } else if (L::index == kPackArgb8888) {
            px.val[0] = opaque, px.val[1] = r, px.val[2] = g, px.val[3] = b;
        } else {
            px.val[0] = r, px.val[1] = g, px.val[2] = b, px.val[3] = opaque;
        }
        vst4_u8(p, px);
    } else {
        // (r >> 3) << 11 | (g >> 2) << 5 | b >> 3
        uint16x8_t v = vshll_n_u8(r, 8);
        v = vsriq_n_u16(v, vshll_n_u8(g, 8), 5);
        v = vsriq_n_u16(v, vshll_n_u8(b, 8), 11);
        vst1q_u8(p, vreinterpretq_u8_u16(v));
    }
}

// Eight pixels of one row from their luma bytes and terms.
template <class L>
inline void put8(uint8_t* p, uint8x8_t y8, const Terms& t) {
    put8w<L>(p, vmovl_u8(y8), t);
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

// The accumulator rows: eight words a step, their fields read back as 16-bit lanes.
template <class L>
void accumNeon(uint8_t* out, ptrdiff_t step, const uint32_t* words, int32_t n, const uint8_t* range) {
    if (step != L::bytes || n < 8 || !kavro_jpeg::isSampleClampTable(range)) {
        kernels::yccAccum<L>(out, step, words, n, range);
        return;
    }
    const uint32x4_t m255 = vdupq_n_u32(255);
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const uint32x4_t a = vld1q_u32(words + j), b = vld1q_u32(words + j + 4);
        const uint16x8_t y = vcombine_u16(vshrn_n_u32(a, 16), vshrn_n_u32(b, 16));
        const uint16x8_t cb = vcombine_u16(vmovn_u32(vandq_u32(vshrq_n_u32(a, 12), m255)),
                                           vmovn_u32(vandq_u32(vshrq_n_u32(b, 12), m255)));
        const uint16x8_t cr = vcombine_u16(vmovn_u32(vandq_u32(vshrq_n_u32(a, 2), m255)),
                                           vmovn_u32(vandq_u32(vshrq_n_u32(b, 2), m255)));
        put8w<L>(out + static_cast<ptrdiff_t>(j) * L::bytes, vshrq_n_u16(y, 6), terms16(cb, cr));
    }
    if (j < n) kernels::yccAccum<L>(out + static_cast<ptrdiff_t>(j) * L::bytes, step, words + j, n - j, range);
}

// The nearest-neighbour rows: the columns of eight pixels walked as the scalar kernel
// walks them and their samples gathered, then converted eight at once.
template <class L>
void nearestNeon(uint8_t* out, ptrdiff_t step, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                 int32_t source, int32_t target, int32_t n, const uint8_t* range) {
    if (step != L::bytes || n < 8 || !kavro_jpeg::isSampleClampTable(range)) {
        kernels::yccNearest<L>(out, step, y, cb, cr, source, target, n, range);
        return;
    }
    NearestWalk walk(source, target);
    uint8_t gy[8], gb[8], gr[8];
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        for (int k = 0; k < 8; ++k) {
            const int32_t x = walk.next();
            gy[k] = y[x];
            gb[k] = cb[x];
            gr[k] = cr[x];
        }
        put8<L>(out + static_cast<ptrdiff_t>(j) * L::bytes, vld1_u8(gy), terms8(vld1_u8(gb), vld1_u8(gr)));
    }
    for (uint8_t* p = out + static_cast<ptrdiff_t>(j) * L::bytes; j < n; ++j, p += L::bytes) {
        const int32_t x = walk.next();
        storeYcc<L>(p, range, y[x], chromaTerms(cb[x], cr[x]));
    }
}

// The four-point row pass, eight target pixels a step: the columns x1, x2 of the
// eight pixels in 32-bit lanes as quotients with remainders (a step adds
// 8 sw = q tw + r, and a remainder reaching tw carries one column), the same columns
// as the scalar walk's. When the ratio keeps the eight pixels' columns within sixteen
// samples of the first pixel's first column, a table look-up per point and plane
// picks them from a sixteen-sample window; otherwise, near the end of the row and for
// rows of fewer than eight pixels the scalar pass runs.
bool fourPointFitsWindow(int32_t sw, int32_t tw) {
    const int64_t a1 = sw >> 2, a2 = (3 * static_cast<int64_t>(sw)) >> 2;
    return a2 - a1 + 7 * static_cast<int64_t>(sw) <= 15 * static_cast<int64_t>(tw);
}

struct Lanes {
    int32x4_t lo, hi;
};

inline void stepColumns(Lanes* x, Lanes* r, int32x4_t q, int32x4_t d, int32x4_t tw) {
    r->lo = vaddq_s32(r->lo, d);
    r->hi = vaddq_s32(r->hi, d);
    const uint32x4_t cl = vcgeq_s32(r->lo, tw), ch = vcgeq_s32(r->hi, tw);
    // A carry lane is all ones: subtracting it adds one column.
    x->lo = vsubq_s32(vaddq_s32(x->lo, q), vreinterpretq_s32_u32(cl));
    x->hi = vsubq_s32(vaddq_s32(x->hi, q), vreinterpretq_s32_u32(ch));
    r->lo = vsubq_s32(r->lo, vandq_s32(vreinterpretq_s32_u32(cl), tw));
    r->hi = vsubq_s32(r->hi, vandq_s32(vreinterpretq_s32_u32(ch), tw));
}

inline uint8x8_t offsets(const Lanes& x, int32x4_t base) {
    const uint16x4_t lo = vmovn_u32(vreinterpretq_u32_s32(vsubq_s32(x.lo, base)));
    const uint16x4_t hi = vmovn_u32(vreinterpretq_u32_s32(vsubq_s32(x.hi, base)));
    return vmovn_u16(vcombine_u16(lo, hi));
}

// Sums of the two points of eight pixels from plane c.
inline uint16x8_t pointSums(const uint8_t* c, int32_t base, uint8x8_t i1, uint8x8_t i2) {
    const uint8x16_t w = vld1q_u8(c + base);
    uint8x8x2_t t;
    t.val[0] = vget_low_u8(w);
    t.val[1] = vget_high_u8(w);
    return vaddl_u8(vtbl2_u8(t, i1), vtbl2_u8(t, i2));
}

inline void addPoints(uint32_t* f, uint32_t* s, Points points, int32_t k, uint32x4_t lo, uint32x4_t hi) {
    if (points == Points::kFirst) {
        vst1q_u32(f + k, vaddq_u32(vld1q_u32(f + k), lo));
        vst1q_u32(f + k + 4, vaddq_u32(vld1q_u32(f + k + 4), hi));
    } else if (points == Points::kSecond) {
        vst1q_u32(s + k, vaddq_u32(vld1q_u32(s + k), lo));
        vst1q_u32(s + k + 4, vaddq_u32(vld1q_u32(s + k + 4), hi));
    } else if (f == s) {
        vst1q_u32(f + k, vaddq_u32(vld1q_u32(f + k), vshlq_n_u32(lo, 1)));
        vst1q_u32(f + k + 4, vaddq_u32(vld1q_u32(f + k + 4), vshlq_n_u32(hi, 1)));
    } else {
        vst1q_u32(f + k, vaddq_u32(vld1q_u32(f + k), lo));
        vst1q_u32(f + k + 4, vaddq_u32(vld1q_u32(f + k + 4), hi));
        vst1q_u32(s + k, vaddq_u32(vld1q_u32(s + k), lo));
        vst1q_u32(s + k + 4, vaddq_u32(vld1q_u32(s + k + 4), hi));
    }
}

template <bool Gray>
void fourPointNeon(uint32_t* f, uint32_t* s, Points points, const uint8_t* c0, const uint8_t* c1,
                   const uint8_t* c2, int32_t sw, int32_t tw) {
    if (sw <= 0 || tw < 8 || !fourPointFitsWindow(sw, tw)) {
        if (Gray) kernels::fourPointRow(f, s, points, kernels::GraySample{c0}, sw, tw);
        else kernels::fourPointRow(f, s, points, kernels::YccSample{c0, c1, c2}, sw, tw);
        return;
    }
    const int64_t a1 = sw >> 2, a2 = (3 * sw) >> 2;
    int32_t x1[8], r1[8], x2[8], r2[8];
    for (int i = 0; i < 8; ++i) {
        const int64_t at = static_cast<int64_t>(i) * sw;
        x1[i] = static_cast<int32_t>((a1 + at) / tw);
        r1[i] = static_cast<int32_t>((a1 + at) % tw);
        x2[i] = static_cast<int32_t>((a2 + at) / tw);
        r2[i] = static_cast<int32_t>((a2 + at) % tw);
    }
    Lanes vx1{vld1q_s32(x1), vld1q_s32(x1 + 4)}, vr1{vld1q_s32(r1), vld1q_s32(r1 + 4)};
    Lanes vx2{vld1q_s32(x2), vld1q_s32(x2 + 4)}, vr2{vld1q_s32(r2), vld1q_s32(r2 + 4)};
    const int64_t eight = 8 * static_cast<int64_t>(sw);
    const int32_t q = static_cast<int32_t>(eight / tw), d = static_cast<int32_t>(eight % tw);
    const int32x4_t vq = vdupq_n_s32(q), vd = vdupq_n_s32(d), vtw = vdupq_n_s32(tw);
    // The first column of the step's first pixel and where the step stands, walked in
    // scalar registers as well.
    int32_t base = x1[0], baseRem = r1[0];
    int32_t k = 0;
    for (; k + 8 <= tw && base + 16 <= sw; k += 8) {
        const int32x4_t b = vdupq_n_s32(base);
        const uint8x8_t i1 = offsets(vx1, b), i2 = offsets(vx2, b);
        uint32x4_t lo, hi;
        if (Gray) {
            const uint16x8_t g = pointSums(c0, base, i1, i2);
            lo = vmovl_u16(vget_low_u16(g));
            hi = vmovl_u16(vget_high_u16(g));
            lo = vsliq_n_u32(vsliq_n_u32(lo, lo, 10), lo, 20);
            hi = vsliq_n_u32(vsliq_n_u32(hi, hi, 10), hi, 20);
        } else {
            const uint16x8_t y = pointSums(c0, base, i1, i2);
            const uint16x8_t cb = pointSums(c1, base, i1, i2);
            const uint16x8_t cr = pointSums(c2, base, i1, i2);
            lo = vsliq_n_u32(vsliq_n_u32(vmovl_u16(vget_low_u16(cr)), vmovl_u16(vget_low_u16(cb)), 10),
                             vmovl_u16(vget_low_u16(y)), 20);
            hi = vsliq_n_u32(vsliq_n_u32(vmovl_u16(vget_high_u16(cr)), vmovl_u16(vget_high_u16(cb)), 10),
                             vmovl_u16(vget_high_u16(y)), 20);
        }
        addPoints(f, s, points, k, lo, hi);
        stepColumns(&vx1, &vr1, vq, vd, vtw);
        stepColumns(&vx2, &vr2, vq, vd, vtw);
        base += q;
        baseRem += d;
        if (baseRem >= tw) {
            baseRem -= tw;
            ++base;
        }
    }
    // The rest of the row from lane 0's columns.
    const kernels::ColumnWalk w{k, base, baseRem, vgetq_lane_s32(vx2.lo, 0), vgetq_lane_s32(vr2.lo, 0)};
    if (Gray) kernels::fourPointRow(f, s, points, kernels::GraySample{c0}, sw, tw, &w);
    else kernels::fourPointRow(f, s, points, kernels::YccSample{c0, c1, c2}, sw, tw, &w);
}

}  // namespace

void fourPointYccNeon(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t* c1,
                      const uint8_t* c2, int32_t sw, int32_t tw) {
    fourPointNeon<false>(first, second, points, c0, c1, c2, sw, tw);
}
void fourPointGrayNeon(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t* c1,
                       const uint8_t* c2, int32_t sw, int32_t tw) {
    fourPointNeon<true>(first, second, points, c0, c1, c2, sw, tw);
}

// Replication by 1 to 4 with interleaving stores; other factors scalar.
void widenNeon(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor) {
    if (factor == 2) {
        widen2Neon(in, out, n, factor);
        return;
    }
    if (factor == 1) {
        if (n > 0) memcpy(out, in, n);
        return;
    }
    uint32_t i = 0;
    if (factor == 3) {
        for (; i + 16 <= n; i += 16) {
            const uint8x16_t v = vld1q_u8(in + i);
            uint8x16x3_t d;
            d.val[0] = d.val[1] = d.val[2] = v;
            vst3q_u8(out + 3 * i, d);
        }
    } else if (factor == 4) {
        for (; i + 16 <= n; i += 16) {
            const uint8x16_t v = vld1q_u8(in + i);
            uint8x16x4_t d;
            d.val[0] = d.val[1] = d.val[2] = d.val[3] = v;
            vst4q_u8(out + 4 * i, d);
        }
    }
    kernels::widen(in + i, out + static_cast<size_t>(factor) * i, n - i, factor);
}

const YccAccumRowFn kYccAccumNeon[kPackCount] = {accumNeon<Rgb565>, accumNeon<Rgba8888>, accumNeon<Bgra8888>,
                                                 accumNeon<Argb8888>};
const YccNearestRowFn kYccNearestNeon[kPackCount] = {nearestNeon<Rgb565>, nearestNeon<Rgba8888>,
                                                     nearestNeon<Bgra8888>, nearestNeon<Argb8888>};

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
    {rowsNeon<false, Argb8888>, rowsNeon<true, Argb8888>}};

}  // namespace kavro_output

#endif
