// The inverse-DCT kernels on x86. The accurate 8 x 8 kernel, the half- and
// quarter-scale kernels and the 8 x 4 kernel work on 16-bit lanes (idct_x86_narrow.h), in an SSE2 build
// and an AVX2 build of the same code. The AVX2 functions carry their target as a
// function attribute (platform/vector_targets.h).
#include "jpeg/idct/idct_vector.h"

#if (defined(__x86_64__) || defined(__i386__)) && KAVRO_VECTOR_KERNELS

#include <emmintrin.h>
#include <immintrin.h>
#include <smmintrin.h>

#include "jpeg/idct/idct.h"
#include "jpeg/idct/idct_cells.h"
#include "jpeg/idct/idct_common.h"
#include "platform/vector_targets.h"

namespace kavro_idct {

namespace {

// Four 32-bit lanes on SSE2, less the lane product, which SSE2 lacks (two 64-bit
// products and three shuffles cost more than the scalar kernels save).
struct Sse2 {
    using V = __m128i;
    static KAVRO_SSE2_FN V loadCoef(const int16_t* p) {
        const V x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
    }
    static KAVRO_SSE2_FN V load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static KAVRO_SSE2_FN V add(V a, V b) { return _mm_add_epi32(a, b); }
    static KAVRO_SSE2_FN V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    static KAVRO_SSE2_FN V orv(V a, V b) { return _mm_or_si128(a, b); }
    template <int N>
    static KAVRO_SSE2_FN V shl(V a) { return _mm_slli_epi32(a, N); }
    template <int N>
    static KAVRO_SSE2_FN V sra(V a) { return _mm_srai_epi32(a, N); }
    static KAVRO_SSE2_FN V set(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
    static KAVRO_SSE2_FN V zeroMask(V a) { return _mm_cmpeq_epi32(a, _mm_setzero_si128()); }
    static KAVRO_SSE2_FN V select(V m, V a, V b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    static KAVRO_SSE2_FN void transpose(V& a, V& b, V& c, V& d) {
        const V t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
        const V t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
        a = _mm_unpacklo_epi64(t0, t1);
        b = _mm_unpackhi_epi64(t0, t1);
        c = _mm_unpacklo_epi64(t2, t3);
        d = _mm_unpackhi_epi64(t2, t3);
    }
    static KAVRO_SSE2_FN V bytes(V lo, V hi) {
        return _mm_packus_epi16(_mm_add_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(128)), _mm_setzero_si128());
    }
    static KAVRO_SSE2_FN void store8(uint8_t* p, V lo, V hi) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes(lo, hi));
    }
    static KAVRO_SSE2_FN void store4(uint8_t* p, V v) {
        const int32_t w = _mm_cvtsi128_si32(bytes(v, v));
        memcpy(p, &w, 4);
    }
    static KAVRO_SSE2_FN void store2(uint8_t* p, V v) {
        const int32_t w = _mm_cvtsi128_si32(bytes(v, v));
        memcpy(p, &w, 2);
    }
    // Whether the block has terms in row 0 only or in column 0 only.
    static KAVRO_SSE2_FN bool sparse(const int16_t* coef) {
        const __m128i* p = reinterpret_cast<const __m128i*>(coef);
        const V r0 = _mm_loadu_si128(p);
        V below = _mm_loadu_si128(p + 1);
        for (int v = 2; v < 8; ++v) below = _mm_or_si128(below, _mm_loadu_si128(p + v));
        const V zero = _mm_setzero_si128();
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(below, zero)) == 0xFFFF) return true;
        const V right = _mm_and_si128(_mm_or_si128(below, r0), _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
        return _mm_movemask_epi8(_mm_cmpeq_epi16(right, zero)) == 0xFFFF;
    }
};

// The lanes with the lane product of SSE4.1, present with AVX2.
struct Avx2 : Sse2 {
    static KAVRO_AVX2_FN V mul(V a, V b) { return _mm_mullo_epi32(a, b); }
    static KAVRO_AVX2_FN V mulc(V a, int32_t c) { return _mm_mullo_epi32(a, _mm_set1_epi32(c)); }
};

namespace sse2 {
#define KAVRO_SIMD_FN KAVRO_SSE2_FN
#include "jpeg/idct/idct_vector_kernels.h"
#include "jpeg/idct/idct_x86_narrow.h"
#undef KAVRO_SIMD_FN
}  // namespace sse2

