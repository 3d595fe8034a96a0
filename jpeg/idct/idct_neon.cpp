// The inverse-DCT kernels on NEON: the accurate 8 x 8 kernel on 16-bit lanes while
// the block's dequantised coefficients allow it, and the four-lane kernels of
// idct_vector_kernels.h over 32-bit lanes (the 8 x 8 kernel's other blocks, 4 x 4,
// 2 x 2, 8 x 4), whose lane product is one instruction. On 32-bit ARM this file
// alone is built with -mfpu=neon; the kernel record runs it only where the auxiliary
// vector reports NEON.
#include "jpeg/idct/idct_vector.h"

#if (defined(__arm__) || defined(__aarch64__)) && KAVRO_VECTOR_KERNELS

#include <arm_neon.h>

#include "jpeg/idct/idct.h"
#include "jpeg/idct/idct_common.h"

namespace kavro_idct {

namespace {

#define KAVRO_SIMD_FN inline __attribute__((always_inline))

struct Neon {
    using V = int32x4_t;
    static KAVRO_SIMD_FN V loadCoef(const int16_t* p) { return vmovl_s16(vld1_s16(p)); }
    static KAVRO_SIMD_FN V load(const int32_t* p) { return vld1q_s32(p); }
    static KAVRO_SIMD_FN V mul(V a, V b) { return vmulq_s32(a, b); }
    static KAVRO_SIMD_FN V mulc(V a, int32_t c) { return vmulq_n_s32(a, c); }
    static KAVRO_SIMD_FN V add(V a, V b) { return vaddq_s32(a, b); }
    static KAVRO_SIMD_FN V sub(V a, V b) { return vsubq_s32(a, b); }
    static KAVRO_SIMD_FN V orv(V a, V b) { return vorrq_s32(a, b); }
    template <int N>
    static KAVRO_SIMD_FN V shl(V a) { return vshlq_n_s32(a, N); }
    template <int N>
    static KAVRO_SIMD_FN V sra(V a) { return vshrq_n_s32(a, N); }
    static KAVRO_SIMD_FN V set(uint32_t v) { return vdupq_n_s32(static_cast<int32_t>(v)); }
    static KAVRO_SIMD_FN V zeroMask(V a) { return vreinterpretq_s32_u32(vceqq_s32(a, vdupq_n_s32(0))); }
    static KAVRO_SIMD_FN V select(V m, V a, V b) { return vbslq_s32(vreinterpretq_u32_s32(m), a, b); }
    static KAVRO_SIMD_FN void transpose(V& a, V& b, V& c, V& d) {
        const int32x4x2_t ab = vtrnq_s32(a, b), cd = vtrnq_s32(c, d);
        a = vcombine_s32(vget_low_s32(ab.val[0]), vget_low_s32(cd.val[0]));
        b = vcombine_s32(vget_low_s32(ab.val[1]), vget_low_s32(cd.val[1]));
        c = vcombine_s32(vget_high_s32(ab.val[0]), vget_high_s32(cd.val[0]));
        d = vcombine_s32(vget_high_s32(ab.val[1]), vget_high_s32(cd.val[1]));
    }
    static KAVRO_SIMD_FN uint8x8_t bytes(V lo, V hi) {
        const int16x8_t s = vaddq_s16(vcombine_s16(vqmovn_s32(lo), vqmovn_s32(hi)), vdupq_n_s16(128));
        return vqmovun_s16(s);
    }
    static KAVRO_SIMD_FN void store8(uint8_t* p, V lo, V hi) { vst1_u8(p, bytes(lo, hi)); }
    static KAVRO_SIMD_FN void store4(uint8_t* p, V v) {
        const uint8x8_t b = bytes(v, v);
        uint8_t t[8];
        vst1_u8(t, b);
        memcpy(p, t, 4);
    }
    static KAVRO_SIMD_FN void store2(uint8_t* p, V v) {
        const uint8x8_t b = bytes(v, v);
        uint8_t t[8];
        vst1_u8(t, b);
        memcpy(p, t, 2);
    }
    // Whether the block has terms in row 0 only or in column 0 only.
    static KAVRO_SIMD_FN bool sparse(const int16_t* coef) {
        int16x8_t below = vld1q_s16(coef + 8);
        for (int v = 2; v < 8; ++v) below = vorrq_s16(below, vld1q_s16(coef + 8 * v));
        const uint64x2_t b = vreinterpretq_u64_s16(below);
        if ((vgetq_lane_u64(b, 0) | vgetq_lane_u64(b, 1)) == 0) return true;
        const int16x8_t all = vsetq_lane_s16(0, vorrq_s16(below, vld1q_s16(coef)), 0);
        const uint64x2_t a = vreinterpretq_u64_s16(all);
        return (vgetq_lane_u64(a, 0) | vgetq_lane_u64(a, 1)) == 0;
    }
};

#include "jpeg/idct/idct_vector_kernels.h"

// The accurate 8 x 8 kernel on eight 16-bit lanes, as the x86 kernel does it
// (idct_x86_narrow.h): each 32-bit term is a widening product of 16-bit values
// (vmull/vmlal), which equals the scalar kernel's wrapping arithmetic when every
// dequantised coefficient lies within +-kNarrowBound; the first pass's results then
// fit 16 bits (its largest row sum is 61214 before the shift by 11), and a column
// without AC terms gives the same shifted DC term as the transform. Blocks beyond the
// bound take the 32-bit lane kernel.
constexpr int16_t kNarrowBound = 1088;

// k0 a + k1 b over one half (four lanes) of two 16-bit vectors.
inline int32x4_t pair(int16x4_t a, int16_t k0, int16x4_t b, int16_t k1) {
    return vmlal_n_s16(vmull_n_s16(a, k0), b, k1);
}
inline int32x4_t quad(int16x4_t a, int16_t k0, int16x4_t b, int16_t k1, int16x4_t c, int16_t k2, int16x4_t d,
                      int16_t k3) {
    return vmlal_n_s16(vmlal_n_s16(pair(a, k0, b, k1), c, k2), d, k3);
}

// One 8-point transform over half H (lanes 0..3 or 4..7) of x[0..7]: y[0..7], 32-bit,
// `bias` added to the DC term.
template <int H>
inline void llm8Narrow(const int16x8_t x[8], int32x4_t bias, int32x4_t y[8]) {
    int16x4_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = H == 0 ? vget_low_s16(x[i]) : vget_high_s16(x[i]);
    const int32x4_t e3 = pair(v[2], FIX_0_541196100 + FIX_0_765366865, v[6], FIX_0_541196100);
    const int32x4_t e2 = pair(v[2], FIX_0_541196100, v[6], FIX_0_541196100 - FIX_1_847759065);
    const int32x4_t d0 = vaddq_s32(vshll_n_s16(v[0], 13), bias);
    const int32x4_t d4 = vshll_n_s16(v[4], 13);
    const int32x4_t t0 = vaddq_s32(d0, d4), t1 = vsubq_s32(d0, d4);
    const int32x4_t t10 = vaddq_s32(t0, e3), t13 = vsubq_s32(t0, e3);
    const int32x4_t t11 = vaddq_s32(t1, e2), t12 = vsubq_s32(t1, e2);
    // Odd part: a = x7, b = x5, c = x3, d = x1, each output a sum over all four.
    constexpr int16_t ka = FIX_0_298631336 - FIX_0_899976223 - FIX_1_961570560 + FIX_1_175875602;
    constexpr int16_t kb = FIX_2_053119869 - FIX_2_562915447 - FIX_0_390180644 + FIX_1_175875602;
    constexpr int16_t kc = FIX_3_072711026 - FIX_2_562915447 - FIX_1_961570560 + FIX_1_175875602;
    constexpr int16_t kd = FIX_1_501321110 - FIX_0_899976223 - FIX_0_390180644 + FIX_1_175875602;
    constexpr int16_t kac = FIX_1_175875602 - FIX_1_961570560;
    constexpr int16_t kad = FIX_1_175875602 - FIX_0_899976223;
    constexpr int16_t kbc = FIX_1_175875602 - FIX_2_562915447;
    constexpr int16_t kbd = FIX_1_175875602 - FIX_0_390180644;
    constexpr int16_t kab = FIX_1_175875602, kcd = FIX_1_175875602;
    const int32x4_t a = quad(v[7], ka, v[5], kab, v[3], kac, v[1], kad);
    const int32x4_t b = quad(v[7], kab, v[5], kb, v[3], kbc, v[1], kbd);
    const int32x4_t c = quad(v[7], kac, v[5], kbc, v[3], kc, v[1], kcd);
    const int32x4_t d = quad(v[7], kad, v[5], kbd, v[3], kcd, v[1], kd);
    y[0] = vaddq_s32(t10, d);
    y[7] = vsubq_s32(t10, d);
    y[1] = vaddq_s32(t11, c);
    y[6] = vsubq_s32(t11, c);
    y[2] = vaddq_s32(t12, b);
    y[5] = vsubq_s32(t12, b);
    y[3] = vaddq_s32(t13, a);
    y[4] = vsubq_s32(t13, a);
}

inline void transpose8x8(int16x8_t r[8]) {
    const int16x8x2_t t01 = vtrnq_s16(r[0], r[1]), t23 = vtrnq_s16(r[2], r[3]);
    const int16x8x2_t t45 = vtrnq_s16(r[4], r[5]), t67 = vtrnq_s16(r[6], r[7]);
    const int32x4x2_t u02 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[0]), vreinterpretq_s32_s16(t23.val[0]));
    const int32x4x2_t u13 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[1]), vreinterpretq_s32_s16(t23.val[1]));
    const int32x4x2_t u46 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[0]), vreinterpretq_s32_s16(t67.val[0]));
    const int32x4x2_t u57 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[1]), vreinterpretq_s32_s16(t67.val[1]));
    auto join = [](int32x2_t lo, int32x2_t hi) { return vreinterpretq_s16_s32(vcombine_s32(lo, hi)); };
    r[0] = join(vget_low_s32(u02.val[0]), vget_low_s32(u46.val[0]));
    r[4] = join(vget_high_s32(u02.val[0]), vget_high_s32(u46.val[0]));
    r[2] = join(vget_low_s32(u02.val[1]), vget_low_s32(u46.val[1]));
    r[6] = join(vget_high_s32(u02.val[1]), vget_high_s32(u46.val[1]));
    r[1] = join(vget_low_s32(u13.val[0]), vget_low_s32(u57.val[0]));
    r[5] = join(vget_high_s32(u13.val[0]), vget_high_s32(u57.val[0]));
    r[3] = join(vget_low_s32(u13.val[1]), vget_low_s32(u57.val[1]));
    r[7] = join(vget_high_s32(u13.val[1]), vget_high_s32(u57.val[1]));
}

