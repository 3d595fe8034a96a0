// Wu quantiser driver: record set-up, partition into boxes, palette and the
// global-palette modes (0 one frame; 1 accumulate; 2 partition the accumulated
// statistics; 3 reuse the saved palette and tag table).
#include "agif_encoder/quantizers/wu_quantizer.h"

#include "agif_encoder/encoder_log.h"

#include <kavrofenk_os.h>

#include <cstring>

namespace {

inline float toFloat(int64_t v) { return static_cast<float>(static_cast<double>(v)); }

// A box with a large share of the pixels can compute a slightly negative
// single-precision variance; it stays a candidate for splitting.
void largeBoxRule(WuQuantCtx* ctx, const WuBox& box, float* variance) {
    // Must be the same set of statistics that Cut and Var read for this mode.
    const int64_t* wt = ctx->globalPaletteMode == 2 ? ctx->keptWt : ctx->wt;
    if (*variance < 0.0f && toFloat(Vol(&box, wt)) / static_cast<float>(ctx->pixelCount) > 0.3f && box.vol > 64) {
        *variance = static_cast<float>(box.vol);
    }
}

// Repeatedly splits the box with the largest variance, then labels the cells and averages each box
// into a palette entry. The moments must already be running sums from M3d.
void partition(WuQuantCtx* ctx, WuBox* cube, uint8_t* tag) {
    float vv[256] = {};
    cube[0].r0 = cube[0].g0 = cube[0].b0 = 0;
    // Exclusive 0 to inclusive 32 takes in every colour slot and leaves out the border planes.
    cube[0].r1 = cube[0].g1 = cube[0].b1 = 32;
    int32_t next = 0;
    int32_t boxes = ctx->boxCount < 256 ? ctx->boxCount : 256;
    for (int32_t i = 1; i < boxes; ++i) {
        if (Cut(ctx, &cube[next], &cube[i])) {
            // A single cell cannot be cut, so it gets 0 and is not picked again.
            vv[next] = cube[next].vol > 1 ? Var(ctx, &cube[next]) : 0.0f;
            vv[i] = cube[i].vol > 1 ? Var(ctx, &cube[i]) : 0.0f;
            if (cube[i].vol > 1) largeBoxRule(ctx, cube[i], &vv[i]);
            largeBoxRule(ctx, cube[next], &vv[next]);
        } else {
            // Retires a box that cannot be split; stepping i back lets the next box try for the
            // same slot.
            vv[next] = 0.0f;
            --i;
        }
        next = 0;
        float largest = vv[0];
        for (int32_t k = 1; k <= i; ++k) {
            if (vv[k] > largest) {
                largest = vv[k];
                next = k;
            }
        }
        // Nothing left is worth splitting, so fewer boxes than asked for are made.
        if (largest <= 0.0f) break;
    }
    const int64_t* wt = ctx->globalPaletteMode == 2 ? ctx->keptWt : ctx->wt;
    const int64_t* mr = ctx->globalPaletteMode == 2 ? ctx->keptMr : ctx->mr;
    const int64_t* mg = ctx->globalPaletteMode == 2 ? ctx->keptMg : ctx->mg;
    const int64_t* mb = ctx->globalPaletteMode == 2 ? ctx->keptMb : ctx->mb;
    // Slots that were not reached are still all zero: they mark no cell, have weight 0 and become
    // black entries.
    for (int32_t k = 0; k < boxes; ++k) {
        Mark(&cube[k], k, tag);
        int64_t w = Vol(&cube[k], wt);
        if (w != 0) {
            // Integer division drops the fraction of the mean: a sum of 50 over 3 pixels gives 16.
            ctx->paletteR[k] = static_cast<uint8_t>(Vol(&cube[k], mr) / w);
            ctx->paletteG[k] = static_cast<uint8_t>(Vol(&cube[k], mg) / w);
            ctx->paletteB[k] = static_cast<uint8_t>(Vol(&cube[k], mb) / w);
        } else {
            ctx->paletteR[k] = ctx->paletteG[k] = ctx->paletteB[k] = 0;
        }
    }
}

}  // namespace

