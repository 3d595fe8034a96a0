// The YCbCr row kernels on x86: sixteen pixels per step in 16-bit lanes, SSE2 and the
// same code built for AVX2 processors (VEX encoding; the target is a function
// attribute). The colour terms are the scalar ones regrouped so that each is one
// 16-bit high product or one pair product, exactly:
//   (91881 c) >> 16  = c + ((26345 c) >> 16)          (91881 = 65536 + 26345)
//   (116130 c) >> 16 = 2c + ((-14942 c) >> 16)        (116130 = 131072 - 14942)
//   (-22554 b - 46802 r) >> 16 = ((-22554 b + 18734 r) >> 16) - r
// (c, b, r: the centred chroma), and the clamp table's look-up of a luma sample plus
// a term (-227..480) is the saturation of the pack to bytes. Rows whose pixels are not
// 4 bytes apart, ragged starts and ends, and any clamp table other than the sample
// table go to the scalar twin.
#include "jpeg/output/ycc_vector.h"

#if (defined(__x86_64__) || defined(__i386__)) && KAVRO_VECTOR_KERNELS

#include <emmintrin.h>
#include <immintrin.h>
#include <string.h>

#include "jpeg/common/constant_tables.h"
#include "jpeg/output/row_kernels.h"
#include "platform/vector_targets.h"

namespace kavro_output {

namespace {

namespace sse2 {
#define KAVRO_SIMD_FN KAVRO_SSE2_FN
#define KAVRO_YCC_WIDE 0
#include "jpeg/output/ycc_x86_rows.h"
#undef KAVRO_YCC_WIDE
#undef KAVRO_SIMD_FN
}  // namespace sse2

// The AVX2 build adds a step of 32 pixels on 256-bit lanes.
namespace avx2 {
#define KAVRO_SIMD_FN KAVRO_AVX2_FN
#define KAVRO_YCC_WIDE 1
#include "jpeg/output/ycc_x86_rows.h"
#undef KAVRO_YCC_WIDE
#undef KAVRO_SIMD_FN
}  // namespace avx2

template <bool Half, class L>
void rowsSse2(uint8_t* const out[2], ptrdiff_t step, const uint8_t* const luma[2], const uint8_t* cb,
              const uint8_t* cr, int32_t x, int32_t n, int rows, const uint8_t* range) {
    sse2::yccRowsX86<Half, L>(out, step, luma, cb, cr, x, n, rows, range);
}
template <bool Half, class L>
KAVRO_AVX2_TARGET void rowsAvx2(uint8_t* const out[2], ptrdiff_t step, const uint8_t* const luma[2],
                                              const uint8_t* cb, const uint8_t* cr, int32_t x, int32_t n, int rows,
                                              const uint8_t* range) {
    avx2::yccRowsX86<Half, L>(out, step, luma, cb, cr, x, n, rows, range);
}

template <class L>
void accumSse2(uint8_t* out, ptrdiff_t step, const uint32_t* words, int32_t n, const uint8_t* range) {
    sse2::yccAccumX86<L>(out, step, words, n, range);
}
template <class L>
KAVRO_AVX2_TARGET void accumAvx2(uint8_t* out, ptrdiff_t step, const uint32_t* words, int32_t n,
                                 const uint8_t* range) {
    avx2::yccAccumX86<L>(out, step, words, n, range);
}
template <class L>
void nearestSse2(uint8_t* out, ptrdiff_t step, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                 int32_t source, int32_t target, int32_t n, const uint8_t* range) {
    sse2::yccNearestX86<L>(out, step, y, cb, cr, source, target, n, range);
}
template <class L>
KAVRO_AVX2_TARGET void nearestAvx2(uint8_t* out, ptrdiff_t step, const uint8_t* y, const uint8_t* cb,
                                   const uint8_t* cr, int32_t source, int32_t target, int32_t n,
                                   const uint8_t* range) {
    avx2::yccNearestX86<L>(out, step, y, cb, cr, source, target, n, range);
}

// The four-point row pass on AVX2, eight target pixels a step. The columns x1, x2 of
// the eight pixels are kept in 32-bit lanes as quotients with remainders (a step adds
// 8 sw = q tw + r, and a remainder reaching tw carries one column), so that they are
// the scalar walk's columns exactly. When the ratio keeps the eight pixels' columns
// within sixteen samples of the first pixel's first column, one byte shuffle per
// point and plane picks them from a sixteen-sample window; otherwise, near the end of
// the row and for rows of fewer than eight pixels the scalar pass runs.
bool fourPointFitsWindow(int32_t sw, int32_t tw) {
    const int64_t a1 = sw >> 2, a2 = (3 * static_cast<int64_t>(sw)) >> 2;
    return a2 - a1 + 7 * static_cast<int64_t>(sw) <= 15 * static_cast<int64_t>(tw);
}

// Sums of the two points of eight pixels from plane c: 32-bit lanes.
KAVRO_AVX2_FN __m256i pointSums(const uint8_t* c, int32_t base, __m128i idx) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + base)), idx);
    return _mm256_cvtepu16_epi32(_mm_add_epi16(_mm_unpacklo_epi8(w, zero), _mm_unpackhi_epi8(w, zero)));
}

