// Frame decoding: one animated-GIF frame per call onto the persistent canvas,
// and the still decode of the first image.
#include "codec/dec_context.h"
#include "gif_decoder/gif_internal.h"

#include <kavro_agif_decoder.h>

namespace {

void fillPixels(uint32_t* p, int64_t count, uint32_t value) {
    if (count <= 0) return;
    if (value == 0 || value == 0xFFFFFFFFu) {
        memset(p, static_cast<int>(value & 0xFF), static_cast<size_t>(count) * 4);
        return;
    }
    // One run of pixels, then copies of what is filled so far.
    int64_t done = count < 256 ? count : 256;
    for (int64_t i = 0; i < done; ++i) p[i] = value;
    while (done < count) {
        const int64_t n = done < count - done ? done : count - done;
        memcpy(p + done, p, static_cast<size_t>(n) * 4);
        done += n;
    }
}

// The context's two work blocks, allocated once and zeroed for a new animation.
bool prepareWorkBlocks(DecInfo* d) {
    if (d->gifBuffer == nullptr) d->gifBuffer = static_cast<uint8_t*>(fenki::zeroedBlock(FENKI_WORK_BLOCK));
    if (d->gifScratch == nullptr) d->gifScratch = static_cast<uint8_t*>(fenki::zeroedBlock(FENKI_WORK_BLOCK));
    if (d->gifBuffer == nullptr || d->gifScratch == nullptr) return false;
    memset(d->gifBuffer, 0, FENKI_WORK_BLOCK);
    memset(d->gifScratch, 0, FENKI_WORK_BLOCK);
    return true;
}

// A new animation: header, first frame's descriptor and a canvas filled
// with the never-painted value.
GIFDecoderInfo* startAnimation(DecInfo* d, uint32_t* out, int32_t w, int32_t h) {
    if (!prepareWorkBlocks(d)) return nullptr;
    GIFDecoderInfo* g = FENKI_InitializeGIF(d, w, h, 1, reinterpret_cast<uint8_t*>(out));
    if (g == nullptr) return nullptr;
    g->scratch = d->gifScratch;
    int64_t pixels = static_cast<int64_t>(g->outputWidth) * g->outputHeight;
    const int64_t screen = static_cast<int64_t>(g->screenWidth) * g->screenHeight;
    if (screen > pixels) pixels = screen;
    if (!FENKI_SeekImageData(d->io, g) || pixels > FENKI_MAX_PIXELS ||
        (g->canvas = static_cast<uint32_t*>(fenki::allocateBlock(pixels * 4))) == nullptr) {
        FENKI_DelGIFDecoderInfo(g);
        return nullptr;
    }
    g->canvasSize = pixels;
    fillPixels(g->canvas, pixels,
               fenki::transparentOutput(g) ? fenki::backgroundEntry(g) : fenki::transparentPixel(g));
    return g;
}

// A state built by the sample-size set-up gets its canvas (and the pieces
// of the animated path) at its first frame.
bool adoptState(GIFDecoderInfo* g) {
    g->animated = 1;
    if (fenki::fourBytePixels(g->outputFormat)) {
        g->bytesPerPixel = 4;
        g->stride = 4 * g->outputWidth;
    }
    if (!fenki::ensureRowBuffer(g, g->outputWidth)) return false;
    if (g->canvas != nullptr) return true;
    const int64_t pixels = static_cast<int64_t>(g->outputWidth) * g->outputHeight;
    if (pixels > FENKI_MAX_PIXELS) return false;
    g->canvas = static_cast<uint32_t*>(fenki::allocateBlock(pixels * 4));
    if (g->canvas == nullptr) return false;
    g->canvasSize = pixels;
    fillPixels(g->canvas, pixels, fenki::disposalBackground(g));
    return true;
}

// Output columns (or rows) that show source positions before `start`, and
// those that show [start, start + size).
void scaledSpan(int64_t start, int64_t size, int64_t source, int64_t output, int32_t* before, int32_t* inside) {
    int64_t a = fenki::firstOutputFor(start, source, output);
    int64_t b = fenki::firstOutputFor(start + size, source, output);
    *before = static_cast<int32_t>(a);
    *inside = static_cast<int32_t>(b - a);
}

// Copies every canvas row the frame did not compose to the caller's buffer:
// each run of such rows as one block where the buffer's pitch is the canvas
// width, row by row otherwise. Composed rows are found a word of flags at a
// time, so rows the frame never reached cost nothing per row.
void deliverUntouchedRows(const GIFDecoderInfo* g, uint32_t* out) {
    const int64_t width = g->outputWidth, height = g->outputHeight;
    const int64_t pitch = fenki::outputPitch(g);
    const uint8_t* flags = g->rowComposed;
    int64_t r = 0;
    while (r < height) {
        // The next untouched row, then the end of its run.
        const void* at = memchr(flags + r, 0, static_cast<size_t>(height - r));
        if (at == nullptr) break;
        const int64_t first = static_cast<const uint8_t*>(at) - flags;
        const void* stop = memchr(flags + first, 1, static_cast<size_t>(height - first));
        const int64_t end = stop == nullptr ? height : static_cast<const uint8_t*>(stop) - flags;
        const uint32_t* from = g->canvas + first * width;
        if (pitch == width) {
            memcpy(out + first * pitch, from, static_cast<size_t>((end - first) * width) * 4);
        } else {
            for (int64_t k = first; k < end; ++k) {
                memcpy(out + k * pitch, from + (k - first) * width, static_cast<size_t>(width) * 4);
            }
        }
        r = end;
    }
}

void releaseAnimation(DecInfo* d) {
    FENKI_DelGIFDecoderInfo(static_cast<GIFDecoderInfo*>(d->activeState));
    d->activeState = nullptr;
}

}  // namespace

