// Rectangular inverse DCTs for components transformed at their own output size:
// 8 x 4, 4 x 8, 4 x 2, 2 x 4, 2 x 1 and 1 x 2 (wide x tall). Each reads only the
// coefficient rows and columns of its size.
#include "jpeg/idct/idct_common.h"
#include "jpeg/idct/idct.h"

using namespace kavro_idct;

namespace {

// Second pass of a 4-wide kernel on one workspace row: the 4-point transform with the
// half-unit `bias` of the final shift added to the DC term.
inline void fourWideRow(const uint8_t* range, const u32* w, u32 bias, int shift, uint8_t* out) {
    u32 t0 = w[0] + bias;
    u32 t10 = (t0 + w[2]) << 13;
    u32 t12 = (t0 - w[2]) << 13;
    Rotation rot = rotate4(w[1], w[3], 0);
    out[0] = clampSample(range, sra(t10 + rot.p, shift));
    out[3] = clampSample(range, sra(t10 - rot.p, shift));
    out[1] = clampSample(range, sra(t12 + rot.q, shift));
    out[2] = clampSample(range, sra(t12 - rot.q, shift));
}

// First pass of a 4-tall kernel on coefficient column u (rows 0..3): the 4-point
// transform with the even part shifted up by evenShift and the odd part descaled by
// oddShift after adding bias.
inline void fourTallColumn(const int32_t* mult, const int16_t* coef, int u, int evenShift, u32 bias,
                           int oddShift, u32* ws, int stride) {
    u32 g0 = dequant(coef[u], mult[u]);
    u32 g1 = dequant(coef[8 + u], mult[8 + u]);
    u32 g2 = dequant(coef[16 + u], mult[16 + u]);
    u32 g3 = dequant(coef[24 + u], mult[24 + u]);
    u32 t10 = (g0 + g2) << evenShift;
    u32 t12 = (g0 - g2) << evenShift;
    Rotation rot = rotate4(g1, g3, bias);
    u32 p = sra(rot.p, oddShift), q = sra(rot.q, oddShift);
    ws[u] = t10 + p;
    ws[3 * stride + u] = t10 - p;
    ws[stride + u] = t12 + q;
    ws[2 * stride + u] = t12 - q;
}

}  // namespace

extern "C" {

void FENKJ_DoIdct_8x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    u32 ws[4 * 8];
    for (int u = 0; u < 8; ++u) fourTallColumn(mult, coef, u, 2, 1024u, 11, ws, 8);
    for (int r = 0; r < 4; ++r) islowRow(range, ws + 8 * r, rows[r] + col);
}

void FENKJ_DoIdct_4x8(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    u32 ws[8 * 4];
    for (int u = 0; u < 4; ++u) islowColumn(mult, coef, u, ws, 4);
    for (int r = 0; r < 8; ++r) fourWideRow(range, ws + 4 * r, 16u, 18, rows[r] + col);
}

void FENKJ_DoIdct_4x2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    u32 ws[2 * 4];
    for (int u = 0; u < 4; ++u) {
        u32 a = dequant(coef[u], mult[u]);
        u32 b = dequant(coef[8 + u], mult[8 + u]);
        ws[u] = a + b;
        ws[4 + u] = a - b;
    }
    for (int r = 0; r < 2; ++r) fourWideRow(range, ws + 4 * r, 4u, 16, rows[r] + col);
}

void FENKJ_DoIdct_2x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    u32 ws[4 * 2];
    for (int u = 0; u < 2; ++u) fourTallColumn(mult, coef, u, 13, 0, 0, ws, 2);
    for (int r = 0; r < 4; ++r) {
        const u32* w = ws + 2 * r;
        u32 t = w[0] + 32768u;
        uint8_t* out = rows[r] + col;
        out[0] = clampSample(range, sra(t + w[1], 16));
        out[1] = clampSample(range, sra(t - w[1], 16));
    }
}

void FENKJ_DoIdct_2x1(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    u32 t = dequant(coef[0], mult[0]) + 4u;
    u32 x1 = dequant(coef[1], mult[1]);
    rows[0][col] = clampSample(range, sra(t + x1, 3));
    rows[0][col + 1] = clampSample(range, sra(t - x1, 3));
}

void FENKJ_DoIdct_1x2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    u32 t = dequant(coef[0], mult[0]) + 4u;
    u32 x8 = dequant(coef[8], mult[8]);
    rows[0][col] = clampSample(range, sra(t + x8, 3));
    rows[1][col] = clampSample(range, sra(t - x8, 3));
}

}  // extern "C"
