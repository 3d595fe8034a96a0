// NeuQuant record, learning and colour map. The winner moves by
// n - ((alpha * (n - x)) >> 10), a flooring shift; neighbours move by a
// truncating division by 262144.
#include "agif_encoder/quantizers/neuquant.h"

#include "agif_encoder/quantizers/kernels/contest_kernels.h"

#include "agif_encoder/encoder_log.h"
#include "agif_encoder/handle_ops.h"

#include <kavrofenk_os.h>

#include <cstdlib>
#include <cstring>

namespace {

// Arithmetic right shift (rounds toward minus infinity) on every target.
inline int32_t floorShift(int64_t v, int s) {
    // For negative v the shift acts on a non-negative number: v = -5, s = 1 gives 4 >> 1 = 2, then
    // -2 - 1 = -3, where truncation would give -2.
    return static_cast<int32_t>(v >= 0 ? v >> s : -((-v - 1) >> s) - 1);
}

// Sums that the bias terms could in principle push past 32 bits wrap instead.
inline int32_t wrapAdd(int32_t a, int64_t b) {
    // The addition is done unsigned because signed overflow is undefined in C++.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(static_cast<uint64_t>(b)));
}

// A table of at least one entry, so a zero length is not mistaken for a failure.
int32_t* intTable(int32_t count) { return KavroIntArraySet(count > 0 ? count : 1); }

// Fills the pull of a neighbour j places from the winner, falling with the square of the distance.
// With rad = 32, alpha = 1024 and j = 16, share is 256 * 768 / 1024 = 192 and the entry 196608,
// which alterneigh divides by 262144 for a move of three quarters. A rad of 0 skips the loop, and
// so the division by rad2.
void setRadpower(NeuQuantCtx* ctx, int32_t rad, int32_t alpha) {
    if (rad > ctx->radpowerLength) rad = ctx->radpowerLength;
    int64_t rad2 = static_cast<int64_t>(rad) * rad;
    for (int32_t j = 0; j < rad; ++j) {
        int64_t share = (static_cast<int64_t>(ctx->radbias) * (rad2 - static_cast<int64_t>(j) * j)) / rad2;
        ctx->radpower[j] = static_cast<int32_t>(alpha * share);
    }
}

// A radius of 127 shifts down to 1 and is reported as 0, since alterneigh's bounds exclude both
// ends and a reach of 1 would move nobody; 128 gives 2.
int32_t radiusToRad(const NeuQuantCtx* ctx, int32_t radius) {
    int32_t rad = radius >> ctx->radiusbiasshift;
    return rad <= 1 ? 0 : rad;
}

// Moves one component of a neuron towards x by amount * (n - x) / divisor,
// the quotient truncated. A divisor of 2^shift (shift >= 0) divides by
// shifting the magnitude, which truncates the same way.
inline void moveBy(int32_t* n, int32_t x, int64_t amount, int64_t divisor, int shift) {
    const int64_t v = amount * (static_cast<int64_t>(*n) - x);
    // Shifting a negative v directly would round down, so its magnitude is shifted instead: -5 by
    // 1 gives -2, as division does.
    const int64_t q = shift < 0 ? v / divisor : (v >= 0 ? v >> shift : -((-v) >> shift));
    *n -= static_cast<int32_t>(q);
}

// s when the divisor is 2^s, -1 otherwise.
inline int powerOfTwo(int64_t divisor) {
    for (int s = 0; s < 62; ++s) {
        if (divisor == int64_t{1} << s) return s;
    }
    return -1;
}

}  // namespace

