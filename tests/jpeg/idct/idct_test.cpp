// IDCT kernels without an oracle of their own (the rectangular kernels of per-component
// scaling and the 3/8 kernel) against a floating-point model of the transform they
// compute, and the properties every kernel and dispatch table must have.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "jpeg/common/constant_tables.h"
#include "jpeg/control/control.h"
#include "jpeg/idct/idct.h"

namespace {

class RangeTable {
public:
    RangeTable() { FENKJ_FillRangeLimitTbl(block_); }
    // What the kernels receive: the table pointer plus 128.
    const uint8_t* kernelRange() const { return block_ + FENKJ_RANGE_TABLE_OFFSET + 128; }

private:
    alignas(16) uint8_t block_[FENKJ_RANGE_TABLE_BYTES];
};

// A kernel's output cell on a canvas of 10 x 16 bytes pre-filled with a marker.
struct Canvas {
    uint8_t px[10][16];
    uint8_t* rows[10];
    Canvas() {
        std::memset(px, 0xA5, sizeof px);
        for (int r = 0; r < 10; ++r) rows[r] = px[r];
    }
};

int clamp255(double v) {
    long r = std::lround(std::floor(v + 0.5));
    return r < 0 ? 0 : r > 255 ? 255 : static_cast<int>(r);
}

double alpha(int k) { return k == 0 ? 1.0 / std::sqrt(8.0) : 0.5; }

// The w x h output of the low w x h coefficients, with the 8-point normalisation on
// each axis (so a DC-only block gives the same level at every size).
double scaledIdct(const double f[64], int w, int h, int x, int y) {
    double s = 0;
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
            s += alpha(u) * alpha(v) * f[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / (2 * w)) *
                 std::cos((2 * y + 1) * v * M_PI / (2 * h));
    return s + 128;
}

struct ScaledCase {
    const char* name;
    IdctKernel kernel;
    int w, h;
};

const ScaledCase kScaled[] = {
    {"8x4", FENKJ_DoIdct_8x4, 8, 4}, {"4x8", FENKJ_DoIdct_4x8, 4, 8}, {"4x2", FENKJ_DoIdct_4x2, 4, 2},
    {"2x4", FENKJ_DoIdct_2x4, 2, 4}, {"2x1", FENKJ_DoIdct_2x1, 2, 1}, {"1x2", FENKJ_DoIdct_1x2, 1, 2},
    {"8x8", FENKJ_DoIdct_islow, 8, 8},
};

void randomBlock(std::mt19937& rng, int w, int h, int16_t coef[64], int32_t mult[64]) {
    std::memset(coef, 0, 64 * sizeof(int16_t));
    for (int i = 0; i < 64; ++i) mult[i] = 1 + static_cast<int32_t>(rng() % 40);
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            if (rng() % 3 == 0) continue;
            int limit = (v + u == 0 ? 900 : 300) / mult[8 * v + u] + 1;
            coef[8 * v + u] = static_cast<int16_t>(static_cast<int>(rng() % (2 * limit + 1)) - limit);
        }
}

TEST(IdctScaledKernels, MatchTheScaledTransformWithinOneLevel) {
    RangeTable range;
    std::mt19937 rng(7);
    for (const ScaledCase& k : kScaled) {
        for (int trial = 0; trial < 3000; ++trial) {
            int16_t coef[64];
            int32_t mult[64];
            randomBlock(rng, k.w, k.h, coef, mult);
            double f[64];
            for (int i = 0; i < 64; ++i) f[i] = coef[i] * mult[i];
            Canvas c;
            k.kernel(range.kernelRange(), mult, coef, c.rows, 0);
            for (int y = 0; y < k.h; ++y) {
                for (int x = 0; x < k.w; ++x) {
                    double level = scaledIdct(f, k.w, k.h, x, y);
                    // Far outside 0..255 the kernels wrap through the clamp table.
                    if (std::fabs(level - 128) > 500) continue;
                    ASSERT_NEAR(c.px[y][x], clamp255(level), 1)
                        << k.name << " trial " << trial << " at " << x << "," << y;
                }
            }
        }
    }
}