namespace avx2 {
#define KAVRO_SIMD_FN KAVRO_AVX2_FN
#define KAVRO_NARROW_TWO_BLOCKS 1
#include "jpeg/idct/idct_vector_kernels.h"
#include "jpeg/idct/idct_x86_narrow.h"
#undef KAVRO_NARROW_TWO_BLOCKS
#undef KAVRO_SIMD_FN

// The accurate kernel's second pass with all eight rows in one vector of 32-bit lanes
// (llm8Narrow's sums, each over both halves at once), and its samples written
// without a 16-bit transpose: packed to bytes by column, then put in row order.
// `Full` false: the top left corner kernel's, w[4..7] zero and not read (their
// terms left out).
KAVRO_AVX2_FN __m256i pairLanes(__m128i a, __m128i b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b), 1);
}
KAVRO_AVX2_FN __m256i pairs256(int16_t k0, int16_t k1) {
    return _mm256_set_epi16(k1, k0, k1, k0, k1, k0, k1, k0, k1, k0, k1, k0, k1, k0, k1, k0);
}
template <bool Full>
KAVRO_AVX2_FN void secondPassWide(const __m128i* w, uint8_t** rows, uint32_t col) {
    const __m256i bias = _mm256_set1_epi32(16 << 13);
    // (x0, x4), (x2, x6), (x7, x5), (x3, x1) pairs; zero-extended where x4..x7 are 0.
    const __m256i p04 = Full ? pairLanes(w[0], w[4]) : _mm256_cvtepu16_epi32(w[0]);
    const __m256i p26 = Full ? pairLanes(w[2], w[6]) : _mm256_cvtepu16_epi32(w[2]);
    const __m256i p31 = pairLanes(w[3], w[1]);
    const __m256i e3 = _mm256_madd_epi16(p26, pairs256(FIX_0_541196100 + FIX_0_765366865, FIX_0_541196100));
    const __m256i e2 = _mm256_madd_epi16(p26, pairs256(FIX_0_541196100, FIX_0_541196100 - FIX_1_847759065));
    const __m256i t0 = _mm256_add_epi32(_mm256_madd_epi16(p04, pairs256(8192, 8192)), bias);
    const __m256i t1 = Full ? _mm256_add_epi32(_mm256_madd_epi16(p04, pairs256(8192, -8192)), bias) : t0;
    const __m256i t10 = _mm256_add_epi32(t0, e3), t13 = _mm256_sub_epi32(t0, e3);
    const __m256i t11 = _mm256_add_epi32(t1, e2), t12 = _mm256_sub_epi32(t1, e2);
    __m256i a = _mm256_madd_epi16(p31, pairs256(kac, kad)), b = _mm256_madd_epi16(p31, pairs256(kbc, kbd));
    __m256i c = _mm256_madd_epi16(p31, pairs256(kc, kcd)), d = _mm256_madd_epi16(p31, pairs256(kcd, kd));
    if (Full) {
        const __m256i p75 = pairLanes(w[7], w[5]);
        a = _mm256_add_epi32(a, _mm256_madd_epi16(p75, pairs256(ka, kab)));
        b = _mm256_add_epi32(b, _mm256_madd_epi16(p75, pairs256(kab, kb)));
        c = _mm256_add_epi32(c, _mm256_madd_epi16(p75, pairs256(kac, kbc)));
        d = _mm256_add_epi32(d, _mm256_madd_epi16(p75, pairs256(kad, kbd)));
    }
    __m256i y[8];
    y[0] = _mm256_add_epi32(t10, d), y[7] = _mm256_sub_epi32(t10, d);
    y[1] = _mm256_add_epi32(t11, c), y[6] = _mm256_sub_epi32(t11, c);
    y[2] = _mm256_add_epi32(t12, b), y[5] = _mm256_sub_epi32(t12, b);
    y[3] = _mm256_add_epi32(t13, a), y[4] = _mm256_sub_epi32(t13, a);
    // y[c]: output column c, lane r = row r. The clamp table's index bits 18..27 as
    // a signed sample, 16-bit pairs of columns (per 128-bit half: rows 0..3, 4..7).
    __m256i q[4];
    KAVRO_UNROLL
    for (int i = 0; i < 4; ++i) {
        const __m256i l = _mm256_srai_epi32(_mm256_slli_epi32(y[2 * i], 4), 22);
        const __m256i h = _mm256_srai_epi32(_mm256_slli_epi32(y[2 * i + 1], 4), 22);
        q[i] = _mm256_add_epi16(_mm256_packs_epi32(l, h), _mm256_set1_epi16(128));
    }
    // Per half, bytes 4c + r (columns 0..3 of the rows of that half, then 4..7) ...
    const __m256i left = _mm256_packus_epi16(q[0], q[1]), right = _mm256_packus_epi16(q[2], q[3]);
    // ... put in row order, 4r + c.
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5,
                                           9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i l = _mm256_shuffle_epi8(left, order), r = _mm256_shuffle_epi8(right, order);
    const __m256i r01 = _mm256_unpacklo_epi32(l, r);  // rows 0, 1 | rows 4, 5
    const __m256i r23 = _mm256_unpackhi_epi32(l, r);  // rows 2, 3 | rows 6, 7
    const __m128i r01l = _mm256_castsi256_si128(r01), r45 = _mm256_extracti128_si256(r01, 1);
    const __m128i r23l = _mm256_castsi256_si128(r23), r67 = _mm256_extracti128_si256(r23, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[0] + col), r01l);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[1] + col), _mm_unpackhi_epi64(r01l, r01l));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[2] + col), r23l);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[3] + col), _mm_unpackhi_epi64(r23l, r23l));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[4] + col), r45);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[5] + col), _mm_unpackhi_epi64(r45, r45));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[6] + col), r67);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(rows[7] + col), _mm_unpackhi_epi64(r67, r67));
}

