// iMCU-row decoders at full size and under per-component DCT scaling: each decodes
// one row of MCUs of the current scan and runs the inverse DCT of every block into
// the component row buffers handed in.
#include "jpeg/control/control_internal.h"
#include "jpeg/control/control.h"
#include "jpeg/control/imcu_common.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/entropy/scaled_run.h"
#include "jpeg/idct/idct_dsp.h"

#include <cstring>

using namespace kavro_jpeg;

namespace {

const uint8_t* rangeFor(const JpegDecoder* d, uint32_t scanPosition) {
    return (scanPosition == 0 ? d->rangeLimit : d->chromaRangeLimit) + 128;
}

void clearMcu(JpegDecoder* d) { clearMcuRows(d, d->blocksPerMcu, 8); }

// Clears what the last decode wrote into the MCU's blocks: a block holds nonzero
// coefficients only up to its last zigzag position (a decode that stopped in a
// block marks it as reaching 63), so a DC-only block needs its first coefficient
// cleared and one of the top left 4 x 4 corner four rows of four. Only for blocks
// whose last decode was FENKJ_DecodeMcu's or one that writes no coefficient.
void clearWritten(JpegDecoder* d) {
    const uint32_t n = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    int16_t* const* blocks = d->imcu->blocks;
    for (uint32_t b = 0; b < n; ++b) {
        const uint32_t last = d->lastNonZero[b];
        int16_t* block = blocks[b];
        if (last == 0) {
            block[0] = 0;
        } else if (last <= kavro_idct::kTopLeftLastIndex) {
            for (int v = 0; v < 4; ++v) std::memset(block + 8 * v, 0, 4 * sizeof(int16_t));
        } else {
            std::memset(block, 0, 64 * sizeof(int16_t));
        }
    }
}

bool lastImcuRow(const JpegDecoder* d) { return d->iMcuRows != 0 && d->inputiMcuRow >= d->iMcuRows - 1; }

// Which blocks of an MCU are transformed and where they go.
struct Window {
    int64_t lo = 0;             // first sample column transformed (per component: lo x H / H0)
    int64_t hi = INT64_MAX;     // columns at or past this are not transformed
    int64_t shift = 0;          // subtracted from a block's column
    bool perComponentLo = false;  // lo and shift scaled by the component's H against the first scan component's
    bool skipPastImage = true;  // block rows past the image in the last iMCU row are skipped
    bool dctSizes = false;      // per-component DCT output sizes and kernels
};

// What the transform of a scan component needs, gathered once per iMCU row: the
// records do not change within a row, and the kernels called between could not
// be assumed to leave them alone, so reading them per block would reload them.
struct ComponentPlan {
    const uint8_t* range;
    const int32_t* mult;
    uint32_t index;       // the component's position in the frame
    uint32_t wide, high;  // blocks across and down one MCU
    uint32_t lastColWide, lastRowHigh;
    uint32_t sampleWidth;  // sample columns of one MCU
    uint32_t blockCount;
    int64_t lo, shift;   // the window's columns for this component
    int32_t bw, bh;      // a block's output width and height
    bool flat;           // per-component DCT sizes with cell sides of 2, 4 or 8: a
                         // DC-only block gives a flat cell
    IdctKernel corner;   // per-component DCT sizes with the accurate 8 x 8 or the 4 x 4
                         // kernel: its variant for blocks within the top left 4 x 4
                         // corner
    IdctKernel low;      // per-component DCT sizes with the 4 x 4 or the 2 x 2 kernel: its
                         // variant for blocks whose rows 5 to 7 are zero (null otherwise)
    // the MCU cell kernels' words (the multiplier table's quarter or half words)
    const uint16_t* mult16;
};

// One block of an MCU in the plain full-size transform.
struct BlockStep {
    const uint8_t* range;
    const int32_t* mult;
    uint32_t component;    // position in the scan
    uint32_t block;        // block of the MCU
    uint32_t index;        // the component's position in the frame
    uint32_t rowOffset;    // sample rows below the MCU's top
    uint32_t sampleWidth;  // sample columns of one MCU
    uint32_t colOffset;    // sample columns right of the MCU's left edge
    int32_t bw, bh;        // the block's output width and height
    bool flat;             // see ComponentPlan
    IdctKernel corner;     // see ComponentPlan
    IdctKernel low;        // see ComponentPlan
    int64_t shift;         // the component's window shift (subtracted from the column)
};

struct McuPlan {
    uint32_t count;  // scan components
    ComponentPlan comp[FENKJ_MAX_COMPONENTS];
    // Every block of an MCU in order, for MCUs that are neither in the last column
    // nor in the last iMCU row of the scan (the plain full-size window), or not in
    // the last column (per-component DCT sizes over the whole width).
    uint32_t steps;
    BlockStep step[FENKJ_MAX_BLOCKS_IN_MCU];
    // Per-component DCT sizes: the leading steps whose components have 2 x 2 cells
    // through the quarter-scale kernel, or 4 x 4 cells through the half-scale kernel,
    // go through one call of the MCU cell kernel when the decoder left rows 5 to 7
    // zero (2 x 2) or set the blocks' last indexes (4 x 4); its blocks are filled for
    // one MCU row of one row buffer at a time (the plan's own address is final by then).
    kavro_idct::McuCellsKernel cellKernel;
    // Every scan component's last MCU column as wide as the others (its blocks go
    // where the whole-width transform puts them).
    bool lastColumnWhole;
    uint32_t cellSteps;
    bool cellsByLast;  // the 4 x 4 cells
    // After 2 x 2 cell steps, the steps whose components have 4 x 4 cells through the
    // half-scale kernel (the chroma of 4:2:0 at quarter scale): all of them through one
    // call of the MCU kernel of such mixed cells with rows 5 to 7 zero.
    uint32_t halfLowSteps;
    kavro_idct::McuMixedCellsKernel mixedKernel;
    mutable uint32_t cellsRow;
    mutable uint8_t*** cellsRows;
    mutable kavro_idct::CellBlock cells[FENKJ_MAX_BLOCKS_IN_MCU];
};

// The fewest leading 4 x 4 cell steps the MCU cell kernel takes.
constexpr uint32_t kMinHalfCellSteps = 4;

McuPlan planMcu(const JpegDecoder* d, const Window& w) {
    McuPlan plan;
    plan.count = d->scanComponentCount < FENKJ_MAX_COMPONENTS ? d->scanComponentCount : FENKJ_MAX_COMPONENTS;
    const uint32_t h0 = d->scanComponents[0]->h ? d->scanComponents[0]->h : 1;
    for (uint32_t j = 0; j < plan.count; ++j) {
        const ComponentInfo* comp = d->scanComponents[j];
        ComponentPlan& p = plan.comp[j];
        p.range = w.dctSizes ? d->rangeLimit + 128 : rangeFor(d, j);
        p.mult = comp->multipliers->values;
        p.mult16 = nullptr;
        p.index = comp->index;
        p.wide = comp->mcuBlocksWide;
        p.high = comp->mcuBlocksHigh;
        p.lastColWide = comp->lastColWidth;
        p.lastRowHigh = comp->lastRowHeight;
        // Under per-component DCT scaling an MCU spans H cells of the component's own
        // DCT width. A region clone's scan records come from its base, set up
        // without that scaling, so the width is taken from the DCT size here.
        p.sampleWidth = w.dctSizes ? comp->h * static_cast<uint32_t>(comp->dctWidth) : comp->mcuSampleWidth;
        p.blockCount = comp->mcuBlockCount;
        p.lo = w.perComponentLo ? w.lo * comp->h / h0 : w.lo;
        p.shift = w.perComponentLo ? w.shift * comp->h / h0 : w.shift;
        p.bw = w.dctSizes ? comp->dctWidth : 8;
        p.bh = w.dctSizes ? comp->dctHeight : 8;
        p.flat = w.dctSizes && flatSide(p.bw) && flatSide(p.bh);
        const kavro_idct::IdctDsp& dsp = kavro_idct::idctDsp();
        p.corner = nullptr;
        if (w.dctSizes && d->idctMethods[j] == dsp.sized[3][3]) p.corner = dsp.topLeft;
        if (w.dctSizes && d->idctMethods[j] == dsp.sized[2][2]) p.corner = dsp.halfCorner;
        p.low = nullptr;
        if (w.dctSizes && d->idctMethods[j] == dsp.sized[1][1]) p.low = dsp.quarterLow;
        if (w.dctSizes && d->idctMethods[j] == dsp.sized[2][2]) p.low = dsp.halfLow;
    }
    plan.cellKernel = nullptr;
    plan.lastColumnWhole = true;
    for (uint32_t j = 0; j < plan.count; ++j)
        plan.lastColumnWhole = plan.lastColumnWhole && plan.comp[j].lastColWide == plan.comp[j].wide;
    plan.cellSteps = 0;
    plan.cellsByLast = false;
    plan.halfLowSteps = 0;
    plan.mixedKernel = nullptr;
    plan.cellsRow = UINT32_MAX;
    plan.cellsRows = nullptr;
    plan.steps = 0;
    uint32_t b0 = 0;
    for (uint32_t j = 0; j < plan.count; ++j) {
        const ComponentPlan& p = plan.comp[j];
        for (uint32_t v = 0; v < p.high; ++v)
            for (uint32_t u = 0; u < p.wide; ++u) {
                if (plan.steps == FENKJ_MAX_BLOCKS_IN_MCU) return plan;
                plan.step[plan.steps++] = {p.range,  p.mult,  j, b0 + v * p.wide + u, p.index, v * p.bh, p.sampleWidth,
                                           u * p.bw, p.bw,    p.bh,    p.flat, p.corner, p.low, p.shift};
            }
        b0 += p.blockCount;
    }
    // The leading steps whose components have 2 x 2 cells through the quarter-scale
    // kernel, or 4 x 4 cells through the half-scale kernel (the kind of the first).
    const kavro_idct::IdctDsp& dsp = kavro_idct::idctDsp();
    const auto quarterCell = [&](const BlockStep& st) {
        return st.low != nullptr && st.low == dsp.quarterLow && st.flat && st.bw == 2 && st.bh == 2 &&
               d->idctMethods[st.component] != nullptr;
    };
    const auto halfCell = [&](const BlockStep& st) {
        return st.corner != nullptr && st.corner == dsp.halfCorner && st.flat && st.bw == 4 && st.bh == 4 &&
               d->idctMethods[st.component] == dsp.sized[2][2] && dsp.halfMcu != nullptr;
    };
    if (plan.steps == 0) return plan;
    plan.cellsByLast = halfCell(plan.step[0]);
    plan.cellKernel = plan.cellsByLast ? dsp.halfMcu : dsp.quarterLowMcu;
    while (plan.cellSteps < plan.steps) {
        const BlockStep& st = plan.step[plan.cellSteps];
        if (!(plan.cellsByLast ? halfCell(st) : quarterCell(st))) break;
        const MultiplierTbl* table = d->scanComponents[st.component]->multipliers;
        plan.comp[st.component].mult16 = plan.cellsByLast ? table->halfWords : table->quarterWords;
        ++plan.cellSteps;
    }
    // The 4 x 4 cells of fewer blocks (one block per component) gain too little from
    // the pairs to pay for the call and the sorting of the blocks.
    if (plan.cellsByLast && plan.cellSteps < kMinHalfCellSteps) plan.cellSteps = 0;
    const auto halfLowCell = [&](const BlockStep& st) {
        return st.low != nullptr && st.low == dsp.halfLow && st.flat && st.bw == 4 && st.bh == 4 &&
               d->idctMethods[st.component] == dsp.sized[2][2];
    };
    plan.mixedKernel = dsp.quarterHalfLowMcu;
    for (uint32_t k = plan.cellSteps; !plan.cellsByLast && plan.cellSteps != 0 && k < plan.steps; ++k) {
        const BlockStep& st = plan.step[k];
        if (!halfLowCell(st)) break;
        plan.comp[st.component].mult16 = d->scanComponents[st.component]->multipliers->halfWords;
        ++plan.halfLowSteps;
    }
    return plan;
}

// One block under per-component DCT sizes (`k`: its ComponentPlan or BlockStep, `last`
// the block's last index where `written` says the decoder set it) at `at` in the rows
// from `rowBase`: a DC-only block as a flat cell; with the last indexes known, a block
// within the top left 4 x 4 corner through the corner variant; a half- or
// quarter-scale block whose rows 5 to 7 are zero (rowsPast4Zero) through the kernel's
// variant for such blocks; any other through `kernel`.
template <class K>
__attribute__((always_inline)) inline void transformSizedBlock(const K& k, IdctKernel kernel, uint32_t last,
                                                               const int16_t* block, uint8_t** rowBase, uint32_t at,
                                                               const Written& written) {
    if (k.flat && (written.lastIndexes ? last == 0 : onlyDcInRows(block, written.rows))) {
        flatCell(k.range, k.mult[0], block[0], rowBase, at, k.bw, k.bh);
    } else if (k.corner != nullptr && written.lastIndexes && last <= kavro_idct::kTopLeftLastIndex) {
        k.corner(k.range, k.mult, block, rowBase, at);
    } else if (k.low != nullptr && rowsPast4Zero(written, last)) {
        k.low(k.range, k.mult, block, rowBase, at);
    } else {
        kernel(k.range, k.mult, block, rowBase, at);
    }
}

// Whether every block of the MCU cell kernel's steps has coefficient rows 5 to 7 zero.
inline bool cellRowsPast4Zero(const JpegDecoder* d, const McuPlan& plan, const Written& written) {
    if (written.rows <= 5) return true;
    if (!written.lastIndexes) return false;
    uint32_t most = 0;
    for (uint32_t k = 0; k < plan.cellSteps + plan.halfLowSteps; ++k) {
        const uint32_t last = d->lastNonZero[plan.step[k].block];
        most = last > most ? last : most;
    }
    return most < kFirstIndexPastRow4;
}

// Transforms the blocks of the MCU at MCU row r and column c. `Whole`: the plain
// full-size window (every block, at its own column, kernels by last index), which
// leaves the window tests out.
// The blocks of an MCU that is not in the last column (or in a last column as wide as
// the others), under per-component DCT sizes over the whole width: every block at its
// place. A block whose last index says its terms lie in the top left 4 x 4 corner
// takes its kernel's corner variant.
__attribute__((always_inline)) inline void transformWholeWidth(JpegDecoder* d, uint8_t*** rows, uint32_t r,
                                                               uint32_t c, const McuPlan& plan,
                                                               const Written& written) {
    int16_t* const* blocks = d->imcu->blocks;
    uint32_t i = 0;
    if (plan.cellSteps != 0 && (plan.cellsByLast ? written.lastIndexes : cellRowsPast4Zero(d, plan, written))) {
        const uint32_t cellSteps = plan.cellSteps + plan.halfLowSteps;
        if (plan.cellsRow != r || plan.cellsRows != rows) {
            for (uint32_t k = 0; k < cellSteps; ++k) {
                const BlockStep& st = plan.step[k];
                kavro_idct::CellBlock& cell = plan.cells[k];
                cell.coef = blocks[st.block];
                cell.mult = st.mult;
                cell.mult16 = plan.comp[st.component].mult16;
                cell.rows = rows[st.index] + static_cast<int64_t>(4) * r + st.rowOffset;
                cell.stride = st.sampleWidth;
                cell.offset = static_cast<uint32_t>(static_cast<int64_t>(st.colOffset) - st.shift);
                cell.last = &d->lastNonZero[st.block];
            }
            plan.cellsRow = r;
            plan.cellsRows = rows;
        }
        if (plan.halfLowSteps != 0) plan.mixedKernel(plan.comp[0].range, plan.cells, plan.cellSteps, cellSteps, c);
        else plan.cellKernel(plan.comp[0].range, plan.cells, plan.cellSteps, c);
        i = cellSteps;
    }
    const IdctKernel* methods = d->idctMethods;
    for (; i < plan.steps; ++i) {
        const BlockStep& st = plan.step[i];
        const IdctKernel kernel = methods[st.component];
        if (kernel == nullptr) continue;
        uint8_t** rowBase = rows[st.index] + static_cast<int64_t>(4) * r + st.rowOffset;
        const uint32_t at = static_cast<uint32_t>(static_cast<int64_t>(st.sampleWidth) * c + st.colOffset - st.shift);
        transformSizedBlock(st, kernel, d->lastNonZero[st.block], blocks[st.block], rowBase, at, written);
    }
    if (plan.steps != 0) d->currentComponent = plan.step[plan.steps - 1].component;
}

// Whether every block of the MCU in column c lies inside the window (at or right of
// its component's left edge, left of the column limit): what transformWholeWidth
// places without the window tests.
bool insideWindow(const McuPlan& plan, uint32_t c, const Window& w) {
    for (uint32_t j = 0; j < plan.count; ++j) {
        const ComponentPlan& p = plan.comp[j];
        const int64_t x0 = static_cast<int64_t>(p.sampleWidth) * c;
        if (x0 < p.lo || x0 - p.shift < 0 || x0 + static_cast<int64_t>(p.wide - 1) * p.bw >= w.hi) return false;
    }
    return true;
}

template <bool Whole>
void transformMcu(JpegDecoder* d, uint8_t*** rows, uint32_t r, uint32_t c, const Window& w, const McuPlan& plan,
                  const Written& written = Written()) {
    const bool last = lastImcuRow(d);
    const bool lastColumn = c + 1 == d->mcusPerRow;
    const bool dctSizes = !Whole && w.dctSizes;
    const bool skipPastImage = Whole || w.skipPastImage;
    int16_t* const* blocks = d->imcu->blocks;
    const uint32_t* lastNonZero = d->lastNonZero;
    const IdctKernel* methods = d->idctMethods;
    if (Whole && !last && !lastColumn) {
        // Every block at its place: one pass over the MCU's block list.
        for (uint32_t i = 0; i < plan.steps; ++i) {
            const BlockStep& st = plan.step[i];
            d->currentComponent = st.component;
            const uint32_t k = lastNonZero[st.block] < 28 ? lastNonZero[st.block] : 28;
            const IdctKernel kernel = methods[k];
            if (kernel == nullptr) continue;
            kernel(st.range, st.mult, blocks[st.block], rows[st.index] + 8 * r + st.rowOffset,
                   st.sampleWidth * c + st.colOffset);
        }
        return;
    }
    if (dctSizes && (!lastColumn || plan.lastColumnWhole) && !(skipPastImage && last) && insideWindow(plan, c, w)) {
        transformWholeWidth(d, rows, r, c, plan, written);
        return;
    }
    uint32_t b0 = 0;
    for (uint32_t j = 0; j < plan.count; ++j) {
        const ComponentPlan& p = plan.comp[j];
        d->currentComponent = j;
        const uint32_t across = lastColumn ? p.lastColWide : p.wide;
        const int64_t x0 = static_cast<int64_t>(p.sampleWidth) * c;
        for (uint32_t v = 0; v < p.high; ++v) {
            if (skipPastImage && last && v + r >= p.lastRowHigh) continue;
            uint8_t** rowBase = rows[p.index] + (dctSizes ? static_cast<int64_t>(4) * r + v * p.bh : 8 * (r + v));
            const uint32_t first = b0 + v * p.wide;
            for (uint32_t u = 0; u < across; ++u) {
                const uint32_t b = first + u;
                const int64_t column = x0 + static_cast<int64_t>(u) * (Whole ? 8 : p.bw);
                if (!Whole && (column < p.lo || column >= w.hi)) continue;
                IdctKernel kernel;
                if (dctSizes) {
                    kernel = methods[j];
                } else {
                    const uint32_t k = lastNonZero[b] < 28 ? lastNonZero[b] : 28;
                    kernel = methods[k];
                }
                if (kernel == nullptr) continue;
                const uint32_t at = static_cast<uint32_t>(Whole ? column : column - p.shift);
                if (dctSizes) transformSizedBlock(p, kernel, lastNonZero[b], blocks[b], rowBase, at, written);
                else kernel(p.range, p.mult, blocks[b], rowBase, at);
            }
        }
        b0 += p.blockCount;
    }
}

// Whether `first` is the restoring twin of the run decoder `fast`: the same decode
// after the snapshot restore.
bool restoringTwin(McuDecodeFn first, McuDecodeFn fast) {
    return (first == FENKJ_DecodeMcu_4to1Region && fast == FENKJ_DecodeMcu_4to1) ||
           (first == FENKJ_DecodeMcu_2to1Region && fast == FENKJ_DecodeMcu_2to1);
}

// End of row for the decoders that advance all three counters.
int finishRow(JpegDecoder* d, bool countDone, bool countOutput) {
    ++d->inputiMcuRow;
    if (countDone) ++d->iMcuRowsDone;
    if (countOutput) ++d->outputiMcuRow;
    if (d->inputiMcuRow >= d->iMcuRows) return kScanDone;
    FENKJ_SetupiMcu(d);
    return kRowDone;
}

bool ready(const JpegDecoder* d) {
    if (d->imcu == nullptr || d->decInfo == nullptr || d->mainBuffer == nullptr || d->mcuHeight == 0) return false;
    for (uint32_t j = 0; j < d->scanComponentCount; ++j)
        if (d->scanComponents[j] == nullptr || d->scanComponents[j]->multipliers == nullptr) return false;
    return d->scanComponentCount > 0 && d->idctMethods[0] != nullptr;
}

// An MCU decoder's failure: 102 with more than 15 output rows to come (the position is
// kept), otherwise the MCU goes on flat. The rows to come are those below the top of
// this iMCU row: the rows above it are decoded whole, though the output stage still
// holds back the last row group of the row before.
bool mcuFailed(JpegDecoder* d, uint32_t r, uint32_t c, uint32_t storedRow) {
    const int64_t top = (static_cast<int64_t>(d->mainBuffer->iMcuRowCount) * d->mcuHeight) >> d->scaleShift;
    if (static_cast<int64_t>(d->scaledHeight) - top > 15) {
        d->imcu->mcuRow = storedRow == UINT32_MAX ? r : storedRow;
        d->imcu->resumeColumn = c;
        return true;
    }
    clearMcu(d);
    return false;
}

}  // namespace