// The dequantised rows in 16-bit lanes; false when a product lies beyond the bound.
// A multiplier outside 16 bits saturates; with a nonzero coefficient the product
// then fails the bound, and with a zero one it is 0 either way.
inline bool dequantNarrow(const int32_t* mult, const int16_t* coef, int16x8_t f[8]) {
    const int16x8_t bound = vdupq_n_s16(kNarrowBound);
    uint16x8_t bad = vdupq_n_u16(0);
    for (int v = 0; v < 8; ++v) {
        const int16x4_t m0 = vqmovn_s32(vld1q_s32(mult + 8 * v)), m1 = vqmovn_s32(vld1q_s32(mult + 8 * v + 4));
        const int16x8_t c = vld1q_s16(coef + 8 * v);
        const int16x8_t p = vcombine_s16(vqmovn_s32(vmull_s16(vget_low_s16(c), m0)),
                                         vqmovn_s32(vmull_s16(vget_high_s16(c), m1)));
        bad = vorrq_u16(bad, vcgtq_s16(vqabsq_s16(p), bound));
        f[v] = p;
    }
    const uint64x2_t b = vreinterpretq_u64_u16(bad);
    return (vgetq_lane_u64(b, 0) | vgetq_lane_u64(b, 1)) == 0;
}

inline bool islowNarrow(const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    int16x8_t f[8];
    if (!dequantNarrow(mult, coef, f)) return false;
    int32x4_t lo[8], hi[8];
    llm8Narrow<0>(f, vdupq_n_s32(1024), lo);
    llm8Narrow<1>(f, vdupq_n_s32(1024), hi);
    int16x8_t w[8];
    for (int v = 0; v < 8; ++v) w[v] = vcombine_s16(vshrn_n_s32(lo[v], 11), vshrn_n_s32(hi[v], 11));
    transpose8x8(w);  // w[k]: workspace column k, lanes rows 0..7
    llm8Narrow<0>(w, vdupq_n_s32(16 << 13), lo);
    llm8Narrow<1>(w, vdupq_n_s32(16 << 13), hi);
    int16x8_t out[8];
    for (int c = 0; c < 8; ++c) {
        // The clamp table's index bits 18..27 as a signed sample.
        const int32x4_t l = vshrq_n_s32(vshlq_n_s32(lo[c], 4), 22), h = vshrq_n_s32(vshlq_n_s32(hi[c], 4), 22);
        out[c] = vaddq_s16(vcombine_s16(vmovn_s32(l), vmovn_s32(h)), vdupq_n_s16(128));
    }
    transpose8x8(out);  // out[r]: row r
    for (int r = 0; r < 8; ++r) vst1_u8(rows[r] + col, vqmovun_s16(out[r]));
    return true;
}

}  // namespace

void islowNeon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    if (!isSampleClampTable(range) || Neon::sparse(coef)) {
        FENKJ_DoIdct_islow(range, mult, coef, rows, col);
        return;
    }
    if (!islowNarrow(mult, coef, rows, col)) islowDense<Neon>(mult, coef, rows, col);
}
void halfNeon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    half<Neon>(range, mult, coef, rows, col);
}
void wide4x2Neon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    wide4x2<Neon>(range, mult, coef, rows, col);
}

void quarterNeon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    quarter<Neon>(range, mult, coef, rows, col);
}
void wide8x4Neon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    wide8x4<Neon>(range, mult, coef, rows, col);
}

}  // namespace kavro_idct

#endif
