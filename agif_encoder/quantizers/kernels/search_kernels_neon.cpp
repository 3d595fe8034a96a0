// NEON search kernel (32-bit ARM): the distance of every neuron in 16-bit
// lanes, eight per step, and the least of them; then, among the neurons at
// that distance, the one of least walk rank. Built with -mfpu=neon; used only
// where the auxiliary vector reports NEON.
#include "agif_encoder/quantizers/kernels/search_kernels.h"

#if defined(KAVRO_VECTOR_KERNELS) && KAVRO_VECTOR_KERNELS && (defined(__ARM_NEON) || defined(__ARM_NEON__))
#include <arm_neon.h>

namespace kavro_neuquant {

namespace {

static_assert(3 * kSearchAbsent < 32768 && 2 * kSearchNeurons < 0x7FFF, "16-bit lanes hold every distance and rank");

inline int32_t leastLane(uint16x8_t v) {
    uint16x4_t m = vmin_u16(vget_low_u16(v), vget_high_u16(v));
    m = vpmin_u16(m, m);
    m = vpmin_u16(m, m);
    return vget_lane_u16(m, 0);
}

int32_t searchNeon(const SearchNetwork& net, int32_t b, int32_t g, int32_t r) {
    constexpr int kLanes = 8, kSteps = kSearchNeurons / kLanes;
    const uint16x8_t vb = vdupq_n_u16(static_cast<uint16_t>(b)), vg = vdupq_n_u16(static_cast<uint16_t>(g)),
                     vr = vdupq_n_u16(static_cast<uint16_t>(r));
    const uint16_t* c0 = reinterpret_cast<const uint16_t*>(net.c0);
    const uint16_t* c1 = reinterpret_cast<const uint16_t*>(net.c1);
    const uint16_t* c2 = reinterpret_cast<const uint16_t*>(net.c2);
    uint16x8_t dist[kSteps];
    uint16x8_t least = vdupq_n_u16(0x7FFF);
    for (int s = 0; s < kSteps; ++s) {
        uint16x8_t d = vabdq_u16(vld1q_u16(c0 + kLanes * s), vb);
        d = vabaq_u16(d, vld1q_u16(c1 + kLanes * s), vg);
        d = vabaq_u16(d, vld1q_u16(c2 + kLanes * s), vr);
        dist[s] = d;
        least = vminq_u16(least, d);
    }
    const int32_t nearest = leastLane(least);
    if (nearest >= 1000) return -1;
    const int32_t start = net.netindex[g];
    const uint16x8_t target = vdupq_n_u16(static_cast<uint16_t>(nearest)), out = vdupq_n_u16(0x7FFF);
    const int16x8_t step = vdupq_n_s16(kLanes);
    const int16_t first[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    int16x8_t offset = vsubq_s16(vld1q_s16(first), vdupq_n_s16(static_cast<int16_t>(start)));
    uint16x8_t rank = out;
    for (int s = 0; s < kSteps; ++s) {
        // The rank 2d at and above the start, -2d - 1 below it.
        const uint16x8_t own = vreinterpretq_u16_s16(veorq_s16(vshlq_n_s16(offset, 1), vshrq_n_s16(offset, 15)));
        rank = vminq_u16(rank, vbslq_u16(vceqq_u16(dist[s], target), own, out));
        offset = vaddq_s16(offset, step);
    }
    return net.entry[neuronAtRank(start, leastLane(rank))];
}

const SearchKernels kNeon = {"neon", searchNeon};

}  // namespace

const SearchKernels* neonSearchKernels() { return &kNeon; }

}  // namespace kavro_neuquant

#else

namespace kavro_neuquant {
const SearchKernels* neonSearchKernels() { return nullptr; }
}  // namespace kavro_neuquant

#endif