// Ownership of picture passes in on every path: with a null ctx it is freed here, since no record
// is left to hold it.
extern "C" int32_t initNeuQuant(NeuQuantCtx* ctx, uint8_t* picture, int32_t lengthcount, int32_t samplefac,
                                int32_t netsize) {
    if (ctx == nullptr) {
        KAVROFENK_OsFree(picture);
        return 0;
    }
    // Zeroing drops any pointers already in the record, so one that still holds tables must go
    // through finishNeuQuant first.
    std::memset(ctx, 0, sizeof *ctx);
    if (netsize < 0) netsize = 0;
    if (netsize > kNeuQuantMaxNetSize) netsize = kNeuQuantMaxNetSize;
    ctx->netsize = netsize;
    ctx->prime1 = 499;
    ctx->prime2 = 491;
    ctx->prime3 = 487;
    ctx->prime4 = 503;
    ctx->minpicturebytes = 3 * ctx->prime4;
    ctx->maxnetpos = netsize - 1;
    ctx->netbiasshift = 4;
    ctx->ncycles = 100;
    ctx->intbiasshift = 16;
    ctx->intbias = 1 << ctx->intbiasshift;
    ctx->gammashift = 10;
    ctx->gamma = 1 << ctx->gammashift;
    ctx->betashift = 10;
    ctx->beta = ctx->intbias >> ctx->betashift;
    // With these shifts beta is 65536 >> 10 = 64 and betagamma is 65536, the amounts contestOn
    // adds to a frequency and takes from a bias.
    ctx->betagamma = ctx->intbias << (ctx->gammashift - ctx->betashift);
    // 256 neurons give a reach of 32. Below 16 neurons the reach is at most 1, which radiusToRad
    // turns into 0, so only winners move.
    ctx->initrad = netsize >> 3;
    ctx->radiusbiasshift = 6;
    ctx->radiusbias = 1 << ctx->radiusbiasshift;
    ctx->initradius = ctx->initrad * ctx->radiusbias;
    ctx->radiusdec = 30;
    ctx->alphabiasshift = 10;
    ctx->initalpha = 1 << ctx->alphabiasshift;
    ctx->radbiasshift = 8;
    ctx->radbias = 1 << ctx->radbiasshift;
    ctx->alpharadbshift = ctx->alphabiasshift + ctx->radbiasshift;
    // 1 << 18 = 262144, the product of the full alpha (1024) and radbias (256), so a radpower
    // entry of that size means a complete move.
    ctx->alpharadbias = 1 << ctx->alpharadbshift;
    ctx->picture = picture;
    ctx->lengthcount = lengthcount > 0 ? lengthcount : 0;
    ctx->samplefac = samplefac < 1 ? 1 : samplefac;

    ctx->network = KavroIntTwoDimArraySet(netsize > 0 ? netsize : 1, 4);
    // Zero rows for a failed network keeps the check below and the release from counting rows that
    // do not exist.
    ctx->networkRows = ctx->network != nullptr ? (netsize > 0 ? netsize : 1) : 0;
    ctx->networkColumns = 4;
    ctx->bias = intTable(netsize);
    ctx->biasLength = netsize;
    ctx->freq = intTable(netsize);
    ctx->freqLength = netsize;
    ctx->radpower = intTable(ctx->initrad);
    ctx->radpowerLength = ctx->initrad;
    bool ok = ctx->network != nullptr && ctx->bias != nullptr && ctx->freq != nullptr && ctx->radpower != nullptr;
    for (int32_t i = 0; ok && i < ctx->networkRows; ++i) ok = ctx->network[i] != nullptr;
    // The tables made so far stay in the record, and the caller still has to call finishNeuQuant.
    if (!ok) {
        KAGIF_LOG_FAIL();
        return 0;
    }
    for (int32_t i = 0; i < netsize; ++i) {
        int32_t* n = ctx->network[i];
        // Neurons start evenly spaced on the grey diagonal, scaled by 16 like the pixels in learn:
        // of 256, neuron 100 starts at 1600, which is grey 100.
        n[0] = n[1] = n[2] = (i << (ctx->netbiasshift + 8)) / netsize;
        n[3] = i;
        // Each neuron starts with an equal share of intbias, 65536 / 256 = 256 for a full network.
        ctx->freq[i] = ctx->intbias / netsize;
        ctx->bias[i] = 0;
    }
    std::memset(ctx->radpower, 0, sizeof(int32_t) * static_cast<size_t>(ctx->radpowerLength > 0 ? ctx->radpowerLength : 1));
    return 1;
}

extern "C" void finishNeuQuant(NeuQuantCtx* ctx) {
    if (ctx == nullptr) return;
    KAVROFENK_OsFree(ctx->picture);
    KavroFreeArray(ctx->bias);
    KavroFreeArray(ctx->freq);
    KavroFreeArray(ctx->radpower);
    // The row count is passed along here, so it may be cleared only after this call.
    KavroFreeIntTwoDimArray(ctx->network, ctx->networkRows);
    ctx->picture = nullptr;
    ctx->bias = ctx->freq = ctx->radpower = nullptr;
    ctx->network = nullptr;
    ctx->networkRows = 0;
}

