// SSE2 and AVX2 contest kernels (x86-64): four or eight neurons per step in
// 32-bit lanes, each lane keeping its own first minimum, the lanes then merged
// by least index among equal distances; compiled for each set by target
// attributes, AVX2 used only where the processor reports it.
#include "agif_encoder/quantizers/kernels/contest_kernels.h"

#if defined(KAVRO_VECTOR_KERNELS) && KAVRO_VECTOR_KERNELS && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#include <limits.h>

namespace kavro_neuquant {

namespace {

// The least index among the lanes holding the least value, into *bestValue
// and *bestIndex.
void mergeLanes(__m128i value, __m128i index, int32_t* bestValue, int32_t* bestIndex) {
    // The aligned stores below fault on an address that is not a multiple of 16, hence the
    // explicit alignment.
    alignas(16) int32_t v[4], x[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), value);
    _mm_store_si128(reinterpret_cast<__m128i*>(x), index);
    for (int k = 0; k < 4; ++k) {
        // A lane in which no neuron beat the starting value still holds -1, which is no neuron's
        // index and must not take part in the tie test.
        if (x[k] < 0) continue;
        // Lanes run in parallel, so lane order is not neuron order. If lane 0 holds distance 5 at
        // index 8 and lane 1 holds 5 at index 1, the index test replaces 8 with 1, the neuron a
        // scalar scan meets first.
        if (v[k] < *bestValue || (v[k] == *bestValue && x[k] < *bestIndex)) {
            *bestValue = v[k];
            *bestIndex = x[k];
        }
    }
}

// |a - b| of lanes far inside 32 bits (SSE2 has no absolute value).
inline __m128i absDiff32(__m128i a, __m128i b) {
    const __m128i d = _mm_sub_epi32(a, b);
    // The shift spreads the sign bit, giving -1 for a negative difference and 0 otherwise. For d =
    // -5 the xor gives 4 and subtracting -1 gives 5; for d = 5 both steps change nothing.
    const __m128i sign = _mm_srai_epi32(d, 31);
    return _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
}

// Lanes of `y` where `mask` is set, of `x` elsewhere.
inline __m128i select(__m128i mask, __m128i y, __m128i x) {
    // Each mask lane must be all ones or all zeros, as the compare instructions leave it; a
    // partial mask would mix bits of both values.
    return _mm_or_si128(_mm_and_si128(mask, y), _mm_andnot_si128(mask, x));
}

int32_t contestSse2(const ContestInput& in, int32_t* nearest) {
    // Rounds down to a multiple of four: a count of 10 gives 8, and neurons 8 and 9 go to the tail
    // functions. A count below 4 leaves everything to them.
    const int32_t whole = in.count & ~3;
    const __m128i b = _mm_set1_epi32(in.b), g = _mm_set1_epi32(in.g), r = _mm_set1_epi32(in.r);
    // The shift instructions take one run-time count for all lanes from the low 64 bits of a
    // register, which this move fills with the upper bits cleared.
    const __m128i biasShift = _mm_cvtsi32_si128(in.biasShift);
    const __m128i four = _mm_set1_epi32(4);
    // Holds the neuron index each lane is looking at: 0 to 3 at first, 4 to 7 after one step.
    __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    __m128i bestd = _mm_set1_epi32(INT32_MAX), bestbiasd = _mm_set1_epi32(INT32_MAX);
    __m128i bestpos = _mm_set1_epi32(-1), bestbiaspos = _mm_set1_epi32(-1);
    for (int32_t i = 0; i < whole; i += 4) {
        // Unaligned loads, so the network arrays need no particular alignment.
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.c0 + i));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.c1 + i));
        const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.c2 + i));
        const __m128i bias = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.bias + i));
        const __m128i dist = _mm_add_epi32(_mm_add_epi32(absDiff32(c0, b), absDiff32(c1, g)), absDiff32(c2, r));
        // The arithmetic shift keeps the sign, so a negative bias rounds down just as in
        // contestTail: -1 shifted by 12 stays -1 and adds 1 to the distance.
        const __m128i biasdist = _mm_sub_epi32(dist, _mm_sra_epi32(bias, biasShift));
        // Strictly greater, so a lane keeps its earlier neuron when a later one is equally near.
        const __m128i closer = _mm_cmpgt_epi32(bestd, dist);
        bestd = select(closer, dist, bestd);
        bestpos = select(closer, lane, bestpos);
        const __m128i closerBiased = _mm_cmpgt_epi32(bestbiasd, biasdist);
        bestbiasd = select(closerBiased, biasdist, bestbiasd);
        bestbiaspos = select(closerBiased, lane, bestbiaspos);
        lane = _mm_add_epi32(lane, four);
    }
    ContestBest best{INT32_MAX, -1, INT32_MAX, -1};
    // The plain and the biased contest are merged separately, as their winners may be different
    // neurons.
    mergeLanes(bestd, bestpos, &best.dist, &best.pos);
    mergeLanes(bestbiasd, bestbiaspos, &best.biasDist, &best.biasPos);
    // The last neurons come after every lane's, so a strict test keeps the first minimum.
    contestTail(in, whole, &best);
    // The decay starts only once the search has finished with the old biases; both winners are
    // already settled in best.
    const __m128i betaShift = _mm_cvtsi32_si128(in.betaShift), gammaShift = _mm_cvtsi32_si128(in.gammaShift);
    for (int32_t i = 0; i < whole; i += 4) {
        __m128i* f = reinterpret_cast<__m128i*>(in.freq + i);
        __m128i* s = reinterpret_cast<__m128i*>(in.bias + i);
        const __m128i freq = _mm_loadu_si128(f);
        const __m128i betafreq = _mm_sra_epi32(freq, betaShift);
        _mm_storeu_si128(f, _mm_sub_epi32(freq, betafreq));
        // Packed shifts and additions drop the bits above 32, matching the unsigned arithmetic of
        // decayTail.
        _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), _mm_sll_epi32(betafreq, gammaShift)));
    }
    decayTail(in, whole);
    *nearest = best.pos;
    return best.biasPos;
}

