// The fixed-size IDCT family on pseudo-random blocks (full-range ones included),
// and dithered blocks through both windows of the dither matrix.
#include "digest_registry.h"

#include <cstring>

#include "jpeg/common/constant_tables.h"
#include "jpeg/idct/idct.h"
#include "jpeg/idct/idct_fixed.h"

namespace {

// Drops the low 8 bits, which repeat after short periods in a generator modulo 2^32, and so
// returns 24-bit values. The unsigned multiplication wraps by definition.
uint32_t next(uint32_t* x) {
    *x = *x * 1103515245u + 12345u;
    return *x >> 8;
}

// Appends 64 bytes whatever size the kernel produces. The cell is zeroed first, so positions that
// a smaller kernel leaves alone read as 0 instead of stack leftovers.
void runKernel(IdctKernel k, const uint8_t* range, const int32_t* mult, const int16_t* coef,
               std::vector<uint8_t>* out) {
    uint8_t cell[8][8];
    std::memset(cell, 0, sizeof cell);
    uint8_t* rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = cell[r];
    k(range, mult, coef, rows, 0);
    out->insert(out->end(), &cell[0][0], &cell[0][0] + 64);
}

}  // namespace

KAVRO_DIGEST_CASE(jpegFixedIdct, "jpeg/idct-fixed") {
    alignas(16) uint8_t table[FENKJ_RANGE_TABLE_BYTES];
    FENKJ_FillRangeLimitTbl(table);
    const uint8_t* range = table + FENKJ_RANGE_TABLE_OFFSET + 128;
    // These 18 kernels take the multipliers made from FENKJ_AAN_SCALES, and the seven below those
    // from FENKJ_AAN_SCALES_4X4. A kernel put in the wrong list would run with the wrong scaling.
    const IdctKernel aan[] = {FENKJ_DoIdct,       FENKJ_DoIdct8By8,     FENKJ_DoIdct7By7,   FENKJ_DoIdct6By6,
                              FENKJ_DoIdct5By5,   FENKJ_DoIdct4By4,     FENKJ_DoIdct3By3,   FENKJ_DoIdct2By2All,
                              FENKJ_DoIdct2By2,   FENKJ_DoIdct1By2,     FENKJ_DoIdct2By1,   FENKJ_DoIdct1By1,
                              FENKJ_DoIdct1x1,    FENKJ_DoIdct_8to1,    FENKJ_DoIdct_2to1,  FENKJ_DoIdct_4to1,
                              FENKJ_DoProgIdct_4to1, FENKJ_DoIdct_4to1_CBCR};
    const IdctKernel four[] = {FENKJ_DoIdct4x4For4x4, FENKJ_DoIdct3x3For4x4, FENKJ_DoIdct2x2AllFor4x4,
                               FENKJ_DoIdct2x2For4x4, FENKJ_DoIdct1x2For4x4, FENKJ_DoIdct2x1For4x4,
                               FENKJ_DoIdct1x1For4x4};
    // One generator feeds all the trials, so an added or removed draw changes each block after it,
    // the dithered ones included.
    uint32_t x = 99;
    for (int trial = 0; trial < 300; ++trial) {
        // True for trials 0, 25 and so on up to 275, 12 of the 300.
        bool wild = trial % 25 == 0;
        int16_t coef[64] = {};
        int32_t q[64], mult[64], mult4[64];
        for (int i = 0; i < 64; ++i) q[i] = 1 + static_cast<int32_t>(next(&x) % (wild ? 65535 : 40));
        // Between 0 and 19 positions are drawn. None leaves a block of zeros, and a position drawn
        // twice keeps the later value.
        int n = static_cast<int>(next(&x) % 20);
        for (int k = 0; k < n; ++k) {
            int at = static_cast<int>(next(&x) % 64);
            // Values run from -300 to 300. Away from position 0 they shrink as the step grows:
            // with q at 40 the divisor is 6, so at most 50 remains.
            coef[at] = static_cast<int16_t>(static_cast<int>(next(&x) % 601) - 300) / (at == 0 ? 1 : 1 + q[at] / 8);
        }
        // Replaces the sparse block with 64 values from the full 16-bit range. The draws above
        // have still been used up, so the sequence stays in step.
        if (wild)
            for (int i = 0; i < 64; ++i) coef[i] = static_cast<int16_t>(next(&x));
        for (int i = 0; i < 64; ++i) {
            mult[i] = (FENKJ_AAN_SCALES[i] * q[i]) >> 2;
            mult4[i] = (FENKJ_AAN_SCALES_4X4[i] * q[i]) >> 2;
        }
        for (IdctKernel k : aan) runKernel(k, range, mult, coef, out);
        for (IdctKernel k : four) runKernel(k, range, mult4, coef, out);
    }
    // The dither counters are never reset, so the digest must not depend on the window
    // the process is in: each block goes through both windows, and the two results
    // are kept in byte order.
    int32_t mult[64];
    // A flat step of 16, so each multiplier is four times its scale.
    for (int i = 0; i < 64; ++i) mult[i] = (FENKJ_AAN_SCALES[i] * 16) >> 2;
    for (int trial = 0; trial < 40; ++trial) {
        int16_t coef[64] = {};
        for (int k = 0; k < 12; ++k) coef[next(&x) % 64] = static_cast<int16_t>(static_cast<int>(next(&x) % 61) - 30);
        std::vector<uint8_t> first, second;
        runKernel(FENKJ_DoIdctDither, range, mult, coef, &first);
        // The block and multipliers are the same as in the call above, so a difference between the
        // two results comes from the dither state alone.
        runKernel(FENKJ_DoIdctDither, range, mult, coef, &second);
        if (second < first) first.swap(second);
        out->insert(out->end(), first.begin(), first.end());
        out->insert(out->end(), second.begin(), second.end());
    }
    return true;
}