namespace kavro_jpeg {

bool skipTablesReady(const JpegDecoder* d) {
    const uint32_t n = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    for (uint32_t b = 0; b < n; ++b)
        if (d->entropy->blockSkipTables[b] == nullptr) return false;
    return true;
}

}  // namespace kavro_jpeg

extern "C" {

int FENKJ_DecodeSingleiMcu(JpegDecoder* d, uint8_t*** rows) {
    if (!ready(d)) return kError;
    const DecInfo* ctx = d->decInfo;
    iMcuController* ic = d->imcu;
    const int32_t y = ctx->regionY;
    const int32_t mcuH = d->mcuHeight;
    McuDecodeFn decode = FENKJ_DecodeMcu;
    if (y != 0 && static_cast<uint32_t>(y / mcuH) > d->mainBuffer->iMcuRowCount) decode = FENKJ_SkipMcu;
    if (static_cast<uint32_t>(imcuWindowPosition(d)) > static_cast<uint32_t>(y + ctx->regionHeight)) return kScanDone;
    int32_t first = ((y - mcuH) / mcuH) * mcuH;
    if (first < 0) first = 0;
    ic->resumeColumn = 0;
    const Window w;
    const McuPlan plan = planMcu(d, w);
    // Whole blocks cleared once (another routine may have used them last), then
    // before each MCU what the MCU before it wrote.
    clearMcu(d);
    for (uint32_t r = ic->mcuRow; r < ic->mcuRowsPerIMcu; ++r) {
        for (uint32_t c = 0; c < d->mcusPerRow; ++c) {
            d->mcuColumn = c;
            clearWritten(d);
            d->mcuRowInIMcu = r;
            if (decode(d, ic->blocks) == 0 && mcuFailed(d, r, c, UINT32_MAX)) return kInputShort;
            if (d->outputRow >= first) transformMcu<true>(d, rows, r, c, w, plan);
        }
    }
    return finishRow(d, true, true);
}

int FENKJ_RegionDecodeSingleiMcu(JpegDecoder* d, uint8_t*** rows) {
    if (!ready(d) || d->snapshotInterval == 0 || d->mcuWidth == 0) return kError;
    const DecInfo* ctx = d->decInfo;
    iMcuController* ic = d->imcu;
    const int64_t mcuH = d->mcuHeight, mcuW = d->mcuWidth;
    const int64_t x = ctx->regionX, y = ctx->regionY;
    if (static_cast<int64_t>(d->iMcuRowsDone) * mcuH >= y + ctx->regionHeight) return kScanDone;
    if ((y / mcuH) * mcuH > d->outputRow) return kScanDone;
    const uint32_t interval = d->snapshotInterval;
    const uint32_t s0 = static_cast<uint32_t>(((x / mcuW) / interval) * interval);
    ic->resumeColumn = s0;
    Window w;
    w.lo = x & ~int64_t{15};
    w.perComponentLo = true;
    w.hi = x + ctx->regionWidth;
    // Placement: each component's window starts at its own share of x.
    w.shift = w.lo;
    const McuPlan plan = planMcu(d, w);
    for (uint32_t r = ic->mcuRow; r < ic->mcuRowsPerIMcu; ++r) {
        for (uint32_t c = s0; c < d->mcusPerRow; ++c) {
            const ComponentInfo* c0 = d->scanComponents[0];
            if (static_cast<int64_t>(c0->h) * 8 * c >= x + ctx->regionWidth) break;
            d->mcuColumn = c;
            clearMcu(d);
            d->mcuRowInIMcu = r;
            McuDecodeFn decode = c == s0 ? FENKJ_DecodeMcuRegion : FENKJ_DecodeMcu;
            if (decode(d, ic->blocks) == 0 && mcuFailed(d, r, c, UINT32_MAX)) return kInputShort;
            transformMcu<false>(d, rows, r, c, w, plan);
        }
    }
    return finishRow(d, false, true);
}

int FENKJ_PartialDecodeSingleiMcu(JpegDecoder* d, uint8_t*** rows) {
    if (!ready(d) || d->mcuWidth == 0) return kError;
    const DecInfo* ctx = d->decInfo;
    iMcuController* ic = d->imcu;
    const int32_t y = ctx->regionY;
    const int32_t mcuH = d->mcuHeight;
    const uint32_t startColumn = (static_cast<uint32_t>(ctx->regionX) / d->mcuWidth) & ~3u;
    ic->resumeColumn = startColumn;
    if (FENKJ_LookUpOtherThread(d) == FENKJ_HANDOFF_SKIP_ROW) return finishRow(d, false, true);
    if (static_cast<uint32_t>(imcuWindowPosition(d)) > static_cast<uint32_t>(y + ctx->regionHeight)) return kScanDone;
    int32_t first = ((y - mcuH) / mcuH) * mcuH;
    if (first < 0) first = 0;
    // Blocks from the start column on, placed relative to it, up to the decoded share
    // of the window's right edge.
    Window w;
    w.lo = w.shift = static_cast<int64_t>(startColumn) * 8 * d->scanComponents[0]->h;
    w.perComponentLo = true;
    if (d->outputWidth > 0)
        w.hi = static_cast<int64_t>(d->frameWidth) * (ctx->regionX + ctx->regionWidth) / d->outputWidth;
    const McuPlan plan = planMcu(d, w);
    // Rows above the window are never transformed: in a part of a split whole-image
    // decode over its own state, without restart markers, their entropy data is passed
    // over (the same decoder state, no coefficient kept).
    const bool passOver = d->outputRow < first && d->restartInterval == 0 && ctx->stripChild != 0 &&
                          ctx->regionMap == nullptr && d->cloneLevel == 0 && skipTablesReady(d);
    for (uint32_t r = ic->mcuRow; r < ic->mcuRowsPerIMcu; ++r) {
        for (uint32_t c = 0; c < d->mcusPerRow; ++c) {
            d->mcuColumn = c;
            d->mcuRowInIMcu = r;
            if (passOver) {
                if (FENKJ_SkipMcu(d, ic->blocks) == 0 && mcuFailed(d, r, c, 0)) return kInputShort;
                continue;
            }
            clearMcu(d);
            if (FENKJ_DecodeMcu(d, ic->blocks) == 0 && mcuFailed(d, r, c, 0)) return kInputShort;
            if (d->outputRow < first) continue;
            transformMcu<false>(d, rows, r, c, w, plan);
        }
    }
    return finishRow(d, false, true);
}

int FENKJ_DecompressOnepass(JpegDecoder* d, uint8_t*** rows) {
    if (!ready(d)) return kError;
    const DecInfo* ctx = d->decInfo;
    iMcuController* ic = d->imcu;
    const int32_t y = ctx->regionY;
    const int32_t mcuH = d->mcuHeight;
    if (static_cast<uint32_t>(imcuWindowPosition(d)) > static_cast<uint32_t>(y + ctx->regionHeight)) return kScanDone;
    const bool skipAbove = y != 0 && d->mainBuffer->iMcuRowCount < 2u * static_cast<uint32_t>(y / mcuH);
    const int32_t first = (y / mcuH) * mcuH;
    ic->resumeColumn = 0;
    Window w;
    w.skipPastImage = false;
    w.dctSizes = true;
    const McuPlan plan = planMcu(d, w);
    // Whole blocks cleared once, then before each MCU the rows the decoder of the MCU
    // before it may have written.
    clearMcu(d);
    uint32_t dirtyRows = 0;
    const McuDecodeFn fastDecoder = d->mcuDecoders[FENKJ_MCU_FAST];
    const bool runs = !skipAbove && kavro_entropy::hasReducedRuns(fastDecoder);
    const Written fastWritten = writtenBy(fastDecoder);
    for (uint32_t r = ic->mcuRow; r < ic->mcuRowsPerIMcu; ++r) {
        uint32_t c = 0;
        if (runs && d->mcusPerRow > 1 && d->outputRow <= static_cast<int32_t>(d->scaledHeight) - mcuH) {
            // The MCUs before the last column in runs, each transformed as soon as it
            // is decoded and its rows cleared for the next (the consumer is inlined into
            // the run, which saves a call's entry and exit per MCU).
            if (dirtyRows != 0) clearMcuRows(d, d->blocksPerMcu, dirtyRows);
            dirtyRows = 0;
            d->mcuRowInIMcu = r;
            const bool transform = d->outputRow >= first;
            auto consume = [&](uint32_t column) __attribute__((always_inline)) {
                if (transform) transformWholeWidth(d, rows, r, column, plan, fastWritten);
                clearMcuRows(d, d->blocksPerMcu, fastWritten.rows);
            };
            if (!kavro_entropy::runReducedColumns(d, fastDecoder, ic->blocks, c, d->mcusPerRow - 1, consume,
                                                  [&](uint32_t at) { return mcuFailed(d, r, at, UINT32_MAX); }))
                return kInputShort;
        }
        for (; c < d->mcusPerRow; ++c) {
            d->mcuColumn = c;
            if (dirtyRows != 0) clearMcuRows(d, d->blocksPerMcu, dirtyRows);
            d->mcuRowInIMcu = r;
            McuDecodeFn decode;
            if (skipAbove) decode = FENKJ_SkipMcu;
            else if (c + 1 == d->mcusPerRow || d->outputRow > static_cast<int32_t>(d->scaledHeight) - mcuH)
                decode = d->mcuDecoders[FENKJ_MCU_CAREFUL];
            else decode = d->mcuDecoders[FENKJ_MCU_FAST];
            if (decode == nullptr) return kError;
            if (decode(d, ic->blocks) == 0 && mcuFailed(d, r, c, UINT32_MAX)) return kInputShort;
            const Written written = writtenBy(decode);
            dirtyRows = written.rows;
            if (d->outputRow < first) continue;
            if (c + 1 < d->mcusPerRow) transformWholeWidth(d, rows, r, c, plan, written);
            else transformMcu<false>(d, rows, r, c, w, plan, written);
        }
    }
    ++d->iMcuRowsDone;
    return kRowDone;
}

int FENKJ_RegionDecompressOnepass(JpegDecoder* d, uint8_t*** rows) {
    if (!ready(d) || d->snapshotInterval == 0 || d->mcuWidth == 0) return kError;
    const DecInfo* ctx = d->decInfo;
    iMcuController* ic = d->imcu;
    const int64_t mcuH = d->mcuHeight, mcuW = d->mcuWidth;
    const int64_t x = ctx->regionX, y = ctx->regionY;
    if (static_cast<uint32_t>(imcuWindowPosition(d)) > static_cast<uint32_t>(y + ctx->regionHeight)) return kScanDone;
    if (d->outputRow < (y / mcuH) * mcuH) return kRowDone;
    const ComponentInfo* c0 = d->scanComponents[0];
    const int64_t g = c0->dctWidth > 0 ? 8 / c0->dctWidth : 1;
    const uint32_t interval = d->snapshotInterval;
    const uint32_t start = static_cast<uint32_t>((((x / mcuW) * g) / interval) * interval);
    Window w;
    w.skipPastImage = false;
    w.dctSizes = true;
    w.lo = d->scaleShift != 0 ? (x & ~int64_t{7}) : (x & ~int64_t{15});
    w.perComponentLo = d->scaleShift == 0;
    w.shift = w.lo;
    if (d->finalWidth > 0) w.hi = (d->finalWidth + static_cast<int64_t>(d->scaledWidth) * (x + ctx->regionWidth)) / d->finalWidth;
    // The rows the whole-image decode takes through the careful (every coefficient)
    // decoder: those near the bottom. The same rows here give the same samples.
    const bool lastRow = (d->iMcuRows != 0 && d->iMcuRowsDone + 1 == d->iMcuRows) ||
                         d->outputRow > static_cast<int32_t>(d->scaledHeight) - static_cast<int32_t>(mcuH);
    const McuPlan plan = planMcu(d, w);
    // Whole blocks cleared once, then before each MCU the rows the decoder of the MCU
    // before it may have written.
    clearMcu(d);
    uint32_t dirtyRows = 0;
    const McuDecodeFn fastDecoder = d->mcuDecoders[FENKJ_MCU_FAST];
    const bool runs = !lastRow && kavro_entropy::hasReducedRuns(fastDecoder);
    const Written fastWritten = writtenBy(fastDecoder);
    // The first column at or right of the window's right edge (at least start).
    const int64_t right = (x + ctx->regionWidth) * g;
    int64_t past = right > 0 ? (right + mcuW - 1) / mcuW : 0;
    if (past > static_cast<int64_t>(d->mcusPerRow)) past = d->mcusPerRow;
    const uint32_t endColumn = past > static_cast<int64_t>(start) ? static_cast<uint32_t>(past) : start;
    for (uint32_t r = ic->mcuRow; r < ic->mcuRowsPerIMcu; ++r) {
        McuDecodeFn firstDecoder = d->mcuDecoders[FENKJ_MCU_FIRST_COLUMN];
        for (uint32_t c = start; c < endColumn; ++c) {
            bool run = runs && c > start && c + 1 < d->mcusPerRow;
            if (runs && c == start && c + 1 < d->mcusPerRow && restoringTwin(firstDecoder, fastDecoder)) {
                // The first column's decoder restores the snapshot, then decodes as the
                // fast slot's decoder (whose restart step finds none due in the restored
                // state): the snapshot is restored here and the column joins the run.
                d->mcuColumn = c;
                if (dirtyRows != 0) clearMcuRows(d, d->blocksPerMcu, dirtyRows);
                dirtyRows = 0;
                d->mcuRowInIMcu = r;
                if (d->entropy == nullptr || !kavro_entropy::restoreOrRestart(d)) {
                    // As the first column's decoder failing.
                    if (mcuFailed(d, r, c, UINT32_MAX)) return kInputShort;
                    const Written written = writtenBy(firstDecoder);
                    dirtyRows = written.rows;
                    transformMcu<false>(d, rows, r, c, w, plan, written);
                    continue;
                }
                run = true;
            }
            if (run) {
                // The MCUs before the last column in runs, each transformed as soon as it
                // is decoded and its rows cleared for the next.
                const uint32_t stop = endColumn < d->mcusPerRow - 1 ? endColumn : d->mcusPerRow - 1;
                if (dirtyRows != 0) clearMcuRows(d, d->blocksPerMcu, dirtyRows);
                dirtyRows = 0;
                d->mcuRowInIMcu = r;
                const auto failed = [&](uint32_t at) { return mcuFailed(d, r, at, UINT32_MAX); };
                // The window's tests hold for every column between two that pass them:
                // a run inside the window places its blocks as the whole-image decode
                // does, with its consumer inlined into the run.
                if (insideWindow(plan, c, w) && insideWindow(plan, stop - 1, w)) {
                    auto consume = [&](uint32_t column) __attribute__((always_inline)) {
                        transformWholeWidth(d, rows, r, column, plan, fastWritten);
                        clearMcuRows(d, d->blocksPerMcu, fastWritten.rows);
                    };
                    if (!kavro_entropy::runReducedColumns(d, fastDecoder, ic->blocks, c, stop, consume, failed))
                        return kInputShort;
                } else {
                    auto consume = [&](uint32_t column) {
                        transformMcu<false>(d, rows, r, column, w, plan, fastWritten);
                        clearMcuRows(d, d->blocksPerMcu, fastWritten.rows);
                    };
                    if (!kavro_entropy::runReducedColumns(d, fastDecoder, ic->blocks, c, stop, consume, failed))
                        return kInputShort;
                }
                if (c >= endColumn) break;
            }
            d->mcuColumn = c;
            if (dirtyRows != 0) clearMcuRows(d, d->blocksPerMcu, dirtyRows);
            d->mcuRowInIMcu = r;
            McuDecodeFn decode;
            if (lastRow) decode = c == start ? d->mcuDecoders[FENKJ_MCU_CAREFUL] : FENKJ_DecodeMcu;
            else if (c == start) decode = firstDecoder;
            else if (c + 1 == d->mcusPerRow) decode = d->mcuDecoders[FENKJ_MCU_CAREFUL];
            else decode = d->mcuDecoders[FENKJ_MCU_FAST];
            if (decode == nullptr) return kError;
            if (decode(d, ic->blocks) == 0 && mcuFailed(d, r, c, UINT32_MAX)) return kInputShort;
            const Written written = writtenBy(decode);
            dirtyRows = written.rows;
            transformMcu<false>(d, rows, r, c, w, plan, written);
        }
    }
    return kRowDone;
}

// The dual-core worker's pass over an iMCU row another worker decodes: the entropy
// data is passed over (no coefficient kept, no transform). Restart markers are read
// where they are due, as the decode reads them, so that the worker stands at the
// next row's first MCU with the decoder's own state.
int FENKJ_SkipSingleiMcu(JpegDecoder* d, uint8_t*** /*rows*/) {
    if (d == nullptr || d->imcu == nullptr || d->entropy == nullptr || d->mainBuffer == nullptr) return kError;
    const DecInfo* ctx = d->decInfo;
    if (ctx != nullptr && ctx->regionHeight > 0 && d->spanHeight > 0 &&
        static_cast<int64_t>(d->finalHeight) * d->outputRow / d->spanHeight >
            static_cast<int64_t>(ctx->regionY) + ctx->regionHeight)
        return kScanDone;
    iMcuController* ic = d->imcu;
    ic->resumeColumn = 0;
    for (uint32_t r = ic->mcuRow; r < ic->mcuRowsPerIMcu; ++r) {
        for (uint32_t c = 0; c < d->mcusPerRow; ++c) {
            d->mcuColumn = c;
            d->mcuRowInIMcu = r;
            clearMcu(d);
            const bool restarted =
                d->restartInterval == 0 || d->entropy->restartsToGo != 0 || FENKJ_ProcessRestartMarker(d) != 0;
            if (restarted && FENKJ_SkipMcuDual(d, ic->blocks) != 0) continue;
            const int64_t top = (static_cast<int64_t>(d->mainBuffer->iMcuRowCount) * d->mcuHeight) >> d->scaleShift;
            if (static_cast<int64_t>(d->scaledHeight) - top < 16) return kScanDone;
            ic->mcuRow = r;
            ic->resumeColumn = c;
            return kInputShort;
        }
    }
    ++d->inputiMcuRow;
    ++d->outputiMcuRow;
    if (d->inputiMcuRow >= d->iMcuRows) return kScanDone;
    FENKJ_SetupiMcu(d);
    return kRowDone;
}

}  // extern "C"
