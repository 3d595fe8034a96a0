// NeuQuant search: the network sorted on its second component with an index
// of where each value starts, and the nearest-neuron look-ups. Both scans stop
// as soon as the second component alone is as far as the best match, so the
// result is the entry of least summed absolute difference.
#include "agif_encoder/quantizers/neuquant.h"

#include <kavrofenk_os.h>

using kavro_neuquant::SearchColumns;
using kavro_neuquant::SearchKernel;
using kavro_neuquant::SearchNetwork;
using kavro_neuquant::kSearchAbsent;
using kavro_neuquant::kSearchLargest;
using kavro_neuquant::kSearchNeurons;
using kavro_neuquant::searchKernels;

namespace {

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
inline int32_t clampByte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Both directions from the index of g; neurons of palette index `excluded`
// (-1: none) are passed over.
template <class Rows>
int32_t search(const NeuQuantCtx* ctx, const Rows& network, int32_t b, int32_t g, int32_t r, int32_t excluded) {
    b = clampByte(b);
    g = clampByte(g);
    r = clampByte(r);
    const int32_t netsize = ctx->netsize;
    int32_t bestd = 1000;  // above any possible distance (3 x 255)
    int32_t best = -1;
    int32_t i = ctx->netindex[g];
    int32_t j = i - 1;
    auto consider = [&](const int32_t* p, int32_t dist) {
        if (p[3] == excluded) return;
        dist += absDiff(p[0], b);
        if (dist >= bestd) return;
        dist += absDiff(p[2], r);
        if (dist >= bestd) return;
        bestd = dist;
        best = p[3];
    };
    while (i < netsize || j >= 0) {
        if (i < netsize) {
            const int32_t* p = network[i];
            int32_t dist = p[1] - g;
            if (dist >= bestd) {
                i = netsize;  // every later neuron is farther on this component alone
            } else {
                ++i;
                consider(p, dist < 0 ? -dist : dist);
            }
        }
        if (j >= 0) {
            const int32_t* p = network[j];
            int32_t dist = g - p[1];
            if (dist >= bestd) {
                j = -1;
            } else {
                --j;
                consider(p, dist < 0 ? -dist : dist);
            }
        }
    }
    return best;
}

int32_t search(const NeuQuantCtx* ctx, int32_t b, int32_t g, int32_t r, int32_t excluded) {
    if (ctx == nullptr || ctx->network == nullptr || ctx->netsize < 1) return -1;
    return search(ctx, ctx->network, b, g, r, excluded);
}

// Colours a mapping remembers: a direct-mapped table keyed by the whole colour,
// so a colour met again costs one look-up and gets the entry it got before.
constexpr int32_t kRememberedBits = 13;
constexpr int32_t kRemembered = 1 << kRememberedBits;

inline uint32_t rememberedSlot(uint32_t colour) { return (colour * 0x9E3779B1u) >> (32 - kRememberedBits); }

}  // namespace

bool kavro_neuquant::loadSearchNetwork(const NeuQuantCtx* ctx, SearchColumns* cols, SearchNetwork* net) {
    if (ctx == nullptr || ctx->network == nullptr || ctx->netsize < 1 || ctx->netsize > kSearchNeurons) return false;
    const int32_t netsize = ctx->netsize;
    for (int32_t i = 0; i < kSearchNeurons; ++i) {
        if (i >= netsize) {
            cols->c0[i] = cols->c1[i] = cols->c2[i] = kSearchAbsent;
            cols->entry[i] = -1;
            continue;
        }
        const int32_t* n = ctx->network[i];
        for (int c = 0; c < 3; ++c) {
            if (n[c] < 0 || n[c] > kSearchLargest) return false;
        }
        cols->c0[i] = static_cast<int16_t>(n[0]);
        cols->c1[i] = static_cast<int16_t>(n[1]);
        cols->c2[i] = static_cast<int16_t>(n[2]);
        cols->entry[i] = n[3];
    }
    *net = SearchNetwork{cols->c0, cols->c1, cols->c2, cols->entry, ctx->netindex, netsize};
    return true;
}

