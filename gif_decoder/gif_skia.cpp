// Sample-size entry points for an image-decoder client that drives the GIF
// decoder by an integer sample size, and the stubs of an iterative interface.
#include "codec/dec_context.h"
#include "gif_decoder/gif_internal.h"

#include <kavro_agif_decoder.h>
#include <kavro_internal/agif_sample_size.h>

#include <stdlib.h>

namespace {

// Largest screen side of an animation built by the sample-size set-up.
constexpr int32_t kMaxAnimatedSide = 10000;

}  // namespace

// Sets the output geometry, then has the index line made afresh, at least as wide as the screen
// however small the output is. A format outside the switch leaves stride and pixel size as they
// were. Returns 0 for a null state or when the index line cannot be allocated.
extern "C" int32_t FENKI_InitializeGIF_SKIA(GIFDecoderInfo* g, int32_t w, int32_t h) {
    if (g == nullptr) return 0;
    g->outputHeight = h;
    g->requestWidth = g->outputWidth = w;
    switch (g->outputFormat) {
        case KAVROFENK_FORMAT_INDEX8:
            g->stride = w;
            g->bytesPerPixel = 1;
            break;
        case KAVROFENK_FORMAT_RGB888:
        case KAVROFENK_FORMAT_I420:
        case KAVROFENK_FORMAT_RGBA8888:
        case KAVROFENK_FORMAT_BGRA8888:
            // The row writers need the pixel size and stride of 32-bit output.
            g->stride = 4 * w;
            g->bytesPerPixel = 4;
            break;
        default:
            break;
    }
    // ensureIndexLine() keeps a block that is large enough, so the old one is dropped here to
    // force a zeroed one. The pointer is cleared because renew() releases whatever it still holds.
    fenki::release(g->indexLine);
    g->indexLine = nullptr;
    g->indexLineSize = 0;
    return fenki::ensureIndexLine(g, g->screenWidth) ? 1 : 0;
}

// Until the state is handed to d, each failure deletes it here. After that d holds it together
// with its delete function, so later failures just return 0.
extern "C" int32_t KAVROFENKI_ParseGIFHeader_SKIA(IOStream* io, DecInfo* d, int32_t s, void* animated) {
    if (s < 1 || io == nullptr || d == nullptr) return 0;
    GIFDecoderInfo* g = static_cast<GIFDecoderInfo*>(fenki::zeroedBlock(sizeof(GIFDecoderInfo)));
    if (g == nullptr) return 0;
    if (!FENKI_CreateGIFDecoderInfo(g)) {
        // Deleting a half-made state works because it began as a zeroed block: parts that were not
        // allocated are null.
        FENKI_DelGIFDecoderInfo(g);
        return 0;
    }
    g->input->io = io;
    g->transparentIndex = -1;
    g->outputFormat = d->outputFormat;
    if (!fenki::readScreen(io, g) || (animated != nullptr && (g->screenWidth > kMaxAnimatedSide ||
                                                              g->screenHeight > kMaxAnimatedSide))) {
        FENKI_DelGIFDecoderInfo(g);
        return 0;
    }
    if (g->globalCount > 0) {
        g->currentTable = g->globalTable;
        g->currentCount = g->globalCount;
    } else {
        // Without global colours currentTable is not set here. The mask keeps the background index
        // within 0..255.
        g->globalTable[g->backgroundIndex & 0xFF] = 0;
    }
    d->imageWidth = g->screenWidth;
    d->imageHeight = g->screenHeight;
    // A state left by an earlier set-up would otherwise be lost.
    kavroReleaseActiveState(d);
    kavroHoldActiveState(d, g, KAVROFENKI_DeleteGIFInfo);

    const int32_t sw = g->screenWidth, sh = g->screenHeight;
    int32_t width, height;
    // Each side is divided by the sample size, rounding down but not below 1. A 100x40 screen with
    // s = 50 gives 2x1, a 40x100 screen gives 1x2, and s = 200 gives 1x1 for both.
    if (s <= sw) {
        width = sw / s;
        height = s > sh ? 1 : sh / s;
    } else if (s > sh) {
        width = height = 1;
    } else {
        width = 1;
        height = sh / s;
    }
    if (width < 1 || height < 1) return 1;
    if (!FENKI_InitializeGIF_SKIA(g, width, height)) return 0;
    d->outputWidth = width;
    d->outputHeight = height;
    if (s == 1) g->oneToOne = 1;
    if (!FENKI_SeekImageData(io, g)) return 0;
    if (animated != nullptr) {
        g->animated = 1;
        g->canvas = nullptr;
        if (!fenki::ensureRowBuffer(g, sw)) return 0;
    }
    return 1;
}

