// Composition of one decoded frame row onto the animation canvas with the
// frame's disposal and transparency, and its output rows.
//
// Disposal 2 shows the frame and leaves the background under it on the
// canvas; disposal 3 shows the frame and leaves the canvas as it was; every
// other disposal paints the frame onto the canvas. A transparent index shows
// (and keeps) the canvas pixel.
#include "gif_decoder/gif_internal.h"
#include "gif_decoder/kernels/palette_kernels.h"

namespace {

enum class Paint { Canvas, ShowOnly, ShowAndClear };

// Output columns [k0, k1) of one output row; column k shows index
// line[x(k)] where x advances by the sampling rule (or by one at 1:1).
struct Columns {
    int64_t k0, k1;
    int64_t x0, rem0;  // x(k0) - frameLeft and its remainder
    int64_t step, stepRem, den;
    bool unit;

    // Steps x (and its remainder) to the next output column.
    inline void advance(int64_t* x, int64_t* rem) const {
        if (unit) {
            ++*x;
            return;
        }
        *x += step;
        *rem += stepRem;
        if (*rem >= den) {
            *rem -= den;
            ++*x;
        }
    }
};

// The same over scaled columns: output column k shows index line[x(k)].
template <bool kTransparent>
inline void paintSampled(const Columns& c, const uint8_t* line, const uint32_t* table, uint8_t ti, uint32_t* row) {
    int64_t x = c.x0, rem = c.rem0;
    for (int64_t k = c.k0; k < c.k1; ++k) {
        const uint8_t i = line[x];
        if (!kTransparent || i != ti) row[k] = table[i];
        c.advance(&x, &rem);
    }
}

// One output row (`width` pixels; outRow null when the caller's buffer takes
// none). Disposals 2 and 3 paint the output (a copy of the canvas as it
// stands); the others paint the canvas and show it, the frame's columns
// written to both at once when they map one to one and none is transparent.
template <bool kTransparent, Paint kPaint>
void composeRow(const kavro_gif::PaletteKernels& kernels, const Columns& c, const uint8_t* line,
                const uint32_t* table, uint8_t ti, uint32_t background, uint32_t* canvasRow, uint32_t* outRow,
                int64_t width) {
    if (kPaint == Paint::Canvas && outRow != nullptr) {
        if (c.unit && !kTransparent) {
            memcpy(outRow, canvasRow, static_cast<size_t>(c.k0) * 4);
            kernels.paintTwo(line, c.k1 - c.k0, table, canvasRow + c.k0, outRow + c.k0);
            memcpy(outRow + c.k1, canvasRow + c.k1, static_cast<size_t>(width - c.k1) * 4);
        } else {
            // A transparent index leaves whole runs of the canvas as they
            // are: painted and then copied as one block.
            if (c.unit) {
                kernels.paintKeyed(line, c.k1 - c.k0, table, ti, canvasRow + c.k0);
            } else {
                paintSampled<kTransparent>(c, line, table, ti, canvasRow);
            }
            memcpy(outRow, canvasRow, static_cast<size_t>(width) * 4);
        }
        return;
    }
    if (outRow != nullptr) memcpy(outRow, canvasRow, static_cast<size_t>(width) * 4);
    uint32_t* row = kPaint == Paint::Canvas ? canvasRow : outRow;
    if (row != nullptr) {
        if (c.unit) {
            if (kTransparent) {
                kernels.paintKeyed(line, c.k1 - c.k0, table, ti, row + c.k0);
            } else {
                kernels.paint(line, c.k1 - c.k0, table, row + c.k0);
            }
        } else {
            paintSampled<kTransparent>(c, line, table, ti, row);
        }
    }
    if (kPaint == Paint::ShowAndClear) {
        for (int64_t k = c.k0; k < c.k1; ++k) canvasRow[k] = background;
    }
}

using ComposeFn = void (*)(const kavro_gif::PaletteKernels&, const Columns&, const uint8_t*, const uint32_t*, uint8_t,
                           uint32_t, uint32_t*, uint32_t*, int64_t);

ComposeFn pickCompose(bool transparent, int32_t disposal) {
    if (disposal == fenki::kDisposeToBackground) {
        return transparent ? composeRow<true, Paint::ShowAndClear> : composeRow<false, Paint::ShowAndClear>;
    }
    if (disposal == fenki::kDisposeToPrevious) return transparent ? composeRow<true, Paint::ShowOnly> : composeRow<false, Paint::ShowOnly>;
    return transparent ? composeRow<true, Paint::Canvas> : composeRow<false, Paint::Canvas>;
}

}  // namespace

extern "C" int32_t FENKI_MakeFrameLineBuffer(GIFDecoderInfo* g) {
    using fenki::firstOutputFor;
    const int32_t s = g->sourceRow;
    const int32_t n = g->screenWidth - g->frameLeft < g->rowPixels ? g->screenWidth - g->frameLeft : g->rowPixels;
    if (s >= 0 && s < g->screenHeight && n > 0 && g->canvas != nullptr) {
        const int64_t sw = g->screenWidth, sh = g->screenHeight, ow = g->outputWidth, oh = g->outputHeight;
        Columns c;
        int64_t r0, r1;
        if (g->oneToOne) {
            r0 = s;
            r1 = s + 1;
            c = {g->frameLeft, g->frameLeft + n, 0, 0, 1, 0, 1, true};
        } else {
            r0 = firstOutputFor(s, sh, oh);
            r1 = firstOutputFor(s + 1, sh, oh);
            c.k0 = firstOutputFor(g->frameLeft, sw, ow);
            c.k1 = firstOutputFor(g->frameLeft + n, sw, ow);
            int64_t num = c.k0 * sw + sw / 2;
            c.x0 = num / ow - g->frameLeft;
            c.rem0 = num % ow;
            c.step = sw / ow;
            c.stepRem = sw % ow;
            c.den = ow;
            c.unit = false;
        }
        if (r1 > oh) r1 = oh;
        const bool transparent = g->transparentFlag != 0 && g->transparentIndex >= 0;
        const uint8_t ti = static_cast<uint8_t>(g->transparentIndex);
        const uint32_t background = fenki::disposalBackground(g);
        const bool writeOut = fenki::fourBytePixels(g->outputFormat) && g->origin != nullptr;
        const ComposeFn compose = pickCompose(transparent, g->disposal);
        const kavro_gif::PaletteKernels& kernels = kavro_gif::paletteKernels();
        const uint8_t* line = g->indexLine + g->lineStart;
        const int64_t pitch = fenki::outputPitch(g);
        for (int64_t r = r0; r < r1; ++r) {
            uint32_t* canvasRow = g->canvas + r * ow;
            uint32_t* outRow = writeOut ? reinterpret_cast<uint32_t*>(g->origin) + r * pitch : nullptr;
            compose(kernels, c, line, g->currentTable, ti, background, canvasRow, outRow, ow);
            if (g->rowComposed != nullptr && r < g->rowComposedSize) g->rowComposed[r] = 1;
            g->nextOutputRow = static_cast<int32_t>(r + 1);
            if (g->interlaced && r + 1 > g->lastInterlacedRow) g->lastInterlacedRow = static_cast<int32_t>(r + 1);
        }
    }
    // Rows outside the screen are stepped over too, so an interlaced frame
    // that reaches below the screen keeps its later passes.
    return fenki::advanceRow(g) ? 1 : 0;
}