// The least index among the lanes holding the least value, into *bestValue
// and *bestIndex.
__attribute__((target("avx2"))) inline void mergeLanes(__m256i value, __m256i index, int32_t* bestValue,
                                                       int32_t* bestIndex) {
    // The 256-bit aligned stores need addresses that are multiples of 32.
    alignas(32) int32_t v[8], x[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), value);
    _mm256_store_si256(reinterpret_cast<__m256i*>(x), index);
    for (int k = 0; k < 8; ++k) {
        if (x[k] < 0) continue;
        if (v[k] < *bestValue || (v[k] == *bestValue && x[k] < *bestIndex)) {
            *bestValue = v[k];
            *bestIndex = x[k];
        }
    }
}

// The target attribute allows AVX2 instructions in this function without building the whole file
// for AVX2. It must therefore be reached only after the processor has reported the feature, as
// contestKernels does. The steps follow contestSse2 with eight lanes.
__attribute__((target("avx2"))) int32_t contestAvx2(const ContestInput& in, int32_t* nearest) {
    // A count of 13 gives 8 here, leaving neurons 8 to 12 to the tail functions.
    const int32_t whole = in.count & ~7;
    const __m256i b = _mm256_set1_epi32(in.b), g = _mm256_set1_epi32(in.g), r = _mm256_set1_epi32(in.r);
    // The 256-bit shifts also read their count from a 128-bit register.
    const __m128i biasShift = _mm_cvtsi32_si128(in.biasShift);
    const __m256i eight = _mm256_set1_epi32(8);
    __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i bestd = _mm256_set1_epi32(INT32_MAX), bestbiasd = _mm256_set1_epi32(INT32_MAX);
    __m256i bestpos = _mm256_set1_epi32(-1), bestbiaspos = _mm256_set1_epi32(-1);
    for (int32_t i = 0; i < whole; i += 8) {
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.c0 + i));
        const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.c1 + i));
        const __m256i c2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.c2 + i));
        const __m256i bias = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.bias + i));
        const __m256i dist = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_abs_epi32(_mm256_sub_epi32(c0, b)), _mm256_abs_epi32(_mm256_sub_epi32(c1, g))),
            _mm256_abs_epi32(_mm256_sub_epi32(c2, r)));
        const __m256i biasdist = _mm256_sub_epi32(dist, _mm256_sra_epi32(bias, biasShift));
        const __m256i closer = _mm256_cmpgt_epi32(bestd, dist);
        // The blend takes its second operand where the mask is set, so the old value comes first,
        // the reverse of select above. It works per byte, and since a compare fills a lane with
        // equal bits, whole lanes move together.
        bestd = _mm256_blendv_epi8(bestd, dist, closer);
        bestpos = _mm256_blendv_epi8(bestpos, lane, closer);
        const __m256i closerBiased = _mm256_cmpgt_epi32(bestbiasd, biasdist);
        bestbiasd = _mm256_blendv_epi8(bestbiasd, biasdist, closerBiased);
        bestbiaspos = _mm256_blendv_epi8(bestbiaspos, lane, closerBiased);
        lane = _mm256_add_epi32(lane, eight);
    }
    ContestBest best{INT32_MAX, -1, INT32_MAX, -1};
    mergeLanes(bestd, bestpos, &best.dist, &best.pos);
    mergeLanes(bestbiasd, bestbiaspos, &best.biasDist, &best.biasPos);
    // The last neurons come after every lane's, so a strict test keeps the first minimum.
    contestTail(in, whole, &best);
    const __m128i betaShift = _mm_cvtsi32_si128(in.betaShift), gammaShift = _mm_cvtsi32_si128(in.gammaShift);
    for (int32_t i = 0; i < whole; i += 8) {
        __m256i* f = reinterpret_cast<__m256i*>(in.freq + i);
        __m256i* s = reinterpret_cast<__m256i*>(in.bias + i);
        const __m256i freq = _mm256_loadu_si256(f);
        const __m256i betafreq = _mm256_sra_epi32(freq, betaShift);
        _mm256_storeu_si256(f, _mm256_sub_epi32(freq, betafreq));
        // Each bias grows by the amount taken from the old frequency, so betafreq is computed once
        // and used for both stores.
        _mm256_storeu_si256(s, _mm256_add_epi32(_mm256_loadu_si256(s), _mm256_sll_epi32(betafreq, gammaShift)));
    }
    decayTail(in, whole);
    *nearest = best.pos;
    return best.biasPos;
}

// These tables have static storage, so the pointers handed out below stay valid for the life of
// the process.
const ContestKernels kSse2 = {"sse2", contestSse2};
const ContestKernels kAvx2 = {"avx2", contestAvx2};

}  // namespace

const ContestKernels* sse2ContestKernels() { return &kSse2; }
const ContestKernels* avx2ContestKernels() { return &kAvx2; }

}  // namespace kavro_neuquant

#else

namespace kavro_neuquant {
// Null tells the choosing and listing functions that this build has no such kernel, whatever the
// processor reports.
const ContestKernels* sse2ContestKernels() { return nullptr; }
const ContestKernels* avx2ContestKernels() { return nullptr; }
}  // namespace kavro_neuquant

#endif