extern "C" AGIFDecodeResult KAVROFENKI_DecodeAGIF(DecInfo* d, uint32_t* out, int32_t w, int32_t h) {
    if (d == nullptr || out == nullptr) return AGIF_DECODE_ERROR;
    GIFDecoderInfo* g = static_cast<GIFDecoderInfo*>(d->activeState);
    if (g == nullptr) {
        g = startAnimation(d, out, w, h);
        if (g == nullptr) return AGIF_DECODE_ERROR;
        kavroHoldActiveState(d, g, KAVROFENKI_DeleteGIFInfo);
    } else if (g->canvas == nullptr || !g->animated) {
        if (!adoptState(g)) {
            releaseAnimation(d);
            return AGIF_DECODE_ERROR;
        }
    }
    if (!fenki::ensureRowFlags(g)) {
        releaseAnimation(d);
        return AGIF_DECODE_ERROR;
    }
    d->frameLeft = g->frameLeft;
    d->frameTop = g->frameTop;
    d->frameWidth = g->frameWidth;
    d->frameHeight = g->frameHeight;
    d->gifDisposal = g->disposal;
    g->origin = reinterpret_cast<uint8_t*>(out);

    const int64_t sh = g->screenHeight, oh = g->outputHeight;
    // Output rows taken to lie above the frame, as reported to callers.
    const int32_t rowsAbove = g->oneToOne ? g->frameTop
                                          : static_cast<int32_t>((g->frameTop * oh + sh / 2) / sh);
    if (!g->oneToOne) {
        int32_t before = 0, inside = 0;
        scaledSpan(g->frameLeft, g->frameWidth, g->screenWidth, g->outputWidth, &before, &inside);
        d->frameLeft = before;
        d->frameWidth = inside;
        d->frameTop = rowsAbove;
    }
    memset(g->rowComposed, 0, static_cast<size_t>(g->outputHeight));
    g->rowTarget = g->rowBuffer;
    g->sourceRow = g->frameTop;
    g->lastInterlacedRow = 0;
    g->nextOutputRow = rowsAbove;
    const int32_t decoded = FENKI_DecodeGIFImage(d->io, g, reinterpret_cast<uint8_t*>(out));
    if (!g->oneToOne) {
        int32_t height = g->nextOutputRow - d->frameTop;
        d->frameHeight = height > 0 ? height : 0;
    }
    d->gifDelay = g->delayMs;

    // Every output row the frame did not compose shows the canvas: the rows
    // above and below it, and rows its data never reached.
    if (fenki::fourBytePixels(g->outputFormat)) deliverUntouchedRows(g, out);

    if (FENKI_SeekImageData(d->io, g)) return AGIF_DECODE_MORE;
    releaseAnimation(d);
    return decoded ? AGIF_DECODE_LAST : AGIF_DECODE_ERROR;
}

extern "C" int32_t KAVROFENKI_DecodeGIF(DecInfo* d, void* buffer, int32_t w, int32_t h) {
    if (d == nullptr || buffer == nullptr || w <= 0 || h <= 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    GIFDecoderInfo* g = static_cast<GIFDecoderInfo*>(d->activeState);
    const bool fromContext = g != nullptr;
    if (g == nullptr) {
        g = FENKI_InitializeGIF(d, w, h, 0, out);
        if (g == nullptr) return 0;
        if (!FENKI_SeekImageData(d->io, g)) {
            FENKI_DelGIFDecoderInfo(g);
            return 0;
        }
        d->gifTransparent = g->transparentFlag ? 1 : 0;
    } else {
        g->origin = out;
        g->animated = 0;
        if (fenki::fourBytePixels(g->outputFormat) && g->bytesPerPixel == 0) {
            g->bytesPerPixel = 4;
            g->stride = 4 * g->outputWidth;
        }
    }
    // The background fill covers the caller's buffer (the output size when
    // the buffer is taken to be exactly that).
    int64_t pixels = static_cast<int64_t>(w) * h;
    if (!fromContext && (g->options & KAVROFENK_OPT_FIT_MASK) == KAVROFENK_OPT_FIT_KEEP) {
        pixels = static_cast<int64_t>(g->outputWidth) * g->outputHeight;
    }
    int32_t result = 0;
    if (pixels <= FENKI_MAX_PIXELS) {
        if (g->outputFormat == KAVROFENK_FORMAT_INDEX8) {
            memset(out, g->transparentIndex & 0xFF, static_cast<size_t>(pixels));
        } else if (fenki::fourBytePixels(g->outputFormat)) {
            uint32_t v = g->globalTable[g->backgroundIndex & 0xFF];
            if (g->transparentFlag && fenki::transparentOutput(g)) v &= 0x00FFFFFFu;
            fillPixels(static_cast<uint32_t*>(buffer), pixels, v);
        }
        g->sourceRow = g->frameTop;
        result = FENKI_DecodeGIFImage(d->io, g, g->origin);
    }
    FENKI_DelGIFDecoderInfo(g);
    if (fromContext) d->activeState = nullptr;
    return result;
}
