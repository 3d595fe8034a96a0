// iMCU-row decoders of the reduced scales (1/2, 1/4, 1/8 and 3/8): every block goes
// through the reduced-coefficient MCU decoders and a reduced inverse DCT into a
// smaller cell. The fixed-scale decoders serve whole images without per-component
// DCT scaling; the generic engine takes the scale as parameters.
#include "jpeg/common/mode_capability.h"
#include "jpeg/control/control.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/imcu_common.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/entropy/scaled_run.h"
#include "jpeg/idct/idct.h"
#include "jpeg/output/output_common.h"

#include <cstdint>
#include <cstring>
#include <iterator>

using namespace kavro_jpeg;

namespace {

// An MCU decoder's failure: 102 with more than 15 output rows to come (the position
// is kept), otherwise the MCU goes on flat.
bool mcuFailed(JpegDecoder* d, uint32_t r, uint32_t c) {
    if (static_cast<int32_t>(d->scaledHeight) - static_cast<int32_t>(d->outputRow) > 15) {
        d->imcu->mcuRow = r;
        d->imcu->resumeColumn = c;
        return true;
    }
    clearMcuBytes(d, kImcuBufferBytes);
    return false;
}

// What one scan component's blocks need in one iMCU row.
struct Plan {
    const uint8_t* range;
    const int32_t* mult;
    uint32_t index;  // position in the frame
    uint32_t wide, high, lastColWide;
    uint32_t sampleWidth;
    uint32_t firstBlock;
    int64_t rowWidth;  // samples per row of the component's buffer
    uint32_t rowCount; // rows of the buffer
    int64_t left = 0;  // the window's left edge in the component's columns
    int64_t limit = INT64_MAX;  // columns at or past this are not transformed
};

uint32_t planComponents(const JpegDecoder* d, Plan* plan) {
    const uint32_t n = d->scanComponentCount;
    uint32_t b0 = 0;
    for (uint32_t j = 0; j < n; ++j) {
        const ComponentInfo* c = d->scanComponents[j];
        Plan& p = plan[j];
        p.range = (j == 0 ? d->rangeLimit : d->chromaRangeLimit) + 128;
        p.mult = c->multipliers->values;
        p.index = c->index;
        p.wide = c->mcuBlocksWide;
        p.high = c->mcuBlocksHigh;
        p.lastColWide = c->lastColWidth;
        p.sampleWidth = c->mcuSampleWidth;
        p.firstBlock = b0;
        p.rowWidth = d->mainBuffer->sampleRowWidth[p.index & 3];
        p.rowCount = d->mainBuffer->sampleRowCount[p.index & 3];
        b0 += c->mcuBlockCount;
    }
    return n;
}

// Transforms the blocks of the MCU in column c, MCU row r: cells of `cell` samples,
// block u of a row at x0 + u x cell with x0 = c x sample width x cell / 8 (less the
// component's left edge), block row v at (r + v) x cell rows. A cell outside the
// component's [left, limit) or its row buffer is not written; one across the left
// edge (off the cell grid, as at 3/8) keeps its columns from the edge on. `flatDc`: the kernels
// are the reduced 4 x 4 or 2 x 2 transforms, so a block with only its DC coefficient
// is written as the flat cell they would give.
template <class KernelOf>
void transformCells(JpegDecoder* d, uint8_t*** rows, const Plan* plan, uint32_t count, uint32_t r, uint32_t c,
                    int32_t cell, bool flatDc, KernelOf kernelOf, const Written& written = Written()) {
    const bool lastColumn = c + 1 == d->mcusPerRow;
    int16_t* const* blocks = d->imcu->blocks;
    for (uint32_t j = 0; j < count; ++j) {
        const Plan& p = plan[j];
        d->currentComponent = j;
        const uint32_t across = lastColumn ? p.lastColWide : p.wide;
        const int64_t x0 = static_cast<int64_t>(c) * p.sampleWidth * cell / 8;
        for (uint32_t v = 0; v < p.high; ++v) {
            const int64_t top = static_cast<int64_t>(r + v) * cell;
            if (top + cell > p.rowCount) continue;
            uint8_t** rowBase = rows[p.index] + top;
            for (uint32_t u = 0; u < across; ++u) {
                const int64_t xs = x0 + static_cast<int64_t>(u) * cell;
                if (xs + cell <= p.left || xs >= p.limit) continue;
                const int64_t column = xs - p.left;
                if (column + cell > p.rowWidth) break;
                const uint32_t b = p.firstBlock + v * p.wide + u;
                if (b >= FENKJ_MAX_BLOCKS_IN_MCU) break;
                IdctKernel kernel = kernelOf(j, b);
                if (kernel == nullptr) continue;
                if (column < 0) {
                    straddlingCell(kernel, p.range, p.mult, blocks[b], rowBase, -column, cell, cell, p.rowWidth);
                    continue;
                }
                if (flatDc && dcOnlyBlock(d, b, blocks[b], written)) {
                    flatCell(p.range, p.mult[0], blocks[b][0], rowBase, static_cast<uint32_t>(column), cell, cell);
                    continue;
                }
                kernel(p.range, p.mult, blocks[b], rowBase, static_cast<uint32_t>(column));
            }
        }
    }
}

// The whole-image loop shared by the fixed-scale decoders and the generic engine.
// `skipFactor`: MCUs are passed over while fewer than skipFactor x (y / MCU height)
// iMCU rows were decoded above a window.
template <class KernelOf>
int decodeScaledRow(JpegDecoder* d, uint8_t*** rows, McuDecodeFn decoder, bool skipAbove, uint32_t clearSize,
                    int32_t cell, bool flatDc, KernelOf kernelOf) {
    const DecInfo* ctx = d->decInfo;
    iMcuController* ic = d->imcu;
    const int64_t y = ctx->regionY, mcuH = d->mcuHeight;
    McuDecodeFn decode = skipAbove ? FENKJ_SkipMcu : decoder;
    if (decode == nullptr) return kError;
    if (imcuWindowPosition(d) > y + ctx->regionHeight) return kScanDone;
    const int64_t first = mcuH * (y / mcuH);
    Plan plan[FENKJ_MAX_COMPONENTS];
    const uint32_t count = planComponents(d, plan);
    ic->resumeColumn = 0;
    // When the clearing covers the MCU's blocks, they are cleared whole once and then
    // before each MCU in the rows the decoder may have written.
    const bool byRows = clearSize >= 128u * d->blocksPerMcu;
    const Written written = byRows ? writtenBy(decode) : Written();
    if (byRows) clearMcuBytes(d, clearSize);
    for (uint32_t r = ic->mcuRow; r < ic->mcuRowsPerIMcu; ++r) {
        for (uint32_t c = 0; c < d->mcusPerRow; ++c) {
            d->mcuColumn = c;
            d->mcuRowInIMcu = r;
            if (!byRows) clearMcuBytes(d, clearSize);
            else if (r != ic->mcuRow || c != 0) clearMcuRows(d, d->blocksPerMcu, written.rows);
            if (decode(d, ic->blocks) == 0 && mcuFailed(d, r, c)) return kInputShort;
            if (d->outputRow >= first) transformCells(d, rows, plan, count, r, c, cell, flatDc, kernelOf, written);
        }
    }
    ++d->iMcuRowsDone;
    return kRowDone;
}

bool skipAboveWindow(const JpegDecoder* d, int64_t factor) {
    const int64_t y = d->decInfo->regionY;
    return y != 0 && static_cast<int64_t>(d->mainBuffer->iMcuRowCount) < factor * (y / d->mcuHeight);
}

// The region loop with a region map (the window in output columns, decoded at the
// scale of `cell`-sample cells). Rows above the window's first iMCU row are not
// decoded at all; in each MCU row the decode starts at the snapshot column at or left
// of the window (its first MCU through `first`, which restores the recorded entropy
// state, the rest through `others`) and stops past the window's right edge. Cells are
// placed from each component's share of the aligned left edge `aligned` (a cell
// across that edge keeps its columns from the edge on); a cell outside the edge and
// the column limit or its row buffer is not written. No counter moves (the
// dispatcher advances).
template <class KernelOf>
int decodeRegionRow(JpegDecoder* d, uint8_t*** rows, McuDecodeFn first, McuDecodeFn others, int32_t cell,
                    int64_t aligned, uint32_t clearSize, bool flatDc, KernelOf kernelOf) {
    if (d->snapshotInterval == 0 || d->mcuWidth == 0 || first == nullptr || others == nullptr) return kError;
    const DecInfo* ctx = d->decInfo;
    iMcuController* ic = d->imcu;
    const int64_t x = ctx->regionX, y = ctx->regionY, mcuH = d->mcuHeight, mcuW = d->mcuWidth;
    if (imcuWindowPosition(d) > y + ctx->regionHeight) return kScanDone;
    // Rows above the window's iMCU row: at 3/8 an iMCU row is 3/8 of the MCU height.
    const int64_t rowsPer = d->scaleNumerator == 3 ? 3 * mcuH / 8 : mcuH;
    if (rowsPer > 0 && d->outputRow < (y / rowsPer) * rowsPer) return kRowDone;
    const uint32_t interval = d->snapshotInterval;
    // The window's edges in image pixels: the MCU columns that reach it.
    const int64_t left = aligned * 8 / cell, right = ((x + ctx->regionWidth) * 8 + cell - 1) / cell;
    const uint32_t s0 = static_cast<uint32_t>(((left / mcuW) / interval) * interval);
    ic->resumeColumn = s0;
    if (ic->mcuRow >= ic->mcuRowsPerIMcu) return kRowDone;
    int64_t limit = 0;
    if (d->finalWidth > 0)
        limit = (d->finalWidth + static_cast<int64_t>(d->scaledWidth) * (x + ctx->regionWidth)) / d->finalWidth;
    Plan plan[FENKJ_MAX_COMPONENTS];
    const uint32_t count = planComponents(d, plan);
    const uint32_t h0 = d->scanComponents[0]->h != 0 ? d->scanComponents[0]->h : 1;
    for (uint32_t j = 0; j < count; ++j) {
        plan[j].left = aligned * d->scanComponents[j]->h / h0;
        plan[j].limit = limit;
    }
    for (uint32_t r = ic->mcuRow; r < ic->mcuRowsPerIMcu; ++r) {
        for (uint32_t c = s0; c < d->mcusPerRow && right > mcuW * c; ++c) {
            d->mcuColumn = c;
            d->mcuRowInIMcu = r;
            clearMcuBytes(d, clearSize);
            if ((c == s0 ? first : others)(d, ic->blocks) == 0 && mcuFailed(d, r, c)) return kInputShort;
            transformCells(d, rows, plan, count, r, c, cell, flatDc, kernelOf);
        }
    }
    return kRowDone;
}

// The aligned left edge of a fixed-scale region window: the window's x with the
// low bits the output writers keep cleared (x AND mask).
int64_t alignedLeft(const JpegDecoder* d, int64_t mask) { return d->decInfo->regionX & mask; }

}  // namespace

