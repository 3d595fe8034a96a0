// Two-decoder MCU routines: the first decoder's records (one per MCU, checked against
// the pass-over of FENKJ_SkipMcu, never past the table's capacity), the second
// decoder's search for the record where both stand at the same bit, the pass-over
// without restart processing, and the DC-only decode of 1/8 output.
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/jpeg/support/scan_harness.h"
#include "jpeg/entropy/entropy.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace kavro_jpeg_test;

namespace {

std::vector<uint8_t> randomGray(int w, int h, uint32_t seed = 9) {
    std::mt19937 rng(seed);
    std::vector<Block> blocks;
    for (int i = 0; i < w * h; ++i) blocks.push_back(randomBlock(rng, 35));
    return grayJpegOfBlocks(w, h, blocks, 0);
}

struct Fixture {
    std::unique_ptr<Input> input;
    std::unique_ptr<Scan> scan;
    explicit Fixture(const std::vector<uint8_t>& bytes) {
        input = Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
        scan.reset(new Scan(*input));
        EXPECT_TRUE(scan->setup());
    }
    JpegDecoder* d() { return scan->d; }
    // Runs `fn` over every MCU in scan order; the results.
    template <class Fn>
    std::vector<int> each(Fn fn) {
        std::vector<int> results;
        for (uint32_t r = 0; r < scan->mcuRows(); ++r)
            for (uint32_t c = 0; c < scan->mcusPerRow(); ++c) {
                scan->at(r, c);
                results.push_back(scan->run(fn));
            }
        return results;
    }
};

// The position of the next unread bit (the bit buffer may hold read-ahead bytes).
int64_t bitPosition(const McuMark& m) { return 8 * static_cast<int64_t>(m.consumed) - m.bitCount; }

int firstDecoder(JpegDecoder* d, int16_t** b) { return FENKJ_DecodeMcuDualDecodeDC(d, b, 0, 0); }
int secondDecoder(JpegDecoder* d, int16_t**) { return FENKJ_DecodeMcu_skip_dual(d); }

// The first decoder over the whole scan into a table of `capacity` records.
std::vector<DualMcuRecord> records(const std::vector<uint8_t>& bytes, uint32_t capacity, std::vector<int>* results) {
    Fixture f(bytes);
    std::vector<DualMcuRecord> table(capacity);
    f.d()->dualTables[0] = table.data();
    f.d()->dualTableIndex = 0;
    f.d()->dualCapacity = capacity;
    *results = f.each(firstDecoder);
    table.resize(f.d()->dualCount);
    f.d()->dualTables[0] = nullptr;
    return table;
}

}  // namespace

TEST(DualMcu, FirstDecoderRecordsTheStateAfterEveryMcuAsThePassOverLeavesIt) {
    const std::vector<uint8_t> bytes = randomGray(24, 5);
    Fixture skip(bytes);
    std::vector<McuMark> marks;
    std::vector<int32_t> dc;
    for (uint32_t r = 0; r < skip.scan->mcuRows(); ++r)
        for (uint32_t c = 0; c < skip.scan->mcusPerRow(); ++c) {
            skip.scan->at(r, c);
            ASSERT_EQ(skip.scan->run(FENKJ_SkipMcu), 1);
            marks.push_back(skip.scan->mark());
            dc.push_back(skip.d()->entropy->dcPred[0]);
        }
    std::vector<int> results;
    const std::vector<DualMcuRecord> table = records(bytes, 24 * 5, &results);
    ASSERT_EQ(table.size(), marks.size());
    int32_t pred = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], i + 1 < table.size() ? 1 : 0);  // the last record fills the table
        EXPECT_EQ(static_cast<int32_t>(table[i].ioPosition) - table[i].bytesLeft, marks[i].consumed);
        EXPECT_EQ(static_cast<int8_t>(table[i].bitCount), marks[i].bitCount);
        EXPECT_EQ(table[i].stateFlags, 6);
        EXPECT_EQ(table[i].zero, 0u);
        pred += table[i].dcDiff[0];
        EXPECT_EQ(static_cast<int16_t>(pred), static_cast<int16_t>(dc[i]));
    }
}

