// Output pass of progressive decoding: the inverse DCT of the one-iMCU-row
// coefficient planes into the component sample rows, then the iMCU-row counters
// advance.
#include "jpeg/idct/idct.h"
#include "jpeg/idct/idct_dsp.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr int kRowDone = FENKJ_STATUS_ROW_DONE;
constexpr int kScanDone = FENKJ_STATUS_SCAN_DONE;

struct Kernel {
    IdctKernel fn;
    uint32_t n;  // output cell size
};

// The kernel of the scale shift (the region pass's table), the processor's twin of
// it where it has one (the same bytes); none at shifts 4 to 6.
Kernel kernelFor(uint32_t shift) {
    if (shift > 3) return {nullptr, 0};
    const uint32_t side = 3 - shift;
    const IdctKernel twin = kavro_idct::idctDsp().sized[side][side];
    return {twin != nullptr ? twin : pIDctProgRegionFunc[shift], 8u >> shift};
}

int complete(JpegDecoder* d) {
    ++d->inputiMcuRow;
    ++d->outputiMcuRow;
    if (d->inputiMcuRow >= d->iMcuRows) return kScanDone;
    if (d->imcu != nullptr) {
        d->imcu->resumeColumn = 0;
        d->imcu->mcuRow = 0;
        d->imcu->mcuRowsPerIMcu = 1;
    }
    return kRowDone;
}

// Block rows of a component in this iMCU row: V, fewer in the last row of an image
// whose height is not a multiple of the iMCU height.
uint32_t blockRows(const JpegDecoder* d, const ComponentInfo* c) {
    const uint32_t v = c->v;
    if (d->iMcuRows == 0 || d->inputiMcuRow + 1 < d->iMcuRows || v == 0) return v;
    const uint32_t left = c->heightInBlocks % v;
    return left == 0 ? v : left;
}

// A window of block columns per component, in the component's own sample columns at
// the current scale: blocks starting in [lo, hi) are transformed, block x written at
// column x - lo. hi is also clamped so that no block is written past the component's
// row buffer.
struct Window {
    int64_t lo[FENKJ_MAX_COMPONENTS];
    int64_t hi[FENKJ_MAX_COMPONENTS];
};

// The window's columns in each component: the luma base and right edge scaled by
// the component's share of the MCU width; the right edge keeps one column more, the
// neighbour the upsampling of the window's last pixel reads.
void placeWindow(const JpegDecoder* d, int64_t base, int64_t hi, Window* w) {
    const uint32_t maxH = d->maxH != 0 ? d->maxH : 1;
    for (uint32_t i = 0; i < FENKJ_MAX_COMPONENTS; ++i) {
        const uint32_t h = d->components != nullptr && i < d->componentCount ? d->components[i].h : 0;
        w->lo[i] = base * h / maxH;
        w->hi[i] = h == maxH ? hi : (hi * h + maxH - 1) / maxH + 1;
    }
}

// Sample columns of a component's row buffer (unbounded without a main buffer).
int64_t rowWidth(const JpegDecoder* d, uint32_t i) {
    const MainBuffer* mb = d->mainBuffer;
    if (mb == nullptr || i >= 4 || mb->sampleRowWidth[i] == 0) return INT64_MAX;
    return mb->sampleRowWidth[i];
}