// Changes the output size of a state that is already set up.
extern "C" int32_t KAVROFENKI_SetGIF_SKIA(DecInfo* d, int32_t w, int32_t h) {
    if (d == nullptr || d->activeState == nullptr || w <= 0 || h <= 0) return 0;
    GIFDecoderInfo* g = static_cast<GIFDecoderInfo*>(d->activeState);
    // Widened before multiplying: 70000 x 70000 is 4,900,000,000, more than 32 bits hold.
    const int64_t pixels = static_cast<int64_t>(w) * h;
    // A canvas already made keeps its size: a larger output is refused
    // rather than composed past its end.
    if (pixels > FENKI_MAX_PIXELS || (g->canvas != nullptr && pixels > g->canvasSize)) return 0;
    // Done before the geometry changes, so a failed allocation leaves the old output size in
    // force.
    if (g->rowBuffer != nullptr && !fenki::ensureRowBuffer(g, w)) return 0;
    g->oneToOne = 0;
    return FENKI_InitializeGIF_SKIA(g, w, h);
}

// Each out pointer may be null and is then skipped. On a 0 return none of them is written.
extern "C" int32_t KAVROFENKI_GetColorInfo(DecInfo* d, int32_t* count, int32_t* index, int32_t* delay) {
    if (d == nullptr || d->activeState == nullptr) return 0;
    const GIFDecoderInfo* g = static_cast<const GIFDecoderInfo*>(d->activeState);
    if (index != nullptr) *index = g->transparentIndex;
    if (count != nullptr) *count = g->currentCount;
    if (delay != nullptr) *delay = g->delayMs;
    return 1;
}

// For BGRA output the colours are converted in the state's own table, and that table is returned,
// not a copy.
extern "C" uint32_t* KAVROFENKI_GetColorMap(DecInfo* d) {
    if (d == nullptr || d->activeState == nullptr) return nullptr;
    GIFDecoderInfo* g = static_cast<GIFDecoderInfo*>(d->activeState);
    if (g->currentTable != nullptr && g->outputFormat == KAVROFENK_FORMAT_BGRA8888) {
        for (int32_t i = 0; i < g->currentCount && i < FENKI_TABLE_ENTRIES; ++i) {
            uint32_t v = g->currentTable[i];
            // Swaps the lowest and third bytes and keeps the other two: 0x11223344 becomes
            // 0x11443322.
            g->currentTable[i] = (v & 0xFF00FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu);
        }
    }
    return g->currentTable;
}

// The elements go back through KAVROFENK_OsFree but the array itself through free(), so the array
// must come from malloc. With n of 0 or less only the array is freed.
extern "C" void KAVROFENKI_DeleteGIFInfo_SKIA(void** buffers, int32_t n) {
    if (buffers == nullptr) return;
    for (int32_t i = 0; i < n; ++i) {
        if (buffers[i] != nullptr) {
            KAVROFENK_OsFree(buffers[i]);
            buffers[i] = nullptr;
        }
    }
    free(static_cast<void*>(buffers));
}

extern "C" int32_t KAVROFENKI_AborAGIF(DecInfo*) { return 0; }

extern "C" int32_t KAVROFENKI_DecodeAGIFIter(void) { return 0; }

extern "C" int32_t KAVROFENKI_AbortGIFIter(void) { return 0; }
