// The inverse-DCT kernel record: which block kernel each decode path uses, filled
// once per process for the processor it runs on, and the choice of a decode's IDCT
// slots from it. A vector kernel replaces an entry of the record (a slot table or a
// sized kernel); the row decoders only ever read the decoder's slots.
#pragma once

#include "jpeg/idct/idct.h"

namespace kavro_idct {

// One block of an MCU row's cells: its coefficients and multipliers (with the 16-bit
// words of the vector kernels, kQuarterWords of them: see quarterMultipliers), the
// output rows of its cell, and its cell's column in the MCU column `c`:
// stride * c + offset (modulo 2^32).
struct CellBlock {
    const int16_t* coef;
    const int32_t* mult;
    const uint16_t* mult16;
    uint8_t** rows;
    uint32_t stride;
    uint32_t offset;
    // The block's last stored zigzag index (read by the half-scale cells only).
    const uint32_t* last;
};

// The 16-bit words of CellBlock::mult16 from a block's multipliers: rows 0, 1 and 3
// of the multipliers, eight each, saturated to 16 bits; then per multiplier m of
// those rows the largest coefficient magnitude whose product with m stays within
// +-1088 (the vector kernels' bound): 1088 / |m|, 65535 where m is 0; then four
// 32-bit words (low half first) for the blocks whose read terms lie in the top left
// 2 x 2 corner: the multipliers of (0, 0) and (0, 1), and those of (1, 0) and (1, 1)
// times 29692 (wrapped).
constexpr int kQuarterWords = 56;
constexpr int32_t kQuarterBound = 1088;
void quarterMultipliers(const int32_t* mult, uint16_t out[kQuarterWords]);

// The 16-bit words of CellBlock::mult16 for the half-scale cells: the 64 multipliers
// saturated to 16 bits in natural order, then those of the top left 4 x 4 corner as
// rows 0 and 1 (four each), then rows 2 and 3.
constexpr int kHalfWords = 80;
void halfMultipliers(const int32_t* mult, uint16_t out[kHalfWords]);

// Fills both sets of cell words of a multiplier table from its values.
void fillCellWords(MultiplierTbl* table);

// Transforms the blocks of one MCU at MCU column `c` (the clamp pointer `range` for all).
typedef void (*McuCellsKernel)(const uint8_t* range, const CellBlock* blocks, uint32_t count, uint32_t c);
// ... the first `quarter` blocks of `count` as 2 x 2 cells, the others as 4 x 4 cells.
typedef void (*McuMixedCellsKernel)(const uint8_t* range, const CellBlock* blocks, uint32_t quarter, uint32_t count,
                                    uint32_t c);

struct IdctDsp {
    // Slot tables, indexed by a block's clipped last stored zigzag index.
    const IdctKernel* full;       // FENKJ_IDCT_SLOTS entries: full-size decode
    const IdctKernel* fullIslow;  // FENKJ_IDCT_SLOTS: the accurate table asked for by option
    const IdctKernel* scale2to1;  // FENKJ_RESIZE_SLOTS entries each
    const IdctKernel* scale4to1;
    const IdctKernel* scale8to1;  // also every scale below 1/8 (DC only)
    const IdctKernel* scale8to3;
    // The full-size kernels a decode puts into the slots of small last indexes: for a
    // block with its DC term only (slot 0), and one with terms in the top left 4 x 4
    // corner only (slots 1 to 9, the zigzag positions of that corner). Each gives
    // the accurate kernel's bytes for such blocks.
    IdctKernel dcOnly;
    IdctKernel topLeft;
    // ... and the slots from 10 on: a block whose last term lies past the corner's
    // zigzag positions (the accurate kernel without its test for blocks with terms
    // in one row or one column only, which such blocks rarely are).
    IdctKernel beyondCorner;
    // The half-scale kernel for a block with terms in the top left 4 x 4 corner only
    // (its bytes for such blocks).
    IdctKernel halfCorner;
    // The half- and quarter-scale kernels for a block whose rows 5 to 7 are zero (all
    // the blocks the quarter-scale MCU decoder stores): their bytes for such blocks.
    IdctKernel halfLow;
    IdctKernel quarterLow;
    // The 2 x 2 cells of a whole MCU whose blocks have rows 5 to 7 zero: each cell
    // what quarterLow gives (a block whose terms read by the 2 x 2 transform lie in
    // its top left 2 x 2 corner takes the transform of those four terms, which is the
    // same).
    McuCellsKernel quarterLowMcu;
    // The 4 x 4 cells of a whole MCU whose blocks' last indexes are known
    // (CellBlock::last): each cell what sized[2][2] gives (a block whose last index is
    // 0 takes the flat cell of its DC term, which is the same).
    McuCellsKernel halfMcu;
    // The cells of a whole MCU whose blocks have rows 5 to 7 zero (their last indexes
    // not known), 2 x 2 cells of the first blocks and 4 x 4 cells of the others (a
    // 4:2:0 MCU at quarter scale: luma, then chroma): each cell what quarterLow or
    // halfLow gives.
    McuMixedCellsKernel quarterHalfLowMcu;
    // Per-component DCT scaling: the kernel of a cell 2^i wide and 2^j high
    // (i, j = 0..3), null where no kernel exists.
    IdctKernel sized[4][4];
};

// The accurate kernel for a block with its DC term only (any other coefficient zero).
void islowDcOnly(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col);

// The last zigzag position of the top left 4 x 4 corner: positions 0..9 lie in it.
constexpr uint32_t kTopLeftLastIndex = 9;

// The record of this process (scalar entries, or vector ones the processor has).
const IdctDsp& idctDsp();
// The scalar reference record.
const IdctDsp& idctScalarDsp();
// The record the kernel choice makes for the instruction sets `features`
// (kavro_platform::CpuFeature bits) that this processor has and this build carries:
// what a test compares with the scalar record, set by set.
IdctDsp idctDspFor(uint32_t features);

// The kernel of a cell `width` x `height` under per-component scaling, or null.
IdctKernel sizedKernel(const IdctDsp& dsp, int32_t width, int32_t height);

// Fills the decoder's IDCT slots for its scale: per component under DCT scaling
// (a component without a kernel of its size keeps its slot), else from the slot
// table of the scale.
void chooseIdctSlots(JpegDecoder* d, bool scaling);

}  // namespace kavro_idct
