// DC-only iMCU-row decoders for 1/16, 1/32 and 1/64: no inverse DCT runs; a block's
// DC value (or the mean of several) becomes one sample, and MCUs and iMCU rows are
// decimated. Also the three fixed-layout 1/8 decoders (exported, not installed).
#include "jpeg/common/mode_capability.h"
#include "jpeg/control/control.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/imcu_common.h"
#include "jpeg/entropy/entropy.h"

#include <cstring>
#include <iterator>

using namespace kavro_jpeg;

namespace {

constexpr uint32_t kSumsPerPair = 6;

// The sample of a DC value (or a mean of DC values) v of the component at scan
// position j: what the 1x1 inverse DCT gives for a block holding only v.
inline uint8_t dcSample(const JpegDecoder* d, uint32_t j, int32_t v) {
    const uint8_t* range = (j == 0 ? d->rangeLimit : d->chromaRangeLimit) + 128;
    return dcOnlySample(range, d->scanComponents[j]->multipliers->values[0], v);
}

// Writes a sample at (row, column) of a component's rows, inside its buffer only.
inline void put(const JpegDecoder* d, uint8_t*** rows, uint32_t j, uint32_t row, int64_t column, uint8_t value) {
    const uint32_t ci = d->scanComponents[j]->index & 3;
    if (column < 0 || column >= d->mainBuffer->sampleRowWidth[ci] || row >= d->mainBuffer->sampleRowCount[ci])
        return;
    rows[d->scanComponents[j]->index][row][column] = value;
}

// The DC samples of the MCU in column c, MCU row r, at the decimated columns
// (sample width x c) >> shift, each component's less its left edge left[j].
void writeDecimatedMcu(JpegDecoder* d, uint8_t*** rows, uint32_t r, uint32_t c, const int64_t* left) {
    const bool lastColumn = c + 1 == d->mcusPerRow;
    uint32_t b0 = 0;
    for (uint32_t j = 0; j < d->scanComponentCount; ++j) {
        const ComponentInfo* comp = d->scanComponents[j];
        d->currentComponent = j;
        const int64_t x = ((static_cast<int64_t>(comp->mcuSampleWidth) * c) >> d->scaleShift) - left[j];
        const uint32_t across = lastColumn ? comp->lastColWidth : comp->mcuBlocksWide;
        for (uint32_t v = 0; v < comp->mcuBlocksHigh; ++v)
            for (uint32_t u = 0; u < across; ++u) {
                const uint32_t b = b0 + v * comp->mcuBlocksWide + u;
                if (b >= FENKJ_MAX_BLOCKS_IN_MCU) continue;
                put(d, rows, j, v + r, x + u, dcSample(d, j, d->imcu->blocks[b][0]));
            }
        b0 += comp->mcuBlockCount;
    }
}

// The MCU rows of iMCU row i of the scan: 1 for an interleaved scan; for a
// one-component scan the component's V, or its last-row height in the last row.
uint32_t mcuRowsOf(const JpegDecoder* d, uint32_t i) {
    if (d->scanComponentCount != 1) return 1;
    const ComponentInfo* c = d->scanComponents[0];
    return i + 1 < d->iMcuRows ? c->v : c->lastRowHeight;
}

// The common set-up of a DC-only row: window end, the MCU decoder, whether samples
// are due.
struct RowStart {
    bool done;
    McuDecodeFn decode;
    bool output;
};

RowStart startRow(const JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    const int64_t y = ctx->regionY, mcuH = d->mcuHeight;
    RowStart s{};
    s.done = imcuWindowPosition(d) > y + ctx->regionHeight;
    s.decode = y != 0 && static_cast<int64_t>(d->mainBuffer->iMcuRowCount) < 8 * (y / mcuH) ? FENKJ_SkipMcu
                                                                                            : FENKJ_DecodeMcu_8to1;
    s.output = d->outputRow >= mcuH * (y / mcuH);
    return s;
}

// A failed MCU: the row counts as done; near the bottom the scan ends, elsewhere the
// position is kept and the row reports short input.
int mcuFailed(JpegDecoder* d, uint32_t column) {
    ++d->iMcuRowsDone;
    if (static_cast<int32_t>(d->scaledHeight) - static_cast<int32_t>(d->outputRow) < 16) return kScanDone;
    d->imcu->mcuRow = 0;
    d->imcu->resumeColumn = column;
    return kInputShort;
}

bool decodeMcu(JpegDecoder* d, McuDecodeFn decode, uint32_t r, uint32_t c) {
    d->mcuColumn = c;
    d->mcuRowInIMcu = r;
    return decode(d, d->imcu->blocks) != 0;
}

// Decodes iMCU rows without output (vertical decimation); kRowDone or a failure.
int passRows(JpegDecoder* d, McuDecodeFn decode, uint32_t count) {
    for (uint32_t i = 0; i < count && d->iMcuRowsDone < d->iMcuRows; ++i) {
        const uint32_t rowsHere = mcuRowsOf(d, d->iMcuRowsDone);
        for (uint32_t r = 0; r < rowsHere; ++r)
            for (uint32_t c = 0; c < d->mcusPerRow; ++c)
                if (!decodeMcu(d, decode, r, c)) return mcuFailed(d, c);
        ++d->iMcuRowsDone;
    }
    return kRowDone;
}

// The DC accumulator of the 1/16 decoders: 6 sums for each pair of MCU columns,
// allocated once per decoder state (freed by the teardown).
int16_t* accumulator(JpegDecoder* d) {
    if (d->dcAccumulator != nullptr) return d->dcAccumulator;
    const uint64_t pairs = (static_cast<uint64_t>(d->mcusPerRow) + 1) / 2;
    const uint64_t bytes = pairs * kSumsPerPair * sizeof(int16_t);
    if (bytes == 0 || bytes > 0x7FFFFFFFu) return nullptr;
    d->dcAccumulator = static_cast<int16_t*>(KAVROFENK_OsMalloc(static_cast<uint32_t>(bytes)));
    if (d->dcAccumulator != nullptr) std::memset(d->dcAccumulator, 0, static_cast<size_t>(bytes));
    return d->dcAccumulator;
}

inline int32_t half(int32_t dc) { return (dc + 1) >> 1; }
inline int32_t quarter(int32_t dc) { return (dc + 2) >> 2; }

// The 1/16 decoders of three-component interleaved images. `Layout` names the blocks
// of an MCU and where their samples go: block b of the MCU sums into slot b of its
// pair; the luminance blocks Y0..Y(nY - 1) are written at luminance columns 2i + (b & 1),
// row b >> 1, and the two chroma blocks at column i, row 0.
struct Layout {
    uint32_t luma;  // luminance blocks per MCU: 1 (4:4:4), 2 (4:2:2), 4 (4:2:0)
};

// Writes the samples of pair i from its sums, each component's columns less its
// left edge `left[j]` (0 for a whole image). A pair with only one MCU (the odd last
// column) writes only the samples of that MCU's own columns.
void writePair(JpegDecoder* d, uint8_t*** rows, const Layout& L, const int16_t* sums, uint32_t i, bool single,
               const int64_t* left) {
    const uint32_t nBlocks = L.luma + 2;
    for (uint32_t b = 0; b < nBlocks; ++b) {
        if (b < L.luma) {
            if (L.luma == 1) {
                put(d, rows, 0, 0, i - left[0], dcSample(d, 0, sums[b]));
                continue;
            }
            if (single && (b & 1) != 0) continue;
            put(d, rows, 0, b >> 1, 2 * static_cast<int64_t>(i) + (b & 1) - left[0], dcSample(d, 0, sums[b]));
        } else {
            const uint32_t j = b - L.luma + 1;
            put(d, rows, j, 0, i - left[j], dcSample(d, j, sums[b]));
        }
    }
}

// The MCU columns [c0, c1) of one iMCU row of a 1/16 decoder into the accumulator:
// `combine` adds (or sets) the terms of MCU c's blocks into the sums of its pair.
// Column c0 goes through `first`, the others through `decode`.
template <class Combine>
int accumulateRow(JpegDecoder* d, McuDecodeFn first, McuDecodeFn decode, int16_t* acc, uint32_t nBlocks,
                  uint32_t c0, uint32_t c1, Combine combine) {
    for (uint32_t c = c0; c < c1; ++c) {
        if (!decodeMcu(d, c == c0 ? first : decode, 0, c)) return mcuFailed(d, c / 2);
        const bool single = (c & 1) == 0 && c + 1 == d->mcusPerRow;
        int16_t* sums = acc + kSumsPerPair * (c / 2);
        for (uint32_t b = 0; b < nBlocks; ++b) {
            const int32_t dc = d->imcu->blocks[b][0];
            sums[b] = static_cast<int16_t>(combine(sums[b], dc, (c & 1) == 0, single));
        }
    }
    return kRowDone;
}

// The pairs of MCU columns [c0, c1) (c0 even) of one or two iMCU rows averaged into
// one row of samples: with two rows each sample is the mean of four DC values, on
// the last row of an odd count of two. The second row's first MCU also goes through
// `first`. Counts the rows it decoded in iMcuRowsDone.
int averageRows(JpegDecoder* d, uint8_t*** rows, const Layout& L, McuDecodeFn first, McuDecodeFn decode,
                uint32_t c0, uint32_t c1, bool output, const int64_t* left) {
    int16_t* acc = accumulator(d);
    if (acc == nullptr) return kError;
    iMcuController* ic = d->imcu;
    ic->resumeColumn = c0;
    const uint32_t nBlocks = L.luma + 2;
    const bool lastAlone = d->iMcuRowsDone + 1 >= d->iMcuRows;
    int r;
    if (lastAlone) {
        // The last iMCU row of an odd count: horizontal averages only.
        r = accumulateRow(d, first, decode, acc, nBlocks, c0, c1,
                          [](int32_t sum, int32_t dc, bool firstOfPair, bool single) {
                              if (single) return dc;
                              return firstOfPair ? half(dc) : sum + half(dc);
                          });
        if (r != kRowDone) return r;
    } else {
        r = accumulateRow(d, first, decode, acc, nBlocks, c0, c1,
                          [](int32_t sum, int32_t dc, bool firstOfPair, bool single) {
                              if (single) return half(dc);
                              return firstOfPair ? quarter(dc) : sum + quarter(dc);
                          });
        if (r != kRowDone) return r;
        ++d->iMcuRowsDone;
        ic->resumeColumn = c0;
        r = accumulateRow(d, first, decode, acc, nBlocks, c0, c1, [](int32_t sum, int32_t dc, bool, bool single) {
            return sum + (single ? half(dc) : quarter(dc));
        });
        if (r != kRowDone) return r;
    }
    if (output)
        for (uint32_t i = c0 / 2; 2 * i < c1; ++i)
            writePair(d, rows, L, acc + kSumsPerPair * i, i, 2 * i + 1 == d->mcusPerRow, left);
    ++d->iMcuRowsDone;
    return kRowDone;
}

// The layout of the averaging 1/16 decoders, or 0 luminance blocks when the image
// takes the decimating one.
Layout sixteenthLayout(const JpegDecoder* d) {
    const iMcuDecodeFn f = sixteenthScaleDecoder(d);
    if (f == FENKJ_DecodeSingleiMcuResize16_YUV444) return {1};
    if (f == FENKJ_DecodeSingleiMcuResize16_YUV422H2V1) return {2};
    if (f == FENKJ_DecodeSingleiMcuResize16_YUV420) return {4};
    return {0};
}

int decodeSixteenth(JpegDecoder* d, uint8_t*** rows, const Layout& L) {
    if (d == nullptr || !scaledRowReady(d) || d->scanComponentCount != 3) return kError;
    if (d->blocksPerMcu != L.luma + 2) return kError;
    const RowStart start = startRow(d);
    if (start.done) return kScanDone;
    const int64_t whole[FENKJ_MAX_COMPONENTS] = {};
    return averageRows(d, rows, L, start.decode, start.decode, 0, d->mcusPerRow, start.output, whole);
}

// The fixed-layout 1/8 decoders: one sample per block, no averaging.
int decodeEighth(JpegDecoder* d, uint8_t*** rows, uint32_t luma) {
    if (d == nullptr || !scaledRowReady(d) || d->scanComponentCount != 3 || d->blocksPerMcu != luma + 2) return kError;
    const RowStart start = startRow(d);
    if (start.done) return kScanDone;
    iMcuController* ic = d->imcu;
    ic->resumeColumn = 0;
    const ComponentInfo* y = d->scanComponents[0];
    for (uint32_t c = 0; c < d->mcusPerRow; ++c) {
        if (luma == 1) std::memset(ic->blocks[0], 0, 3 * 64 * sizeof(int16_t));
        if (!decodeMcu(d, start.decode, 0, c)) return mcuFailed(d, c);
        if (!start.output) continue;
        const bool lastColumn = c + 1 == d->mcusPerRow;
        for (uint32_t b = 0; b < luma; ++b) {
            const int64_t column = luma == 1 ? c : 2 * static_cast<int64_t>(c) + (b & 1);
            if ((b & 1) != 0 && lastColumn && y->lastColWidth != 2) continue;
            put(d, rows, 0, b >> 1, column, dcSample(d, 0, ic->blocks[b][0]));
        }
        put(d, rows, 1, 0, c, dcSample(d, 1, ic->blocks[luma][0]));
        put(d, rows, 2, 0, c, dcSample(d, 2, ic->blocks[luma + 1][0]));
    }
    ++d->iMcuRowsDone;
    return kRowDone;
}

}  // namespace

