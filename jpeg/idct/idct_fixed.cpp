// The fixed-size IDCT family: the Arai-Agui-Nakajima 8-point transform with 8-bit
// constants on AAN-prescaled multipliers (products keep 2 fraction bits, samples
// are range[(y >> 5) & 1023]), in full 8 x 8 forms, forms that assume only the
// top-left N x N coefficients are non-zero, and reduced forms for scaled output.
// No table or driver of the decoder reaches them.
#include "jpeg/idct/idct_fixed.h"

#include <atomic>

#include "jpeg/idct/idct_common.h"

using namespace kavro_idct;

extern "C" {

// Nearest integers to 16384 t(v) t(u) for u, v < 4, with t(0) = 1,
// t(1) = (cos(pi/16) + cos(3pi/16)) / sqrt(2), t(2) = cos(pi/8),
// t(3) = (cos(pi/16) + cos(5pi/16)) / sqrt(2): the factors of the mean of two
// neighbouring outputs of the 8-point transform.
const int16_t FENKJ_AAN_SCALES_4X4[64] = {
    16384, 20995, 15137, 17799, 0, 0, 0, 0,  //
    20995, 26905, 19397, 22809, 0, 0, 0, 0,  //
    15137, 19397, 13985, 16444, 0, 0, 0, 0,  //
    17799, 22809, 16444, 19336, 0, 0, 0, 0,  //
    0,     0,     0,     0,     0, 0, 0, 0,  //
    0,     0,     0,     0,     0, 0, 0, 0,  //
    0,     0,     0,     0,     0, 0, 0, 0,  //
    0,     0,     0,     0,     0, 0, 0, 0,
};

}  // extern "C"