extern "C" {

int FENKJ_RegionDecodeSingleiMcuResize2to1(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || !scaledRowReady(d)) return kError;
    const IdctKernel* methods = d->idctMethods;
    const uint32_t* lastNonZero = d->lastNonZero;
    return decodeRegionRow(d, rows, FENKJ_DecodeMcu_2to1Region, FENKJ_DecodeMcu_2to1, 4, alignedLeft(d, -8),
                           128u * d->blocksPerMcu, true, [methods, lastNonZero](uint32_t, uint32_t b) {
                               return methods[lastNonZero[b] < 6 ? lastNonZero[b] : 6];
                           });
}

int FENKJ_RegionDecodeSingleiMcuResize4to1(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || !scaledRowReady(d)) return kError;
    const IdctKernel* methods = d->idctMethods;
    return decodeRegionRow(d, rows, FENKJ_DecodeMcu_4to1Region, FENKJ_DecodeMcu_4to1, 2, alignedLeft(d, -4),
                           128u * d->blocksPerMcu, true, [methods](uint32_t j, uint32_t) { return methods[j]; });
}

int FENKJ_RegionDecodeSingleiMcuResize8to1(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || !scaledRowReady(d)) return kError;
    const IdctKernel* methods = d->idctMethods;
    return decodeRegionRow(d, rows, FENKJ_DecodeMcu_8to1Region, FENKJ_DecodeMcu_8to1, 1, alignedLeft(d, -2),
                           128u * d->blocksPerMcu, false, [methods](uint32_t j, uint32_t) { return methods[j]; });
}

