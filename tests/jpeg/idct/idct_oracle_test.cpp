// The accurate and reduced IDCT kernels against libjpeg-turbo's islow, 4x4, 2x2 and
// 1x1 kernels on the same coefficients and multipliers: random blocks of every
// density and the real blocks of the corpus files.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "jpeg/common/constant_tables.h"
#include "jpeg/idct/idct.h"
#include "tests/jpeg/support/libjpeg_oracle.h"
#include "tests/support/test_support.h"

using kavro_jpeg_test::ComponentBlocks;
using kavro_jpeg_test::IdctOracle;
using kavro_jpeg_test::OracleKernel;

namespace {

struct KernelCase {
    const char* name;
    IdctKernel ours;
    OracleKernel theirs;
    int size;
};

const KernelCase kCases[] = {
    {"islow", FENKJ_DoIdct_islow, OracleKernel::kIslow, 8},
    {"4x4", FENKJ_DoIdct_4x4, OracleKernel::k4x4, 4},
    {"2x2", FENKJ_DoIdct_2x2, OracleKernel::k2x2, 2},
    {"1x1", FENKJ_DoIdct_1x1, OracleKernel::k1x1, 1},
};

class IdctOracleTest : public ::testing::Test {
protected:
    IdctOracleTest() : oracle_(rangeTable()) {}

    uint8_t* rangeTable() {
        FENKJ_FillRangeLimitTbl(block_);
        return block_ + FENKJ_RANGE_TABLE_OFFSET;
    }

    // Runs one kernel both ways at column offset 3 of a 16-wide canvas; returns the
    // first difference as text, or "".
    std::string compare(const KernelCase& k, const int32_t* mult, const int16_t* coef) {
        uint8_t ours[8][16], theirs[8][16];
        std::memset(ours, 0xA5, sizeof ours);
        std::memset(theirs, 0xA5, sizeof theirs);
        uint8_t* oursRows[8];
        uint8_t* theirsRows[8];
        for (int r = 0; r < 8; ++r) {
            oursRows[r] = ours[r];
            theirsRows[r] = theirs[r];
        }
        const uint8_t* range = block_ + FENKJ_RANGE_TABLE_OFFSET + 128;
        k.ours(range, mult, coef, oursRows, 3);
        oracle_.run(k.theirs, mult, coef, theirsRows, 3);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 16; ++c)
                if (ours[r][c] != theirs[r][c])
                    return std::string(k.name) + " differs at row " + std::to_string(r) + " column " +
                           std::to_string(c) + ": " + std::to_string(ours[r][c]) + " vs " +
                           std::to_string(theirs[r][c]);
        return "";
    }

    alignas(16) uint8_t block_[FENKJ_RANGE_TABLE_BYTES];
    IdctOracle oracle_;
};

TEST_F(IdctOracleTest, RandomBlocksOfEveryDensityMatchBitForBit) {
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 40000; ++trial) {
        int32_t mult[64];
        int16_t coef[64] = {};
        for (int i = 0; i < 64; ++i) mult[i] = 1 + static_cast<int32_t>(rng() % 120);
        // Densities from DC-only to full blocks; amplitudes that keep the dequantised
        // values inside what an 8-bit image can hold, with clamping both ways.
        int nonZero = static_cast<int>(rng() % 65);
        int sparse = trial % 4;
        coef[0] = static_cast<int16_t>(static_cast<int>(rng() % 4097) - 2048) / mult[0];
        for (int n = 0; n < nonZero; ++n) {
            int pos = sparse == 0 ? static_cast<int>(rng() % 64) : FENKJ_NATURAL_ORDER[rng() % (16 * sparse)];
            int limit = 1024 / mult[pos] + 1;
            coef[pos] = static_cast<int16_t>(static_cast<int>(rng() % (2 * limit + 1)) - limit);
        }
        for (const KernelCase& k : kCases) {
            std::string diff = compare(k, mult, coef);
            ASSERT_EQ(diff, "") << "trial " << trial;
        }
    }
}

TEST_F(IdctOracleTest, CorpusBlocksMatchBitForBit) {
    KAVRO_REQUIRE_CORPUS();
    size_t files = 0, blocks = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        std::vector<ComponentBlocks> comps;
        if (!kavro_jpeg_test::readCoefficientBlocks(path, &comps, 3000)) continue;
        ++files;
        for (const ComponentBlocks& comp : comps) {
            // 16-bit quantisers beyond the oracle's 16-bit multipliers are left out.
            bool fits = true;
            for (int32_t q : comp.quant) fits = fits && q <= 32767;
            if (!fits) continue;
            for (size_t b = 0; b + 64 <= comp.coefficients.size(); b += 64, ++blocks)
                for (const KernelCase& k : kCases)
                    ASSERT_EQ(compare(k, comp.quant, &comp.coefficients[b]), "") << path << " block " << b / 64;
        }
    }
    EXPECT_GT(files, 20u);
    EXPECT_GT(blocks, 20000u);
}

}  // namespace