// As islowX86.
template <bool Dense = false>
KAVRO_AVX2_FN void islowWide(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                             uint32_t col) {
    __m128i w[8];
    if (isSampleClampTable(range) && (Dense || !Sse2::sparse(coef)) && islowFirstPass(mult, coef, w)) {
        secondPassWide<true>(w, rows, col);
        return;
    }
    FENKJ_DoIdct_islow(range, mult, coef, rows, col);
}

// The top left corner's dequantised rows (topLeftFirstPass's test and products) with
// the four rows in one vector: false where a product leaves the bound.
KAVRO_AVX2_FN bool topLeftDequantWide(const int32_t* mult, const int16_t* coef, __m128i f[4]) {
    const auto load4 = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto load2 = [](const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    // Halves: rows 0 and 1, rows 2 and 3; each row's columns 0..3.
    const __m256i m = _mm256_packs_epi32(_mm256_setr_m128i(load4(mult), load4(mult + 16)),
                                         _mm256_setr_m128i(load4(mult + 8), load4(mult + 24)));
    const __m256i c = _mm256_setr_m128i(_mm_unpacklo_epi64(load2(coef), load2(coef + 8)),
                                        _mm_unpacklo_epi64(load2(coef + 16), load2(coef + 24)));
    const __m256i lo = _mm256_mullo_epi16(c, m), hi = _mm256_mulhi_epi16(c, m);
    const __m256i bad = _mm256_or_si256(
        _mm256_xor_si256(hi, _mm256_srai_epi16(lo, 15)),
        _mm256_subs_epu16(_mm256_add_epi16(lo, _mm256_set1_epi16(kNarrowBound)), _mm256_set1_epi16(2 * kNarrowBound)));
    if (!_mm256_testz_si256(bad, bad)) return false;
    const __m128i r01 = _mm256_castsi256_si128(lo), r23 = _mm256_extracti128_si256(lo, 1);
    f[0] = r01;
    f[1] = _mm_srli_si128(r01, 8);
    f[2] = r23;
    f[3] = _mm_srli_si128(r23, 8);
    return true;
}

KAVRO_AVX2_FN void islowTopLeftWide(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                                    uint32_t col) {
    __m128i f[4];
    if (isSampleClampTable(range) && topLeftDequantWide(mult, coef, f)) {
        __m128i w[4];
        topLeftTransform(f, w);
        secondPassWide<false>(w, rows, col);
        return;
    }
    FENKJ_DoIdct_islow(range, mult, coef, rows, col);
}

// A row of two blocks: a's in the low half, b's in the high half.
template <class T>
KAVRO_AVX2_FN __m256i rowOfTwo(const T* a, const T* b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

static_assert(kQuarterBound == kNarrowBound, "the coefficient limits of the cell blocks are the kernels' bound");

// The 16-bit products of row `v` (0, 1 or 3; k its place among them) of two blocks,
// the lanes whose coefficient exceeds its limit (quarterMultipliers: the product
// leaves the bound) set in `bad`. Within the limits the saturated multipliers are
// exact (a multiplier past the bound has limit 0).
template <int V, int K>
KAVRO_AVX2_FN __m256i productOfTwo(const CellBlock& a, const CellBlock& b, __m256i* bad) {
    const __m256i c = rowOfTwo(a.coef + 8 * V, b.coef + 8 * V);
    const __m256i limit = rowOfTwo(a.mult16 + 24 + 8 * K, b.mult16 + 24 + 8 * K);
    *bad = _mm256_or_si256(*bad, _mm256_subs_epu16(_mm256_abs_epi16(c), limit));
    return _mm256_mullo_epi16(c, rowOfTwo(a.mult16 + 8 * K, b.mult16 + 8 * K));
}

// Writes the 2 x 2 cells of two blocks from their samples: bytes 0..3 of each 128-bit
// half (rows 0 and 1, two each).
KAVRO_AVX2_FN void storeQuarterCells(__m256i s, const CellBlock& a, const CellBlock& b, uint32_t c) {
    const uint32_t outA = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(s)));
    const uint32_t outB = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(s, 1)));
    const uint32_t atA = a.stride * c + a.offset, atB = b.stride * c + b.offset;
    const uint16_t a0 = static_cast<uint16_t>(outA), a1 = static_cast<uint16_t>(outA >> 16);
    const uint16_t b0 = static_cast<uint16_t>(outB), b1 = static_cast<uint16_t>(outB >> 16);
    // The row addresses first: a store through them could change the row lists.
    uint8_t* const pa0 = a.rows[0] + atA;
    uint8_t* const pa1 = a.rows[1] + atA;
    uint8_t* const pb0 = b.rows[0] + atB;
    uint8_t* const pb1 = b.rows[1] + atB;
    memcpy(pa0, &a0, 2);
    memcpy(pa1, &a1, 2);
    memcpy(pb0, &b0, 2);
    memcpy(pb1, &b1, 2);
}