// The generic region engine: the region loop with the parameter set (the first MCU
// of a row through `decoder`, the others through `secondDecoder`, the left edge as
// the band engine aligns it, kernels through the getters).
int FENKJ_RegionDecodeSingleiMcuResizeNto1(JpegDecoder* d, uint8_t*** rows, McuDecodeFn decoder,
                                           McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                           DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                           uint32_t, uint32_t columnStep, int32_t xMask, uint32_t clearSize) {
    if (d == nullptr || !scaledRowReady(d) || decoder == nullptr || secondDecoder == nullptr ||
        indexGetter == nullptr || kernelGetter == nullptr)
        return kError;
    if (blockSize != 8 || cellSize < 1 || cellSize > 8 || columnStep != static_cast<uint32_t>(cellSize))
        return kError;
    const int64_t x = d->decInfo->regionX;
    // At 3/8 the window is given in 3/8 columns and its rows start where the writers
    // read its first column, as in the band engine; elsewhere at x AND the mask.
    int64_t aligned = x & xMask;
    if (d->scaleNumerator == 3) {
        aligned = x - kavro_output::regionRowStart(d);
        if (aligned < 0 || (aligned & 1) != 0) return kError;
    }
    const uint32_t* lastNonZero = d->lastNonZero;
    return decodeRegionRow(d, rows, decoder, secondDecoder, cellSize, aligned, clearSize, false,
                           [d, lastNonZero, indexGetter, kernelGetter](uint32_t, uint32_t b) {
                               return kernelGetter(d, indexGetter(static_cast<int>(lastNonZero[b])));
                           });
}