// The 3/8 kernel: rows 0, 4 and 6 of the 8-point transform of coefficient rows 0..3
// and columns 0..2; across, the clamped mean of outputs 0 and 1, the mean of 3 and 4,
// and the clamped mean of 6 and 7.
TEST(Idct8to3Kernel, MatchesTheThreeEighthsModelWithinTwoLevels) {
    RangeTable range;
    std::mt19937 rng(11);
    double totalError = 0;
    int samples = 0;
    for (int trial = 0; trial < 5000; ++trial) {
        int16_t coef[64];
        int32_t q[64], mult[64];
        randomBlock(rng, 3, 4, coef, q);
        for (int u = 0; u < 3; ++u)
            if (coef[8 + u] == 0 && coef[16 + u] == 0) coef[24 + u] = 0;  // such a column is flat
        for (int i = 0; i < 64; ++i) mult[i] = (FENKJ_AAN_SCALES[i] * q[i]) >> 2;
        double f[64];
        for (int i = 0; i < 64; ++i) f[i] = coef[i] * q[i];
        Canvas c;
        FENKJ_DoIdct_8to3(range.kernelRange(), mult, coef, c.rows, 2);
        static const int kRows[3] = {0, 4, 6};
        for (int r = 0; r < 3; ++r) {
            double o[8];
            bool inRange = true;
            for (int x = 0; x < 8; ++x) {
                o[x] = scaledIdct(f, 8, 8, x, kRows[r]);
                inRange = inRange && std::fabs(o[x] - 128) < 500;
            }
            if (!inRange) continue;
            int expect[3] = {(clamp255(o[0]) + clamp255(o[1])) >> 1, clamp255((o[3] + o[4]) / 2),
                             (clamp255(o[6]) + clamp255(o[7])) >> 1};
            for (int x = 0; x < 3; ++x) {
                ASSERT_NEAR(c.px[r][2 + x], expect[x], 2) << "trial " << trial << " at " << x << "," << r;
                totalError += std::fabs(c.px[r][2 + x] - expect[x]);
                ++samples;
            }
        }
    }
    EXPECT_LT(totalError / samples, 0.5);
}

struct AnyKernel {
    const char* name;
    IdctKernel kernel;
    int w, h;
    // Coefficient rows and columns the kernel reads (bit i set: row or column i).
    unsigned rowsRead, colsRead;
};

const AnyKernel kAll[] = {
    {"islow", FENKJ_DoIdct_islow, 8, 8, 0xFF, 0xFF}, {"4x4", FENKJ_DoIdct_4x4, 4, 4, 0xEF, 0xEF},
    {"2x2", FENKJ_DoIdct_2x2, 2, 2, 0xAB, 0xAB},     {"1x1", FENKJ_DoIdct_1x1, 1, 1, 0x01, 0x01},
    {"8x4", FENKJ_DoIdct_8x4, 8, 4, 0x0F, 0xFF},     {"4x8", FENKJ_DoIdct_4x8, 4, 8, 0xFF, 0x0F},
    {"4x2", FENKJ_DoIdct_4x2, 4, 2, 0x03, 0x0F},     {"2x4", FENKJ_DoIdct_2x4, 2, 4, 0x0F, 0x03},
    {"2x1", FENKJ_DoIdct_2x1, 2, 1, 0x01, 0x03},     {"1x2", FENKJ_DoIdct_1x2, 1, 2, 0x03, 0x01},
    {"8to3", FENKJ_DoIdct_8to3, 3, 3, 0x0F, 0x07},
};

// Each kernel writes its cell at the column it is given and nothing else, and reads
// only the coefficients and multipliers of its size: anything elsewhere in the block
// changes nothing.
TEST(IdctKernels, WriteOnlyTheirCellAndReadOnlyTheirCoefficients) {
    RangeTable range;
    std::mt19937 rng(3);
    for (const AnyKernel& k : kAll) {
        for (int trial = 0; trial < 500; ++trial) {
            int16_t coef[64];
            int32_t mult[64];
            randomBlock(rng, 8, 8, coef, mult);
            int16_t noisy[64];
            int32_t noisyMult[64];
            for (int i = 0; i < 64; ++i) {
                bool read = ((k.rowsRead >> (i / 8)) & 1) && ((k.colsRead >> (i % 8)) & 1);
                noisy[i] = read ? coef[i] : static_cast<int16_t>(rng());
                noisyMult[i] = read ? mult[i] : static_cast<int32_t>(rng() % 65536);
                if (!read) coef[i] = 0;
            }
            Canvas a, b;
            k.kernel(range.kernelRange(), mult, coef, a.rows, 5);
            k.kernel(range.kernelRange(), noisyMult, noisy, b.rows, 5);
            ASSERT_EQ(std::memcmp(a.px, b.px, sizeof a.px), 0) << k.name << " trial " << trial;
            for (int r = 0; r < 10; ++r) {
                for (int c = 0; c < 16; ++c) {
                    bool inCell = r < k.h && c >= 5 && c < 5 + k.w;
                    if (!inCell) {
                        ASSERT_EQ(a.px[r][c], 0xA5) << k.name << " wrote " << r << "," << c;
                    }
                }
            }
        }
    }
}

