// Pieces shared by the iMCU-row decoders: the status codes they return, the checks
// before a row, and the window position of the output row being produced.
#pragma once

#include "jpeg/common/jpeg_types.h"

namespace kavro_jpeg {

// What an iMCU-row decoder returns: the row is done, the scan is done, the input
// ended early, or it failed.
constexpr int kRowDone = FENKJ_STATUS_ROW_DONE;
constexpr int kScanDone = FENKJ_STATUS_SCAN_DONE;
constexpr int kInputShort = FENKJ_STATUS_INPUT_SHORT;
constexpr int kError = FENKJ_STATUS_ERROR;

// Whether the state holds what a scaled row needs: controller, context, main buffer,
// clamp tables and, for every scan component, its record and multipliers.
inline bool scaledRowReady(const JpegDecoder* d) {
    if (d->imcu == nullptr || d->decInfo == nullptr || d->mainBuffer == nullptr || d->mcuHeight == 0 ||
        d->scanComponentCount == 0 || d->scanComponentCount > FENKJ_MAX_COMPONENTS || d->rangeLimit == nullptr ||
        d->chromaRangeLimit == nullptr)
        return false;
    for (uint32_t j = 0; j < d->scanComponentCount; ++j) {
        const ComponentInfo* c = d->scanComponents[j];
        if (c == nullptr || c->multipliers == nullptr || c->index >= d->componentCount) return false;
    }
    return true;
}

constexpr uint32_t kImcuBufferBytes = FENKJ_MAX_BLOCKS_IN_MCU * 64 * sizeof(int16_t);

// Clears the first `bytes` of the MCU coefficient buffer (at most all of it).
inline void clearMcuBytes(JpegDecoder* d, uint32_t bytes) {
    __builtin_memset(d->imcu->blocks[0], 0, bytes < kImcuBufferBytes ? bytes : kImcuBufferBytes);
}

// The output row being produced, in final-picture rows.
inline int64_t imcuWindowPosition(const JpegDecoder* d) {
    if (d->scaledHeight == 0) return 0;
    return static_cast<int64_t>(d->outputRow) * d->finalHeight / d->scaledHeight;
}

// The sample of a block holding only the DC value (or a mean of DC values) v, with
// DC multiplier m0 and the range pointer of its scan position: what the 1x1 inverse
// DCT gives.
inline uint8_t dcOnlySample(const uint8_t* range, int32_t m0, int32_t v) {
    return range[((static_cast<int64_t>(m0) * v + 4) >> 3) & 1023];
}

// Whether every AC coefficient of a block is zero.
inline bool onlyDc(const int16_t* block) {
    uint64_t any = static_cast<uint16_t>(block[1] | block[2] | block[3]);
#pragma GCC unroll 15
    for (int i = 1; i < 16; ++i) {
        uint64_t w;
        __builtin_memcpy(&w, block + 4 * i, sizeof(w));
        any |= w;
    }
    return any == 0;
}

// The cell (w x h, sides of 2, 4 or 8) of a block holding only its DC coefficient
// through the reduced, rectangular or full inverse DCT of that size: every sample is
// what the 1 x 1 transform gives.
template <int W>
inline void flatCellOf(uint8_t s, uint8_t** rows, uint32_t column, int h) {
    const uint64_t v = s * 0x0101010101010101ull;
    for (int r = 0; r < h; ++r) __builtin_memcpy(rows[r] + column, &v, W);
}

inline void flatCell(const uint8_t* range, int32_t m0, int16_t dc, uint8_t** rows, uint32_t column, int w, int h) {
    const uint8_t s = dcOnlySample(range, m0, dc);
    if (w == 2) flatCellOf<2>(s, rows, column, h);
    else if (w == 4) flatCellOf<4>(s, rows, column, h);
    else flatCellOf<8>(s, rows, column, h);
}

// A cell of `cellWidth` x `cellHeight` samples that starts `cut` columns left of its
// component's left edge (the edge is off the component's cell grid, as at 3/8):
// transformed aside, its columns from the edge on go to the start of the rows, at
// most `rowWidth` of them.
inline void straddlingCell(IdctKernel kernel, const uint8_t* range, const int32_t* mult, const int16_t* block,
                           uint8_t** rows, int64_t cut, int32_t cellWidth, int32_t cellHeight, int64_t rowWidth) {
    uint8_t cell[8][8];
    uint8_t* cellRows[8];
    for (int r = 0; r < 8; ++r) cellRows[r] = cell[r];
    kernel(range, mult, block, cellRows, 0);
    const int64_t keep = cellWidth - cut;
    if (keep <= 0) return;
    for (int32_t r = 0; r < cellHeight && r < 8; ++r)
        __builtin_memcpy(rows[r], cell[r] + cut, static_cast<size_t>(keep < rowWidth ? keep : rowWidth));
}

// Whether a cell side takes the flat cell above.
inline bool flatSide(int32_t n) { return n == 2 || n == 4 || n == 8; }

}  // namespace kavro_jpeg