int FENKJ_DecodeSingleiMcuResize2to1(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || !scaledRowReady(d)) return kError;
    const uint32_t clear = 128u * d->blocksPerMcu;
    // The half-scale kernel of a block by the smaller of its last index and 6 (every
    // slot of this scale holds the 4x4 transform).
    const IdctKernel* methods = d->idctMethods;
    const uint32_t* lastNonZero = d->lastNonZero;
    return decodeScaledRow(d, rows, FENKJ_DecodeMcu_2to1, skipAboveWindow(d, 2), clear, 4, true,
                           [methods, lastNonZero](uint32_t, uint32_t b) {
                               return methods[lastNonZero[b] < 6 ? lastNonZero[b] : 6];
                           });
}

int FENKJ_DecodeSingleiMcuResize4to1(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || !scaledRowReady(d)) return kError;
    const uint32_t clear = 128u * d->blocksPerMcu;
    const IdctKernel* methods = d->idctMethods;
    return decodeScaledRow(d, rows, FENKJ_DecodeMcu_4to1, skipAboveWindow(d, 4), clear, 2, true,
                           [methods](uint32_t j, uint32_t) { return methods[j]; });
}

// 1/8: one sample per block from its DC value. With the 1x1 kernel in every slot the
// sample is computed in place (the same value the kernel gives), and the MCU buffer
// needs no clearing: the decoder writes every block's coefficient 0, which is all
// that is read.
int FENKJ_DecodeSingleiMcuResize8to1(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || !scaledRowReady(d)) return kError;
    const IdctKernel* methods = d->idctMethods;
    bool inPlace = true;
    for (uint32_t j = 0; j < d->scanComponentCount; ++j) inPlace = inPlace && methods[j] == FENKJ_DoIdct_1x1;
    const bool skipAbove = skipAboveWindow(d, 8);
    if (!inPlace || skipAbove)
        return decodeScaledRow(d, rows, FENKJ_DecodeMcu_8to1, skipAbove, 128u * d->blocksPerMcu, 1, false,
                               [methods](uint32_t j, uint32_t) { return methods[j]; });
    const DecInfo* ctx = d->decInfo;
    iMcuController* ic = d->imcu;
    const int64_t y = ctx->regionY, mcuH = d->mcuHeight;
    if (imcuWindowPosition(d) > y + ctx->regionHeight) return kScanDone;
    const bool output = d->outputRow >= mcuH * (y / mcuH);
    Plan plan[FENKJ_MAX_COMPONENTS];
    const uint32_t count = planComponents(d, plan);
    int16_t* const* blocks = ic->blocks;
    ic->resumeColumn = 0;
    // The samples of the MCU in column c of MCU row r.
    uint32_t r = ic->mcuRow;
    auto consume = [&](uint32_t c) {
        if (!output) return;
        const bool lastColumn = c + 1 == d->mcusPerRow;
        for (uint32_t j = 0; j < count; ++j) {
            const Plan& p = plan[j];
            const uint32_t across = lastColumn ? p.lastColWide : p.wide;
            const int64_t x0 = static_cast<int64_t>(c) * p.sampleWidth / 8;
            const int32_t m0 = p.mult[0];
            for (uint32_t v = 0; v < p.high; ++v) {
                if (r + v >= p.rowCount) continue;
                uint8_t* row = rows[p.index][r + v];
                const uint32_t b0 = p.firstBlock + v * p.wide;
                for (uint32_t u = 0; u < across && x0 + u < p.rowWidth && b0 + u < FENKJ_MAX_BLOCKS_IN_MCU; ++u)
                    row[x0 + u] = dcOnlySample(p.range, m0, blocks[b0 + u][0]);
            }
        }
    };
    // The same samples of an MCU before the last column, from the places of the
    // blocks of row r gathered before its MCUs (inlined into the runs).
    struct DcTarget {
        uint8_t* row;
        const uint8_t* range;
        int64_t rowWidth;
        uint32_t sampleWidth, u, block;
        int32_t m0;
    };
    DcTarget targets[FENKJ_MAX_BLOCKS_IN_MCU];
    uint32_t targetCount = 0;
    auto consumeInRun = [&](uint32_t c) __attribute__((always_inline)) {
        for (uint32_t t = 0; t < targetCount; ++t) {
            const DcTarget& g = targets[t];
            const int64_t x = static_cast<int64_t>(c) * g.sampleWidth / 8 + g.u;
            if (x < g.rowWidth) g.row[x] = dcOnlySample(g.range, g.m0, blocks[g.block][0]);
        }
    };
    // The MCUs before the last column go in runs, each written as soon as it is
    // decoded (the decoder is the same in every row, the runs decode as it does).
    const bool runs = kavro_entropy::hasReducedRuns(FENKJ_DecodeMcu_8to1) && d->mcusPerRow > 1;
    for (; r < ic->mcuRowsPerIMcu; ++r) {
        uint32_t c = 0;
        d->mcuRowInIMcu = r;
        if (runs) {
            targetCount = 0;
            for (uint32_t j = 0; j < count && output; ++j) {
                const Plan& p = plan[j];
                for (uint32_t v = 0; v < p.high; ++v) {
                    if (r + v >= p.rowCount) continue;
                    const uint32_t b0 = p.firstBlock + v * p.wide;
                    for (uint32_t u = 0; u < p.wide && b0 + u < FENKJ_MAX_BLOCKS_IN_MCU; ++u)
                        targets[targetCount++] = {rows[p.index][r + v], p.range, p.rowWidth, p.sampleWidth, u, b0 + u,
                                                  p.mult[0]};
                }
            }
            if (!kavro_entropy::runReducedColumns(d, FENKJ_DecodeMcu_8to1, ic->blocks, c, d->mcusPerRow - 1,
                                                  consumeInRun, [&](uint32_t at) { return mcuFailed(d, r, at); }))
                return kInputShort;
        }
        for (; c < d->mcusPerRow; ++c) {
            d->mcuColumn = c;
            d->mcuRowInIMcu = r;
            if (FENKJ_DecodeMcu_8to1(d, ic->blocks) == 0 && mcuFailed(d, r, c)) return kInputShort;
            consume(c);
        }
    }
    ++d->iMcuRowsDone;
    return kRowDone;
}