KAVRO_AVX2_FN void addPoints(uint32_t* f, uint32_t* s, Points points, int32_t k, __m256i v) {
    __m256i* pf = reinterpret_cast<__m256i*>(f + k);
    __m256i* ps = reinterpret_cast<__m256i*>(s + k);
    if (points == Points::kFirst) {
        _mm256_storeu_si256(pf, _mm256_add_epi32(_mm256_loadu_si256(pf), v));
    } else if (points == Points::kSecond) {
        _mm256_storeu_si256(ps, _mm256_add_epi32(_mm256_loadu_si256(ps), v));
    } else if (f == s) {
        _mm256_storeu_si256(pf, _mm256_add_epi32(_mm256_loadu_si256(pf), _mm256_slli_epi32(v, 1)));
    } else {
        _mm256_storeu_si256(pf, _mm256_add_epi32(_mm256_loadu_si256(pf), v));
        _mm256_storeu_si256(ps, _mm256_add_epi32(_mm256_loadu_si256(ps), v));
    }
}

// One column walk in lanes: x += q, r += d, and a remainder beyond tw - 1 carries.
KAVRO_AVX2_FN void stepColumns(__m256i* x, __m256i* r, __m256i q, __m256i d, __m256i tw, __m256i last) {
    *x = _mm256_add_epi32(*x, q);
    *r = _mm256_add_epi32(*r, d);
    const __m256i carry = _mm256_cmpgt_epi32(*r, last);
    *x = _mm256_sub_epi32(*x, carry);
    *r = _mm256_sub_epi32(*r, _mm256_and_si256(carry, tw));
}

template <bool Gray>
KAVRO_AVX2_TARGET void fourPointAvx2(uint32_t* f, uint32_t* s, Points points, const uint8_t* c0,
                                     const uint8_t* c1, const uint8_t* c2, int32_t sw, int32_t tw) {
    if (sw <= 0 || tw < 8 || !fourPointFitsWindow(sw, tw)) {
        if (Gray) kernels::fourPointRow(f, s, points, kernels::GraySample{c0}, sw, tw);
        else kernels::fourPointRow(f, s, points, kernels::YccSample{c0, c1, c2}, sw, tw);
        return;
    }
    const int64_t a1 = sw >> 2, a2 = (3 * sw) >> 2;
    alignas(32) int32_t x1[8], r1[8], x2[8], r2[8];
    for (int i = 0; i < 8; ++i) {
        const int64_t at = static_cast<int64_t>(i) * sw;
        x1[i] = static_cast<int32_t>((a1 + at) / tw);
        r1[i] = static_cast<int32_t>((a1 + at) % tw);
        x2[i] = static_cast<int32_t>((a2 + at) / tw);
        r2[i] = static_cast<int32_t>((a2 + at) % tw);
    }
    __m256i vx1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(x1));
    __m256i vr1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(r1));
    __m256i vx2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(x2));
    __m256i vr2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(r2));
    const int64_t eight = 8 * static_cast<int64_t>(sw);
    const int32_t q = static_cast<int32_t>(eight / tw), d = static_cast<int32_t>(eight % tw);
    const __m256i vq = _mm256_set1_epi32(q), vd = _mm256_set1_epi32(d);
    const __m256i vtw = _mm256_set1_epi32(tw), vlast = _mm256_set1_epi32(tw - 1);
    // The first column of the step's first pixel, walked in scalar registers as well.
    int32_t base = x1[0], baseRem = r1[0];
    int32_t k = 0;
    for (; k + 8 <= tw && base + 16 <= sw; k += 8) {
        const __m256i b = _mm256_set1_epi32(base);
        const __m256i p = _mm256_packs_epi32(_mm256_sub_epi32(vx1, b), _mm256_sub_epi32(vx2, b));
        const __m256i p8 = _mm256_packus_epi16(p, p);
        // Bytes 0..7: the first points' offsets, 8..15: the second points'.
        const __m128i idx = _mm_unpacklo_epi32(_mm256_castsi256_si128(p8), _mm256_extracti128_si256(p8, 1));
        __m256i v;
        if (Gray) {
            const __m256i g = pointSums(c0, base, idx);
            v = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(g, 20), _mm256_slli_epi32(g, 10)), g);
        } else {
            v = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(pointSums(c0, base, idx), 20),
                                                _mm256_slli_epi32(pointSums(c1, base, idx), 10)),
                                pointSums(c2, base, idx));
        }
        addPoints(f, s, points, k, v);
        stepColumns(&vx1, &vr1, vq, vd, vtw, vlast);
        stepColumns(&vx2, &vr2, vq, vd, vtw, vlast);
        base += q;
        baseRem += d;
        if (baseRem >= tw) {
            baseRem -= tw;
            ++base;
        }
    }
    // The rest of the row from lane 0's columns.
    const kernels::ColumnWalk w{k, base, baseRem, _mm256_cvtsi256_si32(vx2), _mm256_cvtsi256_si32(vr2)};
    if (Gray) kernels::fourPointRow(f, s, points, kernels::GraySample{c0}, sw, tw, &w);
    else kernels::fourPointRow(f, s, points, kernels::YccSample{c0, c1, c2}, sw, tw, &w);
}

}  // namespace