namespace {

// The network's first three components as one array each, as the contest
// kernels read them; rows [from, to) are copied from the network.
struct Columns {
    int32_t c[3][kNeuQuantMaxNetSize];
};

// Clamping the half-open range lets learn pass a winner's whole neighbourhood without checking the
// edges: j = 2 with rad = 32 asks for -30 to 35 and copies rows 0 to 34.
void loadColumns(const NeuQuantCtx* ctx, Columns* cols, int32_t from, int32_t to) {
    if (from < 0) from = 0;
    if (to > ctx->netsize) to = ctx->netsize;
    for (int32_t i = from; i < to; ++i) {
        const int32_t* n = ctx->network[i];
        cols->c[0][i] = n[0];
        cols->c[1][i] = n[1];
        cols->c[2][i] = n[2];
    }
}

// The contest over the network held in `cols`: the winners, the decay of every
// frequency and bias, then the plain winner's frequency rises and its bias falls.
int32_t contestOn(NeuQuantCtx* ctx, const Columns& cols, int32_t b, int32_t g, int32_t r) {
    const kavro_neuquant::ContestInput in{cols.c[0], cols.c[1], cols.c[2], ctx->bias, ctx->freq, ctx->netsize, b, g, r,
                                          ctx->intbiasshift - ctx->netbiasshift, ctx->betashift, ctx->gammashift};
    int32_t bestpos = -1;
    // Two winners come back: the returned one is what learn moves, while bestpos takes the
    // frequency and bias change. They can be different neurons.
    const int32_t bestbiaspos = kavro_neuquant::contestKernels().contest(in, &bestpos);
    if (bestpos >= 0) {
        ctx->freq[bestpos] = wrapAdd(ctx->freq[bestpos], ctx->beta);
        ctx->bias[bestpos] = wrapAdd(ctx->bias[bestpos], -static_cast<int64_t>(ctx->betagamma));
    }
    return bestbiaspos;
}

}  // namespace

// Every call copies the whole network, so changes made to the rows between calls are seen; learn
// avoids that cost by keeping its own columns up to date.
extern "C" int32_t contest(NeuQuantCtx* ctx, int32_t b, int32_t g, int32_t r) {
    if (ctx->netsize > kNeuQuantMaxNetSize) return -1;  // initNeuQuant clamps it
    Columns cols;
    loadColumns(ctx, &cols, 0, ctx->netsize);
    return contestOn(ctx, cols, b, g, r);
}

// At alpha = 1024 the neuron lands exactly on the colour; at 512 a component of 1000 facing 200
// goes to 600. Flooring makes small moves uneven: at 512 a component one above its target stays,
// while one below moves up by 1. A position of -1 from the contest is ignored.
extern "C" void alterSingle(NeuQuantCtx* ctx, int32_t alpha, int32_t i, int32_t b, int32_t g, int32_t r) {
    if (i < 0 || i >= ctx->netsize) return;
    int32_t* n = ctx->network[i];
    const int s = ctx->alphabiasshift;
    n[0] -= floorShift(static_cast<int64_t>(alpha) * (static_cast<int64_t>(n[0]) - b), s);
    n[1] -= floorShift(static_cast<int64_t>(alpha) * (static_cast<int64_t>(n[1]) - g), s);
    n[2] -= floorShift(static_cast<int64_t>(alpha) * (static_cast<int64_t>(n[2]) - r), s);
}