// The generic whole-image engine. Cells of N samples; the rows of MCU row r start
// N x r rows down (one cell per MCU row of a one-component scan).
int FENKJ_DecodeSingleiMcuResizeNto1(JpegDecoder* d, uint8_t*** rows, McuDecodeFn decoder, McuDecodeFn,
                                     DctIndexGetter indexGetter, DctKernelGetter kernelGetter, int32_t blockSize,
                                     int32_t cellSize, uint32_t, uint32_t columnStep, int32_t, uint32_t clearSize) {
    if (d == nullptr || !scaledRowReady(d) || decoder == nullptr || indexGetter == nullptr || kernelGetter == nullptr)
        return kError;
    if (blockSize != 8 || cellSize < 1 || cellSize > 8 || columnStep != static_cast<uint32_t>(cellSize))
        return kError;
    const int64_t y = d->decInfo->regionY;
    const bool skipAbove =
        y != 0 && (8 * (y / d->mcuHeight)) / cellSize > static_cast<int64_t>(d->mainBuffer->iMcuRowCount);
    const uint32_t* lastNonZero = d->lastNonZero;
    return decodeScaledRow(d, rows, decoder, skipAbove, clearSize, cellSize, false,
                           [d, lastNonZero, indexGetter, kernelGetter](uint32_t, uint32_t b) {
                               return kernelGetter(d, indexGetter(static_cast<int>(lastNonZero[b])));
                           });
}

}  // extern "C"

