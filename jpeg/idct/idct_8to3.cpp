// The 3 x 3 inverse DCT of the 3/8 scale, on AAN-prescaled multipliers (12 fraction
// bits). Vertically it keeps outputs 0, 4 and 6 of the 8-point AAN transform of
// coefficient rows 0..3; horizontally it averages the clamped outputs 0 and 1, takes
// the mean of 3 and 4, and averages 6 and 7.
#include "jpeg/idct/idct_common.h"
#include "jpeg/idct/idct.h"

using namespace kavro_idct;

namespace {

// AAN constants with 8 fraction bits.
constexpr int32_t A_1_414213562 = 362;
constexpr int32_t A_1_847759065 = 473;
constexpr int32_t A_1_082392200 = 277;
constexpr int32_t A_2_613125930 = 669;

inline u32 times(u32 v, int32_t c) { return sra(mul(v, c), 8); }

}  // namespace

extern "C" {

void FENKJ_DoIdct_8to3(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                       uint32_t col) {
    u32 ws[3][3];
    for (int u = 0; u < 3; ++u) {
        u32 r0 = sra(dequant(coef[u], mult[u]), 10);
        if ((coef[8 + u] | coef[16 + u]) == 0) {
            ws[0][u] = ws[1][u] = ws[2][u] = r0;
            continue;
        }
        u32 r1 = sra(dequant(coef[8 + u], mult[8 + u]), 10);
        u32 r2 = sra(dequant(coef[16 + u], mult[16 + u]), 10);
        u32 r3 = sra(dequant(coef[24 + u], mult[24 + u]), 10);
        u32 d = r1 - r3;
        u32 z5 = times(d, A_1_847759065);
        u32 t6 = z5 + times(r3, A_2_613125930) - (r1 + r3);
        u32 t5 = times(d, A_1_414213562) - t6;
        u32 t4 = times(r1, A_1_082392200) - z5 + t5;
        ws[0][u] = r0 + r2 + r1 + r3;
        ws[1][u] = (r0 - r2) + t4;
        ws[2][u] = r0 + times(r2, A_1_414213562) - r2 - t6;
    }
    for (int r = 0; r < 3; ++r) {
        u32 a = ws[r][0], b = ws[r][1], c = ws[r][2];
        uint8_t* out = rows[r] + col;
        if ((b | c) == 0) {
            out[0] = out[1] = out[2] = clampSample(range, sra(a, 5));
            continue;
        }
        u32 e = a + times(c, A_1_414213562) - c;
        u32 f = times(b, A_1_847759065) - b;
        out[0] = static_cast<uint8_t>(
            (clampSample(range, sra(a + c + b, 5)) + clampSample(range, sra(e + f, 5))) >> 1);
        out[1] = clampSample(range, sra(a - c, 5));
        out[2] = static_cast<uint8_t>(
            (clampSample(range, sra(e - f, 5)) + clampSample(range, sra(a + c - b, 5))) >> 1);
    }
}

}  // extern "C"