// The quarter-scale kernel (quarterX86<true>) on two blocks at once, one per 128-bit
// half: the same lanes and sums per half. False (nothing written) where a product
// of either block leaves the bound.
KAVRO_AVX2_FN bool quarterLowTwo(const CellBlock& a, const CellBlock& b, uint32_t c) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i bad = zero;
    const __m256i f0 = productOfTwo<0, 0>(a, b, &bad);
    const __m256i f1 = productOfTwo<1, 1>(a, b, &bad);
    const __m256i f3 = productOfTwo<3, 2>(a, b, &bad);
    if (!_mm256_testz_si256(bad, bad)) return false;
    // First pass, columns 0..3 (l) and 4..7 (h) of each block.
    const __m256i k13 = pairs256(29692, -10426);
    const __m256i pl = _mm256_madd_epi16(_mm256_unpacklo_epi16(f1, f3), k13);
    const __m256i ph = _mm256_madd_epi16(_mm256_unpackhi_epi16(f1, f3), k13);
    const __m256i bias1 = _mm256_set1_epi32(4096);
    const __m256i tl = _mm256_add_epi32(_mm256_srai_epi32(_mm256_unpacklo_epi16(zero, f0), 1), bias1);
    const __m256i th = _mm256_add_epi32(_mm256_srai_epi32(_mm256_unpackhi_epi16(zero, f0), 1), bias1);
    const __m256i w0 = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(tl, pl), 13),
                                          _mm256_srai_epi32(_mm256_add_epi32(th, ph), 13));
    const __m256i w1 = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_sub_epi32(tl, pl), 13),
                                          _mm256_srai_epi32(_mm256_sub_epi32(th, ph), 13));
    // Second pass: per half, p of rows 0 and 1 in lanes (row 0, row 0, row 1, row 1),
    // negated in the second lane of each row.
    const __m256i k = _mm256_set_epi16(-5906, 0, 6967, 0, -10426, 0, 29692, 0, -5906, 0, 6967, 0, -10426, 0, 29692, 0);
    const __m256i m0 = _mm256_madd_epi16(w0, k), m1 = _mm256_madd_epi16(w1, k);
    __m256i p = _mm256_add_epi32(_mm256_unpacklo_epi64(m0, m1), _mm256_unpackhi_epi64(m0, m1));
    p = _mm256_add_epi32(p, _mm256_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)));
    p = _mm256_sign_epi32(p, _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1));
    const __m256i x = _mm256_unpacklo_epi16(w0, w1);
    const __m256i t = _mm256_srai_epi32(_mm256_unpacklo_epi16(zero, _mm256_unpacklo_epi16(x, x)), 1);
    __m256i y = _mm256_add_epi32(_mm256_add_epi32(t, p), _mm256_set1_epi32(524288));
    y = _mm256_srai_epi32(_mm256_slli_epi32(y, 2), 22);
    const __m256i s = _mm256_packus_epi16(_mm256_add_epi16(_mm256_packs_epi32(y, y), _mm256_set1_epi16(128)), zero);
    storeQuarterCells(s, a, b, c);
    return true;
}

