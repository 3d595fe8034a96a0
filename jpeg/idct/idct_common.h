// Arithmetic shared by the inverse-DCT kernels. Products of coefficients and
// multipliers are formed in unsigned 32-bit words so that a hostile block wraps
// instead of overflowing; valid data never leaves the signed 32-bit range, so the
// results equal the signed arithmetic they stand for. Right shifts are arithmetic.
#pragma once

#include <stdint.h>

#include "jpeg/common/jpeg_types.h"

namespace kavro_idct {

using u32 = uint32_t;

inline u32 sra(u32 v, int n) { return static_cast<u32>(static_cast<int32_t>(v) >> n); }
inline u32 dequant(int16_t c, int32_t m) {
    return static_cast<u32>(static_cast<int32_t>(c)) * static_cast<u32>(m);
}
inline u32 mul(u32 v, int32_t c) { return v * static_cast<u32>(c); }
// The clamped sample of a descaled value: every look-up stays inside 0..1023.
inline uint8_t clampSample(const uint8_t* range, u32 v) { return range[v & 1023u]; }

// Constants with 13 fraction bits.
constexpr int32_t FIX_0_298631336 = 2446;
constexpr int32_t FIX_0_390180644 = 3196;
constexpr int32_t FIX_0_541196100 = 4433;
constexpr int32_t FIX_0_765366865 = 6270;
constexpr int32_t FIX_0_899976223 = 7373;
constexpr int32_t FIX_1_175875602 = 9633;
constexpr int32_t FIX_1_501321110 = 12299;
constexpr int32_t FIX_1_847759065 = 15137;
constexpr int32_t FIX_1_961570560 = 16069;
constexpr int32_t FIX_2_053119869 = 16819;
constexpr int32_t FIX_2_562915447 = 20995;
constexpr int32_t FIX_3_072711026 = 25172;
constexpr int32_t FIX_3_624509785 = 29692;

// The 8-point transform (Loeffler-Ligtenberg-Moschytz) on f[0..7]; t0 carries the
// DC term with its descaling half-unit already added (f[0] itself is not read).
inline void llm8(const u32 f[8], u32 t0base, u32 y[8]) {
    u32 z = mul(f[2] + f[6], FIX_0_541196100);
    u32 e2 = z - mul(f[6], FIX_1_847759065);
    u32 e3 = z + mul(f[2], FIX_0_765366865);
    u32 t0 = t0base + (f[4] << 13);
    u32 t1 = t0base - (f[4] << 13);
    u32 t10 = t0 + e3, t13 = t0 - e3, t11 = t1 + e2, t12 = t1 - e2;

    u32 a = f[7], b = f[5], c = f[3], d = f[1];
    u32 z1 = a + d, z2 = b + c, z3 = a + c, z4 = b + d;
    u32 z5 = mul(z3 + z4, FIX_1_175875602);
    z1 = mul(z1, -FIX_0_899976223);
    z2 = mul(z2, -FIX_2_562915447);
    z3 = mul(z3, -FIX_1_961570560) + z5;
    z4 = mul(z4, -FIX_0_390180644) + z5;
    a = mul(a, FIX_0_298631336) + z1 + z3;
    b = mul(b, FIX_2_053119869) + z2 + z4;
    c = mul(c, FIX_3_072711026) + z2 + z3;
    d = mul(d, FIX_1_501321110) + z1 + z4;

    y[0] = t10 + d;
    y[7] = t10 - d;
    y[1] = t11 + c;
    y[6] = t11 - c;
    y[2] = t12 + b;
    y[5] = t12 - b;
    y[3] = t13 + a;
    y[4] = t13 - a;
}

// The 4-point rotation on g1, g3: p = z + g1 c6, q = z - g3 c2 with z = (g1 + g3) c4.
struct Rotation {
    u32 p, q;
};
inline Rotation rotate4(u32 g1, u32 g3, u32 bias) {
    u32 z = mul(g1 + g3, FIX_0_541196100) + bias;
    return {z + mul(g1, FIX_0_765366865), z - mul(g3, FIX_1_847759065)};
}

// First pass of the accurate kernel for one column: eight workspace entries with
// two fraction bits (a column without AC terms is the shifted DC term).
inline void islowColumn(const int32_t* mult, const int16_t* coef, int u, u32* ws, int stride) {
    if ((coef[8 + u] | coef[16 + u] | coef[24 + u] | coef[32 + u] | coef[40 + u] | coef[48 + u] |
         coef[56 + u]) == 0) {
        u32 dc = dequant(coef[u], mult[u]) << 2;
#pragma GCC unroll 8
        for (int v = 0; v < 8; ++v) ws[v * stride + u] = dc;
        return;
    }
    u32 f[8];
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) f[v] = dequant(coef[8 * v + u], mult[8 * v + u]);
    u32 y[8];
    llm8(f, (f[0] << 13) + 1024u, y);
#pragma GCC unroll 8
    for (int v = 0; v < 8; ++v) ws[v * stride + u] = sra(y[v], 11);
}

// Second pass of an 8-wide kernel for one workspace row.
inline void islowRow(const uint8_t* range, const u32* w, uint8_t* out) {
    u32 y[8];
    llm8(w, (w[0] + 16u) << 13, y);
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c) out[c] = clampSample(range, sra(y[c], 18));
}

}  // namespace kavro_idct
