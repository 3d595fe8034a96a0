// The scalar search kernel (map()'s walk over the network's columns) and the
// choice of the set per CPU.
#include "agif_encoder/quantizers/kernels/search_kernels.h"

#include "platform/cpu_features.h"

namespace kavro_neuquant {

namespace {

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// Both directions from the index of g; a direction stops once the second
// component alone is as far as the best match.
int32_t searchScalar(const SearchNetwork& net, int32_t b, int32_t g, int32_t r) {
    const int32_t netsize = net.count;
    // Starting at 1000 also makes -1 the answer when no neuron comes nearer than that.
    int32_t bestd = 1000;  // above any distance of byte components (3 x 255)
    int32_t best = -1;
    // The upward walk includes the start itself and the downward one begins just below it, so no
    // neuron is measured twice.
    int32_t i = net.netindex[g];
    int32_t j = i - 1;
    auto consider = [&](int32_t k, int32_t dist) {
        dist += absDiff(net.c0[k], b);
        // Rejecting equal distances keeps the neuron met first, the tie rule the vector kernels
        // reproduce through walk ranks.
        if (dist >= bestd) return;
        dist += absDiff(net.c2[k], r);
        if (dist >= bestd) return;
        bestd = dist;
        best = net.entry[k];
    };
    while (i < netsize || j >= 0) {
        if (i < netsize) {
            // The column is sorted, so with g = 100 and bestd = 40 a neuron at 140 ends this
            // direction: later ones are at least as far. A negative difference cannot stop it,
            // hence the sign is removed only for consider().
            const int32_t dist = net.c1[i] - g;
            if (dist >= bestd) {
                i = netsize;
            } else {
                consider(i++, dist < 0 ? -dist : dist);
            }
        }
        if (j >= 0) {
            const int32_t dist = g - net.c1[j];
            if (dist >= bestd) {
                j = -1;
            } else {
                consider(j--, dist < 0 ? -dist : dist);
            }
        }
    }
    return best;
}

const SearchKernels kScalar = {"scalar", searchScalar};

}  // namespace

const SearchKernels& scalarSearchKernels() { return kScalar; }

const SearchKernels& searchKernels() {
    // The static initialiser runs once, on the first call; later calls reuse the reference.
    static const SearchKernels& chosen = [] () -> const SearchKernels& {
        using namespace kavro_platform;
        const uint32_t f = kernelFeatures();
        // Both tests are needed, because a getter returns null when its kernel was not built in.
        if ((f & kCpuAvx2) != 0 && avx2SearchKernels() != nullptr) return *avx2SearchKernels();
        if ((f & kCpuSse2) != 0 && sse2SearchKernels() != nullptr) return *sse2SearchKernels();
        if ((f & kCpuNeon) != 0 && neonSearchKernels() != nullptr) return *neonSearchKernels();
        return kScalar;
    }();
    return chosen;
}

const SearchKernels* const* runnableSearchKernels(int* count) {
    static const SearchKernels* sets[4];
    // Filling sets inside this initialiser makes the list complete before any caller receives it,
    // and its four slots cover the scalar set and three vector sets.
    static const int n = [] {
        using namespace kavro_platform;
        const uint32_t cpu = vectorKernelsBuilt() ? cpuFeatures() : 0;
        int k = 0;
        sets[k++] = &kScalar;
        if ((cpu & kCpuSse2) != 0 && sse2SearchKernels() != nullptr) sets[k++] = sse2SearchKernels();
        if ((cpu & kCpuAvx2) != 0 && avx2SearchKernels() != nullptr) sets[k++] = avx2SearchKernels();
        if ((cpu & kCpuNeon) != 0 && neonSearchKernels() != nullptr) sets[k++] = neonSearchKernels();
        return k;
    }();
    *count = n;
    return sets;
}

}  // namespace kavro_neuquant
