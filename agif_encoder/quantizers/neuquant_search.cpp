// NeuQuant search: the network sorted on its second component with an index
// of where each value starts, and the nearest-neuron look-ups. Both scans stop
// as soon as the second component alone is as far as the best match, so the
// result is the entry of least summed absolute difference.
#include "agif_encoder/quantizers/neuquant.h"

namespace {

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
inline int32_t clampByte(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Both directions from the index of g; neurons of palette index `excluded`
// (-1: none) are passed over.
int32_t search(const NeuQuantCtx* ctx, int32_t b, int32_t g, int32_t r, int32_t excluded) {
    if (ctx == nullptr || ctx->network == nullptr || ctx->netsize < 1) return -1;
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
            const int32_t* p = ctx->network[i];
            int32_t dist = p[1] - g;
            if (dist >= bestd) {
                i = netsize;  // every later neuron is farther on this component alone
            } else {
                ++i;
                consider(p, dist < 0 ? -dist : dist);
            }
        }
        if (j >= 0) {
            const int32_t* p = ctx->network[j];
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

}  // namespace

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