extern "C" {

// Any layout: with d = shift - 3, d MCUs of a row are written and one is passed
// over, in turn (MCUs landing on the same columns overwrite one another); then the
// next 2^d - 1 iMCU rows are decoded without output.
int FENKJ_DecodeSingleiMcuResizeMore16(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || !scaledRowReady(d)) return kError;
    const uint32_t s = d->scaleShift;
    if (s < 4 || s > 6) return kError;
    const uint32_t dec = s - 3;
    const RowStart start = startRow(d);
    if (start.done) return kScanDone;
    iMcuController* ic = d->imcu;
    ic->resumeColumn = 0;
    const int64_t whole[FENKJ_MAX_COMPONENTS] = {};
    const uint32_t rowsHere = mcuRowsOf(d, d->iMcuRowsDone);
    for (uint32_t r = ic->mcuRow < rowsHere ? ic->mcuRow : rowsHere; r < rowsHere; ++r) {
        uint32_t counter = 0;
        for (uint32_t c = 0; c < d->mcusPerRow; ++c) {
            if (!decodeMcu(d, start.decode, r, c)) return mcuFailed(d, c);
            if (!start.output) continue;
            if (counter == dec) {
                counter = 0;
                continue;
            }
            ++counter;
            writeDecimatedMcu(d, rows, r, c, whole);
        }
    }
    ++d->iMcuRowsDone;
    return passRows(d, start.decode, (1u << dec) - 1u);
}

