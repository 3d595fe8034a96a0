// SSE2 and AVX2 palette painting kernels (x86-64), each function compiled for
// its instruction set by a target attribute; the set is used only where the
// processor reports it. The colours are loaded one by one and stored (or
// blended over the kept pixels) eight or four at a time.
#include "gif_decoder/kernels/palette_kernels.h"

#if defined(KAVRO_VECTOR_KERNELS) && KAVRO_VECTOR_KERNELS && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#include <string.h>

namespace kavro_gif {

namespace {

// Four table colours of idx[0..3], in lane order.
__attribute__((target("sse2"))) inline __m128i lookFour(const uint8_t* idx, const uint32_t* table) {
    // _mm_set_epi32 takes the highest lane first, hence the reversed order.
    return _mm_set_epi32(static_cast<int>(table[idx[3]]), static_cast<int>(table[idx[2]]),
                         static_cast<int>(table[idx[1]]), static_cast<int>(table[idx[0]]));
}

// Lanes whose index equals ti, as all-ones 32-bit lanes.
__attribute__((target("sse2"))) inline __m128i keyLanes(const uint8_t* idx, __m128i key) {
    // Copies exactly four bytes, so nothing past idx[3] is read and no alignment is needed.
    int32_t four;
    memcpy(&four, idx, 4);
    __m128i v = _mm_cvtsi32_si128(four);
    // Two interleavings with zero widen each index to 32 bits, 0x05 to 0x00000005, so it can match
    // a key lane holding ti.
    v = _mm_unpacklo_epi8(v, _mm_setzero_si128());
    v = _mm_unpacklo_epi16(v, _mm_setzero_si128());
    return _mm_cmpeq_epi32(v, key);
}

// Unaligned stores are used, so dst needs no 16-byte alignment.
__attribute__((target("sse2"))) void paintSse2(const uint8_t* idx, int64_t n, const uint32_t* table, uint32_t* dst) {
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), lookFour(idx + j, table));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j + 4), lookFour(idx + j + 4, table));
    }
    for (; j < n; ++j) dst[j] = table[idx[j]];
}

// Sorts each group of eight by how many indices equal ti: all, and it is skipped; none, and the
// colours are stored directly; some, and they are blended with the pixels already there.
__attribute__((target("sse2"))) void paintKeyedSse2(const uint8_t* idx, int64_t n, const uint32_t* table, uint8_t ti,
                                                    uint32_t* dst) {
    // The key is kept in two widths: bytes to test eight indices at once, 32-bit lanes to mask
    // whole pixels.
    const __m128i key = _mm_set1_epi32(ti);
    const __m128i keyBytes = _mm_set1_epi8(static_cast<char>(ti));
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(idx + j));
        // The load fills only the low eight bytes and zeroes the rest, which would match when ti
        // is 0. The mask drops those upper bits.
        const int keyed = _mm_movemask_epi8(_mm_cmpeq_epi8(eight, keyBytes)) & 0xFF;
        if (keyed == 0xFF) continue;  // all eight transparent
        for (int h = 0; h < 8; h += 4) {
            __m128i* out = reinterpret_cast<__m128i*>(dst + j + h);
            const __m128i colours = lookFour(idx + j + h, table);
            if (keyed == 0) {
                _mm_storeu_si128(out, colours);
                continue;
            }
            const __m128i mask = keyLanes(idx + j + h, key);
            // Takes the old pixel where the mask is set and the colour elsewhere. With ti = 5 and
            // indices 5, 7, 5, 2, lanes 0 and 2 keep their pixels while lanes 1 and 3 get table[7]
            // and table[2]. SSE2 has no blend instruction, hence the and/andnot/or.
            const __m128i kept = _mm_and_si128(mask, _mm_loadu_si128(out));
            _mm_storeu_si128(out, _mm_or_si128(kept, _mm_andnot_si128(mask, colours)));
        }
    }
    for (; j < n; ++j) {
        if (idx[j] != ti) dst[j] = table[idx[j]];
    }
}

