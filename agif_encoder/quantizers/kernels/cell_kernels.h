// The Wu quantiser's cell pass: each RGBA pixel's histogram cell (wuCellOf of
// its first three bytes). One scalar kernel and the vector kernel of the
// processor, chosen once per process.
#pragma once

#include <stdint.h>

namespace kavro_wu {

// cells[i] = wuCellOf(p[4i], p[4i + 1], p[4i + 2]) for i in [0, count).
using CellKernel = void (*)(const uint8_t* pixels, int32_t count, uint16_t* cells);

struct CellKernels {
    const char* name;
    CellKernel cells;
};

const CellKernels& cellKernels();
const CellKernels& scalarCellKernels();
// Every set this build carries that the processor runs, the scalar one first.
const CellKernels* const* runnableCellKernels(int* count);

const CellKernels* sse2CellKernels();
const CellKernels* neonCellKernels();

}  // namespace kavro_wu