// Steps outward from i on both sides at once, so the two neurons at equal distance share one
// radpower entry. lo and hi are exclusive: i = 10 with rad = 4 moves 11 to 13 and 9 to 7. radpower
// must have been filled for this same rad.
extern "C" void alterneigh(NeuQuantCtx* ctx, int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r) {
    int32_t lo = i - rad;
    if (lo < 0) lo = -1;
    int32_t hi = i + rad;
    if (hi > ctx->netsize) hi = ctx->netsize;
    int32_t j = i + 1;
    int32_t k = i - 1;
    // Entry 0 belongs to the winner itself, which alterSingle has already moved.
    int32_t m = 1;
    const int64_t divisor = ctx->alpharadbias;
    const int shift = powerOfTwo(divisor);
    while (j < hi || k > lo) {
        if (m >= ctx->radpowerLength) break;  // cannot happen while rad <= initrad
        int64_t a = ctx->radpower[m++];
        if (j < hi) {
            if (j >= 0) {
                int32_t* p = ctx->network[j];
                moveBy(&p[0], b, a, divisor, shift);
                moveBy(&p[1], g, a, divisor, shift);
                moveBy(&p[2], r, a, divisor, shift);
            }
            ++j;
        }
        if (k > lo) {
            if (k < ctx->netsize) {
                int32_t* p = ctx->network[k];
                moveBy(&p[0], b, a, divisor, shift);
                moveBy(&p[1], g, a, divisor, shift);
                moveBy(&p[2], r, a, divisor, shift);
            }
            --k;
        }
    }
}

extern "C" void learn(NeuQuantCtx* ctx) {
    // Without a whole pixel to learn from, the network keeps its starting grey ramp.
    if (ctx->netsize < 1 || ctx->picture == nullptr || ctx->lengthcount < 3) return;
    const int32_t lengthcount = ctx->lengthcount;
    // Below 1509 bytes (503 pixels) sampling is switched off and every pixel is used, in order.
    if (lengthcount < ctx->minpicturebytes) ctx->samplefac = 1;
    const int32_t samplefac = ctx->samplefac;
    ctx->alphadec = 30 + (samplefac - 1) / 3;
    const int64_t samplepixels = lengthcount / (3 * static_cast<int64_t>(samplefac));
    // Splits the samples into about 100 rounds: 300000 bytes at samplefac 10 are 10000 samples, so
    // alpha and the radius shrink after every 100.
    int64_t delta = samplepixels / ctx->ncycles;
    int32_t alpha = ctx->initalpha;
    int32_t radius = ctx->initradius;
    int32_t rad = radiusToRad(ctx, radius);
    setRadpower(ctx, rad, alpha);

    int32_t step;
    if (lengthcount < ctx->minpicturebytes) {
        step = 3;
    } else if (lengthcount % ctx->prime1 != 0) {
        step = 3 * ctx->prime1;
    } else if (lengthcount % ctx->prime2 != 0) {
        step = 3 * ctx->prime2;
    } else if (lengthcount % ctx->prime3 != 0) {
        step = 3 * ctx->prime3;
    } else {
        step = 3 * ctx->prime4;
    }

    // The contest reads the network as columns; the rows a step moves (the
    // winner and its neighbours within rad) are copied back after it.
    if (ctx->netsize > kNeuQuantMaxNetSize) return;
    Columns cols;
    loadColumns(ctx, &cols, 0, ctx->netsize);
    const uint8_t* p = ctx->picture;
    int32_t pix = 0;
    for (int64_t i = 1; i <= samplepixels; ++i) {
        // Pixels are scaled by 16 to match the neurons, leaving four fraction bits for small
        // moves.
        int32_t b = p[pix] << ctx->netbiasshift;
        int32_t g = p[pix + 1] << ctx->netbiasshift;
        int32_t r = p[pix + 2] << ctx->netbiasshift;
        int32_t j = contestOn(ctx, cols, b, g, r);
        alterSingle(ctx, alpha, j, b, g, r);
        if (rad != 0) alterneigh(ctx, rad, j, b, g, r);
        // This must use the rad that alterneigh just used. Shrinking rad first would leave moved
        // rows stale in cols, and the next contest would measure old colours.
        if (j >= 0) loadColumns(ctx, &cols, j - rad, j + rad + 1);
        pix += step;
        // One subtraction is enough, because no step chosen above exceeds lengthcount.
        if (pix >= lengthcount) pix -= lengthcount;
        // Fewer than 100 samples give a delta of 0, which would make the modulo below divide by
        // zero.
        if (delta == 0) delta = 1;
        if (i % delta == 0) {
            // The first round takes alpha from 1024 to 990 when alphadec is 30, and a radius of
            // 2048 to 1980, a reach of 30. Integer division stops either from shrinking once it is
            // below its divisor.
            alpha -= alpha / ctx->alphadec;
            radius -= radius / ctx->radiusdec;
            rad = radiusToRad(ctx, radius);
            // The table depends on both alpha and rad, so it is rebuilt before the next pixel uses
            // it.
            setRadpower(ctx, rad, alpha);
        }
    }
}

