// NeuQuant colour quantiser: a one-dimensional self-organising map of neurons
// in colour space, trained on a sample of the frame's pixels, then sorted by
// its second component for a fast nearest-neighbour search. The same network
// serves a caller palette, loaded unlearned. Integer arithmetic throughout, so
// every target learns the same palette.
#pragma once

#include <kavro_export.h>
#include <kavro_agif_encoder.h>

#include "agif_encoder/quantizers/kernels/search_kernels.h"

#include <cstdint>

// Largest network (entries of a GIF colour table).
constexpr int32_t kNeuQuantMaxNetSize = 256;

// Input triples are (c0, c1, c2): the frame pipeline hands them in as B, G, R,
// and the colour map gives each entry back as c2, c1, c0 (R, G, B).
struct NeuQuantCtx {
    int32_t netsize;
    int32_t prime1, prime2, prime3, prime4;
    int32_t minpicturebytes;
    int32_t maxnetpos;
    int32_t netbiasshift;
    int32_t ncycles;
    int32_t intbiasshift;
    int32_t intbias;
    int32_t gammashift;
    int32_t gamma;
    int32_t betashift;
    int32_t beta;
    int32_t betagamma;
    int32_t initrad;
    int32_t radiusbiasshift;
    int32_t radiusbias;
    int32_t initradius;
    int32_t radiusdec;
    int32_t alphabiasshift;
    int32_t initalpha;
    int32_t alphadec;
    int32_t radbiasshift;
    int32_t radbias;
    int32_t alpharadbshift;
    int32_t alpharadbias;
    uint8_t* picture;  // owned from initNeuQuant on; freed by finishNeuQuant
    int32_t lengthcount;
    int32_t samplefac;
    int32_t** network;  // netsize rows of c0, c1, c2 and the palette index c3
    int32_t networkRows;
    int32_t networkColumns;
    int32_t netindex[256];
    int32_t* bias;
    int32_t biasLength;
    int32_t* freq;
    int32_t freqLength;
    int32_t* radpower;
    int32_t radpowerLength;
};

extern "C" {

// Fills the record (netsize is clamped to 0..256) and takes `picture` over.
// 1, or 0 when a table could not be allocated; finishNeuQuant releases what
// was made either way.
KAVRO_EXPORT int32_t initNeuQuant(NeuQuantCtx* ctx, uint8_t* picture, int32_t lengthcount, int32_t samplefac,
                     int32_t netsize);
// Learns a palette: learn, unbiasnet, inxBuild, colorMap. The new netsize x 3
// byte table (R, G, B; allocated with room for 256 entries, the rest zero), or
// null when it cannot be allocated.
KAVRO_EXPORT uint8_t* process(NeuQuantCtx* ctx);
// Loads the handle's caller palette into the network unlearned and returns a
// copy of it (room for 256 entries, the rest zero); null on failure.
KAVRO_EXPORT uint8_t* getUserPalette(AGIFEncHandle* handle, NeuQuantCtx* ctx, int32_t extra);
// Palette index of the closest neuron (sum of absolute differences), -1 for an
// empty network.
KAVRO_EXPORT int32_t map(NeuQuantCtx* ctx, int32_t b, int32_t g, int32_t r);
// As map, never choosing the neuron of palette index `excluded`; -1 when none qualifies.
KAVRO_EXPORT int32_t map_tr(NeuQuantCtx* ctx, int32_t b, int32_t g, int32_t r, int32_t excluded);
KAVRO_EXPORT void finishNeuQuant(NeuQuantCtx* ctx);

KAVRO_EXPORT void learn(NeuQuantCtx* ctx);
KAVRO_EXPORT int32_t contest(NeuQuantCtx* ctx, int32_t b, int32_t g, int32_t r);
KAVRO_EXPORT void alterSingle(NeuQuantCtx* ctx, int32_t alpha, int32_t i, int32_t b, int32_t g, int32_t r);
KAVRO_EXPORT void alterneigh(NeuQuantCtx* ctx, int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r);
KAVRO_EXPORT void unbiasnet(NeuQuantCtx* ctx);
KAVRO_EXPORT void inxBuild(NeuQuantCtx* ctx);
// Writes each palette entry k (the neuron whose c3 is k) as c2, c1, c0.
KAVRO_EXPORT void colorMap(NeuQuantCtx* ctx, uint8_t* palette);

}  // extern "C"

namespace kavro_neuquant {
// The sorted network's columns as the search kernels read them.
struct SearchColumns {
    alignas(32) int16_t c0[kSearchNeurons];
    alignas(32) int16_t c1[kSearchNeurons];
    alignas(32) int16_t c2[kSearchNeurons];
    int32_t entry[kSearchNeurons];
};
// Copies the network (sorted by inxBuild) into `cols` and points `net` at it;
// false for an empty network, or one with a component outside 0..kSearchLargest.
bool loadSearchNetwork(const NeuQuantCtx* ctx, SearchColumns* cols, SearchNetwork* net);
// The palette index map() gives each of `count` (c0, c1, c2) byte triples, into
// `indices`; false for an empty network or an index outside 0..255.
bool mapTriples(const NeuQuantCtx* ctx, const uint8_t* triples, int32_t count, uint8_t* indices);
}  // namespace kavro_neuquant
