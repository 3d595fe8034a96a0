// The inverse-DCT kernels on NEON: the four-lane kernels of idct_vector_kernels.h
// over 32-bit lanes, whose lane product is one instruction. On 32-bit ARM this file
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

}  // namespace

void islowNeon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    islow<Neon>(range, mult, coef, rows, col);
}
void halfNeon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    half<Neon>(range, mult, coef, rows, col);
}
void quarterNeon(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    quarter<Neon>(range, mult, coef, rows, col);
}

}  // namespace kavro_idct

#endif