extern "C" int32_t initWuQuant(WuQuantCtx* ctx, int32_t width, int32_t height, uint8_t* pixels) {
    if (ctx == nullptr) return 0;
    // Clears the kept pointers and globalPaletteMode too, so they have to be set after this call.
    std::memset(ctx, 0, sizeof *ctx);
    ctx->width = width;
    ctx->height = height;
    ctx->pixels = pixels;
    ctx->pixelCount = width * height;
    ctx->boxCount = kWuBoxCount;
    size_t n = ctx->pixelCount > 0 ? static_cast<size_t>(ctx->pixelCount) : 0;
    // The extra byte keeps the request above zero for an empty frame, so null can be read as
    // failure.
    ctx->cellIndices = static_cast<uint16_t*>(KAVROFENK_OsMalloc(n * sizeof(uint16_t) + 1));
    ctx->outputIndices = static_cast<uint8_t*>(KAVROFENK_OsMalloc(n + 1));
    if (ctx->cellIndices == nullptr || ctx->outputIndices == nullptr) {
        KAGIF_LOG_FAIL_AT(86);
        return 0;
    }
    std::memset(ctx->cellIndices, 0, n * sizeof(uint16_t));
    std::memset(ctx->outputIndices, 0, n);
    return 1;
}

extern "C" void destroyWuQuant(WuQuantCtx* ctx) {
    if (ctx == nullptr) return;
    KAVROFENK_OsFree(ctx->cellIndices);
    KAVROFENK_OsFree(ctx->outputIndices);
    // With this pointer null, makeIndexBuffer and Hist3d refuse the record instead of using freed
    // memory.
    ctx->cellIndices = nullptr;
    ctx->outputIndices = nullptr;
}

// The result is the record's own outputIndices, which lasts until destroyWuQuant. Null is also the
// normal result of mode 1, so callers cannot treat it as an error there.
extern "C" uint8_t* WuQuantizer(WuQuantCtx* ctx, int32_t keepTag) {
    if (ctx == nullptr) return nullptr;
    int32_t mode = ctx->globalPaletteMode;
    if (mode < 0 || mode > 3) mode = ctx->globalPaletteMode = 0;  // unknown modes work as one frame
    bool kept = mode == 1 || mode == 2;
    if (kept && (ctx->keptWt == nullptr || ctx->keptMr == nullptr || ctx->keptMg == nullptr ||
                 ctx->keptMb == nullptr || ctx->keptM2 == nullptr)) {
        return nullptr;
    }
    // Adds to arrays that initWuQuant zeroed and M3d then sums in place, so a record needs setting
    // up again before another mode 0 run.
    if (mode == 0 && !Hist3d(ctx, ctx->wt, ctx->mr, ctx->mg, ctx->mb, ctx->m2)) return nullptr;
    if (mode == 1) {
        Hist3d(ctx, ctx->keptWt, ctx->keptMr, ctx->keptMg, ctx->keptMb, ctx->keptM2);
        return nullptr;  // the frame only feeds the statistics
    }
    uint8_t* tag;
    if (mode == 0) {
        tag = static_cast<uint8_t*>(KAVROFENK_OsMalloc(kWuCells));
        if (tag == nullptr) {
            KAGIF_LOG_FAIL();
            return nullptr;
        }
        std::memset(tag, 0, kWuCells);
    } else {
        // Not cleared first: in mode 2 the boxes together cover every colour slot, and mode 3
        // needs the old labels.
        tag = ctx->keptTag;
        if (tag == nullptr) return nullptr;
    }
    if (mode != 3) {
        if (mode == 2) {
            // Overwrites the accumulated histogram with running sums, so no further frame can be
            // added to it afterwards.
            M3d(ctx->keptWt, ctx->keptMr, ctx->keptMg, ctx->keptMb, ctx->keptM2);
        } else {
            M3d(ctx->wt, ctx->mr, ctx->mg, ctx->mb, ctx->m2);
        }
        // The zero fill matters, as partition also visits boxes it never made.
        WuBox cube[256] = {};
        partition(ctx, cube, tag);
    }
    // Comes after partition, which sets the palette and labels; mode 3 uses those already present.
    dither(ctx, tag);
    bool ok = true;
    // Only mode 0 gets past the pointer test. The table is allocated once and overwritten on later
    // calls.
    if (keepTag && tag != ctx->keptTag) {
        if (ctx->keptTag == nullptr) ctx->keptTag = static_cast<uint8_t*>(KAVROFENK_OsMalloc(kWuCells));
        if (ctx->keptTag != nullptr) {
            std::memcpy(ctx->keptTag, tag, kWuCells);
        } else {
            KAGIF_LOG_FAIL();
            ok = false;
        }
    }
    // In the other modes tag is keptTag itself and has to survive for later frames.
    if (mode == 0) KAVROFENK_OsFree(tag);
    return ok ? ctx->outputIndices : nullptr;
}
