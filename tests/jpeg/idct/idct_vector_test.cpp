// Every vector IDCT kernel of every instruction set this processor has equals its
// scalar twin byte for byte: random blocks over the full value range (coefficients
// and multipliers), random sparse shapes, blocks within the ranges of valid data,
// and the real blocks of the corpus, written into cells that end at a guard page.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "jpeg/common/constant_tables.h"
#include "jpeg/idct/idct_dsp.h"
#include "platform/cpu_features.h"
#include "tests/jpeg/support/decode_support.h"
#include "tests/jpeg/support/kernel_sets.h"
#if KAVRO_TEST_WITH_ORACLE
#include "tests/jpeg/support/libjpeg_oracle.h"
#endif
#include "tests/support/test_support.h"

using kavro_idct::IdctDsp;
using kavro_decode_test::GuardedBuffer;

namespace {

using kavro_jpeg_test::KernelSet;

struct KernelCase {
    const char* name;
    int width, height;  // the cell
    int i, j;           // sized[i][j]
};
const KernelCase kKernels[] = {{"islow 8x8", 8, 8, 3, 3}, {"4x4", 4, 4, 2, 2}, {"2x2", 2, 2, 1, 1},
                               {"8x4", 8, 4, 3, 2},       {"4x2", 4, 2, 2, 1}};
constexpr int kKernelCount = static_cast<int>(sizeof kKernels / sizeof kKernels[0]);

// Inputs and output cells of one kernel call, each ending at a guard page: the block,
// the multipliers and every output row (rows of exactly `width` bytes, at column 0).
class Cell {
public:
    explicit Cell(int side) : Cell(side, side) {}
    Cell(int width, int height) : width_(width), height_(height), coefMem_(128), multMem_(256) {
        for (int r = 0; r < 8; ++r) rowMem_.emplace_back(new GuardedBuffer(static_cast<size_t>(width)));
        for (int r = 0; r < 8; ++r) rows_[r] = r < height ? rowMem_[r]->data() : nullptr;
    }
    int16_t* coef() { return reinterpret_cast<int16_t*>(coefMem_.data()); }
    int32_t* mult() { return reinterpret_cast<int32_t*>(multMem_.data()); }
    std::vector<uint8_t> run(IdctKernel k, const uint8_t* range) {
        for (int r = 0; r < height_; ++r) std::memset(rows_[r], 0x5A, static_cast<size_t>(width_));
        k(range, mult(), coef(), rows_, 0);
        std::vector<uint8_t> out;
        for (int r = 0; r < height_; ++r) out.insert(out.end(), rows_[r], rows_[r] + width_);
        return out;
    }

private:
    int width_, height_;
    GuardedBuffer coefMem_, multMem_;
    std::vector<std::unique_ptr<GuardedBuffer>> rowMem_;
    uint8_t* rows_[8] = {};
};

class ClampTables {
public:
    ClampTables() {
        FENKJ_FillRangeLimitTbl(sample_);
        FENKJ_FillChromaRangeTbl(chroma_);
    }
    // As the kernels receive them: 128 into the table.
    const uint8_t* sample() const { return sample_ + FENKJ_RANGE_TABLE_OFFSET + 128; }
    const uint8_t* chroma() const { return chroma_ + FENKJ_RANGE_TABLE_OFFSET + 128; }

private:
    uint8_t sample_[FENKJ_RANGE_TABLE_BYTES];
    uint8_t chroma_[FENKJ_RANGE_TABLE_BYTES];
};

// The vector records to test, with the kernels that differ from the scalar ones.
std::vector<std::pair<const KernelSet*, IdctDsp>> vectorRecords() {
    std::vector<std::pair<const KernelSet*, IdctDsp>> out;
    for (const KernelSet& s : kavro_jpeg_test::kKernelSets) {
        const IdctDsp d = kavro_idct::idctDspFor(s.features);
        if (std::memcmp(&d, &kavro_idct::idctScalarDsp(), sizeof d) != 0) out.emplace_back(&s, d);
    }
    return out;
}

// Shapes of random blocks: which coefficients may be nonzero.
// kTopLeft5: the corner and row and column 4, which the 4 x 4 kernel does not read;
// kRows5: rows 0..4, all that the 1/4 MCU decoder stores.
enum class Shape { kDense, kDcOnly, kRow0, kColumn0, kTopLeft4, kTopLeft2, kScattered, kTopLeft5, kRows5 };
const Shape kShapes[] = {Shape::kDense,     Shape::kDcOnly,   Shape::kRow0,      Shape::kColumn0, Shape::kTopLeft4,
                         Shape::kTopLeft2,  Shape::kScattered, Shape::kTopLeft5, Shape::kRows5};
constexpr int kShapeCount = static_cast<int>(sizeof kShapes / sizeof kShapes[0]);

bool allowed(Shape s, int u, int v, std::mt19937& rng) {
    switch (s) {
        case Shape::kDense: return true;
        case Shape::kDcOnly: return u == 0 && v == 0;
        case Shape::kRow0: return v == 0;
        case Shape::kColumn0: return u == 0;
        case Shape::kTopLeft4: return u < 4 && v < 4;
        case Shape::kTopLeft2: return u < 2 && v < 2;
        case Shape::kScattered: return (rng() & 7) == 0;
        case Shape::kTopLeft5: return u < 5 && v < 5;
        case Shape::kRows5: return v < 5;
    }
    return true;
}

// A random multiplier and coefficient from one of the value ranges of the tests:
// full 16/32-bit (0), valid data with |dequantised| <= 2047 (1), small (2), around
// +-1100, where the 16-bit lanes of the x86 kernels stop (3), multipliers beyond 16
// bits with small coefficients (4), and products just at or inside the bound (5).
void randomTerm(std::mt19937& rng, int range, int32_t* q, int32_t* c) {
    if (range == 0) {
        *q = static_cast<int32_t>(rng());
        *c = static_cast<int16_t>(rng());
    } else if (range == 1) {
        *q = 1 + static_cast<int32_t>(rng() % 255);
        *c = static_cast<int32_t>(rng() % 4095) - 2047;
        *c /= *q;
    } else if (range == 2) {
        *q = 1 + static_cast<int32_t>(rng() % 16);
        *c = static_cast<int32_t>(rng() % 9) - 4;
    } else if (range == 3) {
        *q = 1000 + static_cast<int32_t>(rng() % 100);
        *c = static_cast<int32_t>(rng() % 3) - 1;
    } else if (range == 4) {
        *q = (rng() & 1) != 0 ? 1 + static_cast<int32_t>(rng() % 8) : 32760 + static_cast<int32_t>(rng() % 70000);
        *c = (rng() & 3) == 0 ? static_cast<int32_t>(rng() % 3) - 1 : 0;
    } else {
        *q = 1 + static_cast<int32_t>(rng() % 4);
        *c = (1088 - static_cast<int32_t>(rng() % 3)) / *q * ((rng() & 1) != 0 ? 1 : -1);
    }
}

// Compares every vector kernel with the scalar one on the block in `cell`.
void expectSame(Cell* const cells[kKernelCount], const ClampTables& t, const std::string& what) {
    for (const auto& rec : vectorRecords()) {
        for (int k = 0; k < kKernelCount; ++k) {
            const KernelCase& kc = kKernels[k];
            Cell& c = *cells[k];
            const IdctKernel scalar = kavro_idct::idctScalarDsp().sized[kc.i][kc.j];
            const IdctKernel vec = rec.second.sized[kc.i][kc.j];
            for (const uint8_t* range : {t.sample(), t.chroma()}) {
                ASSERT_EQ(c.run(vec, range), c.run(scalar, range))
                    << rec.first->name << " " << kc.name << " " << what
                    << (range == t.chroma() ? " (chroma table)" : "");
            }
        }
    }
}

}  // namespace

