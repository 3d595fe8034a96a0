// Row output: the interlace row order, the still-image row writers (straight
// into the caller's buffer) and the canvas row copies of the animated path.
#include "gif_decoder/gif_internal.h"

namespace fenki {

// Writes one decoded row to the caller's buffer and moves on to the next. FENKI_WriteTheLine
// chooses the writer from the animated and oneToOne flags, then steps sourceRow. Still writers
// turn the frame's index line into pixels or raw indices, while animated ones copy a finished
// canvas row from rowTarget.
bool advanceRow(GIFDecoderInfo* g) {
    switch (g->interlacePass) {
        case 0:
            g->sourceRow += 1;
            return true;
        case 1:
        case 2:
            g->sourceRow += 8;
            break;
        case 3:
            g->sourceRow += 4;
            break;
        case 4:
            g->sourceRow += 2;
            break;
        default:
            return false;
    }
    // Passes without a row inside the frame are passed over.
    const int32_t top = g->frameTop;
    const int32_t bottom = top + g->frameHeight;
    // A loop, because short frames can skip whole passes: with top 0 and height 3, row 0 steps to
    // 8, pass 2 starts at 4 (also outside), and pass 3 yields row 2. The order is 0, 2, 1, after
    // which the pass becomes 0.
    while (g->interlacePass != 0 && g->sourceRow >= bottom) {
        switch (g->interlacePass) {
            case 1:
                g->interlacePass = 2;
                g->sourceRow = top + 4;
                break;
            case 2:
                g->interlacePass = 3;
                g->sourceRow = top + 2;
                break;
            case 3:
                g->interlacePass = 4;
                g->sourceRow = top + 1;
                break;
            default:
                g->interlacePass = 0;
                break;
        }
    }
    return true;
}

}  // namespace fenki

namespace {

// The pixel a still decode writes for index i.
inline uint32_t stillPixel(const GIFDecoderInfo* g, uint8_t i) {
    uint32_t v = g->currentTable[i];
    // Transparent output keeps the entry's colour with its top byte cleared; other modes write 0.
    if (g->transparentFlag && i == g->transparentIndex) v = fenki::transparentOutput(g) ? (v & 0x00FFFFFFu) : 0u;
    return v;
}

// Frame columns of the current row that lie on the screen; 0 when none.
inline int32_t visibleColumns(const GIFDecoderInfo* g) {
    // Screen width 100 and left 90 leave 10 columns of a 30-pixel row. A frame starting beyond the
    // screen gives a negative count, hence the callers' n <= 0 test.
    int32_t n = g->screenWidth - g->frameLeft;
    return n < g->rowPixels ? n : g->rowPixels;
}

// Copies one canvas row (rowTarget) to output row sourceRow.
void copyCanvasRow(GIFDecoderInfo* g, uint8_t* out) {
    if (g->sourceRow < 0 || g->sourceRow >= g->outputHeight || !fenki::fourBytePixels(g->outputFormat)) return;
    // The pitch counts pixels, so the pointer is cast before the offset is added.
    uint32_t* dst = reinterpret_cast<uint32_t*>(out) + fenki::outputPitch(g) * g->sourceRow;
    memcpy(dst, g->rowTarget, static_cast<size_t>(g->outputWidth) * 4);
}

}  // namespace

extern "C" void FENKI_WriteGIFOneToOneRow(GIFDecoderInfo* g, uint8_t* out) {
    const int32_t s = g->sourceRow;
    if (s < 0 || s >= g->screenHeight) return;
    const int32_t n = visibleColumns(g);
    if (n <= 0) return;
    const uint8_t* line = g->indexLine + g->lineStart;
    if (g->outputFormat == KAVROFENK_FORMAT_INDEX8) {
        memcpy(out + g->frameLeft + static_cast<int64_t>(g->stride) * s, line, static_cast<size_t>(n));
    } else if (fenki::fourBytePixels(g->outputFormat) && g->bytesPerPixel > 0) {
        // The stride is in bytes; dividing by the pixel size gives the row step in pixels.
        uint32_t* dst = reinterpret_cast<uint32_t*>(out) + g->frameLeft +
                        static_cast<int64_t>(g->stride / g->bytesPerPixel) * s;
        for (int32_t x = 0; x < n; ++x) dst[x] = stillPixel(g, line[x]);
    }
}

extern "C" void FENKI_DownsizeGIFRow(GIFDecoderInfo* g, uint8_t* out) {
    using fenki::firstOutputFor;
    const int32_t s = g->sourceRow;
    if (s < 0 || s >= g->screenHeight) return;
    const int32_t n = visibleColumns(g);
    if (n <= 0) return;
    const bool index8 = g->outputFormat == KAVROFENK_FORMAT_INDEX8;
    if (!index8 && !(fenki::fourBytePixels(g->outputFormat) && g->bytesPerPixel > 0)) return;
    const int64_t sw = g->screenWidth, sh = g->screenHeight, ow = g->outputWidth, oh = g->outputHeight;
    // Output rows sampling this source row, possibly none. For 10 rows shrunk to 4, source row 1
    // fills output row 0, while row 2 gives the empty range 1 to 1. Ranges of neighbouring rows
    // meet without overlap, so interlaced order works too.
    const int64_t r0 = firstOutputFor(s, sh, oh), r1 = firstOutputFor(s + 1, sh, oh);
    const int64_t k0 = firstOutputFor(g->frameLeft, sw, ow), k1 = firstOutputFor(g->frameLeft + n, sw, ow);
    const uint8_t* line = g->indexLine + g->lineStart;
    const int64_t pitch = index8 ? g->stride : g->stride / g->bytesPerPixel;
    for (int64_t r = r0; r < r1; ++r) {
        // x follows (k*sw + sw/2) / ow by its quotient and remainder.
        int64_t num = k0 * sw + sw / 2;
        // For sw 10 and ow 4 this starts at column 1, remainder 1, and the loop then visits 3, 6
        // and 8.
        int64_t x = num / ow, rem = num % ow;
        const int64_t step = sw / ow, stepRem = sw % ow;
        for (int64_t k = k0; k < k1; ++k) {
            // x is a screen column, but the line starts at the frame's left edge.
            uint8_t i = line[x - g->frameLeft];
            if (index8) {
                out[k + pitch * r] = i;
            } else {
                reinterpret_cast<uint32_t*>(out)[k + pitch * r] = stillPixel(g, i);
            }
            x += step;
            rem += stepRem;
            // Both remainders are below ow, so one carry is enough.
            if (rem >= ow) {
                rem -= ow;
                ++x;
            }
        }
    }
}

extern "C" void FENKI_WriteAGIFOneToOneRow(GIFDecoderInfo* g, uint8_t* out) { copyCanvasRow(g, out); }

// Same copy as the one-to-one case, since a canvas row already has the output width.
extern "C" void FENKI_DownsizeAGIFRow(GIFDecoderInfo* g, uint8_t* out) { copyCanvasRow(g, out); }

extern "C" int32_t FENKI_WriteTheLine(GIFDecoderInfo* g, uint8_t* out) {
    if (g->animated) {
        if (g->oneToOne) {
            FENKI_WriteAGIFOneToOneRow(g, out);
        } else if (g->sourceRow < g->screenHeight) {
            FENKI_DownsizeAGIFRow(g, out);
        }
    } else if (g->oneToOne) {
        FENKI_WriteGIFOneToOneRow(g, out);
    } else {
        FENKI_DownsizeGIFRow(g, out);
    }
    // Stepping comes last because the writers read sourceRow; it happens even when the row was not
    // written.
    return fenki::advanceRow(g) ? 1 : 0;
}