namespace {

// Constants with 8 fraction bits.
constexpr int32_t K_1_414213562 = 362;
constexpr int32_t K_1_847759065 = 473;
constexpr int32_t K_1_082392200 = 277;
constexpr int32_t K_2_613125930 = 669;
constexpr int32_t K_0_414213562 = 106;  // tan(pi/8)
// cos(3pi/16), cos(5pi/16) and cos(7pi/16) over cos(pi/16): the outputs of the
// 8-point transform of a lone first odd coefficient.
constexpr int32_t K_0_847759065 = 217;
constexpr int32_t K_0_566454497 = 145;
constexpr int32_t K_0_198912367 = 51;

inline u32 times(u32 v, int32_t c) { return sra(mul(v, c), 8); }
// A dequantised coefficient with 2 fraction bits.
inline u32 product(const int32_t* mult, const int16_t* coef, int i) { return sra(dequant(coef[i], mult[i]), 10); }
inline uint8_t sample(const uint8_t* range, u32 y) { return clampSample(range, sra(y, 5)); }
// The sample of a DC-only block, (coef * mult) >> 15.
inline uint8_t dcSample(const uint8_t* range, const int32_t* mult, const int16_t* coef) {
    return clampSample(range, sra(dequant(coef[0], mult[0]), 15));
}

// Which terms of the 8-point transform a member keeps.
enum class Form {
    kFull,         // every input
    kEvenReduced,  // g4..g7 absent: the even part from g0 and g2 alone
    kOddFromG1,    // g3..g7 absent as well: the odd part from g1 alone
};

template <Form F>
void aan8(const u32 g[8], u32 y[8]) {
    u32 p0, p1, p2, p3;
    if (F == Form::kFull) {
        u32 a = g[0] + g[4], b = g[0] - g[4];
        u32 e13 = g[2] + g[6];
        u32 e12 = times(g[2] - g[6], K_1_414213562) - e13;
        p0 = a + e13;
        p3 = a - e13;
        p1 = b + e12;
        p2 = b - e12;
    } else {
        u32 t = times(g[2], K_0_414213562);
        p0 = g[0] + g[2];
        p3 = g[0] - g[2];
        p1 = g[0] + t;
        p2 = g[0] - t;
    }
    // y0 = p0 + o7, y1 = p1 + o6, y2 = p2 + o5, y4 = p3 + o4 and their mirrors.
    u32 o7, o6, o5, o4;
    if (F == Form::kOddFromG1) {
        o7 = g[1];
        o6 = times(g[1], K_0_847759065);
        o5 = times(g[1], K_0_566454497);
        o4 = 0u - times(g[1], K_0_198912367);
    } else {
        u32 z13 = g[5] + g[3], z10 = g[5] - g[3];
        u32 z11 = g[1] + g[7], z12 = g[1] - g[7];
        o7 = z11 + z13;
        u32 o11 = times(z11 - z13, K_1_414213562);
        u32 z5 = times(z10 + z12, K_1_847759065);
        u32 o10 = times(z12, K_1_082392200) - z5;
        u32 o12 = times(z10, -K_2_613125930) + z5;
        o6 = o12 - o7;
        o5 = o11 - o6;
        o4 = o10 + o5;
    }
    y[0] = p0 + o7;
    y[7] = p0 - o7;
    y[1] = p1 + o6;
    y[6] = p1 - o6;
    y[2] = p2 + o5;
    y[5] = p2 - o5;
    y[4] = p3 + o4;
    y[3] = p3 - o4;
}

inline bool columnHasNoAc(const int16_t* coef, int u) {
    return (coef[8 + u] | coef[16 + u] | coef[24 + u] | coef[32 + u] | coef[40 + u] | coef[48 + u] |
            coef[56 + u]) == 0;
}

// First pass over columns 0..N-1 with coefficient rows N..7 taken as 0; the other
// workspace columns are 0. With `skipFlat` a column without AC terms is its product.
template <int N, Form F>
void columnPass(const int32_t* mult, const int16_t* coef, u32 ws[8][8], bool skipFlat) {
    for (int u = 0; u < 8; ++u) {
        if (u >= N) {
            for (int v = 0; v < 8; ++v) ws[v][u] = 0;
            continue;
        }
        if (skipFlat && columnHasNoAc(coef, u)) {
            u32 r = product(mult, coef, u);
            for (int v = 0; v < 8; ++v) ws[v][u] = r;
            continue;
        }
        u32 g[8] = {};
        for (int v = 0; v < N; ++v) g[v] = product(mult, coef, 8 * v + u);
        u32 y[8];
        aan8<F>(g, y);
        for (int v = 0; v < 8; ++v) ws[v][u] = y[v];
    }
}

template <Form F>
void rowPass(const uint8_t* range, u32 ws[8][8], uint8_t** rows, uint32_t col) {
    for (int r = 0; r < 8; ++r) {
        u32 y[8];
        aan8<F>(ws[r], y);
        uint8_t* out = rows[r] + col;
        for (int c = 0; c < 8; ++c) out[c] = sample(range, y[c]);
    }
}

template <int N, Form F>
void nByN(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    u32 ws[8][8];
    columnPass<N, F>(mult, coef, ws, false);
    rowPass<F>(range, ws, rows, col);
}

// The dither matrix: successive blocks take rows 0-7 with columns 0-7, then rows
// 8-15 with columns 8-15. Row 4 ends in 135 where the table's antisymmetry would give
// -127; it stands as the decoder has always had it (in sequence that entry is never
// used: only a caller interleaving with another one reaches row 4 at phase 8).
const int32_t kDither[16][16] = {
    {135, -68, 84, -119, 123, -81, 71, -132, 132, -71, 81, -123, 119, -84, 68, -135},
    {0, 67, -51, 16, -13, 54, -64, 3, -3, 64, -54, 13, -16, 51, -67, 0},
    {101, -102, 118, -85, 89, -115, 106, -98, 98, -106, 115, -89, 85, -118, 102, -101},
    {-34, 33, -17, 50, -47, 20, -30, 37, -37, 30, -20, 47, -50, 17, -33, 34},
    {127, -77, 76, -128, 131, -73, 80, -124, 124, -80, 73, -131, 128, -76, 77, 135},
    {-9, 59, -60, 7, -4, 63, -55, 12, -12, 55, -63, 4, -7, 60, -59, 9},
    {93, -111, 110, -94, 97, -107, 114, -90, 90, -114, 107, -97, 94, -110, 111, -93},
    {-43, 25, -26, 42, -38, 29, -21, 46, -46, 21, -29, 38, -42, 26, -25, 43},
    {133, -70, 82, -122, 121, -83, 69, -134, 134, -69, 83, -121, 122, -82, 70, -133},
    {-2, 65, -53, 14, -15, 52, -66, 1, -1, 66, -52, 15, -14, 53, -65, 2},
    {99, -105, 116, -87, 86, -117, 103, -100, 100, -103, 117, -86, 87, -116, 105, -99},
    {-36, 31, -19, 48, -49, 18, -32, 35, -35, 32, -18, 49, -48, 19, -31, 36},
    {125, -79, 74, -130, 129, -75, 78, -126, 126, -78, 75, -129, 130, -74, 79, -125},
    {-11, 57, -62, 5, -6, 61, -58, 10, -10, 58, -61, 6, -5, 62, -57, 11},
    {91, -113, 108, -96, 95, -109, 112, -92, 92, -112, 109, -95, 96, -108, 113, -91},
    {-45, 22, -28, 39, -41, 27, -23, 44, -44, 23, -27, 41, -39, 28, -22, 45},
};

// Process-wide and never reset; relaxed atomics, so that concurrent callers only
// interleave their dither phases. Only the low four bits of the row count matter.
std::atomic<uint32_t> ditherRow{0};
std::atomic<uint32_t> ditherColumnPhase{0};

// The 1By2 / 2By1 pattern: the 8-point outputs of r0 with a lone first odd term r1.
void firstOddPattern(u32 r0, u32 r1, u32 w[8]) {
    u32 a = times(r1, K_0_847759065), b = times(r1, K_0_566454497), c = times(r1, K_0_198912367);
    w[0] = r0 + r1;
    w[1] = r0 + a;
    w[2] = r0 + b;
    w[3] = r0 + c;
    w[4] = r0 - c;
    w[5] = r0 - b;
    w[6] = r0 - a;
    w[7] = r0 - r1;
}

// The quarter-scale odd terms of a lone first odd input z.
inline u32 odd6(u32 z) { return times(z, K_1_847759065) - z; }
inline u32 odd5(u32 z) { return times(z, K_1_414213562) - odd6(z); }
inline u32 odd4(u32 z) { return times(z, K_1_082392200) - times(z, K_1_847759065) + odd5(z); }

// One row of the quarter scale from its even value e and odd value z.
void quarterRow(const uint8_t* range, u32 e, u32 z, uint8_t* out) {
    if (z == 0) {
        out[0] = out[1] = sample(range, e);
        return;
    }
    u32 y1 = e + odd6(z), y3 = e - odd4(z), y5 = e - odd5(z), y7 = e - z;
    out[0] = static_cast<uint8_t>((sample(range, y3) + sample(range, y1)) >> 1);
    out[1] = static_cast<uint8_t>((sample(range, y7) + sample(range, y5)) >> 1);
}

// The 4-point transform of the For4x4 members.
void fourPoint(const u32 x[4], u32 y[4]) {
    u32 e0 = x[0] + x[2], e1 = x[0] - x[2];
    u32 o0 = x[1] + times(x[3], K_0_414213562);
    u32 o1 = times(x[1], K_0_414213562) - x[3];
    y[0] = e0 + o0;
    y[1] = e1 + o1;
    y[2] = e1 - o1;
    y[3] = e0 - o0;
}

// The 4-point transform of the top-left N x N coefficients, the others taken as 0.
template <int N>
void fourByFour(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    u32 ws[4][4] = {};
    for (int u = 0; u < N; ++u) {
        u32 x[4] = {};
        for (int v = 0; v < N; ++v) x[v] = product(mult, coef, 8 * v + u);
        u32 y[4];
        fourPoint(x, y);
        for (int v = 0; v < 4; ++v) ws[v][u] = y[v];
    }
    for (int r = 0; r < 4; ++r) {
        u32 y[4];
        fourPoint(ws[r], y);
        uint8_t* out = rows[r] + col;
        for (int c = 0; c < 4; ++c) out[c] = sample(range, y[c]);
    }
}

// The four values r0 + r1, r0 + (106 r1 >> 8), r0 - (106 r1 >> 8), r0 - r1.
void fourPointPair(u32 r0, u32 r1, u32 w[4]) {
    u32 t = times(r1, K_0_414213562);
    w[0] = r0 + r1;
    w[1] = r0 + t;
    w[2] = r0 - t;
    w[3] = r0 - r1;
}

void fillRect(uint8_t** rows, uint32_t col, int width, int height, uint8_t value) {
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) rows[r][col + c] = value;
}

}  // namespace

