// The fixed-size IDCT family against a double-precision inverse DCT (PSNR floors per
// member), and the properties the members share: DC-only blocks, the rectangle each
// writes and the coefficients it reads, the members that must agree, transposition,
// the two dither windows, and full-range inputs.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "tests/jpeg/idct/fixed_idct_cases.h"

using KavroFixedIdctForCheck = IdctKernel;

extern "C" {
KavroFixedIdctForCheck kavroCheckFixedIdct(void);
int kavroCheckFourByFourScale(void);
}

namespace {

using namespace idct_fixed_test;

double alpha(int k) { return k == 0 ? 1.0 / std::sqrt(8.0) : 0.5; }

// The 8 x 8 inverse DCT of dequantised coefficients f, level-shifted, unclamped.
struct Reference {
    double level[8][8];
    explicit Reference(const double f[64]) {
        double c[8][8];
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u) c[x][u] = alpha(u) * std::cos((2 * x + 1) * u * M_PI / 16);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                double s = 0;
                for (int v = 0; v < 8; ++v)
                    for (int u = 0; u < 8; ++u) s += c[y][v] * c[x][u] * f[8 * v + u];
                level[y][x] = s + 128;
            }
    }
};

double clamp255(double v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The value a member's sample (x, y) stands for.
double expectedSample(Output output, const Reference& ref, int x, int y) {
    switch (output) {
    case Output::kFull:
        return clamp255(ref.level[y][x]);
    case Output::kOne:
        return clamp255(ref.level[0][0]);
    case Output::kHalf:
        return (clamp255(ref.level[2 * y][2 * x]) + clamp255(ref.level[2 * y][2 * x + 1])) / 2;
    case Output::kQuarter:
    case Output::kQuarterTop: {
        int row = y == 0 ? 1 : 5, left = x == 0 ? 1 : 5;
        return (clamp255(ref.level[row][left]) + clamp255(ref.level[row][left + 2])) / 2;
    }
    case Output::kBoxOf4:
        return clamp255((ref.level[2 * y][2 * x] + ref.level[2 * y][2 * x + 1] + ref.level[2 * y + 1][2 * x] +
                         ref.level[2 * y + 1][2 * x + 1]) /
                        4);
    }
    return 0;
}

bool reads(const Member& m, int i) { return i % 8 < m.readW && i / 8 < m.readH; }

// Quantisers of 1..40 and sparse coefficients of the member's top-left area whose
// dequantised sizes stay within about 900 (DC) and 300 (AC).
void randomBlock(std::mt19937& rng, const Member& m, int16_t coef[64], int32_t q[64]) {
    for (int i = 0; i < 64; ++i) {
        q[i] = 1 + static_cast<int32_t>(rng() % 40);
        coef[i] = 0;
        if (!reads(m, i) || rng() % 3 == 0) continue;
        int limit = (i == 0 ? 900 : 300) / q[i] + 1;
        coef[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * limit + 1)) - limit);
    }
}

double psnrOf(const Member& m, int trials, uint32_t seed) {
    RangeTable range;
    std::mt19937 rng(seed);
    double squared = 0;
    long samples = 0;
    for (int trial = 0; trial < trials;) {
        int16_t coef[64];
        int32_t q[64], mult[64];
        randomBlock(rng, m, coef, q);
        double f[64];
        for (int i = 0; i < 64; ++i) f[i] = coef[i] * q[i];
        Reference ref(f);
        bool inRange = true;
        for (auto& row : ref.level)
            for (double v : row) inRange = inRange && v > -300 && v < 550;
        if (!inRange) continue;  // far outside 0..255 the kernels wrap through the clamp table
        ++trial;
        fillMultipliers(m, q, mult);
        Canvas c;
        m.kernel(range.kernelRange(), mult, coef, c.rows, 0);
        for (int y = 0; y < m.height; ++y)
            for (int x = 0; x < m.width; ++x) {
                double d = c.px[y][x] - expectedSample(m.output, ref, x, y);
                squared += d * d;
                ++samples;
            }
    }
    return 10 * std::log10(255.0 * 255.0 / (squared / samples));
}

struct Floor {
    const char* name;
    double psnr;  // measured over the 4000 blocks of the test, rounded down to 0.5 dB
};