// Transforms the blocks of the window of every component, walking each frame
// component with its own geometry as the whole-width pass does.
void windowedPass(JpegDecoder* d, uint8_t*** rows, const Kernel& k, const Window& w) {
    if (k.fn == nullptr || rows == nullptr || d->components == nullptr) return;
    const uint32_t stride = d->coefficientRowStride;
    const uint32_t maxColumns = stride / 64;
    const int64_t n = k.n;
    for (uint32_t i = 0; i < d->componentCount && i < FENKJ_MAX_COMPONENTS; ++i) {
        const ComponentInfo* c = &d->components[i];
        const int16_t* plane = d->coefficientPlanes[i];
        if (plane == nullptr || rows[i] == nullptr || c->multipliers == nullptr) continue;
        d->currentComponent = i;
        const uint8_t* range = (i == 0 ? d->rangeLimit : d->chromaRangeLimit) + 128;
        const int32_t* mult = c->multipliers->values;
        const int64_t lo = w.lo[i] > 0 ? w.lo[i] : 0;
        int64_t hi = w.hi[i];
        // The last block written must end inside the row buffer.
        const int64_t room = rowWidth(d, i);
        if (room != INT64_MAX && (hi == INT64_MAX || hi > lo + room - n + 1)) hi = lo + room - n + 1;
        const int64_t columns = c->widthInBlocks < maxColumns ? c->widthInBlocks : maxColumns;
        const int64_t first = (lo + n - 1) / n;
        int64_t last = hi == INT64_MAX ? columns : hi > 0 ? (hi + n - 1) / n : 0;  // one past the last block starting below hi
        if (last > columns) last = columns;
        if (first >= last) continue;
        const uint32_t nRows = blockRows(d, c) < d->maxV ? blockRows(d, c) : d->maxV;
        for (uint32_t r = 0; r < nRows; ++r) {
            const int16_t* block = plane + static_cast<size_t>(r) * stride + 64 * first;
            uint8_t** out = rows[i] + static_cast<size_t>(r) * k.n;
            for (int64_t b = first; b < last; ++b, block += 64)
                k.fn(range, mult, block, out, static_cast<uint32_t>(b * n - lo));
        }
    }
}

// The whole width: every block of every frame component, walked with the
// component's own geometry (its V block rows and its block columns), so that any
// first scan, interleaving all, some or one component, reads the planes as they were
// decoded.
int pass(JpegDecoder* d, uint8_t*** rows) {
    Window w;
    for (uint32_t i = 0; i < FENKJ_MAX_COMPONENTS; ++i) {
        w.lo[i] = 0;
        w.hi[i] = INT64_MAX;
    }
    windowedPass(d, rows, kernelFor(d->scaleShift), w);
    return complete(d);
}

// The output row at which a windowed pass starts transforming: now, the first output
// row of this iMCU row in the units of the window.
int64_t windowNow(const JpegDecoder* d, int64_t factor) {
    if (d->scaledHeight == 0) return 0;
    return factor * d->finalHeight * static_cast<int64_t>(d->outputRow) / d->scaledHeight;
}

}  // namespace

extern "C" {

int FENKJ_ProgIDct(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr) return FENKJ_STATUS_ERROR;
    return pass(d, rows);
}

// A window of the whole width, without a region map: every scan was decoded across
// the row; only the blocks of the window's columns, from a group of MCUs left of it,
// are transformed, and only from the iMCU row above the window down to its bottom.
int FENKJ_ProgIDctPartial(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || d->decInfo == nullptr || d->mcuHeight == 0) return FENKJ_STATUS_ERROR;
    const DecInfo* ctx = d->decInfo;
    const int64_t x = ctx->regionX, y = ctx->regionY;
    const int64_t mcuH = d->mcuHeight;
    // Past the window's bottom: nothing more to do.
    if (windowNow(d, 1) > y + ctx->regionHeight) return kScanDone;
    // Above the iMCU row before the window: the row is passed over.
    const int64_t top = ((y - mcuH) / mcuH) * mcuH;
    if (top >= 0 && top > d->outputRow) return complete(d);
    Window w;
    if (ctx->sampleSize > 8) {
        // Below an eighth the window's rows are decoded at eighth scale and averaged
        // down by the output stage with the whole picture's grid: the row starts at
        // the window's x read as an eighth-scale column with bit 0 cleared (where the
        // resampling writers read it) and runs to the end of the row.
        placeWindow(d, x & ~int64_t{1}, static_cast<int64_t>(d->scaledWidth) + 16, &w);
    } else {
        const int64_t base = x & ~int64_t{d->maxH == 2 ? 63 : 31};
        placeWindow(d, base, x + ctx->regionWidth, &w);
    }
    windowedPass(d, rows, kernelFor(d->scaleShift), w);
    return complete(d);
}

