// The scalar contest kernel and the choice of the set per CPU.
#include "agif_encoder/quantizers/kernels/contest_kernels.h"

#include "platform/cpu_features.h"

#include <limits.h>

namespace kavro_neuquant {

namespace {

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Starting both tail steps at neuron 0 makes them cover the whole network. The search comes first
// because it must read each bias before the decay rewrites it.
int32_t contestScalar(const ContestInput& in, int32_t* nearest) {
    ContestBest best{INT32_MAX, -1, INT32_MAX, -1};
    contestTail(in, 0, &best);
    decayTail(in, 0);
    *nearest = best.pos;
    return best.biasPos;
}

const ContestKernels kScalar = {"scalar", contestScalar};

}  // namespace

void contestTail(const ContestInput& in, int32_t from, ContestBest* best) {
    for (int32_t i = from; i < in.count; ++i) {
        const int32_t dist = absDiff(in.c0[i], in.b) + absDiff(in.c1[i], in.g) + absDiff(in.c2[i], in.r);
        // The strict test leaves the earlier neuron in place on a tie: distances 7, 4, 4 give
        // position 1.
        if (dist < best->dist) {
            best->dist = dist;
            best->pos = i;
        }
        // Both terms are far inside 32 bits (a bias shifted by 12 is below 2^20);
        // the shift of a negative bias rounds toward minus infinity.
        const int32_t biasdist = dist - (in.bias[i] >> in.biasShift);
        if (biasdist < best->biasDist) {
            best->biasDist = biasdist;
            best->biasPos = i;
        }
    }
}

void decayTail(const ContestInput& in, int32_t from) {
    for (int32_t i = from; i < in.count; ++i) {
        // With betaShift 10, a frequency of 65536 loses 64 and becomes 65472; with gammaShift 10
        // the bias then grows by 65536. A frequency from 0 to 1023 loses nothing, so its bias
        // stays as it is.
        const int32_t betafreq = in.freq[i] >> in.betaShift;
        in.freq[i] -= betafreq;
        // The sum is done unsigned because signed overflow is undefined in C++, while unsigned
        // arithmetic wraps at 32 bits as the vector kernels' lanes do.
        in.bias[i] = static_cast<int32_t>(static_cast<uint32_t>(in.bias[i]) +
                                          (static_cast<uint32_t>(betafreq) << in.gammaShift));
    }
}

const ContestKernels& scalarContestKernels() { return kScalar; }

const ContestKernels& contestKernels() {
    static const ContestKernels& chosen = [] () -> const ContestKernels& {
        using namespace kavro_platform;
        const uint32_t f = kernelFeatures();
        // The widest set is asked for first. A processor with AVX2 also has SSE2, so testing SSE2
        // earlier would keep the eight-lane kernel from being chosen.
        if ((f & kCpuAvx2) != 0 && avx2ContestKernels() != nullptr) return *avx2ContestKernels();
        if ((f & kCpuSse2) != 0 && sse2ContestKernels() != nullptr) return *sse2ContestKernels();
        if ((f & kCpuNeon) != 0 && neonContestKernels() != nullptr) return *neonContestKernels();
        return kScalar;
    }();
    return chosen;
}

const ContestKernels* const* runnableContestKernels(int* count) {
    static const ContestKernels* sets[4];
    static const int n = [] {
        using namespace kavro_platform;
        // With no vector kernels built the mask is 0, which leaves the scalar set as the sole
        // entry.
        const uint32_t cpu = vectorKernelsBuilt() ? cpuFeatures() : 0;
        int k = 0;
        sets[k++] = &kScalar;
        if ((cpu & kCpuSse2) != 0 && sse2ContestKernels() != nullptr) sets[k++] = sse2ContestKernels();
        if ((cpu & kCpuAvx2) != 0 && avx2ContestKernels() != nullptr) sets[k++] = avx2ContestKernels();
        if ((cpu & kCpuNeon) != 0 && neonContestKernels() != nullptr) sets[k++] = neonContestKernels();
        return k;
    }();
    *count = n;
    return sets;
}

}  // namespace kavro_neuquant
