// The fixed-size IDCT family on arbitrary blocks and multipliers: every member writes
// its rectangle inside a canvas and nothing overflows.
#include <cstddef>
#include "fuzz/fuzz_support.h"
#include <cstdint>
#include <cstring>

#include "jpeg/common/constant_tables.h"
#include "jpeg/idct/idct.h"
#include "jpeg/idct/idct_fixed.h"

// Splits the input into 64 coefficients (bytes 0 to 127), 64 multipliers (bytes 128 to 383) and an
// optional column byte, then runs each listed kernel on that block. Pixel values are not compared,
// so only a fault during a kernel's run shows up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kavro_fuzz::beginInput();
    if (size < 64 * 2 + 64 * 4) return 0;
    int16_t coef[64];
    int32_t mult[64];
    // Copied out because the input pointer need not be aligned for 16-bit or 32-bit reads.
    std::memcpy(coef, data, sizeof coef);
    std::memcpy(mult, data + sizeof coef, sizeof mult);
    static uint8_t table[FENKJ_RANGE_TABLE_BYTES];
    static bool filled = false;
    // The table outlives the call, so only the first input long enough pays for filling it.
    if (!filled) {
        FENKJ_FillRangeLimitTbl(table);
        filled = true;
    }
    const uint8_t* range = table + FENKJ_RANGE_TABLE_OFFSET + 128;
    const IdctKernel kernels[] = {
        FENKJ_DoIdct,          FENKJ_DoIdctDither,     FENKJ_DoIdct8By8,         FENKJ_DoIdct7By7,
        FENKJ_DoIdct6By6,      FENKJ_DoIdct5By5,       FENKJ_DoIdct4By4,         FENKJ_DoIdct3By3,
        FENKJ_DoIdct2By2All,   FENKJ_DoIdct2By2,       FENKJ_DoIdct1By2,         FENKJ_DoIdct2By1,
        FENKJ_DoIdct1By1,      FENKJ_DoIdct1x1,        FENKJ_DoIdct_8to1,        FENKJ_DoIdct_2to1,
        FENKJ_DoIdct_4to1,     FENKJ_DoProgIdct_4to1,  FENKJ_DoIdct_4to1_CBCR,   FENKJ_DoIdct4x4For4x4,
        FENKJ_DoIdct3x3For4x4, FENKJ_DoIdct2x2AllFor4x4, FENKJ_DoIdct2x2For4x4,  FENKJ_DoIdct1x2For4x4,
        FENKJ_DoIdct2x1For4x4, FENKJ_DoIdct1x1For4x4};
    // Ranges over 0 to 8, so an 8-pixel-wide rectangle still fits the 16-byte rows: byte 17 gives
    // column 8, ending at column 15.
    uint32_t col = size > 384 ? data[384] % 9 : 0;  // the rectangle may start anywhere in the row
    for (IdctKernel k : kernels) {
        uint8_t cell[8][16];
        uint8_t* rows[8];
        for (int r = 0; r < 8; ++r) rows[r] = cell[r];
        k(range, mult, coef, rows, col);
    }
    return 0;
}
