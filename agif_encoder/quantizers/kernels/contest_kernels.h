// The NeuQuant learning step's contest over the network: the neuron nearest a
// sample (sum of absolute differences) and the one nearest once each neuron's
// bias is taken off, first minimum winning both; then every neuron's frequency
// decays and its bias follows. One scalar kernel and the vector kernels of the
// processor, chosen once per process.
#pragma once

#include <stdint.h>

namespace kavro_neuquant {

// The network's first three components, one array each (netsize entries).
struct ContestInput {
    const int32_t* c0;
    const int32_t* c1;
    const int32_t* c2;
    int32_t* bias;
    int32_t* freq;
    int32_t count;
    int32_t b, g, r;
    int biasShift;   // the bias is shifted right by this before it is taken off
    int betaShift;   // the frequency decays by freq >> betaShift
    int gammaShift;  // the bias grows by that decay << gammaShift (wrapping at 32 bits)
};

// Returns the biased winner's index and sets *nearest to the plain winner's
// (-1 for both when count is 0).
using ContestKernel = int32_t (*)(const ContestInput& in, int32_t* nearest);

struct ContestKernels {
    const char* name;
    ContestKernel contest;
};

// The scalar steps, for the neurons [from, count) a vector kernel leaves over:
// the search carries on from the winners found so far (*best < INT32_MAX
// values, -1 positions when none), and the decay.
struct ContestBest {
    int32_t dist, pos, biasDist, biasPos;
};
void contestTail(const ContestInput& in, int32_t from, ContestBest* best);
void decayTail(const ContestInput& in, int32_t from);

const ContestKernels& contestKernels();
const ContestKernels& scalarContestKernels();
// Every set this build carries that the processor runs, the scalar one first.
const ContestKernels* const* runnableContestKernels(int* count);

const ContestKernels* sse2ContestKernels();
const ContestKernels* avx2ContestKernels();
const ContestKernels* neonContestKernels();

}  // namespace kavro_neuquant