const Floor kFloors[] = {
    {"DoIdct", 54.0}, {"DoIdctDither", 42.5}, {"DoIdct8By8", 54.0}, {"DoIdct7By7", 54.5},
    {"DoIdct6By6", 54.5}, {"DoIdct5By5", 54.0}, {"DoIdct4By4", 53.5}, {"DoIdct3By3", 53.5},
    {"DoIdct2By2All", 53.0}, {"DoIdct2By2", 53.0}, {"DoIdct1By2", 54.0}, {"DoIdct2By1", 54.0},
    {"DoIdct1By1", 56.5}, {"DoIdct1x1", 56.5}, {"DoIdct_8to1", 56.5}, {"DoIdct_2to1", 50.5},
    {"DoIdct_4to1", 50.5}, {"DoProgIdct_4to1", 50.5}, {"DoIdct_4to1_CBCR", 50.0},
    {"DoIdct4x4For4x4", 53.5}, {"DoIdct3x3For4x4", 53.0}, {"DoIdct2x2AllFor4x4", 53.0},
    {"DoIdct2x2For4x4", 53.0}, {"DoIdct1x2For4x4", 54.0}, {"DoIdct2x1For4x4", 54.0},
    {"DoIdct1x1For4x4", 56.5},
};

TEST(FixedIdctAccuracy, EachMemberMeetsItsPsnrFloorAgainstTheDoubleTransform) {
    ASSERT_EQ(sizeof kFloors / sizeof kFloors[0], sizeof kMembers / sizeof kMembers[0]);
    for (size_t k = 0; k < sizeof kMembers / sizeof kMembers[0]; ++k) {
        const Member& m = kMembers[k];
        ASSERT_STREQ(kFloors[k].name, m.name);
        double psnr = psnrOf(m, 4000, 1234 + static_cast<uint32_t>(k));
        std::printf("%-20s %6.2f dB (floor %.1f)\n", m.name, psnr, kFloors[k].psnr);
        EXPECT_GE(psnr, kFloors[k].psnr) << m.name;
    }
}

const Member& member(const char* name) {
    for (const Member& m : kMembers)
        if (std::strcmp(m.name, name) == 0) return m;
    ADD_FAILURE() << name;
    return kMembers[0];
}

// Runs a member at column 3 of a marked canvas and checks it wrote exactly its
// rectangle; returns the rectangle row by row.
std::string run(const Member& m, const uint8_t* range, const int32_t* mult, const int16_t* coef) {
    Canvas c;
    m.kernel(range, mult, coef, c.rows, 3);
    std::string cells;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 16; ++x) {
            bool inside = y < m.height && x >= 3 && x < 3 + m.width;
            if (inside)
                cells.push_back(static_cast<char>(c.px[y][x]));
            else
                EXPECT_EQ(c.px[y][x], Canvas::kMarker) << m.name << " wrote outside at " << x << "," << y;
        }
    return cells;
}

TEST(FixedIdctDc, DcOnlyBlocksGiveTheShiftedProductEverywhere) {
    RangeTable range;
    std::mt19937 rng(5);
    const int16_t dcs[] = {0, 1, -1, 7, -8, 100, -100, 1000, -1024, 2047, -2048};
    for (const Member& m : kMembers) {
        if (m.kernel == FENKJ_DoIdctDither) continue;  // adds its dither (below)
        for (int16_t dc : dcs) {
            for (int trial = 0; trial < 8; ++trial) {
                int32_t q[64], mult[64];
                for (int i = 0; i < 64; ++i) q[i] = 1 + static_cast<int32_t>(rng() % 255);
                fillMultipliers(m, q, mult);
                int16_t coef[64] = {};
                coef[0] = dc;
                // Products up to 2^31 here, so the expectation can be formed in 64 bits.
                int64_t product = static_cast<int64_t>(dc) * mult[0];
                uint8_t expect = range.kernelRange()[(product >> 15) & 1023];
                std::string cells = run(m, range.kernelRange(), mult, coef);
                EXPECT_EQ(cells, std::string(cells.size(), static_cast<char>(expect)))
                    << m.name << " dc " << dc << " mult " << mult[0];
            }
        }
    }
}

// Coefficients and multipliers a member does not read may hold anything.
TEST(FixedIdctShape, EachMemberWritesItsRectangleAndReadsOnlyItsCoefficients) {
    RangeTable range;
    std::mt19937 rng(9);
    for (const Member& m : kMembers) {
        if (m.kernel == FENKJ_DoIdctDither) continue;  // its output depends on the call
        for (int trial = 0; trial < 300; ++trial) {
            int16_t coef[64], noisy[64];
            int32_t q[64], mult[64], noisyMult[64];
            randomBlock(rng, m, coef, q);
            fillMultipliers(m, q, mult);
            for (int i = 0; i < 64; ++i) {
                noisy[i] = reads(m, i) ? coef[i] : static_cast<int16_t>(rng());
                noisyMult[i] = reads(m, i) ? mult[i] : static_cast<int32_t>(rng());
            }
            ASSERT_EQ(run(m, range.kernelRange(), mult, coef), run(m, range.kernelRange(), noisyMult, noisy))
                << m.name << " trial " << trial;
        }
    }
}