extern "C" {

void FENKJ_DoIdct(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows, uint32_t col) {
    u32 ws[8][8];
    columnPass<8, Form::kFull>(mult, coef, ws, true);
    rowPass<Form::kFull>(range, ws, rows, col);
}

void FENKJ_DoIdctDither(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                        uint32_t col) {
    u32 ws[8][8];
    columnPass<8, Form::kFull>(mult, coef, ws, true);
    uint32_t phase = ditherColumnPhase.load(std::memory_order_relaxed) & 8u;
    for (int r = 0; r < 8; ++r) {
        const int32_t* dither = kDither[ditherRow.fetch_add(1, std::memory_order_relaxed) & 15u] + phase;
        u32 y[8];
        aan8<Form::kFull>(ws[r], y);
        uint8_t* out = rows[r] + col;
        for (int c = 0; c < 8; ++c) out[c] = sample(range, y[c] + static_cast<u32>(dither[c]));
    }
    ditherColumnPhase.fetch_xor(8u, std::memory_order_relaxed);
}

void FENKJ_DoIdct8By8(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    nByN<8, Form::kFull>(range, mult, coef, rows, col);
}

void FENKJ_DoIdct7By7(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    nByN<7, Form::kFull>(range, mult, coef, rows, col);
}

void FENKJ_DoIdct6By6(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    nByN<6, Form::kFull>(range, mult, coef, rows, col);
}

void FENKJ_DoIdct5By5(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    nByN<5, Form::kFull>(range, mult, coef, rows, col);
}

void FENKJ_DoIdct4By4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    nByN<4, Form::kEvenReduced>(range, mult, coef, rows, col);
}