// Eight table colours of idx[0..7], in lane order. Eight loads, not a gather:
// the gather measured slower on the AMD processors of this project's machines.
__attribute__((target("avx2"))) inline __m256i lookEight(const uint8_t* idx, const uint32_t* table) {
    // _mm256_setr_epi32 takes the lowest lane first, so the indices run upwards here, unlike in
    // lookFour().
    return _mm256_setr_epi32(static_cast<int>(table[idx[0]]), static_cast<int>(table[idx[1]]),
                             static_cast<int>(table[idx[2]]), static_cast<int>(table[idx[3]]),
                             static_cast<int>(table[idx[4]]), static_cast<int>(table[idx[5]]),
                             static_cast<int>(table[idx[6]]), static_cast<int>(table[idx[7]]));
}

__attribute__((target("avx2"))) void paintAvx2(const uint8_t* idx, int64_t n, const uint32_t* table, uint32_t* dst) {
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + j), lookEight(idx + j, table));
    }
    for (; j < n; ++j) dst[j] = table[idx[j]];
}

// Works as paintKeyedSse2() does, but one 32-bit mask serves both the test of the group and the
// blend.
__attribute__((target("avx2"))) void paintKeyedAvx2(const uint8_t* idx, int64_t n, const uint32_t* table, uint8_t ti,
                                                    uint32_t* dst) {
    const __m256i key = _mm256_set1_epi32(ti);
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        // Reads just eight bytes and widens each with zeros to a 32-bit lane.
        const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(idx + j)));
        const __m256i mask = _mm256_cmpeq_epi32(lanes, key);
        // Gives one bit per 32-bit lane, eight in all, so 0xFF means every index is ti and no
        // further masking is needed.
        const int keyed = _mm256_movemask_ps(_mm256_castsi256_ps(mask));
        if (keyed == 0xFF) continue;  // all eight transparent
        const __m256i colours = lookEight(idx + j, table);
        __m256i* out = reinterpret_cast<__m256i*>(dst + j);
        if (keyed == 0) {
            _mm256_storeu_si256(out, colours);
        } else {
            // blendv takes its second operand where the mask is set, so the old pixels must come
            // second.
            _mm256_storeu_si256(out, _mm256_blendv_epi8(colours, _mm256_loadu_si256(out), mask));
        }
    }
    for (; j < n; ++j) {
        if (idx[j] != ti) dst[j] = table[idx[j]];
    }
}

// Looks each colour up once and stores it twice. Groups of four leave at most three pixels for the
// scalar loop.
__attribute__((target("sse2"))) void paintTwoSse2(const uint8_t* idx, int64_t n, const uint32_t* table,
                                                  uint32_t* canvas, uint32_t* out) {
    int64_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128i colours = lookFour(idx + j, table);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(canvas + j), colours);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), colours);
    }
    for (; j < n; ++j) canvas[j] = out[j] = table[idx[j]];
}

// The same in groups of eight, leaving at most seven pixels for the scalar loop.
__attribute__((target("avx2"))) void paintTwoAvx2(const uint8_t* idx, int64_t n, const uint32_t* table,
                                                  uint32_t* canvas, uint32_t* out) {
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i colours = lookEight(idx + j, table);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(canvas + j), colours);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), colours);
    }
    for (; j < n; ++j) canvas[j] = out[j] = table[idx[j]];
}

// The initialisers follow the field order of PaletteKernels: name, paint, paintKeyed, paintTwo.
const PaletteKernels kSse2 = {"sse2", paintSse2, paintKeyedSse2, paintTwoSse2};
const PaletteKernels kAvx2 = {"avx2", paintAvx2, paintKeyedAvx2, paintTwoAvx2};

}  // namespace

// Does not look at the processor: the caller must check the feature bit before running the
// kernels, as chooseFor() and runnablePaletteKernels() do.
const PaletteKernels* sse2PaletteKernels() { return &kSse2; }
const PaletteKernels* avx2PaletteKernels() { return &kAvx2; }

}  // namespace kavro_gif

#else

namespace kavro_gif {
// Null makes chooseFor() and runnablePaletteKernels() pass over the set, while both names still
// exist for the linker.
const PaletteKernels* sse2PaletteKernels() { return nullptr; }
const PaletteKernels* avx2PaletteKernels() { return nullptr; }
}  // namespace kavro_gif

#endif
