// NEON contest kernel (32-bit ARM): four neurons per step in 32-bit lanes, each
// lane keeping its own first minimum, the lanes then merged by least index
// among equal distances. The only quantiser file built with -mfpu=neon; used
// only where the auxiliary vector reports NEON.
#include "agif_encoder/quantizers/kernels/contest_kernels.h"

#if defined(KAVRO_VECTOR_KERNELS) && KAVRO_VECTOR_KERNELS && (defined(__ARM_NEON) || defined(__ARM_NEON__))
#include <arm_neon.h>
#include <limits.h>

namespace kavro_neuquant {

namespace {

// The least index among the lanes holding the least value, into *bestValue
// and *bestIndex.
void mergeLanes(int32x4_t value, int32x4_t index, int32_t* bestValue, int32_t* bestIndex) {
    int32_t v[4], x[4];
    vst1q_s32(v, value);
    vst1q_s32(x, index);
    for (int k = 0; k < 4; ++k) {
        if (x[k] < 0) continue;
        if (v[k] < *bestValue || (v[k] == *bestValue && x[k] < *bestIndex)) {
            *bestValue = v[k];
            *bestIndex = x[k];
        }
    }
}

int32_t contestNeon(const ContestInput& in, int32_t* nearest) {
    const int32_t whole = in.count & ~3;
    const int32x4_t b = vdupq_n_s32(in.b), g = vdupq_n_s32(in.g), r = vdupq_n_s32(in.r);
    const int32x4_t biasShift = vdupq_n_s32(-in.biasShift);  // a negative count shifts right, arithmetically
    const int32x4_t four = vdupq_n_s32(4);
    const int32_t first[4] = {0, 1, 2, 3};
    int32x4_t lane = vld1q_s32(first);
    int32x4_t bestd = vdupq_n_s32(INT32_MAX), bestbiasd = vdupq_n_s32(INT32_MAX);
    int32x4_t bestpos = vdupq_n_s32(-1), bestbiaspos = vdupq_n_s32(-1);
    for (int32_t i = 0; i < whole; i += 4) {
        const int32x4_t dist =
            vaddq_s32(vaddq_s32(vabdq_s32(vld1q_s32(in.c0 + i), b), vabdq_s32(vld1q_s32(in.c1 + i), g)),
                      vabdq_s32(vld1q_s32(in.c2 + i), r));
        const int32x4_t biasdist = vsubq_s32(dist, vshlq_s32(vld1q_s32(in.bias + i), biasShift));
        const uint32x4_t closer = vcgtq_s32(bestd, dist);
        bestd = vbslq_s32(closer, dist, bestd);
        bestpos = vbslq_s32(closer, lane, bestpos);
        const uint32x4_t closerBiased = vcgtq_s32(bestbiasd, biasdist);
        bestbiasd = vbslq_s32(closerBiased, biasdist, bestbiasd);
        bestbiaspos = vbslq_s32(closerBiased, lane, bestbiaspos);
        lane = vaddq_s32(lane, four);
    }
    ContestBest best{INT32_MAX, -1, INT32_MAX, -1};
    mergeLanes(bestd, bestpos, &best.dist, &best.pos);
    mergeLanes(bestbiasd, bestbiaspos, &best.biasDist, &best.biasPos);
    // The last neurons come after every lane's, so a strict test keeps the first minimum.
    contestTail(in, whole, &best);
    const int32x4_t betaShift = vdupq_n_s32(-in.betaShift), gammaShift = vdupq_n_s32(in.gammaShift);
    for (int32_t i = 0; i < whole; i += 4) {
        const int32x4_t freq = vld1q_s32(in.freq + i);
        const int32x4_t betafreq = vshlq_s32(freq, betaShift);
        vst1q_s32(in.freq + i, vsubq_s32(freq, betafreq));
        const uint32x4_t grown = vshlq_u32(vreinterpretq_u32_s32(betafreq), gammaShift);
        vst1q_s32(in.bias + i, vreinterpretq_s32_u32(vaddq_u32(vreinterpretq_u32_s32(vld1q_s32(in.bias + i)), grown)));
    }
    decayTail(in, whole);
    *nearest = best.pos;
    return best.biasPos;
}

const ContestKernels kNeon = {"neon", contestNeon};

}  // namespace

const ContestKernels* neonContestKernels() { return &kNeon; }

}  // namespace kavro_neuquant

#else

namespace kavro_neuquant {
const ContestKernels* neonContestKernels() { return nullptr; }
}  // namespace kavro_neuquant

#endif