TEST(IdctVectorKernels, TheRecordsPutEachKernelInEverySlotOfItsScale) {
    for (const auto& rec : vectorRecords()) {
        const IdctDsp& d = rec.second;
        EXPECT_NE(d.sized[3][3], kavro_idct::idctScalarDsp().sized[3][3]) << rec.first->name;
        for (int i = 0; i < FENKJ_IDCT_SLOTS; ++i) {
            EXPECT_EQ(d.full[i], d.sized[3][3]) << rec.first->name;
            EXPECT_EQ(d.fullIslow[i], d.sized[3][3]) << rec.first->name;
        }
        for (int i = 0; i < FENKJ_RESIZE_SLOTS; ++i) {
            EXPECT_EQ(d.scale2to1[i], d.sized[2][2]) << rec.first->name;
            EXPECT_EQ(d.scale4to1[i], d.sized[1][1]) << rec.first->name;
        }
    }
    if (vectorRecords().empty()) GTEST_SKIP() << "no vector kernels on this processor or build";
}

TEST(IdctVectorKernels, EqualTheScalarKernelsOnRandomBlocksOverTheFullRange) {
    if (vectorRecords().empty()) GTEST_SKIP() << "no vector kernels on this processor or build";
    ClampTables t;
    Cell c8(8), c4(4), c2(2), c84(8, 4), c42(4, 2);
    Cell* cells[kKernelCount] = {&c8, &c4, &c2, &c84, &c42};
    std::mt19937 rng(2112);
    // Value ranges: full 16/32-bit, valid data (|dequantised| <= 2047), small, around
    // +-1100 (where the 16-bit lanes of the x86 kernel stop), and multipliers beyond
    // 16 bits with small coefficients.
    for (int round = 0; round < 5000 * kShapeCount / 7; ++round) {
        const Shape shape = kShapes[round % kShapeCount];
        const int range = (round / kShapeCount) % 5;
        int16_t coef[64];
        int32_t mult[64];
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                const int i = 8 * v + u;
                int32_t q, c;
                randomTerm(rng, range, &q, &c);
                coef[i] = allowed(shape, u, v, rng) ? static_cast<int16_t>(c) : 0;
                mult[i] = q;
            }
        for (Cell* cell : cells) {
            std::memcpy(cell->coef(), coef, sizeof coef);
            std::memcpy(cell->mult(), mult, sizeof mult);
        }
        expectSame(cells, t, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

#if KAVRO_TEST_WITH_ORACLE
TEST(IdctVectorKernels, EqualTheScalarKernelsOnTheBlocksOfTheCorpus) {
    KAVRO_REQUIRE_CORPUS();
    if (vectorRecords().empty()) GTEST_SKIP() << "no vector kernels on this processor or build";
    ClampTables t;
    Cell c8(8), c4(4), c2(2), c84(8, 4), c42(4, 2);
    Cell* cells[kKernelCount] = {&c8, &c4, &c2, &c84, &c42};
    size_t blocks = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        std::vector<kavro_jpeg_test::ComponentBlocks> comps;
        if (!kavro_jpeg_test::readCoefficientBlocks(path, &comps, 2000)) continue;
        for (const kavro_jpeg_test::ComponentBlocks& comp : comps) {
            for (Cell* cell : cells) std::memcpy(cell->mult(), comp.quant, sizeof comp.quant);
            for (size_t b = 0; b + 64 <= comp.coefficients.size(); b += 64, ++blocks) {
                for (Cell* cell : cells) std::memcpy(cell->coef(), comp.coefficients.data() + b, 128);
                expectSame(cells, t, path + " block " + std::to_string(b / 64));
                if (HasFatalFailure()) return;
            }
        }
    }
    EXPECT_GT(blocks, 10000u);
}
#endif

namespace {

// The last zigzag position holding a nonzero coefficient (0 for a DC-only block).
uint32_t lastIndexOf(const int16_t* coef) {
    uint32_t last = 0;
    for (uint32_t k = 1; k < 64; ++k)
        if (coef[FENKJ_NATURAL_ORDER[k]] != 0) last = k;
    return last;
}

// Every record's full-size slot kernel (DC only, top left 4 x 4, past it) against the scalar
// accurate kernel on the block in `cell`, and its half-scale corner kernel against the
// scalar 4 x 4 kernel on the same block in `half` (a 4 x 4 cell), the scalar record
// included; `last` is the block's last nonzero zigzag position.
void expectCornerKernelsSame(Cell& cell, Cell& half, const ClampTables& t, uint32_t last, const std::string& what) {
    std::memcpy(half.coef(), cell.coef(), 128);
    std::memcpy(half.mult(), cell.mult(), 256);
    std::vector<std::pair<const char*, IdctDsp>> records = {{"scalar", kavro_idct::idctScalarDsp()}};
    for (const auto& rec : vectorRecords()) records.emplace_back(rec.first->name, rec.second);
    for (const auto& rec : records) {
        for (const uint8_t* range : {t.sample(), t.chroma()}) {
            const std::vector<uint8_t> want = cell.run(FENKJ_DoIdct_islow, range);
            const char* table = range == t.chroma() ? " (chroma table)" : "";
            if (last == 0) {
                ASSERT_EQ(cell.run(rec.second.dcOnly, range), want) << rec.first << " DC only " << what << table;
            }
            if (last <= kavro_idct::kTopLeftLastIndex) {
                ASSERT_EQ(cell.run(rec.second.topLeft, range), want) << rec.first << " top left " << what << table;
                ASSERT_EQ(half.run(rec.second.halfCorner, range), half.run(FENKJ_DoIdct_4x4, range))
                    << rec.first << " half-scale top left " << what << table;
            } else {
                ASSERT_EQ(cell.run(rec.second.beyondCorner, range), want)
                    << rec.first << " beyond the corner " << what << table;
            }
        }
    }
}

}  // namespace

// The kernels a full-size decode puts into the slots of small last indexes give the
// accurate kernel's bytes on every block of their extent: random blocks over the
// full value range and the ranges of valid data (every zigzag position up to 9 as the
// last one), and the corpus blocks of that extent.
TEST(IdctVectorKernels, CornerKernelsEqualTheAccurateKernelOnBlocksOfTheirExtent) {
    ClampTables t;
    Cell cell(8), half(4);
    std::mt19937 rng(1906);
    for (int round = 0; round < 12800; ++round) {
        // Every last position, the corner's ten three times as often; past the corner
        // a third of the blocks keep terms in row 0 or column 0 only.
        uint32_t last = round % 2 == 0 ? static_cast<uint32_t>(round / 2) % (kavro_idct::kTopLeftLastIndex + 1)
                                       : static_cast<uint32_t>(round / 2) % 64;
        const int line = last > kavro_idct::kTopLeftLastIndex ? (round / 128) % 3 : 0;  // 1 row 0, 2 column 0
        // The zigzag positions past the corner in row 0 and in column 0.
        static const uint32_t kRow0[] = {14, 15, 27, 28}, kColumn0[] = {10, 20, 21, 35};
        if (line == 1) last = kRow0[last % 4];
        if (line == 2) last = kColumn0[last % 4];
        const int range = (round / 10) % 4;
        int16_t* coef = cell.coef();
        int32_t* mult = cell.mult();
        std::memset(coef, 0, 128);
        for (int i = 0; i < 64; ++i) {
            int32_t q;
            if (range == 0) q = static_cast<int32_t>(rng());
            else if (range == 1) q = 1 + static_cast<int32_t>(rng() % 255);
            else if (range == 2) q = 1000 + static_cast<int32_t>(rng() % 100);
            else q = (rng() & 1) != 0 ? 1 + static_cast<int32_t>(rng() % 8) : 32760 + static_cast<int32_t>(rng() % 70000);
            mult[i] = q;
        }
        for (uint32_t k = 0; k <= last; ++k) {
            const int n = FENKJ_NATURAL_ORDER[k];
            if ((line == 1 && n >= 8) || (line == 2 && n % 8 != 0)) continue;
            int32_t c;
            if (range == 0) c = static_cast<int16_t>(rng());
            else if (range == 1) c = (static_cast<int32_t>(rng() % 4095) - 2047) / mult[n];
            else if (range == 2) c = static_cast<int32_t>(rng() % 3) - 1;
            else c = (rng() & 3) == 0 ? static_cast<int32_t>(rng() % 3) - 1 : 0;
            // Some positions before the last stay zero; the last one never does.
            if (k != last && (rng() & 3) == 0) c = 0;
            if (k == last && k != 0 && c == 0) c = 1;
            coef[n] = static_cast<int16_t>(c);
        }
        ASSERT_EQ(lastIndexOf(coef), last == 0 ? 0u : last);
        expectCornerKernelsSame(cell, half, t, last, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

#if KAVRO_TEST_WITH_ORACLE
TEST(IdctVectorKernels, CornerKernelsEqualTheAccurateKernelOnTheBlocksOfTheCorpus) {
    KAVRO_REQUIRE_CORPUS();
    ClampTables t;
    Cell cell(8), half(4);
    size_t blocks = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        std::vector<kavro_jpeg_test::ComponentBlocks> comps;
        if (!kavro_jpeg_test::readCoefficientBlocks(path, &comps, 2000)) continue;
        for (const kavro_jpeg_test::ComponentBlocks& comp : comps) {
            std::memcpy(cell.mult(), comp.quant, sizeof comp.quant);
            for (size_t b = 0; b + 64 <= comp.coefficients.size(); b += 64) {
                const uint32_t last = lastIndexOf(comp.coefficients.data() + b);
                if (last > kavro_idct::kTopLeftLastIndex) continue;
                std::memcpy(cell.coef(), comp.coefficients.data() + b, 128);
                expectCornerKernelsSame(cell, half, t, last, path + " block " + std::to_string(b / 64));
                if (HasFatalFailure()) return;
                ++blocks;
            }
        }
    }
    EXPECT_GT(blocks, 5000u);
}
#endif

// Blocks whose dequantised coefficients all sit at the 16-bit lanes' bound (or one
// inside it), signed as the basis of one output sample of each cell size, or as the
// basis in one direction and at random in the other, so that the intermediate sums
// of the narrow kernels take their extremes: every vector kernel gives the scalar
// kernel's bytes (the half-scale corner kernel too, on the corner blocks).
TEST(IdctVectorKernels, EqualTheScalarKernelsWithEveryCoefficientAtTheNarrowBound) {
    if (vectorRecords().empty()) GTEST_SKIP() << "no vector kernels on this processor or build";
    ClampTables t;
    Cell c8(8), c4(4), c2(2), c84(8, 4), c42(4, 2);
    Cell* cells[kKernelCount] = {&c8, &c4, &c2, &c84, &c42};
    std::mt19937 rng(3301);
    auto basisSign = [](int n, int x, int u) {
        const double v = std::cos((2 * x + 1) * u * 3.14159265358979323846 / (2 * n));
        return v >= 0 ? 1 : -1;
    };
    int round = 0;
    for (int n : {8, 4, 2}) {
        for (int x = 0; x < n; ++x) {
            for (int y = 0; y < n; ++y) {
                for (int mode = 0; mode < 4; ++mode) {
                    for (const Shape shape : {Shape::kDense, Shape::kTopLeft4, Shape::kRows5, Shape::kTopLeft5}) {
                        int16_t coef[64];
                        int32_t mult[64];
                        int colSign[8], rowSign[8];
                        for (int i = 0; i < 8; ++i) {
                            colSign[i] = (rng() & 1) != 0 ? 1 : -1;
                            rowSign[i] = (rng() & 1) != 0 ? 1 : -1;
                        }
                        const int flip = (round & 1) != 0 ? -1 : 1;
                        for (int v = 0; v < 8; ++v)
                            for (int u = 0; u < 8; ++u) {
                                const int i = 8 * v + u;
                                int sign;
                                if (mode == 0) sign = basisSign(n, x, u) * basisSign(n, y, v);
                                else if (mode == 1) sign = colSign[u] * basisSign(n, y, v);
                                else if (mode == 2) sign = basisSign(n, x, u) * rowSign[v];
                                else sign = colSign[u] * rowSign[v];
                                const int q = 1 + static_cast<int>(rng() % 4) * ((rng() & 1) != 0 ? 1 : 0);
                                // Multipliers 1, 2, 4 (products exactly at the bound) or 3 (one inside).
                                const int32_t m = q == 3 ? 3 : q;
                                const int32_t c = (q == 3 ? 362 : 1088 / m) * sign * flip;
                                mult[i] = m;
                                coef[i] = allowed(shape, u, v, rng) ? static_cast<int16_t>(c) : 0;
                            }
                        for (Cell* cell : cells) {
                            std::memcpy(cell->coef(), coef, sizeof coef);
                            std::memcpy(cell->mult(), mult, sizeof mult);
                        }
                        expectSame(cells, t, "round " + std::to_string(round));
                        if (HasFatalFailure()) return;
                        if (shape == Shape::kTopLeft4) {
                            for (const auto& rec : vectorRecords())
                                for (const uint8_t* range : {t.sample(), t.chroma()})
                                    ASSERT_EQ(c4.run(rec.second.halfCorner, range), c4.run(FENKJ_DoIdct_4x4, range))
                                        << rec.first->name << " half-scale top left round " << round;
                        }
                        ++round;
                    }
                }
            }
        }
    }
}

// The half- and quarter-scale kernel variants for blocks whose rows 5 to 7 are zero
// (what the 1/4 MCU decoder stores) give the 4 x 4 and 2 x 2 kernels' bytes on every
// such block, in every record (the scalar one too): random blocks of rows 0..4 over the full value range,
// the ranges of valid data and around the 16-bit lanes' bound, DC-only and
// single-term blocks, and blocks with every term at the bound signed as the basis of
// one output sample (the intermediate sums at their extremes).
TEST(IdctVectorKernels, KernelsForBlocksWithoutRows5To7EqualTheirScalarKernels) {
    ClampTables t;
    Cell cell(2), half(4);
    std::vector<std::pair<const char*, IdctDsp>> records = {{"scalar", kavro_idct::idctScalarDsp()}};
    for (const auto& rec : vectorRecords()) records.emplace_back(rec.first->name, rec.second);
    auto check = [&](const std::string& what) {
        std::memcpy(half.coef(), cell.coef(), 128);
        std::memcpy(half.mult(), cell.mult(), 256);
        for (const auto& rec : records)
            for (const uint8_t* range : {t.sample(), t.chroma()}) {
                const char* table = range == t.chroma() ? " (chroma table)" : "";
                ASSERT_EQ(cell.run(rec.second.quarterLow, range), cell.run(FENKJ_DoIdct_2x2, range))
                    << rec.first << " quarter " << what << table;
                ASSERT_EQ(half.run(rec.second.halfLow, range), half.run(FENKJ_DoIdct_4x4, range))
                    << rec.first << " half " << what << table;
            }
    };
    std::mt19937 rng(4404);
    for (int round = 0; round < 24000; ++round) {
        const int range = round % 6;
        const int shape = (round / 6) % 4;  // rows 0..4, DC only, one term, zigzag 0..19
        int16_t* coef = cell.coef();
        int32_t* mult = cell.mult();
        std::memset(coef, 0, 128);
        const int one = static_cast<int>(rng() % 40);
        for (int i = 0; i < 64; ++i) {
            int32_t q, c;
            randomTerm(rng, range, &q, &c);
            mult[i] = q;
            bool keep = i < 40;
            if (shape == 1) keep = i == 0;
            if (shape == 2) keep = i == 0 || i == one;
            if (shape == 3) {
                keep = false;
                for (int k = 0; k <= 19; ++k) keep = keep || FENKJ_NATURAL_ORDER[k] == i;
            }
            if (keep && (rng() & 3) != 0) coef[i] = static_cast<int16_t>(c);
        }
        check("round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
    auto basisSign = [](int n, int x, int u) {
        return std::cos((2 * x + 1) * u * 3.14159265358979323846 / (2 * n)) >= 0 ? 1 : -1;
    };
    for (int n : {2, 4})
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y)
                for (int m : {1, 2, 4})
                    for (int flip : {1, -1}) {
                        for (int v = 0; v < 8; ++v)
                            for (int u = 0; u < 8; ++u) {
                                const int sign = basisSign(n, x, u) * basisSign(n, y, v) * flip;
                                cell.mult()[8 * v + u] = m;
                                cell.coef()[8 * v + u] = v < 5 ? static_cast<int16_t>(1088 / m * sign) : 0;
                            }
                        check("basis " + std::to_string(n) + ": " + std::to_string(x) + "," + std::to_string(y) +
                              " at the bound, multiplier " + std::to_string(m));
                        if (HasFatalFailure()) return;
                    }
}

// One MCU of cells for the MCU cell kernels: per block its coefficients, multipliers,
// cell words and last index, and its cell (2 x 2 for the first `quarter` blocks, 4 x 4
// for the others) at a column of its own rows (stride and offset random), every buffer
// ending at a guard page.
class McuCells {
public:
    using CellBlock = kavro_idct::CellBlock;
    McuCells() {
        records_.emplace_back("scalar", kavro_idct::idctScalarDsp());
        for (const auto& rec : vectorRecords()) records_.emplace_back(rec.first->name, rec.second);
    }

    // Makes `count` blocks for column c: `fill(b, coef, mult)` sets block b's terms
    // (coefficients zero before) and multipliers; `withLast` sets the last indexes
    // (the last nonzero term's zigzag position, or 63 now and then).
    template <class Fill>
    void make(uint32_t count, uint32_t quarter, uint32_t c, std::mt19937& rng, bool withLast, Fill fill) {
        count_ = count;
        quarter_ = quarter;
        c_ = c;
        mem_.clear();
        rowMem_.clear();
        for (uint32_t b = 0; b < count; ++b) {
            const int side = this->side(b);
            int16_t* coef = reinterpret_cast<int16_t*>(alloc(128));
            uint16_t* words = reinterpret_cast<uint16_t*>(alloc(2 * static_cast<size_t>(kavro_idct::kQuarterWords)));
            if (side == 4) words = reinterpret_cast<uint16_t*>(alloc(2 * static_cast<size_t>(kavro_idct::kHalfWords)));
            uint32_t* last = reinterpret_cast<uint32_t*>(alloc(sizeof(uint32_t)));
            std::memset(coef, 0, 128);
            fill(b, coef, mult_[b]);
            *last = 0;
            if (withLast) {
                for (uint32_t z = 0; z < 64; ++z)
                    if (coef[FENKJ_NATURAL_ORDER[z]] != 0) *last = z;
                if (rng() % 8 == 0) *last = 63;
            }
            if (side == 2) kavro_idct::quarterMultipliers(mult_[b], words);
            else kavro_idct::halfMultipliers(mult_[b], words);
            const uint32_t stride = static_cast<uint32_t>(side) * (1 + static_cast<uint32_t>(rng() % 3));
            const uint32_t offset = static_cast<uint32_t>(rng() % 5);
            const size_t width = stride * c + offset + static_cast<size_t>(side);
            rowsAt_[b] = rowMem_.size();
            for (int r = 0; r < side; ++r) {
                rowMem_.emplace_back(new GuardedBuffer(width));
                rows_[b][r] = rowMem_.back()->data();
                rowMem_.emplace_back(new GuardedBuffer(width));
                expectRows_[b][r] = rowMem_.back()->data();
            }
            cells_[b] = {coef, mult_[b], words, rows_[b], stride, offset, withLast ? last : nullptr};
        }
    }

    // Runs `run(record, range, cells, quarter, count, c)` for every record (the scalar
    // one too) with both clamp tables, and compares each cell (and the rest of its
    // rows) with the 2 x 2 or 4 x 4 kernel's block by block.
    template <class Run>
    void check(Run run, const std::string& what) {
        const ClampTables& t = tables_;
        for (const auto& rec : records_)
            for (const uint8_t* range : {t.sample(), t.chroma()}) {
                for (uint32_t b = 0; b < count_; ++b)
                    for (int r = 0; r < side(b); ++r) {
                        std::memset(rows_[b][r], 0x5A, width(b));
                        std::memset(expectRows_[b][r], 0x5A, width(b));
                    }
                run(rec.second, range, cells_, quarter_, count_, c_);
                for (uint32_t b = 0; b < count_; ++b) {
                    const uint32_t at = cells_[b].stride * c_ + cells_[b].offset;
                    const IdctKernel reference = side(b) == 2 ? FENKJ_DoIdct_2x2 : FENKJ_DoIdct_4x4;
                    reference(range, mult_[b], cells_[b].coef, expectRows_[b], at);
                    for (int r = 0; r < side(b); ++r)
                        ASSERT_EQ(std::memcmp(rows_[b][r], expectRows_[b][r], width(b)), 0)
                            << rec.first << " " << what << " block " << b << " of " << count_ << " (" << quarter_
                            << " of 2 x 2) row " << r
                            << (cells_[b].last != nullptr ? " last " + std::to_string(*cells_[b].last) : "")
                            << (range == t.chroma() ? " (chroma table)" : "");
                }
            }
    }

private:
    static constexpr int kMaxBlocks = 10;
    int side(uint32_t b) const { return b < quarter_ ? 2 : 4; }
    uint8_t* alloc(size_t n) {
        mem_.emplace_back(new GuardedBuffer(n));
        return mem_.back()->data();
    }
    size_t width(uint32_t b) const { return rowMem_[rowsAt_[b]]->size(); }
    ClampTables tables_;
    std::vector<std::pair<const char*, IdctDsp>> records_;
    uint32_t count_ = 0, quarter_ = 0, c_ = 0;
    std::vector<std::unique_ptr<GuardedBuffer>> mem_, rowMem_;
    size_t rowsAt_[kMaxBlocks] = {};
    int32_t mult_[kMaxBlocks][64];
    uint8_t* rows_[kMaxBlocks][4] = {};
    uint8_t* expectRows_[kMaxBlocks][4] = {};
    CellBlock cells_[kMaxBlocks];
};

// The sign of the basis function of sample x for frequency u in an n-point transform.
int basisSign(int n, int x, int u) {
    return std::cos((2 * x + 1) * u * 3.14159265358979323846 / (2 * n)) >= 0 ? 1 : -1;
}

// The kernels of a whole MCU's 2 x 2 cells (blocks whose rows 5 to 7 are zero) give
// what the 2 x 2 kernel gives block by block, in every record (the scalar one too):
// MCUs of 1 to 10 blocks (an odd last block goes alone), each block with multipliers
// of its own, its cell at a column of its own rows that end at a guard page (nothing
// else of the rows written); random blocks of rows 0..4 over the value ranges, DC-only
// blocks, blocks whose other terms are all ones the 2 x 2 transform does not read,
// single terms, zigzag positions 0..19, every term at the bound signed as the basis of
// one output sample, and MCUs with one block past the bound among blocks within it.
TEST(IdctVectorKernels, McuCellKernelsEqualTheQuarterKernelBlockByBlock) {
    constexpr int kMaxBlocks = 10;
    McuCells mcu;
    std::mt19937 rng(5505);
    for (int round = 0; round < 4200; ++round) {
        const uint32_t count = 1 + round % kMaxBlocks;
        const uint32_t c = static_cast<uint32_t>(rng() % 4);
        const int values = (round / kMaxBlocks) % 6;
        const int shape = (round / (6 * kMaxBlocks)) % 7;  // see below
        const uint32_t wild = shape == 6 ? static_cast<uint32_t>(rng() % count) : kMaxBlocks;
        mcu.make(count, count, c, rng, false, [&](uint32_t b, int16_t* coef, int32_t* mult) {
            const int one = static_cast<int>(rng() % 40);
            const int x = static_cast<int>(rng() % 2), y = static_cast<int>(rng() % 2);
            const int m = 1 << (rng() % 3);
            for (int i = 0; i < 64; ++i) {
                const int u = i % 8, v = i / 8;
                int32_t q, k;
                randomTerm(rng, b == wild ? 0 : shape == 6 ? 2 : values, &q, &k);
                bool keep = v < 5 && (rng() & 3) != 0;           // 0, 6: rows 0..4
                if (shape == 1) keep = i == 0;                     // DC only
                if (shape == 2) keep = i == 0 || v == 2 || v == 4 || u == 2 || u == 4 || u == 6;
                if (shape == 3) keep = i == 0 || i == one;         // one term
                if (shape == 4) {                                  // zigzag 0..19
                    keep = false;
                    for (int z = 0; z <= 19; ++z) keep = keep || FENKJ_NATURAL_ORDER[z] == i;
                }
                if (shape == 5) {                                  // every term at the bound
                    q = m;
                    k = 1088 / m * basisSign(2, x, u) * basisSign(2, y, v) * ((round & 1) != 0 ? -1 : 1);
                    keep = v < 5;
                }
                if (v >= 5) keep = false;
                mult[i] = q;
                if (keep) coef[i] = static_cast<int16_t>(k);
            }
        });
        mcu.check([](const IdctDsp& dsp, const uint8_t* range, const kavro_idct::CellBlock* cells, uint32_t,
                     uint32_t n, uint32_t col) { dsp.quarterLowMcu(range, cells, n, col); },
                  "round " + std::to_string(round) + " shape " + std::to_string(shape));
        if (HasFatalFailure()) return;
    }
}

TEST(IdctVectorKernels, HalfMcuCellKernelsEqualTheHalfKernelBlockByBlock) {
    constexpr int kMaxBlocks = 10;
    McuCells mcu;
    std::mt19937 rng(6606);
    for (int round = 0; round < 4900; ++round) {
        const uint32_t count = 1 + round % kMaxBlocks;
        const uint32_t c = static_cast<uint32_t>(rng() % 4);
        const int values = (round / kMaxBlocks) % 6;
        const int shape = (round / (6 * kMaxBlocks)) % 8;  // see below
        const uint32_t wild = shape == 7 ? static_cast<uint32_t>(rng() % count) : kMaxBlocks;
        mcu.make(count, 0, c, rng, true, [&](uint32_t b, int16_t* coef, int32_t* mult) {
            const int one = static_cast<int>(rng() % 64);
            const int x = static_cast<int>(rng() % 4), y = static_cast<int>(rng() % 4);
            const int m = 1 << (rng() % 3);
            // Mixed shapes put corner and dense blocks side by side.
            const int own = shape == 6 ? static_cast<int>(rng() % 6) : shape;
            for (int i = 0; i < 64; ++i) {
                const int u = i % 8, v = i / 8;
                int32_t q, k;
                randomTerm(rng, b == wild ? 0 : shape == 7 ? 2 : values, &q, &k);
                bool keep = (rng() & 3) != 0;                      // 0, 7: any term
                if (own == 1) keep = i == 0;                       // DC only
                if (own == 2) keep = u < 4 && v < 4 && (rng() & 1) != 0;  // the corner's rows and columns
                if (own == 3) keep = i == 0 || i == one;           // one term
                if (own == 4) {                                    // zigzag 0..9 or 0..33
                    keep = false;
                    const int end = (round & 1) != 0 ? 9 : 33;
                    for (int z = 0; z <= end; ++z) keep = keep || FENKJ_NATURAL_ORDER[z] == i;
                }
                if (own == 5) {                                    // every term at the bound
                    q = m;
                    k = 1088 / m * basisSign(4, x, u) * basisSign(4, y, v) * ((round & 2) != 0 ? -1 : 1);
                    keep = (round & 4) != 0 || (u < 4 && v < 4);
                }
                mult[i] = q;
                if (keep) coef[i] = static_cast<int16_t>(k);
            }
        });
        mcu.check([](const IdctDsp& dsp, const uint8_t* range, const kavro_idct::CellBlock* cells, uint32_t,
                     uint32_t n, uint32_t col) { dsp.halfMcu(range, cells, n, col); },
                  "round " + std::to_string(round) + " shape " + std::to_string(shape));
        if (HasFatalFailure()) return;
    }
}

// The kernels of a whole MCU's 2 x 2 cells and then 4 x 4 cells, whose blocks have
// rows 5 to 7 zero (4:2:0 at quarter scale: luma, then chroma; last indexes unknown),
// give what the 2 x 2 and 4 x 4 kernels give block by block, in every record: MCUs of
// 1 to 6 blocks, 0 to all of them 2 x 2 (an odd last block of each kind in both
// halves of a pair), each with multipliers and a cell column of its own in rows that
// end at a guard page; random blocks of rows 0..4 over the value ranges, DC-only
// blocks, DC-only blocks with terms in row 4 and column 4 (which the 4 x 4 transform
// does not read), blocks within the top left 4 x 4 corner, blocks with a term in
// columns 5 to 7 beside corner blocks, zigzag positions 0..19, every term at the bound
// signed as the basis of one output sample, and MCUs with one block past the bound.
TEST(IdctVectorKernels, MixedMcuCellKernelsEqualTheQuarterAndHalfKernelsBlockByBlock) {
    constexpr int kMaxBlocks = 6;
    McuCells mcu;
    std::mt19937 rng(7707);
    for (int round = 0; round < 4320; ++round) {
        const uint32_t count = 1 + round % kMaxBlocks;
        const uint32_t quarter = static_cast<uint32_t>(rng() % (count + 1));
        const uint32_t c = static_cast<uint32_t>(rng() % 4);
        const int values = (round / kMaxBlocks) % 6;
        const int shape = (round / (6 * kMaxBlocks)) % 8;  // see below
        const uint32_t wild = shape == 7 ? static_cast<uint32_t>(rng() % count) : kMaxBlocks;
        mcu.make(count, quarter, c, rng, false, [&](uint32_t b, int16_t* coef, int32_t* mult) {
            const int n = b < quarter ? 2 : 4;
            const int x = static_cast<int>(rng() % n), y = static_cast<int>(rng() % n);
            const int m = 1 << (rng() % 3);
            // Shape 5 puts a block with a term in columns 5 to 7 beside corner blocks.
            const int own = shape == 5 ? ((rng() & 1) != 0 ? 3 : 8) : shape;
            const int outside = 8 * static_cast<int>(rng() % 4) + 5 + static_cast<int>(rng() % 3);
            for (int i = 0; i < 64; ++i) {
                const int u = i % 8, v = i / 8;
                int32_t q, k;
                randomTerm(rng, b == wild ? 0 : shape == 7 ? 2 : values, &q, &k);
                bool keep = (rng() & 3) != 0;                          // 0, 7: rows 0..4
                if (own == 1) keep = i == 0;                           // DC only
                if (own == 2) keep = i == 0 || v == 4 || u == 4;       // DC and terms not read
                if (own == 3) keep = u < 4 && v < 4 && (rng() & 1) != 0;  // the corner
                if (own == 8) keep = i == outside || (u < 4 && v < 4 && (rng() & 1) != 0);
                if (own == 4) {                                        // zigzag 0..19
                    keep = false;
                    for (int z = 0; z <= 19; ++z) keep = keep || FENKJ_NATURAL_ORDER[z] == i;
                }
                if (own == 6) {                                        // every term at the bound
                    q = m;
                    k = 1088 / m * basisSign(n, x, u) * basisSign(n, y, v) * ((round & 2) != 0 ? -1 : 1);
                    keep = (round & 4) != 0 || (u < 4 && v < 4);
                }
                if (v >= 5) keep = false;
                mult[i] = q;
                if (keep) coef[i] = static_cast<int16_t>(k);
            }
        });
        mcu.check([](const IdctDsp& dsp, const uint8_t* range, const kavro_idct::CellBlock* cells, uint32_t q,
                     uint32_t n, uint32_t col) { dsp.quarterHalfLowMcu(range, cells, q, n, col); },
                  "round " + std::to_string(round) + " shape " + std::to_string(shape));
        if (HasFatalFailure()) return;
    }
}