// A DC-only block is flat at the same level in every kernel, clamped at both ends
// (the 3/8 kernel rounds down, having no half-unit term).
TEST(IdctKernels, DcOnlyBlocksAreFlatAtTheSameLevelEverywhere) {
    RangeTable range;
    struct Dc {
        int32_t value;
        int level;
    };
    const Dc kDc[] = {{-1024, 0}, {1016, 255}, {2000, 255}, {0, 128}, {-4, 128}, {-5, 127}, {300, 166}};
    for (const Dc& dc : kDc) {
        for (const AnyKernel& k : kAll) {
            int16_t coef[64] = {static_cast<int16_t>(dc.value)};
            int32_t mult[64];
            for (int i = 0; i < 64; ++i) mult[i] = 1;
            if (k.kernel == FENKJ_DoIdct_8to3) mult[0] = (FENKJ_AAN_SCALES[0] * 1) >> 2;
            Canvas c;
            k.kernel(range.kernelRange(), mult, coef, c.rows, 0);
            int level = dc.level;
            if (k.kernel == FENKJ_DoIdct_8to3) level = clamp255(std::floor(dc.value / 8.0) + 128);
            for (int r = 0; r < k.h; ++r)
                for (int x = 0; x < k.w; ++x)
                    ASSERT_EQ(c.px[r][x], level) << k.name << " dc " << dc.value;
        }
    }
}

// Blocks whose only AC terms sit where a reduced kernel does not look give the DC
// block's output; the 3/8 kernel treats a column with only a row-3 term as flat.
TEST(IdctKernels, TermsOutsideAReducedKernelsSupportDoNotChangeIt) {
    RangeTable range;
    int32_t mult[64];
    for (int i = 0; i < 64; ++i) mult[i] = 4;
    int16_t dcOnly[64] = {37};
    struct Probe {
        IdctKernel kernel;
        int position;
    };
    const Probe kProbes[] = {{FENKJ_DoIdct_4x4, 4}, {FENKJ_DoIdct_4x4, 32}, {FENKJ_DoIdct_4x4, 36},
                             {FENKJ_DoIdct_2x2, 2}, {FENKJ_DoIdct_2x2, 48}, {FENKJ_DoIdct_2x2, 6},
                             {FENKJ_DoIdct_8to3, 24}, {FENKJ_DoIdct_8to3, 25}};
    for (const Probe& p : kProbes) {
        int16_t coef[64] = {37};
        coef[p.position] = 50;
        Canvas a, b;
        p.kernel(range.kernelRange(), mult, dcOnly, a.rows, 0);
        p.kernel(range.kernelRange(), mult, coef, b.rows, 0);
        EXPECT_EQ(std::memcmp(a.px, b.px, sizeof a.px), 0) << "position " << p.position;
    }
}

// Hostile blocks (full-range coefficients and 16-bit multipliers) wrap through the
// clamp table instead of overflowing (the sanitizers check the arithmetic): each
// kernel still writes only its cell, and the same block gives the same cell.
TEST(IdctKernels, FullRangeInputIsComputedWithoutOverflow) {
    RangeTable range;
    std::mt19937 rng(5);
    int outside = 0, unstable = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        int16_t coef[64];
        int32_t mult[64];
        for (int i = 0; i < 64; ++i) {
            coef[i] = static_cast<int16_t>(trial % 2 ? (rng() & 1 ? 32767 : -32768) : static_cast<int>(rng()));
            mult[i] = static_cast<int32_t>(rng() % 65536);
        }
        for (const AnyKernel& k : kAll) {
            Canvas c, again;
            k.kernel(range.kernelRange(), mult, coef, c.rows, 0);
            k.kernel(range.kernelRange(), mult, coef, again.rows, 0);
            for (int r = 0; r < 10; ++r)
                for (int x = 0; x < 16; ++x)
                    if ((r >= k.h || x >= k.w) && c.px[r][x] != 0xA5) ++outside;
            if (std::memcmp(c.px, again.px, sizeof c.px) != 0) ++unstable;
        }
    }
    EXPECT_EQ(outside, 0) << "bytes written outside a kernel's cell";
    EXPECT_EQ(unstable, 0) << "blocks whose cell differs between two runs";
}

