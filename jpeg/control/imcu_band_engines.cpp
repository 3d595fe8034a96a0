// Band engines of the reduced scales: a window of the scaled picture (the context's
// region, without a region map) decoded iMCU row by iMCU row. Every MCU of a row is
// decoded; only the blocks whose cells fall inside the window's columns are
// transformed, placed from the window's aligned left edge.
#include "jpeg/common/mode_capability.h"
#include "jpeg/control/control.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/imcu_common.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/idct/idct.h"
#include "jpeg/output/output_common.h"

#include <cstring>
#include <iterator>

using namespace kavro_jpeg;

namespace {

// The window's end tests: with a 1:1 output the position past the window's bottom,
// and in every case a window whose rows are all written.
bool windowDone(const JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    if (d->oneToOne != 0 && imcuWindowPosition(d) > static_cast<int64_t>(ctx->regionY) + ctx->regionHeight)
        return true;
    return static_cast<int64_t>(d->regionRowsWritten) >= ctx->regionHeight;
}

// An MCU decoder's failure in a band: 102 with more than 15 output rows to come (MCU
// row 0 and the column kept), otherwise the MCU goes on flat.
bool mcuFailed(JpegDecoder* d, uint32_t c) {
    if (static_cast<int32_t>(d->scaledHeight) - static_cast<int32_t>(d->outputRow) > 15) {
        d->imcu->mcuRow = 0;
        d->imcu->resumeColumn = c;
        return true;
    }
    clearMcuBytes(d, kImcuBufferBytes);
    return false;
}

// The window's right edge in decoded columns.
int64_t columnLimit(const JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    if (d->finalWidth <= 0) return 0;
    return (d->finalWidth + static_cast<int64_t>(d->scaledWidth) * (ctx->regionX + ctx->regionWidth)) /
           d->finalWidth;
}

// What a band needs of one scan component: its clamp table, multipliers, blocks, the
// left edge of the window in its own columns, and its row buffer's size.
struct BandPlan {
    const uint8_t* range;
    const int32_t* mult;
    uint32_t index;
    uint32_t wide, high, lastColWide, sampleWidth, firstBlock;
    int64_t left;
    int64_t rowWidth;
    uint32_t rowCount;
    int32_t cellWidth, cellHeight;
};

uint32_t planBand(const JpegDecoder* d, int64_t aligned, bool perComponentLeft, bool dctSizes, int32_t cell,
                  BandPlan* plan) {
    const uint32_t n = d->scanComponentCount;
    const uint32_t h0 = d->scanComponents[0]->h != 0 ? d->scanComponents[0]->h : 1;
    uint32_t b0 = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const ComponentInfo* c = d->scanComponents[j];
        BandPlan& p = plan[j];
        p.range = (dctSizes || j == 0 ? d->rangeLimit : d->chromaRangeLimit) + 128;
        p.mult = c->multipliers->values;
        p.index = c->index;
        p.wide = c->mcuBlocksWide;
        p.high = c->mcuBlocksHigh;
        p.lastColWide = c->lastColWidth;
        p.sampleWidth = c->mcuSampleWidth;
        p.firstBlock = b0;
        p.left = perComponentLeft ? aligned * c->h / h0 : aligned;
        p.rowWidth = d->mainBuffer->sampleRowWidth[p.index & 3];
        p.rowCount = d->mainBuffer->sampleRowCount[p.index & 3];
        p.cellWidth = dctSizes ? c->dctWidth : cell;
        p.cellHeight = dctSizes ? c->dctHeight : cell;
        b0 += c->mcuBlockCount;
    }
    return n;
}