// The region decoder of 1/16 to 1/64 with a region map. The driver counts one call
// per output row group; call k stands for the image's iMCU rows from k x 2^d on
// (d = shift - 3). Each MCU row starts at the snapshot column at or left of the
// window (restoring the recorded state) and stops past its right edge; the window's
// left edge is x with bit 0 cleared, each component's share of it by H. Images the
// averaging 1/16 decoders serve are averaged as they are (pairs of MCU columns over
// two iMCU rows), the others decimated as the whole-image decoder does, so that a
// window equals the same columns of the whole picture. No counter moves.
int FENKJ_RegionDecodeSingleiMcuResizeMore16(JpegDecoder* d, uint8_t*** rows) {
    if (d == nullptr || !scaledRowReady(d) || d->snapshotInterval == 0 || d->mcuWidth == 0) return kError;
    const uint32_t s = d->scaleShift;
    if (s < 4 || s > 6) return kError;
    const uint32_t dec = s - 3;
    const DecInfo* ctx = d->decInfo;
    const int64_t x = ctx->regionX, y = ctx->regionY, mcuH = d->mcuHeight, mcuW = d->mcuWidth;
    if (imcuWindowPosition(d) > y + ctx->regionHeight) return kScanDone;
    if (d->outputRow < (y / mcuH) * mcuH) return kRowDone;
    const uint32_t call = d->iMcuRowsDone;
    const uint64_t firstRow = static_cast<uint64_t>(call) << dec;
    if (firstRow >= d->iMcuRows) return kRowDone;
    const int64_t aligned = x & ~int64_t{1};
    const uint32_t h0 = d->scanComponents[0]->h != 0 ? d->scanComponents[0]->h : 1;
    int64_t left[FENKJ_MAX_COMPONENTS] = {};
    for (uint32_t j = 0; j < d->scanComponentCount; ++j) left[j] = aligned * d->scanComponents[j]->h / h0;
    // MCU columns up to the first one whose pixels start at or past the right edge.
    const int64_t right = (x + ctx->regionWidth) << s;
    uint32_t c1 = static_cast<uint32_t>((right + mcuW - 1) / mcuW);
    if (c1 > d->mcusPerRow) c1 = d->mcusPerRow;
    const uint32_t interval = d->snapshotInterval;
    iMcuController* ic = d->imcu;
    const Layout L = sixteenthLayout(d);
    d->iMcuRowsDone = static_cast<uint32_t>(firstRow);
    int r = kRowDone;
    if (L.luma != 0) {
        // Whole pairs of MCU columns, from an even snapshot column.
        const int64_t pair = L.luma == 1 ? aligned : aligned / 2;
        uint32_t s0 = static_cast<uint32_t>(((2 * pair) / interval) * interval);
        if ((s0 & 1) != 0) s0 -= interval;
        c1 = (c1 + 1) & ~1u;
        if (c1 > d->mcusPerRow) c1 = d->mcusPerRow;
        if (s0 < c1) r = averageRows(d, rows, L, FENKJ_DecodeMcu_8to1Region, FENKJ_DecodeMcu_8to1, s0, c1, true, left);
    } else {
        const uint32_t s0 = static_cast<uint32_t>((((aligned << s) / mcuW) / interval) * interval);
        ic->resumeColumn = s0;
        const uint32_t rowsHere = mcuRowsOf(d, d->iMcuRowsDone);
        for (uint32_t mr = ic->mcuRow < rowsHere ? ic->mcuRow : rowsHere; mr < rowsHere && r == kRowDone; ++mr) {
            for (uint32_t c = s0; c < c1; ++c) {
                if (!decodeMcu(d, c == s0 ? FENKJ_DecodeMcu_8to1Region : FENKJ_DecodeMcu_8to1, mr, c)) {
                    r = kInputShort;
                    break;
                }
                // The MCU after d written ones is passed over, counted from column 0
                // as the whole-image decoder counts.
                if (c % (dec + 1) != dec) writeDecimatedMcu(d, rows, mr, c, left);
            }
        }
    }
    d->iMcuRowsDone = call;
    return r == kRowDone ? kRowDone : kInputShort;
}

