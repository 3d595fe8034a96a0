// The scalar palette painting kernels and the choice of the set per CPU.
#include "gif_decoder/kernels/palette_kernels.h"

#include "platform/cpu_features.h"

#include <string.h>

namespace kavro_gif {

namespace {

void paintScalar(const uint8_t* idx, int64_t n, const uint32_t* table, uint32_t* dst) {
    int64_t j = 0;
    // Whole groups of eight first, then the rest: for n = 19 this loop writes 0 to 15 and the next
    // one 16 to 18. A byte index cannot exceed 255, so the 256-entry table needs no bounds test.
    for (; j + 8 <= n; j += 8) {
        dst[j] = table[idx[j]];
        dst[j + 1] = table[idx[j + 1]];
        dst[j + 2] = table[idx[j + 2]];
        dst[j + 3] = table[idx[j + 3]];
        dst[j + 4] = table[idx[j + 4]];
        dst[j + 5] = table[idx[j + 5]];
        dst[j + 6] = table[idx[j + 6]];
        dst[j + 7] = table[idx[j + 7]];
    }
    for (; j < n; ++j) dst[j] = table[idx[j]];
}

// Eight indices are tested at once, so runs without (or of only) the
// transparent index go without a test per pixel.
void paintKeyedScalar(const uint8_t* idx, int64_t n, const uint32_t* table, uint8_t ti, uint32_t* dst) {
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // Repeats ti in all eight bytes: 5 becomes 0x0505050505050505.
    const uint64_t rep = ones * ti;
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        uint64_t v;
        // memcpy, because idx + j need not be aligned for a 64-bit load.
        memcpy(&v, idx + j, 8);
        const uint64_t d = v ^ rep;
        // After the XOR a byte is zero where the index is ti, and this test is nonzero exactly
        // when some byte is zero. It cannot tell which one: a borrow can also flag a 0x01 byte
        // above a zero byte, so the pixels are then tested singly.
        if (((d - ones) & ~d & highs) != 0) {
            if (d == 0) continue;  // all eight transparent
            for (int t = 0; t < 8; ++t) {
                if (idx[j + t] != ti) dst[j + t] = table[idx[j + t]];
            }
            continue;
        }
        paintScalar(idx + j, 8, table, dst + j);
    }
    for (; j < n; ++j) {
        if (idx[j] != ti) dst[j] = table[idx[j]];
    }
}

void paintTwoScalar(const uint8_t* idx, int64_t n, const uint32_t* table, uint32_t* canvas, uint32_t* out) {
    for (int64_t j = 0; j < n; ++j) canvas[j] = out[j] = table[idx[j]];
}

const PaletteKernels kScalar = {"scalar", paintScalar, paintKeyedScalar, paintTwoScalar};

// Prefers AVX2 over SSE2, as a processor may report both. A set that is not built is null and is
// passed over.
const PaletteKernels& chooseFor(uint32_t features) {
    using namespace kavro_platform;
    if ((features & kCpuAvx2) != 0 && avx2PaletteKernels() != nullptr) return *avx2PaletteKernels();
    if ((features & kCpuSse2) != 0 && sse2PaletteKernels() != nullptr) return *sse2PaletteKernels();
    if ((features & kCpuNeon) != 0 && neonPaletteKernels() != nullptr) return *neonPaletteKernels();
    return kScalar;
}

}  // namespace

const PaletteKernels& scalarPaletteKernels() { return kScalar; }

const PaletteKernels& paletteKernels() {
    static const PaletteKernels& chosen = chooseFor(kavro_platform::kernelFeatures());
    return chosen;
}

const PaletteKernels* const* runnablePaletteKernels(int* count) {
    static const PaletteKernels* sets[4];
    // Filled once, on the first call. With no vector kernels built the features count as 0, which
    // leaves only the scalar set.
    static const int n = [] {
        using namespace kavro_platform;
        const uint32_t cpu = vectorKernelsBuilt() ? cpuFeatures() : 0;
        int k = 0;
        sets[k++] = &kScalar;
        if ((cpu & kCpuSse2) != 0 && sse2PaletteKernels() != nullptr) sets[k++] = sse2PaletteKernels();
        if ((cpu & kCpuAvx2) != 0 && avx2PaletteKernels() != nullptr) sets[k++] = avx2PaletteKernels();
        if ((cpu & kCpuNeon) != 0 && neonPaletteKernels() != nullptr) sets[k++] = neonPaletteKernels();
        return k;
    }();
    *count = n;
    return sets;
}

}  // namespace kavro_gif