// Transforms the blocks of MCU (r, c) whose cells start before `limit` and end past
// the component's left edge, at their column minus that edge (a cell across the edge
// keeps its columns from the edge on); `rowOf(r, v)` gives the first cell
// row of block row v. A cell that would leave its row buffer is not written.
template <class KernelOf, class RowOf>
void transformBand(JpegDecoder* d, uint8_t*** rows, const BandPlan* plan, uint32_t count, uint32_t r, uint32_t c,
                   int64_t limit, bool dctSizes, int32_t cell, KernelOf kernelOf, RowOf rowOf) {
    const bool lastColumn = c + 1 == d->mcusPerRow;
    int16_t* const* blocks = d->imcu->blocks;
    for (uint32_t j = 0; j < count; ++j) {
        const BandPlan& p = plan[j];
        d->currentComponent = j;
        const uint32_t across = lastColumn ? p.lastColWide : p.wide;
        const int64_t x0 = dctSizes ? static_cast<int64_t>(c) * p.sampleWidth
                                    : static_cast<int64_t>(c) * p.sampleWidth * cell / 8;
        for (uint32_t v = 0; v < p.high; ++v) {
            const int64_t top = rowOf(r, v, p);
            if (top < 0 || top + p.cellHeight > p.rowCount) continue;
            for (uint32_t u = 0; u < across; ++u) {
                const int64_t xs = x0 + static_cast<int64_t>(u) * p.cellWidth;
                if (xs + p.cellWidth <= p.left || xs >= limit) continue;
                const int64_t column = xs - p.left;
                if (column + p.cellWidth > p.rowWidth) break;
                const uint32_t b = p.firstBlock + v * p.wide + u;
                if (b >= FENKJ_MAX_BLOCKS_IN_MCU) break;
                IdctKernel kernel = kernelOf(j, b);
                if (kernel == nullptr) continue;
                if (column < 0) {
                    straddlingCell(kernel, p.range, p.mult, blocks[b], rows[p.index] + top, -column, p.cellWidth,
                                   p.cellHeight, p.rowWidth);
                    continue;
                }
                kernel(p.range, p.mult, blocks[b], rows[p.index] + top, static_cast<uint32_t>(column));
            }
        }
    }
}

}  // namespace

