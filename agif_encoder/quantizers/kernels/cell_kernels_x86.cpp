// SSE2 cell kernel (x86-64), compiled for SSE2 by a target attribute: eight
// pixels per step, the channels' top five bits weighted 1089, 33, 1 by one
// multiply-add per pair of pixels.
#include "agif_encoder/quantizers/kernels/cell_kernels.h"

#if defined(KAVRO_VECTOR_KERNELS) && KAVRO_VECTOR_KERNELS && (defined(__x86_64__) || defined(__i386__))
#include <emmintrin.h>

#include "agif_encoder/quantizers/wu_quantizer.h"

namespace kavro_wu {

namespace {

// The cells of four pixels (16 bytes) less 32768, as 32-bit lanes.
__attribute__((target("sse2"))) inline __m128i fourCells(const uint8_t* p) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_setr_epi16(1089, 33, 1, 0, 1089, 33, 1, 0);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Per pixel: (c0 >> 3) * 1089 + (c1 >> 3) * 33 in one lane, (c2 >> 3) in the next.
    const __m128i lo = _mm_madd_epi16(_mm_srli_epi16(_mm_unpacklo_epi8(bytes, zero), 3), weights);
    const __m128i hi = _mm_madd_epi16(_mm_srli_epi16(_mm_unpackhi_epi8(bytes, zero), 3), weights);
    const __m128i sumLo = _mm_add_epi32(lo, _mm_srli_epi64(lo, 32));
    const __m128i sumHi = _mm_add_epi32(hi, _mm_srli_epi64(hi, 32));
    const __m128i four = _mm_unpacklo_epi64(_mm_shuffle_epi32(sumLo, _MM_SHUFFLE(3, 1, 2, 0)),
                                            _mm_shuffle_epi32(sumHi, _MM_SHUFFLE(3, 1, 2, 0)));
    // + 1089 + 33 + 1 (the +1 of every slot), - 32768 so that signed packing keeps it.
    return _mm_add_epi32(four, _mm_set1_epi32(1123 - 32768));
}

__attribute__((target("sse2"))) void cellsSse2(const uint8_t* p, int32_t count, uint16_t* cells) {
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    int32_t i = 0;
    for (; i + 8 <= count; i += 8, p += 32) {
        const __m128i eight = _mm_packs_epi32(fourCells(p), fourCells(p + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i), _mm_xor_si128(eight, bias));
    }
    for (; i < count; ++i, p += 4) cells[i] = static_cast<uint16_t>(wuCellOf(p[0], p[1], p[2]));
}

const CellKernels kSse2 = {"sse2", cellsSse2};

}  // namespace

const CellKernels* sse2CellKernels() { return &kSse2; }

}  // namespace kavro_wu

#else

namespace kavro_wu {
const CellKernels* sse2CellKernels() { return nullptr; }
}  // namespace kavro_wu

#endif