namespace kavro_jpeg {

int regionThreeEighthsRow(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr) return kError;
    return FENKJ_RegionDecodeSingleiMcuResizeNto1(d, rows, FENKJ_DecodeMcu_8to3, FENKJ_DecodeMcu_8to3,
                                                  FENKJ_GetDctMethodIndexFirst, FENKJ_GetDctMethod8to3, 8, 3, 1, 3,
                                                  -2, 128u * d->blocksPerMcu);
}

namespace {
const void* const kScaledRows[] = {routineAddress(&FENKJ_DecodeSingleiMcuResize2to1),
                                   routineAddress(&FENKJ_DecodeSingleiMcuResize4to1),
                                   routineAddress(&FENKJ_DecodeSingleiMcuResize8to1),
                                   routineAddress(&FENKJ_DecodeSingleiMcuResizeNto1)};

const void* const kRegionScaledRows[] = {routineAddress(&FENKJ_RegionDecodeSingleiMcuResize2to1),
                                         routineAddress(&FENKJ_RegionDecodeSingleiMcuResize4to1),
                                         routineAddress(&FENKJ_RegionDecodeSingleiMcuResize8to1),
                                         routineAddress(&FENKJ_RegionDecodeSingleiMcuResizeMore16),
                                         routineAddress(&FENKJ_RegionDecodeSingleiMcuResizeNto1)};
}  // namespace

extern const ModeCapability kScaledRowDecoding = {"scaled iMCU-row decoding", true, kScaledRows,
                                                  std::size(kScaledRows)};
extern const ModeCapability kRegionScaledRowDecoding = {"region-scaled iMCU-row decoding", true,
                                                        kRegionScaledRows, std::size(kRegionScaledRows)};

}  // namespace kavro_jpeg
