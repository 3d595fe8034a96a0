// Set-up of a decode: the state, the header, and the output geometry fitted
// to the caller's requested size.
#include "gif_decoder/gif_internal.h"

namespace {

struct Size {
    int64_t w, h;
};

// The output size for a screen shown in a target, by the fit policy bits.
Size fitOutput(Size screen, Size target, DecOption options, bool* oneToOne) {
    const int64_t sw = screen.w, sh = screen.h, tw = target.w, th = target.h;
    Size out = screen;
    *oneToOne = false;
    if ((options & KAVROFENK_OPT_FIT_MASK) == KAVROFENK_OPT_FIT_EXACT) {
        out = target;
        *oneToOne = tw == sw && th == sh;
    } else if (tw >= sw && th >= sh) {
        *oneToOne = true;
    } else if ((sh * tw / sw == th || sw * th / sh == tw) && tw <= sw && th <= sh) {
        out = target;
    } else if (tw < sw && sh * tw / sw <= th) {
        out = {tw, sh * tw / sw};
    } else {
        out = {sw * th / sh, th};
    }
    // A very wide or tall screen fitted into a small target keeps at least
    // one pixel on each side.
    if (out.w < 1) out.w = 1;
    if (out.h < 1) out.h = 1;
    return out;
}

}  // namespace

extern "C" GIFDecoderInfo* FENKI_InitializeGIF(DecInfo* d, int32_t w, int32_t h, int32_t animated, uint8_t* out) {
    if (d == nullptr || d->io == nullptr || w <= 0 || h <= 0) return nullptr;
    // Rotated output is not produced by this decoder.
    if (((d->options >> 2) & 3) != 0) return nullptr;
    // Format 1 (three bytes per pixel) has no row writer.
    if (d->outputFormat == KAVROFENK_FORMAT_RGB888) return nullptr;
    GIFDecoderInfo* g = static_cast<GIFDecoderInfo*>(fenki::zeroedBlock(sizeof(GIFDecoderInfo)));
    if (g == nullptr) return nullptr;
    if (!FENKI_CreateGIFDecoderInfo(g)) {
        FENKI_DelGIFDecoderInfo(g);
        return nullptr;
    }
    g->animated = animated;
    g->input->io = d->io;
    g->outputFormat = d->outputFormat;
    g->scratch = d->gifBuffer;
    g->options = d->options;
    g->transparentIndex = -1;
    if (!FENKI_ParseGIFHeader(d->io, g)) {
        FENKI_DelGIFDecoderInfo(g);
        return nullptr;
    }
    g->rotation = 0;
    g->requestWidth = w;
    bool oneToOne = false;
    Size output = fitOutput({g->screenWidth, g->screenHeight}, {w, h}, g->options, &oneToOne);
    if (output.w * output.h > FENKI_MAX_PIXELS) {
        FENKI_DelGIFDecoderInfo(g);
        return nullptr;
    }
    g->outputWidth = static_cast<int32_t>(output.w);
    g->outputHeight = static_cast<int32_t>(output.h);
    g->oneToOne = oneToOne ? 1 : 0;
    if ((g->options & KAVROFENK_OPT_FIT_MASK) == KAVROFENK_OPT_FIT_KEEP) {
        // The buffer is exactly the output size.
        w = g->outputWidth;
        h = g->outputHeight;
    }
    // Pixel size and row stride of the caller's buffer; the output is
    // centred in it.
    int32_t pixelBytes = 0;
    switch (g->outputFormat) {
        case KAVROFENK_FORMAT_RGB565:
            g->bytesPerPixel = 1;
            g->stride = w;
            pixelBytes = 2;
            break;
        case KAVROFENK_FORMAT_RGBA8888:
        case KAVROFENK_FORMAT_BGRA8888:
            g->bytesPerPixel = 4;
            g->stride = 4 * w;
            pixelBytes = 4;
            break;
        case KAVROFENK_FORMAT_INDEX8:
            // Index bytes: one per pixel, rows of the buffer's width.
            g->bytesPerPixel = 1;
            g->stride = w;
            pixelBytes = 1;
            break;
        default:
            break;
    }
    const int64_t offset = ((static_cast<int64_t>(w) - g->outputWidth) >> 1) +
                           static_cast<int64_t>(w) * ((static_cast<int64_t>(h) - g->outputHeight) >> 1);
    g->origin = out != nullptr ? out + offset * pixelBytes : nullptr;
    if (!fenki::ensureIndexLine(g, g->screenWidth) ||
        !fenki::ensureRowBuffer(g, g->outputWidth > g->screenWidth ? g->outputWidth : g->screenWidth)) {
        FENKI_DelGIFDecoderInfo(g);
        return nullptr;
    }
    d->outputWidth = g->outputWidth;
    d->outputHeight = g->outputHeight;
    return g;
}