void FENKJ_DoIdct3By3(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    nByN<3, Form::kOddFromG1>(range, mult, coef, rows, col);
}

void FENKJ_DoIdct2By2All(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                         uint32_t col) {
    u32 left[8], right[8];
    firstOddPattern(product(mult, coef, 0), product(mult, coef, 8), left);
    firstOddPattern(product(mult, coef, 1), product(mult, coef, 9), right);
    for (int r = 0; r < 8; ++r) {
        u32 w[8];
        firstOddPattern(left[r], right[r], w);
        uint8_t* out = rows[r] + col;
        for (int c = 0; c < 8; ++c) out[c] = sample(range, w[c]);
    }
}

void FENKJ_DoIdct1By2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    u32 w[8];
    firstOddPattern(product(mult, coef, 0), product(mult, coef, 8), w);
    for (int r = 0; r < 8; ++r) fillRect(rows + r, col, 8, 1, sample(range, w[r]));
}

void FENKJ_DoIdct2By2(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    if (coef[1] == 0 && coef[9] == 0)
        FENKJ_DoIdct1By2(range, mult, coef, rows, col);
    else
        FENKJ_DoIdct2By2All(range, mult, coef, rows, col);
}

void FENKJ_DoIdct2By1(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    u32 w[8];
    firstOddPattern(product(mult, coef, 0), product(mult, coef, 1), w);
    uint8_t line[8];
    for (int c = 0; c < 8; ++c) line[c] = sample(range, w[c]);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) rows[r][col + c] = line[c];
}

void FENKJ_DoIdct1By1(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                      uint32_t col) {
    fillRect(rows, col, 8, 8, dcSample(range, mult, coef));
}

void FENKJ_DoIdct1x1(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                     uint32_t col) {
    rows[0][col] = dcSample(range, mult, coef);
}