int FENKJ_DecodeSingleiMcuResize16_YUV444(JpegDecoder* d, uint8_t*** rows) { return decodeSixteenth(d, rows, {1}); }

int FENKJ_DecodeSingleiMcuResize16_YUV422H2V1(JpegDecoder* d, uint8_t*** rows) {
    return decodeSixteenth(d, rows, {2});
}

int FENKJ_DecodeSingleiMcuResize16_YUV420(JpegDecoder* d, uint8_t*** rows) { return decodeSixteenth(d, rows, {4}); }

int FENKJ_DecodeSingleiMcuResize8to1_YUV444(JpegDecoder* d, uint8_t*** rows) { return decodeEighth(d, rows, 1); }

int FENKJ_DecodeSingleiMcuResize8to1_YUV422H2V1(JpegDecoder* d, uint8_t*** rows) {
    return decodeEighth(d, rows, 2);
}

int FENKJ_DecodeSingleiMcuResize8to1_YUV420(JpegDecoder* d, uint8_t*** rows) { return decodeEighth(d, rows, 4); }

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kSixteenth[] = {routineAddress(&FENKJ_DecodeSingleiMcuResize16_YUV422H2V1),
                                  routineAddress(&FENKJ_DecodeSingleiMcuResize16_YUV444),
                                  routineAddress(&FENKJ_DecodeSingleiMcuResize16_YUV420),
                                  routineAddress(&FENKJ_DecodeSingleiMcuResizeMore16)};
}  // namespace