TEST(FixedIdctEquivalence, MembersThatMustAgreeDo) {
    RangeTable range;
    const uint8_t* r = range.kernelRange();
    std::mt19937 rng(13);
    struct Pair {
        const char* a;
        const char* b;
        int blockW, blockH;  // the coefficients the random blocks hold
        bool clearFirstOdd;  // coef[1] = coef[9] = 0
    };
    const Pair pairs[] = {
        {"DoIdct2By2", "DoIdct1By2", 2, 2, true},          {"DoIdct2By2", "DoIdct2By2All", 2, 2, false},
        {"DoIdct2x2For4x4", "DoIdct1x2For4x4", 2, 2, true}, {"DoIdct2x2For4x4", "DoIdct2x2AllFor4x4", 2, 2, false},
        {"DoIdct2By2All", "DoIdct1By2", 2, 2, true},       {"DoIdct2x2AllFor4x4", "DoIdct1x2For4x4", 2, 2, true},
        {"DoIdct", "DoIdct8By8", 8, 8, false},             {"DoIdct7By7", "DoIdct", 7, 7, false},
        {"DoIdct6By6", "DoIdct", 6, 6, false},             {"DoIdct5By5", "DoIdct", 5, 5, false},
        {"DoIdct_4to1", "DoProgIdct_4to1", 2, 2, false},   {"DoIdct1x1", "DoIdct_8to1", 1, 1, false},
        // The odd part from g1 alone is the 1By2 / 2By1 pattern, bit for bit.
        {"DoIdct3By3", "DoIdct2By2All", 2, 2, false},
        {"DoIdct4x4For4x4", "DoIdct3x3For4x4", 3, 3, false}, {"DoIdct3x3For4x4", "DoIdct2x2AllFor4x4", 2, 2, false},
    };
    for (const Pair& p : pairs) {
        const Member& a = member(p.a);
        const Member& b = member(p.b);
        Member shape = a;
        shape.readW = p.blockW;
        shape.readH = p.blockH;
        int differing = 0;
        for (int trial = 0; trial < 500; ++trial) {
            int16_t coef[64];
            int32_t q[64], mult[64];
            randomBlock(rng, shape, coef, q);
            if (p.clearFirstOdd) coef[1] = coef[9] = 0;
            fillMultipliers(a, q, mult);
            ASSERT_EQ(run(a, r, mult, coef), run(b, r, mult, coef)) << p.a << " vs " << p.b << " trial " << trial;
            differing += coef[1] != 0 || coef[9] != 0;
        }
        if (!p.clearFirstOdd && p.blockW == 2) {
            EXPECT_GT(differing, 100) << p.a;
        }
    }
    // The chroma quarter scale is the top row of the quarter scale.
    for (int trial = 0; trial < 500; ++trial) {
        int16_t coef[64];
        int32_t q[64], mult[64];
        randomBlock(rng, member("DoIdct_4to1"), coef, q);
        fillMultipliers(member("DoIdct_4to1"), q, mult);
        ASSERT_EQ(run(member("DoIdct_4to1_CBCR"), r, mult, coef), run(member("DoIdct_4to1"), r, mult, coef).substr(0, 2));
    }
}

// A member of a lone first vertical term and its horizontal twin on the same values
// write transposed blocks.
TEST(FixedIdctTranspose, TransposedPairsWriteTransposedBlocks) {
    RangeTable range;
    const uint8_t* r = range.kernelRange();
    struct Twins {
        const char* across;  // reads (0,0) and (0,1)
        const char* down;    // reads (0,0) and (1,0)
        int size;
    };
    const Twins twins[] = {{"DoIdct2x1For4x4", "DoIdct1x2For4x4", 4}, {"DoIdct2By1", "DoIdct1By2", 8}};
    std::mt19937 rng(17);
    for (const Twins& t : twins) {
        for (int trial = 0; trial < 2000; ++trial) {
            int32_t mult[64];
            for (int i = 0; i < 64; ++i) mult[i] = 1 + static_cast<int32_t>(rng() % 200000);
            mult[8] = mult[1];
            int16_t across[64] = {}, down[64] = {};
            across[0] = down[0] = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
            across[1] = down[8] = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
            std::string a = run(member(t.across), r, mult, across);
            std::string d = run(member(t.down), r, mult, down);
            for (int y = 0; y < t.size; ++y)
                for (int x = 0; x < t.size; ++x)
                    ASSERT_EQ(a[y * t.size + x], d[x * t.size + y]) << t.across << " trial " << trial;
        }
    }
}

