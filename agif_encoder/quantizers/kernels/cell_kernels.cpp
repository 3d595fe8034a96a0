// The scalar cell kernel and the choice of the set per CPU.
#include "agif_encoder/quantizers/kernels/cell_kernels.h"

#include "agif_encoder/quantizers/wu_quantizer.h"
#include "platform/cpu_features.h"

namespace kavro_wu {

namespace {

// The fourth byte of each pixel is stepped over and never read, and a count of zero or less writes
// nothing.
void cellsScalar(const uint8_t* p, int32_t count, uint16_t* cells) {
    for (int32_t i = 0; i < count; ++i, p += 4) cells[i] = static_cast<uint16_t>(wuCellOf(p[0], p[1], p[2]));
}

const CellKernels kScalar = {"scalar", cellsScalar};

}  // namespace

const CellKernels& scalarCellKernels() { return kScalar; }

const CellKernels& cellKernels() {
    // The static is initialised once, even when several threads make the first call together, so
    // later calls return the same set without testing the processor again.
    static const CellKernels& chosen = [] () -> const CellKernels& {
        const uint32_t f = kavro_platform::kernelFeatures();
        // The feature bit alone is not enough: the getter returns null where the build has no such
        // kernel, so it is tested before it is dereferenced.
        if ((f & kavro_platform::kCpuSse2) != 0 && sse2CellKernels() != nullptr) return *sse2CellKernels();
        if ((f & kavro_platform::kCpuNeon) != 0 && neonCellKernels() != nullptr) return *neonCellKernels();
        return kScalar;
    }();
    return chosen;
}

const CellKernels* const* runnableCellKernels(int* count) {
    static const CellKernels* sets[3];
    static const int n = [] {
        using namespace kavro_platform;
        const uint32_t cpu = vectorKernelsBuilt() ? cpuFeatures() : 0;
        int k = 0;
        // The initialiser of n also fills the array, so the entries are in place before the count
        // is handed out.
        sets[k++] = &kScalar;
        if ((cpu & kCpuSse2) != 0 && sse2CellKernels() != nullptr) sets[k++] = sse2CellKernels();
        if ((cpu & kCpuNeon) != 0 && neonCellKernels() != nullptr) sets[k++] = neonCellKernels();
        return k;
    }();
    *count = n;
    return sets;
}

}  // namespace kavro_wu
