// The accurate integer inverse DCT of a whole block into an 8 x 8 cell.
#include <string.h>

#include "jpeg/idct/idct_common.h"

using namespace kavro_idct;

extern "C" {

void FENKJ_DoIdct_islow(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                        uint32_t col) {
    u32 ws[64];
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) islowColumn(mult, coef, u, ws, 8);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        const u32* w = ws + 8 * r;
        uint8_t* out = rows[r] + col;
        if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
            // A row without AC terms is flat.
            memset(out, clampSample(range, sra(w[0] + 16u, 5)), 8);
            continue;
        }
        islowRow(range, w, out);
    }
}

}  // extern "C"