bool sixteenthAverages(const JpegDecoder* d) { return sixteenthLayout(d).luma != 0; }

// The band driver counts one call per output row group (iMcuRowsDone holds the
// calls made); call k averages the image's iMCU rows 2k and 2k + 1, or 2k alone when
// it is the last, as the whole-image decoder does.
int averageSixteenthWindow(JpegDecoder* d, uint8_t*** rows, McuDecodeFn decoder, const int64_t* left) {
    if (d == nullptr || !scaledRowReady(d) || decoder == nullptr) return kError;
    const Layout L = sixteenthLayout(d);
    if (L.luma == 0 || d->scanComponentCount != 3 || d->blocksPerMcu != L.luma + 2) return kError;
    const uint32_t call = d->iMcuRowsDone;
    const uint64_t firstRow = 2 * static_cast<uint64_t>(call);
    if (firstRow >= d->iMcuRows) return kRowDone;
    d->iMcuRowsDone = static_cast<uint32_t>(firstRow);
    const int r = averageRows(d, rows, L, decoder, decoder, 0, d->mcusPerRow, true, left);
    d->iMcuRowsDone = call;
    return r;
}

extern const ModeCapability kSixteenthScaleDecoding = {"1/16 to 1/64 DC-only decoding", true, kSixteenth,
                                                       std::size(kSixteenth)};

}  // namespace kavro_jpeg
