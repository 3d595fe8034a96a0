// Progressive row decoding: one iMCU row at a time, every stored scan is re-entered
// where it stopped, its MCUs of the row are decoded into the one-row coefficient
// planes, and the scan is saved again; then the planes are transformed.
#include "jpeg/control/control_internal.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/entropy/prog_run.h"
#include "jpeg/idct/idct.h"

#include <algorithm>
#include <cstring>

using namespace kavro_jpeg;

namespace {

constexpr int kInputShort = FENKJ_STATUS_INPUT_SHORT;
constexpr int kError = FENKJ_STATUS_ERROR;

constexpr int kRowDone = FENKJ_STATUS_ROW_DONE;
constexpr int kScanDone = FENKJ_STATUS_SCAN_DONE;

// How an iMCU row is decoded: across the whole width; across the whole width
// recording the snapshots of every scan (the scan-only pass); or a window from the
// snapshots of a region map.
enum class RowKind { Whole, Record, Region };

McuDecodeFn decoderFor(const JpegDecoder* d, RowKind kind) {
    // The scan-only pass keeps the AC scans' non-zero masks, not their values.
    if (kind == RowKind::Record && d->ss != 0)
        return d->ah != 0 ? kavro_entropy::progAcRefineMaskScan : kavro_entropy::progAcFirstMaskScan;
    if (d->ah != 0) {
        if (d->ss == 0)
            return kind == RowKind::Record ? FENKJ_ProgDecodeMcuRefine_DCScan : FENKJ_ProgDecodeMcuRefine_DC;
        return kind == RowKind::Record ? FENKJ_ProgDecodeMcuRefine_ACScan : FENKJ_ProgDecodeMcuRefine_AC;
    }
    if (d->ss == 0) return kind == RowKind::Record ? FENKJ_ProgDecodeMcu_DCScan : FENKJ_ProgDecodeMcu_DC;
    return kind == RowKind::Record ? FENKJ_ProgDecodeMcu_ACScan : FENKJ_ProgDecodeMcu_AC;
}

// The scan-only pass's decoder of the MCU columns without a snapshot (the recording
// decoders record nothing there).
McuDecodeFn plainRecordDecoderFor(const JpegDecoder* d) {
    if (d->ss != 0) return d->ah != 0 ? kavro_entropy::progAcRefineMask : kavro_entropy::progAcFirstMask;
    return d->ah != 0 ? FENKJ_ProgDecodeMcuRefine_DC : FENKJ_ProgDecodeMcu_DC;
}

McuDecodeFn regionDecoderFor(const JpegDecoder* d) {
    if (d->ah != 0) return d->ss == 0 ? FENKJ_ProgDecodeMcuRefine_DCRegion : FENKJ_ProgDecodeMcuRefine_ACRegion;
    return d->ss == 0 ? FENKJ_ProgDecodeMcu_DCRegion : FENKJ_ProgDecodeMcu_ACRegion;
}

// Full-size samples across one MCU column of the current scan: the MCU width of an
// interleaved scan, a block of its component for a one-component scan.
int64_t mcuSamples(const JpegDecoder* d) {
    if (d->scanComponentCount >= 2 || d->scanComponents[0] == nullptr || d->scanComponents[0]->h == 0)
        return d->mcuWidth;
    return 8 * static_cast<int64_t>(d->maxH) / d->scanComponents[0]->h;
}

// The full-size columns a region window decodes, [left, right): every scan starts at
// the same column, a snapshot column of each of them (a refinement scan reads what
// the earlier scans left in its blocks, so none may start left of another), at or
// left of the window's first column.
struct RegionSpan {
    int64_t left, right;
    bool dcOnly;  // at eighth scale and below only the DC scans change the output
};

RegionSpan regionSpan(const JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    const int64_t s = ctx->sampleSize < 1 ? 1 : ctx->sampleSize;
    RegionSpan span;
    int64_t first;
    if (s >= 16) {
        const int64_t f = s / 8;
        first = ((static_cast<int64_t>(ctx->regionX) * f) & ~int64_t{1}) * 8;
        span.right = (static_cast<int64_t>(ctx->regionX) + ctx->regionWidth) * f * 8;
    } else {
        first = (static_cast<int64_t>(ctx->regionX) & ~int64_t{15}) * s;
        span.right = (static_cast<int64_t>(ctx->regionX) + ctx->regionWidth) * s;
    }
    // The common grid of every scan's snapshot columns.
    int64_t grid = 1;
    const int32_t scans = d->scanCount < FENKJ_MAX_SCANS ? d->scanCount : FENKJ_MAX_SCANS;
    for (int32_t i = 0; i < scans; ++i) {
        const ScanInfo* info = d->scanInfos[i];
        if (info == nullptr) continue;
        int64_t w = d->mcuWidth;
        if (info->scanComponentCount < 2 && info->components[0].h != 0)
            w = 8 * static_cast<int64_t>(d->maxH) / info->components[0].h;
        const int64_t step = w * (d->snapshotInterval != 0 ? d->snapshotInterval : 1);
        int64_t a = grid, b = step;
        while (b != 0) {
            const int64_t t = a % b;
            a = b;
            b = t;
        }
        grid = grid / a * step;
    }
    span.left = first / grid * grid;
    span.dcOnly = s > 7;
    return span;
}

// The rows that are output keep a non-zero mask per block slot beside the
// coefficient planes (the AC scans' runs read and update them): one word per slot,
// a plane per component, after the coefficient planes (prog_scans.cpp allocates
// them).
uint64_t* blockMasks(const JpegDecoder* d, uint32_t i) {
    auto* all = reinterpret_cast<uint64_t*>(d->coefficientBlock +
                                            static_cast<size_t>(d->planeCoefficients) * d->componentCount);
    return all + static_cast<size_t>(i) * (d->planeCoefficients / 64);
}

size_t blockMaskBytes(const JpegDecoder* d) {
    return static_cast<size_t>(d->planeCoefficients / 64) * d->componentCount * sizeof(uint64_t);
}

// Clears the blocks a window's scans decode, in every component: block columns from
// the span's left edge up to the last one that starts left of its right edge.
void clearSpan(JpegDecoder* d, const RegionSpan& span) {
    const uint32_t stride = d->coefficientRowStride;
    for (uint32_t i = 0; i < d->componentCount && i < FENKJ_MAX_COMPONENTS; ++i) {
        const ComponentInfo* c = &d->components[i];
        if (d->coefficientPlanes[i] == nullptr || c->h == 0) continue;
        const int64_t blockSamples = 8 * static_cast<int64_t>(d->maxH) / c->h;
        int64_t from = span.left / blockSamples;
        int64_t to = (span.right + blockSamples - 1) / blockSamples + 1;
        if (to > stride / 64) to = stride / 64;
        if (from >= to) continue;
        for (uint32_t r = 0; r < d->maxV; ++r) {
            std::memset(d->coefficientPlanes[i] + static_cast<size_t>(r) * stride + 64 * from, 0,
                        static_cast<size_t>(to - from) * 64 * sizeof(int16_t));
            std::memset(blockMasks(d, i) + static_cast<size_t>(r) * (stride / 64) + from, 0,
                        static_cast<size_t>(to - from) * sizeof(uint64_t));
        }
    }
}

// The snapshot table of the current scan and MCU row, made on first use by the
// scan-only pass; false when it cannot be had.
bool ensureTable(JpegDecoder* d) {
    const int32_t index = d->currentTableIndex;
    if (index < 0 || index >= FENKJ_MAX_SCANS) return false;
    if (d->scanEntropyStates[index] != nullptr) return true;
    d->scanEntropyStates[index] = _createEntropyState(d);
    return d->scanEntropyStates[index] != nullptr;
}

void markValid(JpegDecoder* d, uint32_t c) {
    const int32_t index = d->currentTableIndex;
    const uint32_t interval = d->snapshotInterval;
    if (interval == 0 || c % interval != 0 || index < 0 || index >= FENKJ_MAX_SCANS) return;
    EntropyState** table = d->scanEntropyStates[index];
    if (table == nullptr || d->scanEntropyRows[index] <= 0 ||
        d->iMcuRowsDone >= static_cast<uint32_t>(d->scanEntropyRows[index]) ||
        c / interval >= d->scanEntropyColumns[index])
        return;
    table[d->iMcuRowsDone][c / interval].stateFlags |= FENKJ_SNAP_VALID;
}

// Where each block of the current scan's MCU starts in the planes, for MCU column 0
// of MCU row y, and how far each moves per MCU column. False when a block would lie
// outside its plane.
struct McuLayout {
    int16_t* first[FENKJ_MAX_BLOCKS_IN_MCU];
    uint32_t step[FENKJ_MAX_BLOCKS_IN_MCU];
    uint64_t* firstMask[FENKJ_MAX_BLOCKS_IN_MCU];  // the blocks' masks (coefficient slots)
    uint32_t maskStep[FENKJ_MAX_BLOCKS_IN_MCU];
    uint32_t count;
};

// What a block slot of the planes holds: its 64 coefficients, or (scan-only pass)
// its non-zero mask in 4 coefficients' room, the mask planes packed at the start of
// the coefficient block; or, for the pass's DC scans, whose values no later scan
// reads, nothing kept (the MCU buffer serves every MCU).
enum class Slots { Coefficients, Masks, Scratch };

constexpr uint32_t kMaskSlot = 4;  // coefficients' room per block in a mask plane

int16_t* maskPlane(const JpegDecoder* d, uint32_t i) {
    return d->coefficientBlock + static_cast<size_t>(i) * (d->planeCoefficients / (64 / kMaskSlot));
}

bool layoutOf(const JpegDecoder* d, uint32_t y, Slots slots, McuLayout* out) {
    const uint32_t stride = d->coefficientRowStride;
    const uint32_t columns = stride / 64;
    const uint32_t unit = slots == Slots::Masks ? kMaskSlot : 64;
    const uint32_t rowStride = columns * unit;
    uint32_t n = 0;
    const uint32_t ns = d->scanComponentCount <= FENKJ_MAX_COMPONENTS ? d->scanComponentCount : 0;
    for (uint32_t k = 0; k < ns; ++k) {
        const ComponentInfo* c = d->scanComponents[k];
        if (c == nullptr || c->index >= d->componentCount || d->coefficientPlanes[c->index] == nullptr) return false;
        const uint32_t wide = c->mcuBlocksWide, high = c->mcuBlocksHigh;
        if (wide == 0 || high == 0 || y + high > d->maxV) return false;
        if (static_cast<uint64_t>(d->mcusPerRow) * wide > columns) return false;
        int16_t* plane = slots == Slots::Masks ? maskPlane(d, c->index) : d->coefficientPlanes[c->index];
        for (uint32_t bv = 0; bv < high; ++bv)
            for (uint32_t bh = 0; bh < wide; ++bh) {
                if (n >= FENKJ_MAX_BLOCKS_IN_MCU) return false;
                out->firstMask[n] = nullptr;
                out->maskStep[n] = 0;
                if (slots == Slots::Scratch) {
                    out->first[n] = d->imcu->blocks[n];
                    out->step[n] = 0;
                } else {
                    out->first[n] = plane + static_cast<size_t>(y + bv) * rowStride + unit * bh;
                    out->step[n] = unit * wide;
                    if (slots == Slots::Coefficients) {
                        out->firstMask[n] = blockMasks(d, c->index) + static_cast<size_t>(y + bv) * columns + bh;
                        out->maskStep[n] = wide;
                    }
                }
                ++n;
            }
    }
    out->count = n;
    return n == d->blocksPerMcu;
}

// Whether a failed MCU stops the row (its resume point stored): not within the
// image's last rows, which go on past it.
bool failureStops(const JpegDecoder* d) { return static_cast<int64_t>(d->spanHeight) - d->outputRow > 15; }

// MCU row y of the current scan, columns start .. end - 1, in runs of MCUs (as the
// MCU decoders one by one: the region's first column restoring its snapshot first;
// the scan-only pass recording one before each snapshot column, c a multiple of the
// interval, and marking it valid after); false when a failed MCU stops the row
// (resume point stored).
bool decodeRuns(JpegDecoder* d, RowKind kind, const McuLayout& layout, uint32_t y, uint32_t start, uint32_t end) {
    kavro_entropy::ProgRun run;
    run.count = layout.count;
    run.record = kind == RowKind::Record;
    for (uint32_t b = 0; b < layout.count; ++b) {
        run.blocks[b] = layout.first[b] + static_cast<size_t>(start) * layout.step[b];
        run.masks[b] = layout.firstMask[b] != nullptr
                           ? layout.firstMask[b] + static_cast<size_t>(start) * layout.maskStep[b]
                           : nullptr;
        run.step[b] = layout.step[b];
        run.maskStep[b] = layout.maskStep[b];
    }
    const auto decode = d->ah != 0 ? kavro_entropy::progRefineRun : kavro_entropy::progFirstRun;
    const uint32_t interval = run.record ? d->snapshotInterval : 0;
    uint32_t c = start;
    bool failed = false;
    if (kind == RowKind::Region && c < end) {
        d->mcuColumn = c;
        failed = !kavro_entropy::progRestoreRegion(d);
    }
    while (c < end) {
        const bool snapshot = interval != 0 && c % interval == 0;
        if (!failed) {
            // A snapshot column is decoded alone, the columns up to the next one in a run.
            uint32_t stop = end;
            if (interval != 0) stop = snapshot ? c + 1 : std::min(end, (c / interval + 1) * interval);
            if (snapshot) {
                d->mcuColumn = c;
                failed = !kavro_entropy::progRecordSnapshot(d);
            }
            if (!failed) {
                int result = 1;
                const uint32_t at = decode(d, run, c, stop, &result);
                if (at >= stop) {
                    if (snapshot) markValid(d, c);
                    c = stop;
                    continue;
                }
                c = at;
                failed = result == 0;
            }
        }
        if (failed && failureStops(d)) {
            d->imcu->resumeColumn = c;
            d->imcu->mcuRow = y;
            return false;
        }
        if (interval != 0 && c % interval == 0) markValid(d, c);
        failed = false;
        run.next();
        ++c;
    }
    return true;
}

// One scan's share of the iMCU row: 1 done, 0 short input (resume point stored),
// -1 a scan whose blocks do not fit the planes or whose snapshots cannot be had.
int decodeScanRow(JpegDecoder* d, RowKind kind, const RegionSpan* span) {
    iMcuController* ic = d->imcu;
    const McuDecodeFn decode = decoderFor(d, kind);
    const McuDecodeFn first = kind == RowKind::Region ? regionDecoderFor(d) : decode;
    // While recording, only the snapshot columns (c a multiple of the interval) take
    // the recording decoder and are marked valid; the phase counts c modulo it.
    const bool recording = kind == RowKind::Record;
    const McuDecodeFn plain = recording ? plainRecordDecoderFor(d) : decode;
    const uint32_t interval = d->snapshotInterval;
    const int32_t firstTable = d->currentTableIndex;
    const int64_t samples = mcuSamples(d);
    uint32_t start = ic->resumeColumn;
    uint32_t end = d->mcusPerRow;
    if (kind == RowKind::Region) {
        start = static_cast<uint32_t>(span->left / samples);
        const int64_t stop = (span->right + samples - 1) / samples;
        if (stop < end) end = static_cast<uint32_t>(stop);
        ic->resumeColumn = start;
    }
    const Slots slots = kind != RowKind::Record ? Slots::Coefficients : d->ss != 0 ? Slots::Masks : Slots::Scratch;
    const bool runs = kavro_entropy::gProgressiveRuns && kavro_entropy::progRunnable(d);
    for (uint32_t y = ic->mcuRow; y < ic->mcuRowsPerIMcu; ++y) {
        McuLayout layout;
        if (!layoutOf(d, y, slots, &layout)) return -1;
        d->currentTableIndex = firstTable + static_cast<int32_t>(y);
        if (kind == RowKind::Record && !ensureTable(d)) return -1;
        if (runs) {
            if (!decodeRuns(d, kind, layout, y, start, end)) return 0;
            if (kind != RowKind::Region) start = 0;
            continue;
        }
        int16_t* blocks[FENKJ_MAX_BLOCKS_IN_MCU];
        for (uint32_t b = 0; b < layout.count; ++b) blocks[b] = layout.first[b] + static_cast<size_t>(start) * layout.step[b];
        uint32_t phase = interval != 0 ? start % interval : 1;
        for (uint32_t c = start; c < end; ++c) {
            d->mcuColumn = c;
            McuDecodeFn fn = c == start ? first : decode;
            if (recording && phase != 0) fn = plain;
            if (fn(d, blocks) == 0 && failureStops(d)) {
                ic->resumeColumn = c;
                ic->mcuRow = y;
                return 0;
            }
            if (recording && phase == 0) markValid(d, c);
            if (interval != 0 && ++phase == interval) phase = 0;
            for (uint32_t b = 0; b < layout.count; ++b) blocks[b] += layout.step[b];
        }
        if (kind != RowKind::Region) start = 0;
    }
    return 1;
}

// The counters of an iMCU row decoded without an output pass.
int advanceRow(JpegDecoder* d) {
    ++d->inputiMcuRow;
    ++d->outputiMcuRow;
    if (d->inputiMcuRow >= d->iMcuRows) return kScanDone;
    d->imcu->resumeColumn = 0;
    d->imcu->mcuRow = 0;
    d->imcu->mcuRowsPerIMcu = 1;
    return kRowDone;
}

// Every stored scan's share of the iMCU row. The output passes walk the frame
// components with their own geometry, so scan 0 need not be made current again.
int decodeScans(JpegDecoder* d, RowKind kind) {
    RegionSpan span{};
    if (kind == RowKind::Region) {
        span = regionSpan(d);
        clearSpan(d, span);
    } else if (kind == RowKind::Record) {
        std::memset(d->coefficientBlock, 0, d->coefficientBlockBytes / (64 / kMaskSlot));
    } else {
        std::memset(d->coefficientBlock, 0, d->coefficientBlockBytes);
        std::memset(blockMasks(d, 0), 0, blockMaskBytes(d));
    }
    const int32_t scans = d->scanCount < FENKJ_MAX_SCANS ? d->scanCount : FENKJ_MAX_SCANS;
    for (int32_t i = 0; i < scans; ++i) {
        ScanInfo* info = d->scanInfos[i];
        if (info == nullptr) return kError;
        // At eighth scale and below only the DC values reach the output (the 1x1
        // kernel reads coefficient 0): a decode that writes rows reads only the DC
        // scans; the other scans' data is never entered.
        if (info->ss != 0 && ((kind == RowKind::Region && span.dcOnly) ||
                              (kind == RowKind::Whole && d->scaleShift >= 3)))
            continue;
        if (FENKJ_LoadScanInfo(d, info) == 0) return kError;
        d->currentTableIndex = static_cast<int32_t>(FENKJ_GetSnapshotNumber(d, i));
        const int r = decodeScanRow(d, kind, &span);
        if (r < 0) return kError;
        if (r == 0) return kInputShort;
        FENKJ_SaveScanInfo(d, info);
    }
    return kRowDone;
}

}  // namespace

