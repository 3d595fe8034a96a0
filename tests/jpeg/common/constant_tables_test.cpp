// Constant tables of the JPEG decoder: zigzag order, value extension, the
// quality-85 tables, the AAN scale factors and the sample clamp tables.
#include "jpeg/common/constant_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The expected order is rebuilt from the walk itself, so a wrong table entry cannot be copied into
// the test.
TEST(JpegConstantTables, NaturalOrderIsTheZigzagWalkThenSixteenOf63) {
    // Walk the anti-diagonals, alternating direction, to rebuild the zigzag order.
    std::vector<int> zigzag;
    // An 8 x 8 block has 15 anti-diagonals, s = row + column running from 0 to 14.
    for (int s = 0; s < 15; ++s) {
        std::vector<int> diagonal;
        for (int r = 0; r < 8; ++r) {
            int c = s - r;
            if (c >= 0 && c < 8) diagonal.push_back(r * 8 + c);
        }
        // Cells are collected top row first. Odd diagonals keep that order (s = 1 gives 1, 8) and
        // even ones are reversed (s = 2 gives 16, 9, 2).
        if (s % 2 == 1) zigzag.insert(zigzag.end(), diagonal.begin(), diagonal.end());
        else zigzag.insert(zigzag.end(), diagonal.rbegin(), diagonal.rend());
    }
    for (int k = 0; k < 64; ++k) EXPECT_EQ(FENKJ_NATURAL_ORDER[k], zigzag[k]) << k;
    // The padding maps an index that runs past 63 to the last coefficient, so a store through it
    // stays inside the block.
    for (int k = 64; k < 80; ++k) EXPECT_EQ(FENKJ_NATURAL_ORDER[k], 63);
}

TEST(JpegConstantTables, ExtendTestHoldsTheHalfRangePerBitCount) {
    EXPECT_EQ(FENKJ_HUFF_EXTEND_TEST[0], 0);
    // An n-bit value below 2^(n-1) stands for a negative number: for n = 3 the threshold is 4, and
    // the bits 011 mean 3 - 7 = -4.
    for (int n = 1; n < 16; ++n) EXPECT_EQ(FENKJ_HUFF_EXTEND_TEST[n], 1 << (n - 1));
}

TEST(JpegConstantTables, Quality85TablesScaleTheAnnexKTables) {
    const int luma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                          14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                          18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const int chromaTop[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
    for (int i = 0; i < 64; ++i) {
        int r = i / 8, c = i % 8;
        int chroma = (r < 4 && c < 4) ? chromaTop[r][c] : 99;
        // Quality 85 gives the percentage 200 - 2 * 85 = 30, rounded to nearest: 16 becomes 530 /
        // 100 = 5 and 99 becomes 30.
        auto scaled = [](int base) { int v = (base * 30 + 50) / 100; return v < 1 ? 1 : (v > 255 ? 255 : v); };
        EXPECT_EQ(FENKJ_QUALITY85_LUMA[i], scaled(luma[i])) << i;
        EXPECT_EQ(FENKJ_QUALITY85_CHROMA[i], scaled(chroma)) << i;
    }
}

TEST(JpegConstantTables, AanScalesAreTheRoundedCosineProducts) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            // The factors carry 14 fraction bits: entry 0 is 16384 and entry 1 is 1.38704 * 16384,
            // rounded to 22725.
            auto a = [](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * M_PI / 16.0); };
            EXPECT_EQ(FENKJ_AAN_SCALES[r * 8 + c], static_cast<int>(std::lround(a(r) * a(c) * 16384.0)));
        }
}

TEST(JpegConstantTables, RangeLimitTableClampsThroughTheTenBitMask) {
    // The 0xAA fill exposes entries left unwritten, except at t[170], where 170 is also the right
    // value.
    std::vector<uint8_t> block(FENKJ_RANGE_TABLE_BYTES, 0xAA);
    FENKJ_FillRangeLimitTbl(block.data());
    const uint8_t* t = block.data() + FENKJ_RANGE_TABLE_OFFSET;
    for (int i = -256; i < 0; ++i) EXPECT_EQ(t[i], 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], i);
    for (int i = 256; i < 640; ++i) EXPECT_EQ(t[i], 255);
    for (int i = 640; i < 1024; ++i) EXPECT_EQ(t[i], 0);
    for (int i = 1024; i < 1152; ++i) EXPECT_EQ(t[i], i - 1024);
    // A kernel result v read at 128 + (v & 1023) clamps to 0..255.
    for (int v = -512; v < 512; ++v) {
        int expected = v + 128 < 0 ? 0 : (v + 128 > 255 ? 255 : v + 128);
        // Negative results wrap: v = -1 reads t[1151] = 127, and v = -512 reads t[640] = 0.
        EXPECT_EQ(t[128 + (v & 1023)], expected) << v;
    }
}

TEST(JpegConstantTables, ChromaRangeTablePullsTowards128) {
    std::vector<uint8_t> block(FENKJ_RANGE_TABLE_BYTES, 0xAA);
    FENKJ_FillChromaRangeTbl(block.data());
    const uint8_t* t = block.data() + FENKJ_RANGE_TABLE_OFFSET;
    // Unclamped, the formula at the end of this test would give 8 at index 0 and less below it; 23
    // is its value at 16.
    EXPECT_EQ(t[-256], 23);
    EXPECT_EQ(t[15], 23);
    EXPECT_EQ(t[16], 23);
    EXPECT_EQ(t[128], 128);
    EXPECT_EQ(t[240], 233);
    EXPECT_EQ(t[241], 233);
    EXPECT_EQ(t[639], 233);
    // This stretch holds neutral chroma 128, where the sample table holds 0.
    EXPECT_EQ(t[640], 128);
    EXPECT_EQ(t[1023], 128);
    EXPECT_EQ(t[1024], 23);
    EXPECT_EQ(t[1024 + 100], t[100]);
    EXPECT_EQ(t[1151], t[127]);
    // The division truncates: 3360 / 128 is 26, so the entry is 102.
    EXPECT_EQ(t[100], 128 - (28 * 120) / 128);
}

}  // namespace
