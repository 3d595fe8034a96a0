// The accurate integer inverse DCT of a whole block into an 8 x 8 cell.
//
// Most blocks of real images hold few coefficients, nearly all of them near the top
// left corner. The kernel first finds how far the nonzero coefficients reach (rows
// and columns bounded by 1, 4 or 8) and runs a pass shaped for that extent: terms
// known to be zero drop out of the transform at compile time, which leaves every
// result exactly as the full transform computes it (the arithmetic is wrapping, so a
// zero term changes nothing, hostile data included).
//   - Coefficients in row 0 only: every workspace row is the same, so one output row
//     is computed and copied to all eight.
//   - Coefficients in column 0 only: every output row is flat.
// Other rows of the second pass are transformed without a test for flatness: a row
// without AC terms comes out flat from the transform as well (the clamp reads the
// same bits of its DC term), and the test would cost more than it saves.
#include <string.h>

#include "jpeg/idct/idct_common.h"
#include "jpeg/idct/idct.h"

using namespace kavro_idct;

namespace {

// The passes are small and called with constant shapes: inlined, their zero terms fold.
#define KAVRO_IDCT_PASS inline __attribute__((always_inline))

inline uint64_t load64(const int16_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Coefficients 1..3 of a word holding four coefficients in memory order.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr uint64_t kLanes123 = 0x0000FFFFFFFFFFFFull;
#else
constexpr uint64_t kLanes123 = 0xFFFFFFFFFFFF0000ull;
#endif

// The bound (1, 4 or 8) of the nonzero rows and of the nonzero columns.
struct Extent {
    int rows, cols;
};
inline Extent extentOf(const int16_t* coef) {
    uint64_t left = 0, right = 0, mid = 0, low = 0;
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) {
        const uint64_t a = load64(coef + 8 * v), b = load64(coef + 8 * v + 4);
        left |= a;
        right |= b;
        if (v >= 4) low |= a | b;
        else if (v >= 1) mid |= a | b;
    }
    Extent e;
    e.rows = low != 0 ? 8 : mid != 0 ? 4 : 1;
    e.cols = right != 0 ? 8 : (left & kLanes123) != 0 ? 4 : 1;
    return e;
}

// First pass for column u of a block whose rows from NR on are zero: eight workspace
// entries (stride 8) with two fraction bits.
template <int NR>
KAVRO_IDCT_PASS void column(const int32_t* mult, const int16_t* coef, int u, u32* ws) {
    int ac = 0;
#pragma GCC unroll 8
    for (int v = 1; v < NR; ++v) ac |= coef[8 * v + u];
    if (ac == 0) {
        const u32 dc = dequant(coef[u], mult[u]) << 2;
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) ws[8 * v + u] = dc;
        return;
    }
    u32 f[8];
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) f[v] = v < NR ? dequant(coef[8 * v + u], mult[8 * v + u]) : 0u;
    u32 y[8];
    llm8(f, (f[0] << 13) + 1024u, y);
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) ws[8 * v + u] = sra(y[v], 11);
}

// The flat output sample of a workspace row without AC terms.
inline uint8_t flatSample(const uint8_t* range, u32 w0) { return clampSample(range, sra(w0 + 16u, 5)); }

// Second pass for one workspace row whose entries from NC on are zero.
template <int NC>
KAVRO_IDCT_PASS void row(const uint8_t* range, const u32* w, uint8_t* out) {
    u32 f[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) f[k] = k < NC ? w[k] : 0u;
    u32 y[8];
    llm8(f, (w[0] + 16u) << 13, y);
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) out[c] = clampSample(range, sra(y[c], 18));
}

// Coefficients in row 0 only (NC bounds the columns).
template <int NC>
void rowZeroOnly(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    u32 w[8];
#pragma GCC unroll 8
    for (int k = 0; k < NC; ++k) w[k] = dequant(coef[k], mult[k]) << 2;
    uint8_t cell[8];
    if (NC == 1) memset(cell, flatSample(range, w[0]), 8);
    else row<NC>(range, w, cell);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) memcpy(rows[r] + col, cell, 8);
}

// Coefficients in column 0 only (NR bounds the rows): flat output rows.
template <int NR>
void columnZeroOnly(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                    uint32_t col) {
    u32 ws[64];
    column<NR>(mult, coef, 0, ws);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) memset(rows[r] + col, flatSample(range, ws[8 * r]), 8);
}

template <int NR, int NC>
void general(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    u32 ws[64];
#pragma GCC unroll 8
    for (int u = 0; u < NC; ++u) column<NR>(mult, coef, u, ws);
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) row<NC>(range, ws + 8 * r, rows[r] + col);
}

}  // namespace

extern "C" {

void FENKJ_DoIdct_islow(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                        uint32_t col) {
    const Extent e = extentOf(coef);
    if (e.rows == 1) {
        if (e.cols == 1) rowZeroOnly<1>(range, mult, coef, rows, col);
        else if (e.cols == 4) rowZeroOnly<4>(range, mult, coef, rows, col);
        else rowZeroOnly<8>(range, mult, coef, rows, col);
    } else if (e.cols == 1) {
        if (e.rows == 4) columnZeroOnly<4>(range, mult, coef, rows, col);
        else columnZeroOnly<8>(range, mult, coef, rows, col);
    } else if (e.rows == 4) {
        if (e.cols == 4) general<4, 4>(range, mult, coef, rows, col);
        else general<4, 8>(range, mult, coef, rows, col);
    } else {
        if (e.cols == 4) general<8, 4>(range, mult, coef, rows, col);
        else general<8, 8>(range, mult, coef, rows, col);
    }
}

}  // extern "C"

namespace kavro_idct {

void islowDcOnly(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    rowZeroOnly<1>(range, mult, coef, rows, col);
}

}  // namespace kavro_idct