extern "C" {

int FENKJ_ProgDecodeSingleiMcu(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || d->imcu == nullptr || d->coefficientBlock == nullptr || d->scanCount < 1 ||
        d->decInfo == nullptr)
        return kError;
    const DecInfo* ctx = d->decInfo;
    // Rows that are output are decoded whole or, from a region map, as a window; the
    // scan-only pass records through FENKJ_ProgDecodeSingleiMcuScan.
    const bool map = ctx->regionMap != nullptr && d->cloneLevel != 0;
    const int r = decodeScans(d, map ? RowKind::Region : RowKind::Whole);
    if (r != kRowDone) return r;
    if (map) return ctx->sampleSize > 15 ? FENKJ_RegionProgIDctMore16(d, rows) : FENKJ_RegionProgIDct(d, rows);
    if (ctx->regionMode != 0) return FENKJ_ProgIDctPartial(d, rows);
    return FENKJ_ProgIDct(d, rows);
}

// The scan-only pass's iMCU row: every scan decoded across the row with its
// snapshots recorded and marked valid; no output pass.
int FENKJ_ProgDecodeSingleiMcuScan(JpegDecoder* d, uint8_t*** /*rows*/) {
    if (d == nullptr || d->imcu == nullptr || d->coefficientBlock == nullptr || d->scanCount < 1) return kError;
    const int r = decodeScans(d, RowKind::Record);
    if (r != kRowDone) return r;
    return advanceRow(d);
}

