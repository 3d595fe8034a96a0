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

}  // namespace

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

const YccRowsFn kYccRowsSse2[kPackCount][2] = {
    {rowsSse2<false, Rgb565>, rowsSse2<true, Rgb565>},
    {rowsSse2<false, Rgba8888>, rowsSse2<true, Rgba8888>},
    {rowsSse2<false, Bgra8888>, rowsSse2<true, Bgra8888>},
    {nullptr, nullptr}};
const YccRowsFn kYccRowsAvx2[kPackCount][2] = {
    {rowsAvx2<false, Rgb565>, rowsAvx2<true, Rgb565>},
    {rowsAvx2<false, Rgba8888>, rowsAvx2<true, Rgba8888>},
    {rowsAvx2<false, Bgra8888>, rowsAvx2<true, Bgra8888>},
    {nullptr, nullptr}};

}  // namespace kavro_output

#endif