TEST(DualMcu, AFullTableIsNeverWrittenPast) {
    std::vector<int> results;
    const std::vector<DualMcuRecord> table = records(randomGray(8, 2), 1, &results);
    EXPECT_EQ(table.size(), 1u);
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results[0], 0);  // one record, and the table is full
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], 0);
    // No table at all: nothing written, the MCU fails.
    Fixture f(randomGray(8, 2));
    f.scan->at(0, 0);
    EXPECT_EQ(f.scan->run(firstDecoder), 0);
    EXPECT_EQ(f.d()->dualCount, 0u);
}

TEST(DualMcu, PassOverWithoutRestartsMatchesTheSkipDecoder) {
    const std::vector<uint8_t> bytes = randomGray(19, 4, 3);
    Fixture a(bytes), b(bytes);
    for (uint32_t r = 0; r < a.scan->mcuRows(); ++r)
        for (uint32_t c = 0; c < a.scan->mcusPerRow(); ++c) {
            a.scan->at(r, c);
            b.scan->at(r, c);
            ASSERT_EQ(a.scan->run(FENKJ_SkipMcu), 1);
            ASSERT_EQ(b.scan->run(FENKJ_SkipMcuDual), 1);
            EXPECT_EQ(bitPosition(a.scan->mark()), bitPosition(b.scan->mark()));
            EXPECT_EQ(a.scan->mark().dcPred[0], b.scan->mark().dcPred[0]);
        }
}

TEST(DualMcu, SecondDecoderFindsTheRecordOfItsOwnStateOrGivesUpNearTheEnd) {
    const std::vector<uint8_t> bytes = randomGray(16, 6, 5);
    std::vector<int> results;
    std::vector<DualMcuRecord> table = records(bytes, 16 * 6, &results);
    for (bool enough : {true, false}) {
        SCOPED_TRACE(enough);
        Fixture f(bytes);
        JpegDecoder* d = f.d();
        // Too few records after the match (fewer than a row and five): no match.
        const uint32_t n = enough ? static_cast<uint32_t>(table.size()) : d->mcusPerRow + 4;
        d->dualTables[0] = table.data();
        d->dualTableIndex = 0;
        d->dualCount = n;
        d->dualCapacity = n;
        d->dualSyncState = 1;
        d->snapshotInterval = 1;
        // MCU 0 passed over, then MCU 1's search meets record 0: the state after MCU 0.
        f.scan->at(0, 0);
        d->dualSyncState = 0;
        ASSERT_EQ(f.scan->run(secondDecoder), 1);
        d->dualSyncState = 1;
        f.scan->at(0, 1);
        ASSERT_EQ(f.scan->run(secondDecoder), 1);
        EXPECT_EQ(d->dualSyncState, 0);
        EXPECT_EQ(d->dualMatched, enough ? 1 : 0);
        if (enough) {
            EXPECT_EQ(d->dualSearchIndex, 2u);
        }
        d->dualTables[0] = nullptr;
    }
}

TEST(DualMcu, EighthScaleDecoderWritesOnlyTheDcCoefficients) {
    const std::vector<uint8_t> bytes = randomGray(12, 3, 8);
    Fixture a(bytes), b(bytes);
    for (uint32_t r = 0; r < a.scan->mcuRows(); ++r)
        for (uint32_t c = 0; c < a.scan->mcusPerRow(); ++c) {
            a.scan->at(r, c);
            b.scan->at(r, c);
            ASSERT_EQ(a.scan->run(FENKJ_DecodeMcu), 1);
            ASSERT_EQ(b.scan->run(FENKJ_DecodeMcu_8to1_dual), 1);
            EXPECT_EQ(a.scan->blocks[0][0], b.scan->blocks[0][0]);
            for (int k = 1; k < 64; ++k) ASSERT_EQ(b.scan->blocks[0][k], 0);
            // Every later DC value needs the bits passed over exactly.
            EXPECT_EQ(a.scan->mark().dcPred[0], b.scan->mark().dcPred[0]);
        }
}