// The 2 x 2 cells of two blocks whose terms read by the 2 x 2 transform lie in their
// top left 2 x 2 corners (onlyCornerRead2x2), from rows 0, 1 and 3 of each; false
// (nothing written) where a block has other read terms. Per 128-bit half the 32-bit
// lanes, which wrap as cornerCell2x2's words do (so any coefficients and multipliers),
// hold columns 0 and 1 of rows 0 and 1 through both passes. (The four terms are taken
// from the rows the test loads: loading them again costs more than the transform.)
KAVRO_AVX2_FN bool quarterCornerTwo(const CellBlock& a, const CellBlock& b, uint32_t c) {
    const __m128i* pa = reinterpret_cast<const __m128i*>(a.coef);
    const __m128i* pb = reinterpret_cast<const __m128i*>(b.coef);
    const __m128i a0 = _mm_loadu_si128(pa), a1 = _mm_loadu_si128(pa + 1), a3 = _mm_loadu_si128(pa + 3);
    const __m128i b0 = _mm_loadu_si128(pb), b1 = _mm_loadu_si128(pb + 1), b3 = _mm_loadu_si128(pb + 3);
    const __m128i beyond = _mm_setr_epi16(0, 0, 0, -1, 0, -1, 0, -1);
    const __m128i read = _mm_setr_epi16(-1, -1, 0, -1, 0, -1, 0, -1);
    const __m128i any = _mm_or_si128(_mm_and_si128(_mm_or_si128(_mm_or_si128(a0, a1), _mm_or_si128(b0, b1)), beyond),
                                     _mm_and_si128(_mm_or_si128(a3, b3), read));
    if (!_mm_testz_si128(any, any)) return false;
    // Per half: (0, 0), (0, 1), (1, 0), (1, 1).
    const __m256i v =
        _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(_mm_unpacklo_epi32(a0, a1), _mm_unpacklo_epi32(b0, b1)));
    // d00, d01, and the products of (1, 0) and (1, 1) times 29692.
    const __m256i e = _mm256_mullo_epi32(v, rowOfTwo(a.mult16 + 48, b.mult16 + 48));
    const __m256i d0 = _mm256_shuffle_epi32(e, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256i p = _mm256_sign_epi32(_mm256_shuffle_epi32(e, _MM_SHUFFLE(3, 2, 3, 2)),
                                        _mm256_setr_epi32(1, 1, -1, -1, 1, 1, -1, -1));
    const __m256i sums = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(d0, 15), p), _mm256_set1_epi32(4096)), 13);
    // A column without its row 1 term: the shifted DC term in both rows.
    const __m256i flat = _mm256_cmpeq_epi32(_mm256_shuffle_epi32(v, _MM_SHUFFLE(3, 2, 3, 2)), _mm256_setzero_si256());
    const __m256i w = _mm256_blendv_epi8(sums, _mm256_slli_epi32(d0, 2), flat);
    // Second pass: rows 0 and 1, columns 0 and 1.
    const __m256i w0 = _mm256_shuffle_epi32(w, _MM_SHUFFLE(2, 2, 0, 0));
    const __m256i q = _mm256_mullo_epi32(_mm256_shuffle_epi32(w, _MM_SHUFFLE(3, 3, 1, 1)),
                                         _mm256_setr_epi32(FIX_3_624509785, -FIX_3_624509785, FIX_3_624509785,
                                                           -FIX_3_624509785, FIX_3_624509785, -FIX_3_624509785,
                                                           FIX_3_624509785, -FIX_3_624509785));
    __m256i y = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(w0, 15), q), _mm256_set1_epi32(524288));
    y = _mm256_srai_epi32(_mm256_slli_epi32(y, 2), 22);
    const __m256i s = _mm256_packus_epi16(_mm256_add_epi16(_mm256_packs_epi32(y, y), _mm256_set1_epi16(128)),
                                          _mm256_setzero_si256());
    storeQuarterCells(s, a, b, c);
    return true;
}

