// SSE2 and AVX2 search kernels (x86-64): the distance of every neuron in
// 16-bit lanes (8 or 16 per step) and the least of them; then, among the
// neurons at that distance, the one of least walk rank. Compiled for each set
// by target attributes; AVX2 used only where the processor reports it.
#include "agif_encoder/quantizers/kernels/search_kernels.h"

#if defined(KAVRO_VECTOR_KERNELS) && KAVRO_VECTOR_KERNELS && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

#include "platform/vector_targets.h"

namespace kavro_neuquant {

namespace {

// Components are at most kSearchLargest, absent entries kSearchAbsent and
// colours bytes: every sum of three differences is below 32768, and no rank
// (below 2 x kSearchNeurons) reaches the 0x7FFF that marks a neuron out of the running.
static_assert(3 * kSearchAbsent < 32768 && 2 * kSearchNeurons < 0x7FFF, "16-bit lanes hold every distance and rank");

KAVRO_SSE2_FN __m128i absDiff16(__m128i a, __m128i b) {
    return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
}

KAVRO_SSE2_FN int32_t leastLane(__m128i v) {
    v = _mm_min_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_min_epi16(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    v = _mm_min_epi16(v, _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<int16_t>(_mm_cvtsi128_si32(v));
}

// A lane's rank, from its neuron's offset d from the walk's start: 2d at and
// above it, -2d - 1 below.
KAVRO_SSE2_FN __m128i rankOf(__m128i d) { return _mm_xor_si128(_mm_slli_epi16(d, 1), _mm_srai_epi16(d, 15)); }

int32_t searchSse2(const SearchNetwork& net, int32_t b, int32_t g, int32_t r) {
    constexpr int kLanes = 8, kSteps = kSearchNeurons / kLanes;
    const __m128i vb = _mm_set1_epi16(static_cast<int16_t>(b)), vg = _mm_set1_epi16(static_cast<int16_t>(g)),
                  vr = _mm_set1_epi16(static_cast<int16_t>(r));
    __m128i dist[kSteps];
    __m128i least = _mm_set1_epi16(0x7FFF);
    for (int s = 0; s < kSteps; ++s) {
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(net.c0 + kLanes * s));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(net.c1 + kLanes * s));
        const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(net.c2 + kLanes * s));
        dist[s] = _mm_add_epi16(_mm_add_epi16(absDiff16(c0, vb), absDiff16(c1, vg)), absDiff16(c2, vr));
        least = _mm_min_epi16(least, dist[s]);
    }
    const int32_t nearest = leastLane(least);
    if (nearest >= 1000) return -1;
    const int32_t start = net.netindex[g];
    const __m128i target = _mm_set1_epi16(static_cast<int16_t>(nearest)), out = _mm_set1_epi16(0x7FFF);
    const __m128i step = _mm_set1_epi16(kLanes);
    __m128i offset = _mm_sub_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(static_cast<int16_t>(start)));
    __m128i rank = out;
    for (int s = 0; s < kSteps; ++s) {
        const __m128i other = _mm_andnot_si128(_mm_cmpeq_epi16(dist[s], target), out);
        rank = _mm_min_epi16(rank, _mm_or_si128(rankOf(offset), other));
        offset = _mm_add_epi16(offset, step);
    }
    return net.entry[neuronAtRank(start, leastLane(rank))];
}

KAVRO_AVX2_FN __m256i absDiff16(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }

KAVRO_AVX2_FN int32_t leastLane(__m256i v) {
    const __m128i half = _mm_min_epu16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si32(_mm_minpos_epu16(half)) & 0xFFFF;  // every lane is 0..0x7FFF
}

KAVRO_AVX2_FN __m256i rankOf(__m256i d) {
    return _mm256_xor_si256(_mm256_slli_epi16(d, 1), _mm256_srai_epi16(d, 15));
}

KAVRO_AVX2_TARGET int32_t searchAvx2(const SearchNetwork& net, int32_t b, int32_t g, int32_t r) {
    constexpr int kLanes = 16, kSteps = kSearchNeurons / kLanes;
    const __m256i vb = _mm256_set1_epi16(static_cast<int16_t>(b)), vg = _mm256_set1_epi16(static_cast<int16_t>(g)),
                  vr = _mm256_set1_epi16(static_cast<int16_t>(r));
    __m256i dist[kSteps];
    __m256i least = _mm256_set1_epi16(0x7FFF);
    for (int s = 0; s < kSteps; ++s) {
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(net.c0 + kLanes * s));
        const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(net.c1 + kLanes * s));
        const __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(net.c2 + kLanes * s));
        dist[s] = _mm256_add_epi16(_mm256_add_epi16(absDiff16(c0, vb), absDiff16(c1, vg)), absDiff16(c2, vr));
        least = _mm256_min_epi16(least, dist[s]);
    }
    const int32_t nearest = leastLane(least);
    if (nearest >= 1000) return -1;
    const int32_t start = net.netindex[g];
    const __m256i target = _mm256_set1_epi16(static_cast<int16_t>(nearest)), out = _mm256_set1_epi16(0x7FFF);
    const __m256i step = _mm256_set1_epi16(kLanes);
    __m256i offset = _mm256_sub_epi16(_mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                      _mm256_set1_epi16(static_cast<int16_t>(start)));
    __m256i rank = out;
    for (int s = 0; s < kSteps; ++s) {
        const __m256i other = _mm256_andnot_si256(_mm256_cmpeq_epi16(dist[s], target), out);
        rank = _mm256_min_epi16(rank, _mm256_or_si256(rankOf(offset), other));
        offset = _mm256_add_epi16(offset, step);
    }
    return net.entry[neuronAtRank(start, leastLane(rank))];
}

const SearchKernels kSse2 = {"sse2", searchSse2};
const SearchKernels kAvx2 = {"avx2", searchAvx2};

}  // namespace

const SearchKernels* sse2SearchKernels() { return &kSse2; }
const SearchKernels* avx2SearchKernels() { return &kAvx2; }

}  // namespace kavro_neuquant

#else

namespace kavro_neuquant {
const SearchKernels* sse2SearchKernels() { return nullptr; }
const SearchKernels* avx2SearchKernels() { return nullptr; }
}  // namespace kavro_neuquant

#endif
