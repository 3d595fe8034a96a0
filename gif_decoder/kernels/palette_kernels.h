// Palette painting kernels of the GIF decoder: a run of palette indices
// written as 32-bit colours of a 256-entry table, with or without a
// transparent index that leaves the pixel under it as it is. One scalar set
// and the vector sets of the processor, chosen once per process.
#pragma once

#include <stdint.h>

namespace kavro_gif {

// Writes table[idx[k]] to dst[k] for k in [0, n). `table` has 256 entries.
using PaintRunKernel = void (*)(const uint8_t* idx, int64_t n, const uint32_t* table, uint32_t* dst);
// As PaintRunKernel, but where idx[k] == ti dst[k] keeps its value.
using PaintKeyedRunKernel = void (*)(const uint8_t* idx, int64_t n, const uint32_t* table, uint8_t ti,
                                     uint32_t* dst);

// Writes table[idx[k]] to both canvas[k] and out[k] (a row painted onto the
// canvas and shown at once).
using PaintTwoRunKernel = void (*)(const uint8_t* idx, int64_t n, const uint32_t* table, uint32_t* canvas,
                                   uint32_t* out);

struct PaletteKernels {
    const char* name;
    PaintRunKernel paint;
    PaintKeyedRunKernel paintKeyed;
    PaintTwoRunKernel paintTwo;
};

// The set the decoder uses: the best the processor and the build offer
// (platform/cpu_features.h), fixed at the first call.
const PaletteKernels& paletteKernels();
// The scalar set, the reference every vector set equals byte for byte.
const PaletteKernels& scalarPaletteKernels();
// Every set this build carries that the processor can run, the scalar one
// first; `count` receives how many (for tests and benchmarks).
const PaletteKernels* const* runnablePaletteKernels(int* count);

// The vector sets, each in its own file (null where not built).
const PaletteKernels* sse2PaletteKernels();
const PaletteKernels* avx2PaletteKernels();
const PaletteKernels* neonPaletteKernels();

}  // namespace kavro_gif