KAVRO_AVX2_FN void quarterLowScalar(const uint8_t* range, const CellBlock& b, uint32_t c) {
    FENKJ_DoIdct_2x2(range, b.mult, b.coef, b.rows, b.stride * c + b.offset);
}
// Writes the 4 x 4 cells of two blocks from the second pass's results o[c] (output
// column c, lanes rows 0..3 of each half, 32-bit before descaling by 19): storeHalfCell
// per half.
KAVRO_AVX2_FN void storeHalfCells(const __m256i o[4], const CellBlock& a, const CellBlock& b, uint32_t c) {
    const __m256i s = halfCellBytes(o);
    const __m128i sa = _mm256_castsi256_si128(s), sb = _mm256_extracti128_si256(s, 1);
    const uint32_t atA = a.stride * c + a.offset, atB = b.stride * c + b.offset;
    const int32_t out[8] = {_mm_cvtsi128_si32(sa),    _mm_extract_epi32(sa, 1), _mm_extract_epi32(sa, 2),
                            _mm_extract_epi32(sa, 3), _mm_cvtsi128_si32(sb),    _mm_extract_epi32(sb, 1),
                            _mm_extract_epi32(sb, 2), _mm_extract_epi32(sb, 3)};
    // The row addresses first: a store through them could change the row lists.
    uint8_t* pa[4];
    uint8_t* pb[4];
    KAVRO_UNROLL
    for (int r = 0; r < 4; ++r) {
        pa[r] = a.rows[r] + atA;
        pb[r] = b.rows[r] + atB;
    }
    KAVRO_UNROLL
    for (int r = 0; r < 4; ++r) {
        memcpy(pa[r], &out[r], 4);
        memcpy(pb[r], &out[4 + r], 4);
    }
}

// halfCornerNarrow on two blocks at once, one per 128-bit half (their terms within the
// top left 4 x 4 corner); false (nothing written) where a product of either block
// leaves the bound.
KAVRO_AVX2_FN bool halfCornerTwo(const CellBlock& a, const CellBlock& b, uint32_t c) {
    __m256i f[2], bad = _mm256_setzero_si256();
    KAVRO_UNROLL
    for (int i = 0; i < 2; ++i) {
        const __m128i* ca = reinterpret_cast<const __m128i*>(a.coef + 16 * i);
        const __m128i* cb = reinterpret_cast<const __m128i*>(b.coef + 16 * i);
        const __m256i k = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_unpacklo_epi64(_mm_loadl_epi64(ca), _mm_loadl_epi64(ca + 1))),
            _mm_unpacklo_epi64(_mm_loadl_epi64(cb), _mm_loadl_epi64(cb + 1)), 1);
        f[i] = productNarrow(k, rowOfTwo(a.mult16 + 64 + 8 * i, b.mult16 + 64 + 8 * i), &bad);
    }
    if (!_mm256_testz_si256(bad, bad)) return false;
    __m256i o[4];
    halfCornerSums(f[0], f[1], o);
    storeHalfCells(o, a, b, c);
    return true;
}

// The dense path of halfX86 on two blocks at once, one per 128-bit half; false
// (nothing written) where a product of either block leaves the bound.
KAVRO_AVX2_FN bool halfTwo(const CellBlock& a, const CellBlock& b, uint32_t c) {
    __m256i f[8], bad = _mm256_setzero_si256();
    KAVRO_UNROLL
    for (int v = 0; v < 8; ++v)
        f[v] = v == 4 ? _mm256_setzero_si256()
                      : productNarrow(rowOfTwo(a.coef + 8 * v, b.coef + 8 * v),
                                   rowOfTwo(a.mult16 + 8 * v, b.mult16 + 8 * v), &bad);
    if (!_mm256_testz_si256(bad, bad)) return false;
    __m256i o[4];
    halfDenseSums(f, o);
    storeHalfCells(o, a, b, c);
    return true;
}