// One step of the scan-only pass: one iMCU row, no rows handed on.
int FENKJ_ProgProcessDataScan(JpegDecoder* d, uint8_t** /*out*/, uint32_t* counter, uint32_t /*avail*/) {
    if (counter != nullptr) *counter = 0;
    if (d == nullptr || d->mainBuffer == nullptr) return kError;
    MainBuffer* mb = d->mainBuffer;
    if (mb->bufferFull != 0) return FENKJ_STATUS_ROWS_FULL;
    if (d->progressFn != nullptr && d->progressFn(d->decInfo, d->outputRowCounter) == 0) return kError;
    d->iMcuRowsDone = mb->iMcuRowCount;
    const int r = FENKJ_ProgDecodeSingleiMcuScan(d, nullptr);
    if (r == kInputShort || r == kError) return kError;
    ++mb->iMcuRowCount;
    return r;
}

int32_t FENKJ_GetMcuSampleWidth(JpegDecoder* d) {
    if (d == nullptr) return 0;
    if (d->cloneLevel != 0 && d->componentCount == 3 && d->maxV != 1 && d->maxH == 2 && d->blocksPerMcu == 1 &&
        d->mcuWidth != 0 && d->mcusPerRow != 0)
        return static_cast<int32_t>((static_cast<uint32_t>(d->frameWidth) + d->mcuWidth) / d->mcuWidth *
                                    d->mcuWidth / d->mcusPerRow);
    return d->mcuWidth;
}

// Snapshot tables owned by scans 0 .. n - 1: one for a scan of several components,
// V (of its component) for a one-component scan.
uint32_t FENKJ_GetSnapshotNumber(JpegDecoder* d, int32_t n) {
    if (d == nullptr || n < 1) return 0;
    if (n > FENKJ_MAX_SCANS) n = FENKJ_MAX_SCANS;
    uint32_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        const ScanInfo* info = d->scanInfos[i];
        if (info == nullptr) break;
        total += info->scanComponentCount >= 2 ? 1u : info->components[0].v;
    }
    return total;
}

uint32_t FENKJ_GetCurrentSnapshotNumber(JpegDecoder* d) {
    return d != nullptr ? FENKJ_GetSnapshotNumber(d, d->scanCount) : 0;
}

}  // extern "C"