// A window decoded from a region map at sample ratio 1, 2, 4 or 8: the blocks of
// each component from the window's aligned start up to the decoded columns.
int FENKJ_RegionProgIDct(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || d->decInfo == nullptr || d->mcuHeight == 0) return FENKJ_STATUS_ERROR;
    const DecInfo* ctx = d->decInfo;
    const int32_t ratio = ctx->sampleSize;
    int bits;
    switch (ratio) {
        case 1: bits = 4; break;
        case 2: bits = 3; break;
        case 4: bits = 2; break;
        case 8: bits = 1; break;
        default: return FENKJ_STATUS_ERROR;
    }
    const int32_t shift = FENKJ_LOGN(ratio);
    const Kernel k = kernelFor(static_cast<uint32_t>(shift));
    const int64_t x = ctx->regionX, y = ctx->regionY, mcuH = d->mcuHeight;
    if (windowNow(d, 1) > y + ctx->regionHeight) return kScanDone;
    const int64_t top = d->cloneLevel != 0 ? (y / mcuH) * mcuH : std::max<int64_t>(((y - mcuH) / mcuH) * mcuH, 0);
    if (d->outputRow < top) return complete(d);
    const int64_t base = x & ~((int64_t{1} << bits) - 1);
    const int64_t right = x + ctx->regionWidth;
    Window w;
    placeWindow(d, base, right, &w);
    // Only the blocks the region decode reached: those starting left of the window's
    // right edge (in full-size samples) in every scan of the component.
    const uint32_t maxH = d->maxH != 0 ? d->maxH : 1;
    for (uint32_t i = 0; i < d->componentCount && i < FENKJ_MAX_COMPONENTS; ++i) {
        const uint32_t h = d->components[i].h != 0 ? d->components[i].h : 1;
        const int64_t blockSamples = 8 * static_cast<int64_t>(maxH) / h;
        const int64_t decoded = (right * ratio + blockSamples - 1) / blockSamples;
        const int64_t end = decoded * k.n;
        if (end < w.hi[i]) w.hi[i] = end;
    }
    windowedPass(d, rows, k, w);
    return complete(d);
}

// Sample ratio 16 or more from a region map: the window reduced to eighth scale by
// f = ratio / 8; the blocks give their DC sample (the later stages reduce further).
int FENKJ_RegionProgIDctMore16(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || d->decInfo == nullptr || d->mcuHeight == 0) return FENKJ_STATUS_ERROR;
    const DecInfo* ctx = d->decInfo;
    const int64_t f = ctx->sampleSize / 8 > 0 ? ctx->sampleSize / 8 : 1;
    const int64_t x = ctx->regionX * f, y = ctx->regionY * f, mcuH = d->mcuHeight;
    const int64_t bottom = (static_cast<int64_t>(ctx->regionY) + ctx->regionHeight) * f;
    if (windowNow(d, f) > bottom) return kScanDone;
    const int64_t top = d->cloneLevel != 0 ? (y / mcuH) * mcuH : std::max<int64_t>(((y - mcuH) / mcuH) * mcuH, 0);
    if (d->outputRow < top) return complete(d);
    const int64_t right = (static_cast<int64_t>(ctx->regionX) + ctx->regionWidth) * f;
    Window w;
    placeWindow(d, x & ~int64_t{1}, right, &w);
    const Kernel k = {FENKJ_DoIdct_1x1, 1};
    windowedPass(d, rows, k, w);
    return complete(d);
}

int32_t FENKJ_LOGN(int32_t n) {
    int32_t count = 0;
    while (n != 0) {
        n /= 2;
        ++count;
    }
    return count - 1;
}

}  // extern "C"