void FENKJ_DoIdct_8to1(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                       uint32_t col) {
    FENKJ_DoIdct1x1(range, mult, coef, rows, col);
}

void FENKJ_DoIdct_2to1(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                       uint32_t col) {
    // Vertically the even outputs of the 8-point transform of coefficient rows 0..3.
    u32 ws[4][4];
    for (int u = 0; u < 4; ++u) {
        u32 g[8] = {product(mult, coef, u), product(mult, coef, 8 + u), product(mult, coef, 16 + u),
                    product(mult, coef, 24 + u)};
        if ((coef[8 + u] | coef[16 + u] | coef[24 + u]) == 0) {
            for (int v = 0; v < 4; ++v) ws[v][u] = g[0];
            continue;
        }
        u32 y[8];
        aan8<Form::kFull>(g, y);
        for (int v = 0; v < 4; ++v) ws[v][u] = y[2 * v];
    }
    // Across, the mean of each pair of clamped outputs.
    for (int r = 0; r < 4; ++r) {
        uint8_t* out = rows[r] + col;
        if ((ws[r][1] | ws[r][2] | ws[r][3]) == 0) {
            uint8_t s = sample(range, ws[r][0]);
            for (int c = 0; c < 4; ++c) out[c] = s;
            continue;
        }
        u32 g[8] = {ws[r][0], ws[r][1], ws[r][2], ws[r][3]};
        u32 y[8];
        aan8<Form::kFull>(g, y);
        for (int c = 0; c < 4; ++c)
            out[c] = static_cast<uint8_t>((sample(range, y[2 * c]) + sample(range, y[2 * c + 1])) >> 1);
    }
}

void FENKJ_DoIdct_4to1(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                       uint32_t col) {
    u32 r00 = product(mult, coef, 0), r01 = product(mult, coef, 1);
    u32 r10 = product(mult, coef, 8), r11 = product(mult, coef, 9);
    // Vertically outputs 1 and 5 of each column.
    quarterRow(range, r00 + odd6(r10), r01 + odd6(r11), rows[0] + col);
    quarterRow(range, r00 - odd5(r10), r01 - odd5(r11), rows[1] + col);
}

void FENKJ_DoProgIdct_4to1(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    FENKJ_DoIdct_4to1(range, mult, coef, rows, col);
}

void FENKJ_DoIdct_4to1_CBCR(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                            uint32_t col) {
    u32 r00 = product(mult, coef, 0), r01 = product(mult, coef, 1);
    u32 r10 = product(mult, coef, 8), r11 = product(mult, coef, 9);
    quarterRow(range, r00 + odd6(r10), r01 + odd6(r11), rows[0] + col);
}

void FENKJ_DoIdct4x4For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    fourByFour<4>(range, mult, coef, rows, col);
}

void FENKJ_DoIdct3x3For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    fourByFour<3>(range, mult, coef, rows, col);
}

void FENKJ_DoIdct2x2AllFor4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                              uint32_t col) {
    fourByFour<2>(range, mult, coef, rows, col);
}

void FENKJ_DoIdct1x2For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    u32 w[4];
    fourPointPair(product(mult, coef, 0), product(mult, coef, 8), w);
    for (int r = 0; r < 4; ++r) fillRect(rows + r, col, 4, 1, sample(range, w[r]));
}

void FENKJ_DoIdct2x2For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    if (coef[1] == 0 && coef[9] == 0)
        FENKJ_DoIdct1x2For4x4(range, mult, coef, rows, col);
    else
        FENKJ_DoIdct2x2AllFor4x4(range, mult, coef, rows, col);
}

void FENKJ_DoIdct2x1For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    u32 w[4];
    fourPointPair(product(mult, coef, 0), product(mult, coef, 1), w);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) rows[r][col + c] = sample(range, w[c]);
}

void FENKJ_DoIdct1x1For4x4(const uint8_t* range, const int32_t* mult, const int16_t* coef, uint8_t** rows,
                           uint32_t col) {
    fillRect(rows, col, 4, 4, dcSample(range, mult, coef));
}

}  // extern "C"