// Any coefficient with any multiplier, including 16-bit quantisers on the largest
// scale factors: the products wrap, nothing overflows, nothing is written outside.
TEST(FixedIdctRange, FullRangeInputsAreDefined) {
    RangeTable range;
    std::mt19937 rng(21);
    const int16_t extremes[] = {-32768, 32767, -1, 1, 0};
    const int32_t extremeMults[] = {INT32_MIN, INT32_MAX, -1, (31521 * 65535) >> 2, 0};
    for (const Member& m : kMembers) {
        for (int trial = 0; trial < 200; ++trial) {
            int16_t coef[64];
            int32_t mult[64], q[64];
            for (int i = 0; i < 64; ++i) {
                coef[i] = trial % 2 ? extremes[rng() % 5] : static_cast<int16_t>(rng());
                q[i] = 1 + static_cast<int32_t>(rng() % 65535);
            }
            fillMultipliers(m, q, mult);
            if (trial % 4 == 3)
                for (int i = 0; i < 64; ++i) mult[i] = extremeMults[rng() % 5];
            run(m, range.kernelRange(), mult, coef);
        }
    }
}

TEST(FixedIdctTables, FourByFourScalesAreTheMeansOfNeighbouringOutputs) {
    const double t[4] = {1, (std::cos(M_PI / 16) + std::cos(3 * M_PI / 16)) / std::sqrt(2.0), std::cos(M_PI / 8),
                         (std::cos(M_PI / 16) + std::cos(5 * M_PI / 16)) / std::sqrt(2.0)};
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            long expect = u < 4 && v < 4 ? std::lround(16384 * t[v] * t[u]) : 0;
            EXPECT_EQ(FENKJ_AAN_SCALES_4X4[8 * v + u], expect) << u << "," << v;
        }
    EXPECT_EQ(FENKJ_AAN_SCALES_4X4[1], 20995);
    EXPECT_EQ(FENKJ_AAN_SCALES_4X4[2], 15137);
    EXPECT_EQ(FENKJ_AAN_SCALES_4X4[3], 17799);
    // The header declares the same objects to C.
    EXPECT_EQ(kavroCheckFixedIdct(), FENKJ_DoIdct4x4For4x4);
    EXPECT_EQ(kavroCheckFourByFourScale(), 16384);
}

// Successive calls take rows 0-7 with columns 0-7 of the dither matrix, then rows
// 8-15 with columns 8-15. The counters are never reset, so the sequence is checked
// from whichever window the process is in.
TEST(FixedIdctDither, SuccessiveCallsAlternateBetweenTheTwoWindows) {
    RangeTable range;
    const uint8_t* r = range.kernelRange();
    int32_t mult[64];
    for (int i = 0; i < 64; ++i) mult[i] = (FENKJ_AAN_SCALES[i] * 16) >> 2;
    int16_t coef[64] = {};
    coef[0] = 45;  // product (45 x 65536) >> 10 = 2880: sample 218 before the dither
    const int32_t product = (45 * mult[0]) >> 10;
    std::string window[2];
    for (int w = 0; w < 2; ++w)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                window[w].push_back(static_cast<char>(ditheredSample(r, product, 8 * w + y, 8 * w + x)));
    ASSERT_NE(window[0], window[1]);
    const Member& dither = member("DoIdctDither");
    std::string first = run(dither, r, mult, coef);
    int phase = first == window[0] ? 0 : first == window[1] ? 1 : -1;
    ASSERT_NE(phase, -1) << "the first call matches neither window";
    for (int call = 1; call < 9; ++call) {
        phase ^= 1;
        ASSERT_EQ(run(dither, r, mult, coef), window[phase]) << "call " << call;
    }
    // A block with AC terms is the plain transform plus the same dither values.
    std::mt19937 rng(23);
    for (int trial = 0; trial < 200; ++trial) {
        int16_t block[64];
        int32_t q[64], aan[64];
        randomBlock(rng, dither, block, q);
        fillMultipliers(dither, q, aan);
        std::string plain = run(member("DoIdct"), r, aan, block);
        std::string dithered = run(dither, r, aan, block);
        phase ^= 1;
        int moved = 0;
        for (int i = 0; i < 64; ++i) {
            int d = static_cast<uint8_t>(dithered[i]) - static_cast<uint8_t>(plain[i]);
            int offset = kDither[8 * phase + i / 8][8 * phase + i % 8];
            // Each dither value moves a sample by at most its size in sample units.
            ASSERT_LE(std::abs(d), std::abs(offset) / 32 + 1) << trial << " at " << i;
            moved += d != 0;
        }
        EXPECT_GT(moved, 0);
    }
}

}  // namespace