// The clamp tables the kernels and converters index: entry i (from the table pointer)
// of the sample table is 0 below 0, i up to 255, 255 up to 639, 0 up to 1023 and
// i - 1024 above; the chroma table pulls towards 128 and clamps to 23..233.
TEST(IdctTables, ClampTablesHoldTheirLayouts) {
    alignas(16) uint8_t sample[FENKJ_RANGE_TABLE_BYTES], chroma[FENKJ_RANGE_TABLE_BYTES];
    FENKJ_FillRangeLimitTbl(sample);
    FENKJ_FillChromaRangeTbl(chroma);
    auto chromaValue = [](int i) {
        if (i <= 15) return 23;
        if (i <= 240) return 128 + (i - 128) * 120 / 128;
        return 233;
    };
    for (int i = -256; i < 1152; ++i) {
        int want = i < 0 ? 0 : i < 256 ? i : i < 640 ? 255 : i < 1024 ? 0 : i - 1024;
        ASSERT_EQ(sample[FENKJ_RANGE_TABLE_OFFSET + i], want) << i;
        int wantChroma = i < 640 ? chromaValue(i) : i < 1024 ? 128 : chromaValue(i - 1024);
        ASSERT_EQ(chroma[FENKJ_RANGE_TABLE_OFFSET + i], wantChroma) << i;
    }
    EXPECT_EQ(chroma[FENKJ_RANGE_TABLE_OFFSET + 16], 23);
    EXPECT_EQ(chroma[FENKJ_RANGE_TABLE_OFFSET + 128], 128);
    EXPECT_EQ(chroma[FENKJ_RANGE_TABLE_OFFSET + 240], 233);
}

TEST(IdctTables, HoldTheKernelsTheirScalesNeed) {
    for (int i = 0; i < FENKJ_IDCT_SLOTS; ++i) {
        EXPECT_EQ(pIDctFunc[i], FENKJ_DoIdct_islow);
        EXPECT_EQ(pIDctFuncIslow[i], FENKJ_DoIdct_islow);
    }
    for (int i = 0; i < FENKJ_RESIZE_SLOTS; ++i) {
        EXPECT_EQ(pIDctResizeFunc2to1[i], FENKJ_DoIdct_4x4);
        EXPECT_EQ(pIDctResizeFunc4to1[i], FENKJ_DoIdct_2x2);
        EXPECT_EQ(pIDctResizeFunc8to1[i], FENKJ_DoIdct_1x1);
        EXPECT_EQ(pIDctResizeFunc8to3[i], FENKJ_DoIdct_8to3);
    }
    const IdctKernel mixed[FENKJ_RESIZE_SLOTS] = {FENKJ_DoIdct_1x1,  FENKJ_DoIdct_2x2,  FENKJ_DoIdct_2x2,
                                                  FENKJ_DoIdct_8to3, FENKJ_DoIdct_8to3, FENKJ_DoIdct_8to3,
                                                  FENKJ_DoIdct_4x4};
    for (int i = 0; i < FENKJ_RESIZE_SLOTS; ++i) EXPECT_EQ(pIDctResizeFunc[i], mixed[i]);
    const IdctKernel prog[4] = {FENKJ_DoIdct_islow, FENKJ_DoIdct_4x4, FENKJ_DoIdct_2x2, FENKJ_DoIdct_1x1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pIDctProgRegionFunc[i], prog[i]);
    EXPECT_EQ(pRegionDecodingResize[0], pRegionDecodingResize[1]);
    EXPECT_EQ(pRegionDecodingResize[4], pRegionDecodingResize[5]);
    EXPECT_EQ(pRegionDecodingResize[5], pRegionDecodingResize[6]);
}

}  // namespace
