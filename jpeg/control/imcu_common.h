// Pieces shared by the iMCU-row decoders: the status codes they return, the checks
// before a row, and the window position of the output row being produced.
#pragma once

#include "jpeg/common/jpeg_types.h"
#include "jpeg/entropy/entropy.h"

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


// The coefficient rows (of eight, in natural order) a block can hold after `decoder`:
// the reduced decoders of 1/2 and 1/4 store zigzag positions up to K + 15 (K = 18
// and 4), which lie in rows 0..6 and 0..4; any other decoder may write all eight.
inline uint32_t writtenCoefficientRows(McuDecodeFn decoder) {
    if (decoder == FENKJ_DecodeMcu_2to1 || decoder == FENKJ_DecodeMcu_2to1Region) return 7;
    if (decoder == FENKJ_DecodeMcu_4to1 || decoder == FENKJ_DecodeMcu_4to1Region) return 5;
    return 8;
}

// Clears the first `rows` coefficient rows (at most eight) of the first `blocks`
// blocks of the MCU buffer (what a decoder with that many written rows may have
// left), each block in a few fixed-size stores.
// (A 16-byte vector store per row: a memset of this size becomes a string store,
// whose start-up costs more than the clearing.)
typedef int16_t CoefficientRow __attribute__((vector_size(16), aligned(2), may_alias));
template <uint32_t Rows>
inline void clearBlockRows(int16_t* p, uint32_t blocks) {
    const CoefficientRow zero = {};
    for (uint32_t b = 0; b < blocks; ++b, p += 64) {
#pragma GCC unroll 8
        for (uint32_t r = 0; r < Rows; ++r) *reinterpret_cast<CoefficientRow*>(p + 8 * r) = zero;
    }
}

inline void clearMcuRows(JpegDecoder* d, uint32_t blocks, uint32_t rows) {
    if (blocks > FENKJ_MAX_BLOCKS_IN_MCU) blocks = FENKJ_MAX_BLOCKS_IN_MCU;
    int16_t* p = d->imcu->blocks[0];
    if (rows <= 5) clearBlockRows<5>(p, blocks);
    else if (rows <= 7) clearBlockRows<7>(p, blocks);
    else clearBlockRows<8>(p, blocks);
}

// What an MCU decoder may have written into its blocks: their coefficient rows from
// 0 (writtenCoefficientRows), and whether it set each block's last index (at or past
// the last zigzag position it stored; 63 for a block cut short).
struct Written {
    uint32_t rows = 8;
    bool lastIndexes = false;
};

// The first zigzag position in coefficient rows 5 to 7: a block whose last index lies
// below it has those rows zero.
constexpr uint32_t kFirstIndexPastRow4 = 20;

// Whether a block decoded as `written` says has coefficient rows 5 to 7 zero (its
// other coefficients zero before the decode).
inline bool rowsPast4Zero(const Written& written, uint32_t last) {
    return written.rows <= 5 || (written.lastIndexes && last < kFirstIndexPastRow4);
}

inline Written writtenBy(McuDecodeFn decoder) {
    Written w;
    w.rows = writtenCoefficientRows(decoder);
    w.lastIndexes = decoder == FENKJ_DecodeMcu_2to1 || decoder == FENKJ_DecodeMcu_2to1Region ||
                    decoder == FENKJ_DecodeMcu;
    return w;
}

// Clears the first `bytes` of the MCU coefficient buffer (at most all of it).
inline void clearMcuBytes(JpegDecoder* d, uint32_t bytes) {
    if (bytes > kImcuBufferBytes) bytes = kImcuBufferBytes;
    constexpr uint32_t kBlockBytes = 64 * sizeof(int16_t);
    clearBlockRows<8>(d->imcu->blocks[0], bytes / kBlockBytes);
    if (bytes % kBlockBytes != 0)
        __builtin_memset(reinterpret_cast<uint8_t*>(d->imcu->blocks[0]) + bytes / kBlockBytes * kBlockBytes, 0,
                         bytes % kBlockBytes);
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

// Whether every AC coefficient of the first `rows` coefficient rows is zero: for a
// block whose other rows are zero, whether it holds only its DC coefficient.
// (The rows or-ed as 16-byte vectors, the DC lane masked out.)
template <uint32_t Rows>
inline bool onlyDcInRowsOf(const int16_t* block) {
    const CoefficientRow* rows = reinterpret_cast<const CoefficientRow*>(block);
    const CoefficientRow notDc = {0, -1, -1, -1, -1, -1, -1, -1};
    CoefficientRow any = rows[0] & notDc;
#pragma GCC unroll 8
    for (uint32_t r = 1; r < Rows; ++r) any |= rows[r];
    typedef uint64_t Halves __attribute__((vector_size(16)));
    const Halves h = reinterpret_cast<Halves>(any);
    return (h[0] | h[1]) == 0;
}

inline bool onlyDcInRows(const int16_t* block, uint32_t rows) {
    if (rows <= 5) return onlyDcInRowsOf<5>(block);
    if (rows <= 7) return onlyDcInRowsOf<7>(block);
    return onlyDcInRowsOf<8>(block);
}

// Whether block b of an MCU decoded as `written` says holds only its DC coefficient
// (its other coefficients zero before the decode).
inline bool dcOnlyBlock(const JpegDecoder* d, uint32_t b, const int16_t* block, const Written& written) {
    return written.lastIndexes ? d->lastNonZero[b] == 0 : onlyDcInRows(block, written.rows);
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