// Brings the learned components back to byte scale, 1607 becoming 100. It belongs exactly once
// after learn, as a second call would divide by 16 again.
extern "C" void unbiasnet(NeuQuantCtx* ctx) {
    for (int32_t i = 0; i < ctx->netsize; ++i) {
        int32_t* n = ctx->network[i];
        for (int c = 0; c < 3; ++c) n[c] = floorShift(n[c], ctx->netbiasshift);
        // The palette index is fixed here, before inxBuild sorts the rows, so a neuron can still
        // be traced to its entry afterwards.
        n[3] = i;
    }
}

extern "C" void colorMap(NeuQuantCtx* ctx, uint8_t* palette) {
    // Clamping prevents the narrowing to a byte from wrapping, which would turn 256 into 0.
    auto clampByte = [](int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    for (int32_t i = 0; i < ctx->netsize; ++i) {
        const int32_t* n = ctx->network[i];
        int32_t k = n[3];
        // An index outside the network would write beyond the 3 * netsize bytes the palette must
        // hold.
        if (k < 0 || k >= ctx->netsize) continue;
        palette[3 * k] = clampByte(n[2]);
        palette[3 * k + 1] = clampByte(n[1]);
        palette[3 * k + 2] = clampByte(n[0]);
    }
}

namespace {
// A zeroed table with room for every entry of a GIF colour table.
uint8_t* paletteBlock(int32_t bytes) {
    // A palette of 16 colours needs 48 bytes but still gets 768.
    int32_t size = bytes > 3 * kNeuQuantMaxNetSize ? bytes : 3 * kNeuQuantMaxNetSize;
    uint8_t* block = KavroByteArraySet(size);
    if (block != nullptr) std::memset(block, 0, static_cast<size_t>(size));
    return block;
}
}  // namespace

// The order matters: unbiasnet must follow learn, which works on scaled values, and inxBuild must
// sort the final byte values that searches compare with. The returned block is not kept in the
// record, so finishNeuQuant does not release it and the caller owns it.
extern "C" uint8_t* process(NeuQuantCtx* ctx) {
    if (ctx == nullptr || ctx->network == nullptr) return nullptr;
    learn(ctx);
    unbiasnet(ctx);
    inxBuild(ctx);
    uint8_t* palette = paletteBlock(ctx->netsize * 3);
    if (palette == nullptr) {
        KAGIF_LOG_FAIL();
        return nullptr;
    }
    colorMap(ctx, palette);
    return palette;
}

extern "C" uint8_t* getUserPalette(AGIFEncHandle* handle, NeuQuantCtx* ctx, int32_t extra) {
    (void)extra;
    // The table must hold three bytes for every neuron, or the loop below would read past its end.
    if (handle == nullptr || ctx == nullptr || ctx->network == nullptr || handle->userTable == nullptr ||
        static_cast<int64_t>(ctx->netsize) * 3 > handle->userTableBytes) {
        KAGIF_LOG_FAIL();
        return nullptr;
    }
    const uint8_t* table = handle->userTable;
    for (int32_t i = 0; i < ctx->netsize; ++i) {
        int32_t* n = ctx->network[i];
        // The table is in R, G, B order while c0 is B, hence the reversal. Values stay unscaled
        // because unbiasnet is not run on this path.
        n[0] = table[3 * i + 2];
        n[1] = table[3 * i + 1];
        n[2] = table[3 * i];
        n[3] = i;
    }
    inxBuild(ctx);
    uint8_t* copy = paletteBlock(ctx->netsize * 3);
    if (copy == nullptr) {
        KAGIF_LOG_FAIL_AT(1047);
        return nullptr;
    }
    // The copy keeps the table's own order, which matches the index i stored in each neuron before
    // sorting.
    std::memcpy(copy, table, static_cast<size_t>(ctx->netsize) * 3);
    return copy;
}
