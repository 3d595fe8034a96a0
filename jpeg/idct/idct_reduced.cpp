// Reduced-size inverse DCTs of a whole 8 x 8 block: 4 x 4 (half scale), 2 x 2
// (quarter scale) and 1 x 1 (eighth scale). They compute only the outputs they
// keep, so coefficient row and column 4 (and 2 and 6 for 2 x 2) are never read.
#include "jpeg/idct/idct_common.h"
#include "jpeg/idct/idct.h"

using namespace kavro_idct;

namespace {

// Constants of the half-size transform (13 fraction bits).
constexpr int32_t C_0_211164243 = 1730;
// The vector kernels in idct_vector_kernels.h hold their own copies of these values, so a change
// here must be made there too or the two sets of kernels stop agreeing.
constexpr int32_t C_0_509795579 = 4176;
constexpr int32_t C_0_601344887 = 4926;
constexpr int32_t C_1_061594337 = 8697;
constexpr int32_t C_1_451774981 = 11893;
constexpr int32_t C_2_172734803 = 17799;
// ... and of the quarter-size transform.
constexpr int32_t C_0_720959822 = 5906;
constexpr int32_t C_0_850430095 = 6967;
constexpr int32_t C_1_272758580 = 10426;
constexpr int32_t C_3_624509785 = 29692;

// Output pairs before descaling: outputs 0 and 3 are t10 + q and t10 - q, outputs 1 and 2 are t12
// + p and t12 - p.
struct Half {
    u32 t10, t12, p, q;
};

// The 4-output transform of terms f0, f1, f2, f3, f5, f6, f7 (f4 is not used).
inline Half half4(u32 f0, u32 f1, u32 f2, u32 f3, u32 f5, u32 f6, u32 f7) {
    // The shift is 14 with 13-bit constants, so every output carries an extra factor of 2 that the
    // callers' final shifts take out.
    u32 t0 = f0 << 14;
    u32 e = mul(f2, FIX_1_847759065) - mul(f6, FIX_0_765366865);
    Half h;
    h.t10 = t0 + e;
    h.t12 = t0 - e;
    h.p = mul(f7, -C_0_211164243) + mul(f5, C_1_451774981) + mul(f3, -C_2_172734803) + mul(f1, C_1_061594337);
    h.q = mul(f7, -C_0_509795579) + mul(f5, -C_0_601344887) + mul(f3, FIX_0_899976223) + mul(f1, FIX_2_562915447);
    return h;
}

}  // namespace

extern "C" {

// Columns go through half4 into ws with 2 fraction bits left, then the four rows of ws go through
// it again to give samples.
void FENKJ_DoIdct_4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    u32 ws[4 * 8];
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
        // Column 4 of ws stays uninitialised, so the row pass must not read w[4].
        if (u == 4) continue;
        if ((coef[8 + u] | coef[16 + u] | coef[24 + u] | coef[40 + u] | coef[48 + u] | coef[56 + u]) == 0) {
            // Equals the full transform for ordinary values: 100 gives 400 both ways. For 131072
            // the shift by 14 would reach the sign bit while this one does not, so the shortcut is
            // part of the exact result.
            u32 dc = dequant(coef[u], mult[u]) << 2;
            for (int v = 0; v < 4; ++v) ws[8 * v + u] = dc;
            continue;
        }
        Half h = half4(dequant(coef[u], mult[u]), dequant(coef[8 + u], mult[8 + u]),
                       dequant(coef[16 + u], mult[16 + u]), dequant(coef[24 + u], mult[24 + u]),
                       dequant(coef[40 + u], mult[40 + u]), dequant(coef[48 + u], mult[48 + u]),
                       dequant(coef[56 + u], mult[56 + u]));
        // 2048 is half of 1 << 12, for rounding; 14 - 12 leaves the same 2 fraction bits as the
        // shortcut.
        ws[u] = sra(h.t10 + h.q + 2048u, 12);
        ws[24 + u] = sra(h.t10 - h.q + 2048u, 12);
        ws[8 + u] = sra(h.t12 + h.p + 2048u, 12);
        ws[16 + u] = sra(h.t12 - h.p + 2048u, 12);
    }
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
        const u32* w = ws + 8 * r;
        uint8_t* out = rows[r] + col;
        if ((w[1] | w[2] | w[3] | w[5] | w[6] | w[7]) == 0) {
            // The 5 bits are the 2 left by the column pass and 3 for the transform's division by
            // 8: a DC term of 80 is stored as 320, and (320 + 16) >> 5 = 10.
            uint8_t s = clampSample(range, sra(w[0] + 16u, 5));
            out[0] = out[1] = out[2] = out[3] = s;
            continue;
        }
        Half h = half4(w[0], w[1], w[2], w[3], w[5], w[6], w[7]);
        // 19 = 14 + 2 + 3, with half a unit added first.
        out[0] = clampSample(range, sra(h.t10 + h.q + 262144u, 19));
        out[3] = clampSample(range, sra(h.t10 - h.q + 262144u, 19));
        out[1] = clampSample(range, sra(h.t12 + h.p + 262144u, 19));
        out[2] = clampSample(range, sra(h.t12 - h.p + 262144u, 19));
    }
}

void FENKJ_DoIdct_2x2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    // Only these columns of ws are ever filled or read.
    static const int kColumns[5] = {0, 1, 3, 5, 7};
    u32 ws[2 * 8];
#pragma GCC unroll 5
    for (int u : kColumns) {
        // Rows 2, 4 and 6 are not tested, since the full path ignores them too.
        if ((coef[8 + u] | coef[24 + u] | coef[40 + u] | coef[56 + u]) == 0) {
            u32 dc = dequant(coef[u], mult[u]) << 2;
            ws[u] = ws[8 + u] = dc;
            continue;
        }
        u32 t10 = dequant(coef[u], mult[u]) << 15;
        u32 p = mul(dequant(coef[56 + u], mult[56 + u]), -C_0_720959822) +
                mul(dequant(coef[40 + u], mult[40 + u]), C_0_850430095) +
                mul(dequant(coef[24 + u], mult[24 + u]), -C_1_272758580) +
                mul(dequant(coef[8 + u], mult[8 + u]), C_3_624509785);
        // With only a row 1 term of 8, p is 237536 and the two results are 29 and -29.
        ws[u] = sra(t10 + p + 4096u, 13);
        ws[8 + u] = sra(t10 - p + 4096u, 13);
    }
    for (int r = 0; r < 2; ++r) {
        const u32* w = ws + 8 * r;
        uint8_t* out = rows[r] + col;
        if ((w[1] | w[3] | w[5] | w[7]) == 0) {
            out[0] = out[1] = clampSample(range, sra(w[0] + 16u, 5));
            continue;
        }
        u32 t10 = w[0] << 15;
        u32 p = mul(w[7], -C_0_720959822) + mul(w[5], C_0_850430095) + mul(w[3], -C_1_272758580) +
                mul(w[1], C_3_624509785);
        // 20 = 15 + 2 + 3, so this path and the shortcut above descale alike.
        out[0] = clampSample(range, sra(t10 + p + 524288u, 20));
        out[1] = clampSample(range, sra(t10 - p + 524288u, 20));
    }
}

void FENKJ_DoIdct_1x1(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    // The DC term over 8, with halves rounded up: 20 gives 3 and -20 gives -2.
    rows[0][col] = clampSample(range, sra(dequant(coef[0], mult[0]) + 4u, 3));
}

}  // extern "C"