void fourPointYccAvx2(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t* c1,
                      const uint8_t* c2, int32_t sw, int32_t tw) {
    fourPointAvx2<false>(first, second, points, c0, c1, c2, sw, tw);
}
void fourPointGrayAvx2(uint32_t* first, uint32_t* second, Points points, const uint8_t* c0, const uint8_t* c1,
                       const uint8_t* c2, int32_t sw, int32_t tw) {
    fourPointAvx2<true>(first, second, points, c0, c1, c2, sw, tw);
}

void widen2Sse2(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor) {
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(v, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(v, v));
    }
    kernels::widen2(in + i, out + 2 * i, n - i, factor);
}

KAVRO_AVX2_TARGET void widen2Avx2(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor) {
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        // In-lane unpacks give [0..7 | 16..23] and [8..15 | 24..31] doubled.
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i a = _mm256_unpacklo_epi8(v, v), b = _mm256_unpackhi_epi8(v, v);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 32), _mm256_permute2x128_si256(a, b, 0x31));
    }
    widen2Sse2(in + i, out + 2 * i, n - i, factor);
}

// Replication by 4: two rounds of doubling; by 1: a copy; other factors scalar.
void widenSse2(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor) {
    if (factor == 2) {
        widen2Sse2(in, out, n, factor);
        return;
    }
    if (factor == 1) {
        if (n > 0) memcpy(out, in, n);
        return;
    }
    uint32_t i = 0;
    if (factor == 4) {
        for (; i + 16 <= n; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i lo = _mm_unpacklo_epi8(v, v), hi = _mm_unpackhi_epi8(v, v);
            __m128i* q = reinterpret_cast<__m128i*>(out + 4 * i);
            _mm_storeu_si128(q, _mm_unpacklo_epi16(lo, lo));
            _mm_storeu_si128(q + 1, _mm_unpackhi_epi16(lo, lo));
            _mm_storeu_si128(q + 2, _mm_unpacklo_epi16(hi, hi));
            _mm_storeu_si128(q + 3, _mm_unpackhi_epi16(hi, hi));
        }
    }
    kernels::widen(in + i, out + static_cast<size_t>(factor) * i, n - i, factor);
}

// Replication by 3 with byte shuffles (SSSE3, present with AVX2); the rest as SSE2.
KAVRO_AVX2_TARGET void widenAvx2(const uint8_t* in, uint8_t* out, uint32_t n, uint32_t factor) {
    if (factor == 2) {
        widen2Avx2(in, out, n, factor);
        return;
    }
    if (factor != 3) {
        widenSse2(in, out, n, factor);
        return;
    }
    const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i* q = reinterpret_cast<__m128i*>(out + 3 * i);
        _mm_storeu_si128(q, _mm_shuffle_epi8(v, m0));
        _mm_storeu_si128(q + 1, _mm_shuffle_epi8(v, m1));
        _mm_storeu_si128(q + 2, _mm_shuffle_epi8(v, m2));
    }
    kernels::widen(in + i, out + 3 * static_cast<size_t>(i), n - i, factor);
}

const YccAccumRowFn kYccAccumSse2[kPackCount] = {accumSse2<Rgb565>, accumSse2<Rgba8888>, accumSse2<Bgra8888>,
                                                 accumSse2<Argb8888>};
const YccAccumRowFn kYccAccumAvx2[kPackCount] = {accumAvx2<Rgb565>, accumAvx2<Rgba8888>, accumAvx2<Bgra8888>,
                                                 accumAvx2<Argb8888>};
const YccNearestRowFn kYccNearestSse2[kPackCount] = {nearestSse2<Rgb565>, nearestSse2<Rgba8888>,
                                                     nearestSse2<Bgra8888>, nearestSse2<Argb8888>};
const YccNearestRowFn kYccNearestAvx2[kPackCount] = {nearestAvx2<Rgb565>, nearestAvx2<Rgba8888>,
                                                     nearestAvx2<Bgra8888>, nearestAvx2<Argb8888>};

const YccRowsFn kYccRowsSse2[kPackCount][2] = {
    {rowsSse2<false, Rgb565>, rowsSse2<true, Rgb565>},
    {rowsSse2<false, Rgba8888>, rowsSse2<true, Rgba8888>},
    {rowsSse2<false, Bgra8888>, rowsSse2<true, Bgra8888>},
    {rowsSse2<false, Argb8888>, rowsSse2<true, Argb8888>}};
const YccRowsFn kYccRowsAvx2[kPackCount][2] = {
    {rowsAvx2<false, Rgb565>, rowsAvx2<true, Rgb565>},
    {rowsAvx2<false, Rgba8888>, rowsAvx2<true, Rgba8888>},
    {rowsAvx2<false, Bgra8888>, rowsAvx2<true, Bgra8888>},
    {rowsAvx2<false, Argb8888>, rowsAvx2<true, Argb8888>}};

}  // namespace kavro_output

#endif