// The 4 x 4 cells of two blocks whose rows 5 to 7 are zero and whose terms read by the
// 4 x 4 transform lie in their top left 4 x 4 corners (columns 5 to 7 of rows 0 to 3
// zero; row 4 and column 4 are not read): halfCornerTwo's transform on the corner
// taken from the rows the test loads. False (nothing written) where a block has other
// read terms or a product of either block leaves the bound.
KAVRO_AVX2_FN bool halfLowCornerTwo(const CellBlock& a, const CellBlock& b, uint32_t c) {
    const __m256i r0 = rowOfTwo(a.coef, b.coef), r1 = rowOfTwo(a.coef + 8, b.coef + 8);
    const __m256i r2 = rowOfTwo(a.coef + 16, b.coef + 16), r3 = rowOfTwo(a.coef + 24, b.coef + 24);
    const __m256i beyond = _mm256_setr_epi16(0, 0, 0, 0, 0, -1, -1, -1, 0, 0, 0, 0, 0, -1, -1, -1);
    if (!_mm256_testz_si256(_mm256_or_si256(_mm256_or_si256(r0, r1), _mm256_or_si256(r2, r3)), beyond)) return false;
    __m256i bad = _mm256_setzero_si256();
    const __m256i f01 = productNarrow(_mm256_unpacklo_epi64(r0, r1), rowOfTwo(a.mult16 + 64, b.mult16 + 64), &bad);
    const __m256i f23 = productNarrow(_mm256_unpacklo_epi64(r2, r3), rowOfTwo(a.mult16 + 72, b.mult16 + 72), &bad);
    if (!_mm256_testz_si256(bad, bad)) return false;
    __m256i o[4];
    halfCornerSums(f01, f23, o);
    storeHalfCells(o, a, b, c);
    return true;
}

KAVRO_AVX2_FN void halfCellScalar(const uint8_t* range, const CellBlock& b, uint32_t c) {
    halfX86(range, b.mult, b.coef, b.rows, b.stride * c + b.offset);
}

// The 2 x 2 cells of an MCU's blocks whose rows 5 to 7 are zero, in pairs (with the
// sample clamp table).
KAVRO_AVX2_FN void quarterLowPairs(const uint8_t* range, const CellBlock* blocks, uint32_t count, uint32_t c) {
    uint32_t i = 0;
    for (; i + 1 < count; i += 2) {
        if (quarterCornerTwo(blocks[i], blocks[i + 1], c) || quarterLowTwo(blocks[i], blocks[i + 1], c)) continue;
        quarterLowScalar(range, blocks[i], c);
        quarterLowScalar(range, blocks[i + 1], c);
    }
    // An odd last block in both halves.
    if (i < count && !quarterCornerTwo(blocks[i], blocks[i], c) && !quarterLowTwo(blocks[i], blocks[i], c))
        quarterLowScalar(range, blocks[i], c);
}

// ... and their 4 x 4 cells: pairs of blocks (an odd last one in both halves); rows 5
// to 7 being zero, the dense form of a pair reads them as zero.
KAVRO_AVX2_FN void halfLowPairs(const uint8_t* range, const CellBlock* blocks, uint32_t count, uint32_t c) {
    for (uint32_t i = 0; i < count; i += 2) {
        const CellBlock& a = blocks[i];
        const CellBlock& b = blocks[i + 1 < count ? i + 1 : i];
        if (halfLowCornerTwo(a, b, c) || halfTwo(a, b, c)) continue;
        halfCellScalar(range, a, c);
        if (i + 1 < count) halfCellScalar(range, b, c);
    }
}
}  // namespace avx2

}  // namespace

void islowSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    sse2::islowX86(range, mult, coef, rows, col);
}
void islowBeyondCornerSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    sse2::islowX86<true>(range, mult, coef, rows, col);
}
void islowTopLeftSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    sse2::islowTopLeftX86(range, mult, coef, rows, col);
}
void halfSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    sse2::halfX86(range, mult, coef, rows, col);
}
void halfLowSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    sse2::halfX86<true>(range, mult, coef, rows, col);
}
void halfCornerSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    sse2::halfCornerX86(range, mult, coef, rows, col);
}
KAVRO_AVX2_TARGET void halfCornerAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                                      uint32_t col) {
    avx2::halfCornerX86(range, mult, coef, rows, col);
}
void quarterSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    sse2::quarterX86(range, mult, coef, rows, col);
}
void quarterLowSse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    sse2::quarterX86<true>(range, mult, coef, rows, col);
}
void wide8x4Sse2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    sse2::wide8x4X86(range, mult, coef, rows, col);
}
KAVRO_AVX2_TARGET void wide8x4Avx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                                   uint32_t col) {
    // Blocks beyond the 16-bit lanes' bound take the 32-bit lanes (the kernel NEON uses).
    if (isSampleClampTable(range) && avx2::wide8x4Narrow(mult, coef, rows, col)) return;
    avx2::wide8x4<Avx2>(range, mult, coef, rows, col);
}
KAVRO_AVX2_TARGET void wide4x2Avx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                                   uint32_t col) {
    avx2::wide4x2<Avx2>(range, mult, coef, rows, col);
}
KAVRO_AVX2_TARGET void islowAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                               uint8_t** rows, uint32_t col) {
    avx2::islowWide(range, mult, coef, rows, col);
}
KAVRO_AVX2_TARGET void islowBeyondCornerAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                             uint8_t** rows, uint32_t col) {
    avx2::islowWide<true>(range, mult, coef, rows, col);
}
KAVRO_AVX2_TARGET void islowTopLeftAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                        uint8_t** rows, uint32_t col) {
    avx2::islowTopLeftWide(range, mult, coef, rows, col);
}
KAVRO_AVX2_TARGET void halfAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                              uint8_t** rows, uint32_t col) {
    avx2::halfX86(range, mult, coef, rows, col);
}
KAVRO_AVX2_TARGET void halfLowAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                                   uint32_t col) {
    avx2::halfX86<true>(range, mult, coef, rows, col);
}
KAVRO_AVX2_TARGET void quarterAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                                 uint8_t** rows, uint32_t col) {
    avx2::quarterX86(range, mult, coef, rows, col);
}
KAVRO_AVX2_TARGET void quarterLowAvx2(const uint8_t* range, const int32_t* mult, const int16_t* coef,
                                      uint8_t** rows, uint32_t col) {
    avx2::quarterX86<true>(range, mult, coef, rows, col);
}

