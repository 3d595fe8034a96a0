// The members of the fixed-size IDCT family as test cases: what each writes, which
// coefficients it reads and which multipliers it expects.
#pragma once

#include <cstdint>
#include <cstring>

#include "jpeg/common/constant_tables.h"
#include "jpeg/idct/idct.h"
#include "jpeg/idct/idct_fixed.h"

namespace idct_fixed_test {

// How a member's output relates to the 8 x 8 transform of the coefficients it reads.
enum class Output {
    kFull,         // 8 x 8, every sample
    kOne,          // 1 x 1, the DC level
    kHalf,         // 4 x 4: rows 0, 2, 4, 6; across, the mean of clamped column pairs
    kQuarter,      // 2 x 2: rows 1 and 5; across, the means of clamped columns 1, 3 and 5, 7
    kQuarterTop,   // the top row of kQuarter
    kBoxOf4,       // 4 x 4: the mean of each 2 x 2 group
};

struct Member {
    const char* name;
    IdctKernel kernel;
    Output output;
    int width, height;   // the rectangle written
    int readW, readH;    // the top-left coefficients read (1By2 reads a column, 2By1 a row)
    bool fourByFourScales;
};

constexpr Member kMembers[] = {
    {"DoIdct", FENKJ_DoIdct, Output::kFull, 8, 8, 8, 8, false},
    {"DoIdctDither", FENKJ_DoIdctDither, Output::kFull, 8, 8, 8, 8, false},
    {"DoIdct8By8", FENKJ_DoIdct8By8, Output::kFull, 8, 8, 8, 8, false},
    {"DoIdct7By7", FENKJ_DoIdct7By7, Output::kFull, 8, 8, 7, 7, false},
    {"DoIdct6By6", FENKJ_DoIdct6By6, Output::kFull, 8, 8, 6, 6, false},
    {"DoIdct5By5", FENKJ_DoIdct5By5, Output::kFull, 8, 8, 5, 5, false},
    {"DoIdct4By4", FENKJ_DoIdct4By4, Output::kFull, 8, 8, 4, 4, false},
    {"DoIdct3By3", FENKJ_DoIdct3By3, Output::kFull, 8, 8, 3, 3, false},
    {"DoIdct2By2All", FENKJ_DoIdct2By2All, Output::kFull, 8, 8, 2, 2, false},
    {"DoIdct2By2", FENKJ_DoIdct2By2, Output::kFull, 8, 8, 2, 2, false},
    {"DoIdct1By2", FENKJ_DoIdct1By2, Output::kFull, 8, 8, 1, 2, false},
    {"DoIdct2By1", FENKJ_DoIdct2By1, Output::kFull, 8, 8, 2, 1, false},
    {"DoIdct1By1", FENKJ_DoIdct1By1, Output::kFull, 8, 8, 1, 1, false},
    {"DoIdct1x1", FENKJ_DoIdct1x1, Output::kOne, 1, 1, 1, 1, false},
    {"DoIdct_8to1", FENKJ_DoIdct_8to1, Output::kOne, 1, 1, 1, 1, false},
    {"DoIdct_2to1", FENKJ_DoIdct_2to1, Output::kHalf, 4, 4, 4, 4, false},
    {"DoIdct_4to1", FENKJ_DoIdct_4to1, Output::kQuarter, 2, 2, 2, 2, false},
    {"DoProgIdct_4to1", FENKJ_DoProgIdct_4to1, Output::kQuarter, 2, 2, 2, 2, false},
    {"DoIdct_4to1_CBCR", FENKJ_DoIdct_4to1_CBCR, Output::kQuarterTop, 2, 1, 2, 2, false},
    {"DoIdct4x4For4x4", FENKJ_DoIdct4x4For4x4, Output::kBoxOf4, 4, 4, 4, 4, true},
    {"DoIdct3x3For4x4", FENKJ_DoIdct3x3For4x4, Output::kBoxOf4, 4, 4, 3, 3, true},
    {"DoIdct2x2AllFor4x4", FENKJ_DoIdct2x2AllFor4x4, Output::kBoxOf4, 4, 4, 2, 2, true},
    {"DoIdct2x2For4x4", FENKJ_DoIdct2x2For4x4, Output::kBoxOf4, 4, 4, 2, 2, true},
    {"DoIdct1x2For4x4", FENKJ_DoIdct1x2For4x4, Output::kBoxOf4, 4, 4, 1, 2, true},
    {"DoIdct2x1For4x4", FENKJ_DoIdct2x1For4x4, Output::kBoxOf4, 4, 4, 2, 1, true},
    {"DoIdct1x1For4x4", FENKJ_DoIdct1x1For4x4, Output::kBoxOf4, 4, 4, 1, 1, true},
};

inline void fillMultipliers(const Member& m, const int32_t q[64], int32_t mult[64]) {
    const int16_t* scales = m.fourByFourScales ? FENKJ_AAN_SCALES_4X4 : FENKJ_AAN_SCALES;
    for (int i = 0; i < 64; ++i) mult[i] = (scales[i] * q[i]) >> 2;
}

class RangeTable {
public:
    RangeTable() { FENKJ_FillRangeLimitTbl(block_); }
    // What the kernels receive: the table pointer plus 128.
    const uint8_t* kernelRange() const { return block_ + FENKJ_RANGE_TABLE_OFFSET + 128; }

private:
    alignas(16) uint8_t block_[FENKJ_RANGE_TABLE_BYTES];
};

// A kernel's output on a canvas of 10 x 16 bytes pre-filled with a marker.
struct Canvas {
    static constexpr uint8_t kMarker = 0xA5;
    uint8_t px[10][16];
    uint8_t* rows[10];
    Canvas() {
        std::memset(px, kMarker, sizeof px);
        for (int r = 0; r < 10; ++r) rows[r] = px[r];
    }
};

// The dither matrix as the decoder has always had it (row 4 included).
constexpr int32_t kDither[16][16] = {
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

// The dithered sample of a flat block whose product (2 fraction bits) is r.
inline uint8_t ditheredSample(const uint8_t* range, int32_t r, int row, int column) {
    return range[((r + kDither[row][column]) >> 5) & 1023];
}

}  // namespace idct_fixed_test