extern "C" {

// The band engine without per-component DCT scaling (and the 3/8 scale): cells of N
// samples, the window's left edge x AND the mask (at 3/8 the decoded share of x),
// scaled by each component's H against the first component's.
int FENKJ_PartialDecodeSingleiMcuResizeNto1(JpegDecoder* d, uint8_t*** rows, McuDecodeFn decoder, McuDecodeFn,
                                            DctIndexGetter indexGetter, DctKernelGetter kernelGetter,
                                            int32_t blockSize, int32_t cellSize, uint32_t rowStep,
                                            uint32_t columnStep, int32_t xMask, uint32_t clearSize) {
    if (d == nullptr || !scaledRowReady(d) || decoder == nullptr || indexGetter == nullptr || kernelGetter == nullptr)
        return kError;
    if (blockSize != 8 || cellSize < 1 || cellSize > 8 || columnStep != static_cast<uint32_t>(cellSize) || rowStep > 3)
        return kError;
    const DecInfo* ctx = d->decInfo;
    if (windowDone(d)) return kScanDone;
    if (FENKJ_LookUpOtherThread(d) == FENKJ_HANDOFF_SKIP_ROW) return kRowDone;
    iMcuController* ic = d->imcu;
    const int64_t x = ctx->regionX;
    // At 3/8 the rows start where the writers of the window read its first column
    // (the window is given in 3/8 columns); elsewhere at x AND the mask.
    int64_t aligned = x & xMask;
    if (d->scaleNumerator == 3) {
        aligned = x - kavro_output::regionRowStart(d);
        if (aligned < 0 || (aligned & 1) != 0) return kError;
    }
    // At 1/8 a component whose one-sample cells each span more output columns than
    // the window's alignment (the chroma of 4:1:1-like layouts) would start left of
    // the window: such a band is not decoded.
    if (d->scaleNumerator == 1)
        for (uint32_t j = 0; j < d->scanComponentCount; ++j) {
            const ComponentInfo* c = d->scanComponents[j];
            if (c->h == 0 || static_cast<int64_t>(d->maxH / c->h) * cellSize > -static_cast<int64_t>(xMask))
                return kError;
        }
    BandPlan plan[FENKJ_MAX_COMPONENTS];
    const uint32_t count = planBand(d, aligned, true, false, cellSize, plan);
    const int64_t limit = columnLimit(d);
    const uint32_t* lastNonZero = d->lastNonZero;
    ic->resumeColumn = 0;
    for (uint32_t r = ic->mcuRow; r < ic->mcuRowsPerIMcu; ++r) {
        for (uint32_t c = 0; c < d->mcusPerRow; ++c) {
            d->mcuColumn = c;
            d->mcuRowInIMcu = r;
            clearMcuBytes(d, clearSize);
            if (decoder(d, ic->blocks) == 0 && mcuFailed(d, c)) return kInputShort;
            // Cells of one-component scans stack by MCU row: N rows each.
            transformBand(
                d, rows, plan, count, r, c, limit, false, cellSize,
                [d, lastNonZero, indexGetter, kernelGetter](uint32_t, uint32_t b) {
                    return kernelGetter(d, indexGetter(static_cast<int>(lastNonZero[b])));
                },
                [cellSize](uint32_t mr, uint32_t v, const BandPlan&) {
                    return static_cast<int64_t>(mr + v) * cellSize;
                });
        }
    }
    return kRowDone;
}

// The band engine of 1/8: the generic band engine with one-sample cells and one row
// pointer per MCU row; any other cell geometry is refused.
int FENKJ_PartialDecodeSingleiMcuResize8to1(JpegDecoder* d, uint8_t*** rows, McuDecodeFn decoder,
                                            McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                            DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                            uint32_t, uint32_t columnStep, int32_t xMask, uint32_t clearSize) {
    if (cellSize != 1 || columnStep != 1) return kError;
    return FENKJ_PartialDecodeSingleiMcuResizeNto1(d, rows, decoder, secondDecoder, indexGetter, kernelGetter,
                                                   blockSize, 1, 0, 1, xMask, clearSize);
}

// The band engine under per-component DCT scaling: each component's own kernel and
// cell, the window's left edge x AND the mask for every component (H x that / H of
// the first component at 3/8), the careful MCU decoder in the last column and near
// the bottom, the MCUs above the window passed over.
int FENKJ_PartialDecompressOnepass(JpegDecoder* d, uint8_t*** rows, McuDecodeFn, McuDecodeFn, DctIndexGetter,
                                   DctKernelGetter, int32_t, int32_t, uint32_t, uint32_t, int32_t xMask, uint32_t) {
    if (d == nullptr || !scaledRowReady(d)) return kError;
    const DecInfo* ctx = d->decInfo;
    if (windowDone(d)) return kScanDone;
    if (FENKJ_LookUpOtherThread(d) == FENKJ_HANDOFF_SKIP_ROW) return kRowDone;
    iMcuController* ic = d->imcu;
    const int64_t x = ctx->regionX, y = ctx->regionY, mcuH = d->mcuHeight;
    const bool eighthThree = d->scaleNumerator == 3;
    const int64_t aligned = (eighthThree ? (x * 3) / 8 : x) & xMask;
    // A component whose cells stay subsampled under the scaling (the chroma of
    // 4:1:1-like layouts) has cells wider than the window's alignment: its cell at the
    // window's left edge would start left of it. Such a band is not decoded.
    for (uint32_t j = 0; j < d->scanComponentCount; ++j) {
        const ComponentInfo* c = d->scanComponents[j];
        if (static_cast<int64_t>(c->h) * c->dctWidth != static_cast<int64_t>(d->maxH) * d->baseIdctWidth)
            return kError;
    }
    BandPlan plan[FENKJ_MAX_COMPONENTS];
    const uint32_t count = planBand(d, aligned, eighthThree, true, 0, plan);
    const int64_t limit = columnLimit(d);
    const bool above = y / mcuH > static_cast<int64_t>(d->mainBuffer->iMcuRowCount);
    const IdctKernel* methods = d->idctMethods;
    ic->resumeColumn = 0;
    for (uint32_t r = ic->mcuRow; r < ic->mcuRowsPerIMcu; ++r) {
        for (uint32_t c = 0; c < d->mcusPerRow; ++c) {
            d->mcuColumn = c;
            d->mcuRowInIMcu = r;
            clearMcuBytes(d, kImcuBufferBytes);
            const bool careful = c + 1 == d->mcusPerRow ||
                                 d->outputRow > static_cast<int32_t>(d->scaledHeight) - static_cast<int32_t>(mcuH);
            McuDecodeFn decode = careful ? d->mcuDecoders[FENKJ_MCU_CAREFUL] : d->mcuDecoders[FENKJ_MCU_FAST];
            if (above && c + 1 != d->mcusPerRow) decode = FENKJ_SkipMcu;
            if (decode == nullptr) return kError;
            if (decode(d, ic->blocks) == 0 && mcuFailed(d, c)) return kInputShort;
            transformBand(
                d, rows, plan, count, r, c, limit, true, 0,
                [methods](uint32_t j, uint32_t) { return methods[j]; },
                [](uint32_t mr, uint32_t v, const BandPlan& p) {
                    return static_cast<int64_t>(4) * mr + static_cast<int64_t>(v) * p.cellHeight;
                });
        }
    }
    return kRowDone;
}

// The band engine of 1/16 to 1/64: DC samples of the MCUs of one iMCU row with the
// horizontal decimation of the DC-only decoders (d = shift - 3: d MCUs written, one
// passed over), placed from the window's left edge; then the next 2^d - 1 iMCU rows
// decoded without output.
int FENKJ_PartialDecodeSingleiMcuResizeMore16(JpegDecoder* d, uint8_t*** rows, McuDecodeFn decoder, McuDecodeFn,
                                              DctIndexGetter, DctKernelGetter, int32_t, int32_t, uint32_t, uint32_t,
                                              int32_t xMask, uint32_t) {
    if (d == nullptr || !scaledRowReady(d) || decoder == nullptr) return kError;
    const uint32_t s = d->scaleShift;
    if (s < 4 || s > 6) return kError;
    const uint32_t dec = s - 3;
    const DecInfo* ctx = d->decInfo;
    if (windowDone(d)) return kScanDone;
    if (FENKJ_LookUpOtherThread(d) == FENKJ_HANDOFF_SKIP_ROW) return kRowDone;
    iMcuController* ic = d->imcu;
    // A component whose one-sample cells span more output columns than the window's
    // alignment (the chroma of 4:1:1-like layouts) would start left of the window:
    // such a band is not decoded.
    for (uint32_t j = 0; j < d->scanComponentCount; ++j) {
        const ComponentInfo* c = d->scanComponents[j];
        if (c->h == 0 || static_cast<int64_t>(d->maxH / c->h) > -static_cast<int64_t>(xMask)) return kError;
    }
    BandPlan plan[FENKJ_MAX_COMPONENTS];
    const uint32_t count = planBand(d, ctx->regionX & xMask, true, false, 1, plan);
    // The images the whole-image decode averages (4:4:4, 4:2:2, 4:2:0 at 1/16) are
    // averaged the same way, so that the window equals those columns of the picture.
    if (sixteenthAverages(d)) {
        int64_t left[FENKJ_MAX_COMPONENTS] = {};
        for (uint32_t j = 0; j < count; ++j) left[j] = plan[j].left;
        return averageSixteenthWindow(d, rows, decoder, left);
    }
    const int64_t limit = columnLimit(d);
    ic->resumeColumn = 0;
    for (uint32_t r = ic->mcuRow; r < ic->mcuRowsPerIMcu; ++r) {
        uint32_t counter = 0;
        for (uint32_t c = 0; c < d->mcusPerRow; ++c) {
            d->mcuColumn = c;
            d->mcuRowInIMcu = r;
            if (decoder(d, ic->blocks) == 0 && mcuFailed(d, c)) return kInputShort;
            if (counter == dec) {
                counter = 0;
                continue;
            }
            ++counter;
            const bool lastColumn = c + 1 == d->mcusPerRow;
            for (uint32_t j = 0; j < count; ++j) {
                const BandPlan& p = plan[j];
                const uint32_t across = lastColumn ? p.lastColWide : p.wide;
                const int64_t x0 = (static_cast<int64_t>(p.sampleWidth) * c) >> s;
                for (uint32_t v = 0; v < p.high; ++v) {
                    if (r + v >= p.rowCount) continue;
                    uint8_t* row = rows[p.index][r + v];
                    for (uint32_t u = 0; u < across; ++u) {
                        const int64_t xs = x0 + u;
                        const uint32_t b = p.firstBlock + v * p.wide + u;
                        if (xs < p.left || xs >= limit || xs - p.left >= p.rowWidth || b >= FENKJ_MAX_BLOCKS_IN_MCU)
                            continue;
                        row[xs - p.left] = dcOnlySample(p.range, p.mult[0], ic->blocks[b][0]);
                    }
                }
            }
        }
    }
    // Vertical decimation: the iMCU rows below that no output row takes, up to the
    // scan's last.
    for (uint32_t i = 1; i < (1u << dec) && d->inputiMcuRow + i < d->iMcuRows; ++i)
        for (uint32_t r = 0; r < ic->mcuRowsPerIMcu; ++r)
            for (uint32_t c = 0; c < d->mcusPerRow; ++c) {
                d->mcuColumn = c;
                d->mcuRowInIMcu = r;
                if (decoder(d, ic->blocks) == 0 && mcuFailed(d, c)) return kInputShort;
            }
    return kRowDone;
}

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kBand[] = {routineAddress(&FENKJ_PartialDecodeSingleiMcuResizeNto1),
                             routineAddress(&FENKJ_PartialDecodeSingleiMcuResize8to1),
                             routineAddress(&FENKJ_PartialDecodeSingleiMcuResizeMore16),
                             routineAddress(&FENKJ_PartialDecompressOnepass)};
}  // namespace

extern const ModeCapability kBandEngines = {"band engines", true, kBand, std::size(kBand)};

}  // namespace kavro_jpeg