KAVRO_AVX2_TARGET void quarterLowMcuAvx2(const uint8_t* range, const CellBlock* blocks, uint32_t count, uint32_t c) {
    if (!isSampleClampTable(range)) {
        for (uint32_t i = 0; i < count; ++i) avx2::quarterLowScalar(range, blocks[i], c);
        return;
    }
    avx2::quarterLowPairs(range, blocks, count, c);
}

KAVRO_AVX2_TARGET void halfMcuAvx2(const uint8_t* range, const CellBlock* blocks, uint32_t count, uint32_t c) {
    if (!isSampleClampTable(range)) {
        for (uint32_t i = 0; i < count; ++i) avx2::halfCellScalar(range, blocks[i], c);
        return;
    }
    // The blocks within the top left 4 x 4 corner and the others, each list in pairs
    // (an odd one of each paired in the dense form).
    const CellBlock* flat[FENKJ_MAX_BLOCKS_IN_MCU];
    const CellBlock* corner[FENKJ_MAX_BLOCKS_IN_MCU];
    const CellBlock* dense[FENKJ_MAX_BLOCKS_IN_MCU];
    uint32_t nf = 0, nc = 0, nd = 0;
    if (count > FENKJ_MAX_BLOCKS_IN_MCU) count = FENKJ_MAX_BLOCKS_IN_MCU;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t last = *blocks[i].last;
        const bool dc = last == 0, inCorner = last != 0 && last <= kTopLeftLastIndex;
        flat[nf] = &blocks[i];
        corner[nc] = &blocks[i];
        dense[nd] = &blocks[i];
        nf += dc;
        nc += inCorner;
        nd += !dc && !inCorner;
    }
    for (uint32_t k = 0; k < nf; ++k) flatCellOfDc<4>(range, *flat[k], flat[k]->stride * c + flat[k]->offset);
    uint32_t i = 0;
    for (; i + 1 < nc; i += 2) {
        if (avx2::halfCornerTwo(*corner[i], *corner[i + 1], c)) continue;
        avx2::halfCellScalar(range, *corner[i], c);
        avx2::halfCellScalar(range, *corner[i + 1], c);
    }
    if (i < nc) dense[nd++] = corner[i];
    for (i = 0; i + 1 < nd; i += 2) {
        if (avx2::halfTwo(*dense[i], *dense[i + 1], c)) continue;
        avx2::halfCellScalar(range, *dense[i], c);
        avx2::halfCellScalar(range, *dense[i + 1], c);
    }
    if (i < nd) avx2::halfCellScalar(range, *dense[i], c);
}

KAVRO_AVX2_TARGET void quarterHalfLowMcuAvx2(const uint8_t* range, const CellBlock* blocks, uint32_t quarter,
                                             uint32_t count, uint32_t c) {
    if (!isSampleClampTable(range)) {
        for (uint32_t i = 0; i < quarter; ++i) avx2::quarterLowScalar(range, blocks[i], c);
        for (uint32_t i = quarter; i < count; ++i) avx2::halfCellScalar(range, blocks[i], c);
        return;
    }
    avx2::quarterLowPairs(range, blocks, quarter, c);
    avx2::halfLowPairs(range, blocks + quarter, count - quarter, c);
}

}  // namespace kavro_idct

#endif