bool kavro_neuquant::mapTriples(const NeuQuantCtx* ctx, const uint8_t* triples, int32_t count, uint8_t* indices) {
    if (ctx == nullptr || ctx->network == nullptr || ctx->netsize < 1) return false;
    // One block: the network's columns, then the remembered colours (colour +
    // 1, 0 for none) and their entries.
    void* block = KAVROFENK_OsMalloc(sizeof(SearchColumns) + kRemembered * (sizeof(uint32_t) + 1));
    if (block == nullptr) {
        // Without the block every pixel is searched through the record's rows.
        for (int32_t i = 0; i < count; ++i, triples += 3) {
            const int32_t index = search(ctx, ctx->network, triples[0], triples[1], triples[2], -1);
            if (index < 0 || index > 255) return false;
            indices[i] = static_cast<uint8_t>(index);
        }
        return true;
    }
    SearchColumns* cols = static_cast<SearchColumns*>(block);
    SearchNetwork net;
    // A network with a component the kernels do not take is searched through its rows.
    const bool columns = loadSearchNetwork(ctx, cols, &net);
    const SearchKernel kernel = searchKernels().search;
    uint32_t* colours = reinterpret_cast<uint32_t*>(cols + 1);
    uint8_t* entries = reinterpret_cast<uint8_t*>(colours + kRemembered);
    for (int32_t k = 0; k < kRemembered; ++k) colours[k] = 0;
    bool ok = true;
    for (int32_t i = 0; i < count; ++i, triples += 3) {
        const uint32_t colour = triples[0] | static_cast<uint32_t>(triples[1]) << 8 | static_cast<uint32_t>(triples[2]) << 16;
        const uint32_t slot = rememberedSlot(colour);
        if (colours[slot] == colour + 1) {
            indices[i] = entries[slot];
            continue;
        }
        const int32_t index = columns ? kernel(net, triples[0], triples[1], triples[2])
                                      : search(ctx, ctx->network, triples[0], triples[1], triples[2], -1);
        if (index < 0 || index > 255) {
            ok = false;
            break;
        }
        colours[slot] = colour + 1;
        entries[slot] = static_cast<uint8_t>(index);
        indices[i] = static_cast<uint8_t>(index);
    }
    KAVROFENK_OsFree(block);
    return ok;
}

extern "C" void inxBuild(NeuQuantCtx* ctx) {
    const int32_t netsize = ctx->netsize;
    if (netsize < 1 || ctx->network == nullptr) {
        for (int32_t& v : ctx->netindex) v = 0;
        return;
    }
    int32_t previouscol = 0;
    int32_t startpos = 0;
    for (int32_t i = 0; i < netsize; ++i) {
        int32_t* p = ctx->network[i];
        int32_t smallpos = i;
        int32_t smallval = p[1];
        for (int32_t j = i + 1; j < netsize; ++j) {
            const int32_t* q = ctx->network[j];
            if (q[1] < smallval) {
                smallpos = j;
                smallval = q[1];
            }
        }
        if (i != smallpos) {
            int32_t* q = ctx->network[smallpos];
            for (int c = 0; c < 4; ++c) {
                int32_t t = q[c];
                q[c] = p[c];
                p[c] = t;
            }
        }
        smallval = clampByte(smallval);  // components are bytes after unbiasing
        if (smallval != previouscol) {
            ctx->netindex[previouscol] = (startpos + i) >> 1;
            for (int32_t j = previouscol + 1; j < smallval; ++j) ctx->netindex[j] = i;
            previouscol = smallval;
            startpos = i;
        }
    }
    ctx->netindex[previouscol] = (startpos + ctx->maxnetpos) >> 1;
    for (int32_t j = previouscol + 1; j < 256; ++j) ctx->netindex[j] = ctx->maxnetpos;
}

extern "C" int32_t map(NeuQuantCtx* ctx, int32_t b, int32_t g, int32_t r) { return search(ctx, b, g, r, -1); }

extern "C" int32_t map_tr(NeuQuantCtx* ctx, int32_t b, int32_t g, int32_t r, int32_t excluded) {
    return search(ctx, b, g, r, excluded < 0 ? -2 : excluded);
}
