// NeuQuant's look-up of a colour's nearest neuron in the sorted network (sum
// of absolute differences), as map() finds it: both directions from the
// index of the colour's second component, step by step, the upward neuron
// first, a later neuron winning only when strictly nearer. One scalar kernel
// (that walk) and the vector kernels of the processor, which measure every
// neuron and pick, among the nearest, the one that walk meets first; chosen
// once per process.
#pragma once

#include <stdint.h>

namespace kavro_neuquant {

// Neurons a search network holds (entries of a GIF colour table).
constexpr int32_t kSearchNeurons = 256;
// The largest component the kernels take; mapping falls back to map()'s own
// walk for a network with a component outside 0..kSearchLargest.
constexpr int32_t kSearchLargest = 2047;
// What the components of the entries at and past `count` hold: farther from
// every colour than any real neuron can be.
constexpr int16_t kSearchAbsent = 8192;

// The network sorted on its second component, one array per component of
// kSearchNeurons entries each.
struct SearchNetwork {
    const int16_t* c0;
    const int16_t* c1;
    const int16_t* c2;
    const int32_t* entry;     // each neuron's palette index
    const int32_t* netindex;  // 256 entries: where the walk starts for each second component
    int32_t count;            // neurons in use, 1..kSearchNeurons
};

// The palette index of the neuron nearest (c0, c1, c2) = (b, g, r), each 0..255;
// -1 when every neuron is 1000 or more away.
using SearchKernel = int32_t (*)(const SearchNetwork& net, int32_t b, int32_t g, int32_t r);

struct SearchKernels {
    const char* name;
    SearchKernel search;
};

const SearchKernels& searchKernels();
const SearchKernels& scalarSearchKernels();
// Every set this build carries that the processor runs, the scalar one first.
const SearchKernels* const* runnableSearchKernels(int* count);

const SearchKernels* sse2SearchKernels();
const SearchKernels* avx2SearchKernels();
const SearchKernels* neonSearchKernels();

// For the vector kernels: the neuron the walk meets at rank `rank` (0 the
// start, then one up and one down per step, the upward first) and the rank of
// neuron i. The walk meets neuron start + k at rank 2k and start - 1 - k at 2k + 1.
inline int32_t neuronAtRank(int32_t start, int32_t rank) {
    return (rank & 1) != 0 ? start - ((rank + 1) >> 1) : start + (rank >> 1);
}

}  // namespace kavro_neuquant
