// The JPEG decoder's allocation helpers and snapshot bookkeeping.
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/control/control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Sizes 0 to 99 each give a non-null block aligned to 16 bytes. The allocator's own pointer is
// stored in the slot just below it, where these checks read it back.
TEST(JpegAllocation, AlignedBlocksKeepTheRawPointerJustBelow) {
    for (size_t size = 0; size < 100; ++size) {
        auto* p = static_cast<uint8_t*>(FENK_FakeMalloc(nullptr, size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        uint8_t* raw;
        std::memcpy(&raw, p - sizeof(void*), sizeof(void*));
        // At least one pointer of room for the slot, plus at most 15 bytes of alignment. With
        // 8-byte pointers, a raw address of 0x1008 gives 0x1010, a distance of 8.
        EXPECT_GE(p - raw, static_cast<ptrdiff_t>(sizeof(void*)));
        EXPECT_LE(p - raw, static_cast<ptrdiff_t>(sizeof(void*) + 15));
        std::memset(p, 0x5A, size ? size : 1);  // usable (also for size 0)
        FENK_FakeFree(p);
    }
    FENK_FakeFree(nullptr);
}

TEST(JpegAllocation, SampleArraysHoldPointerSizedRowsOverOneBlock) {
    int32_t remainder = -1;
    // The remainder starts at -1, so the 0 checked below must have been written by the call.
    uint8_t** rows = FENKJ_AllocSampleArry(nullptr, 33, 5, &remainder);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(remainder, 0);
    // A width of 33 is padded to a stride of 64, and equal distances show the rows follow each
    // other in one block.
    for (int i = 1; i < 5; ++i) EXPECT_EQ(rows[i] - rows[i - 1], 64);
    for (int i = 0; i < 5; ++i) std::memset(rows[i], i, 64);
    FENKJ_FreeSampleArry(rows, remainder);

    // No rows still gives an array to free, with a null first entry, and the remainder pointer may
    // be null.
    uint8_t** none = FENKJ_AllocSampleArry(nullptr, 100, 0, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], nullptr);
    FENKJ_FreeSampleArry(none, 0);
    FENKJ_FreeSampleArry(nullptr, 0);
}

TEST(JpegAllocation, RoundingAndCommonDivisor) {
    EXPECT_EQ(round_up_pow2(33, 32), 64u);
    EXPECT_EQ(round_up_pow2(32, 32), 32u);
    EXPECT_EQ(round_up_pow2(0, 16), 0u);
    // The sign is dropped and zero leaves the other value, so only two zeros give 0.
    EXPECT_EQ(FENKJ_GetGCD(-12, 0), 12);
    EXPECT_EQ(FENKJ_GetGCD(40, 16), 8);
    EXPECT_EQ(FENKJ_GetGCD(17, 16), 1);
    EXPECT_EQ(FENKJ_GetGCD(-24, 16), 8);
    EXPECT_EQ(FENKJ_GetGCD(0, 0), 0);
}

TEST(JpegSnapshots, IntervalFollowsRestartsAndNeverGoesBelowFour) {
    // The divisor of the restart interval and 16 explains most rows: 24 gives 8 and 20 gives 4,
    // while a divisor of 1 or 2 goes back to 16. A restart at each full row, 40 of 40, also keeps
    // 16.
    struct Case { uint32_t restart, perRow, interval; } cases[] = {
        {0, 40, 16}, {40, 40, 16}, {8, 40, 8}, {16, 40, 16}, {24, 40, 8}, {20, 40, 4}, {4, 40, 4},
        // A table of one entry per MCU (or two) is capped at the plain interval.
        {17, 40, 16}, {18, 40, 16}, {1, 40, 16}, {3, 40, 16}, {65535, 40, 16}};
    for (const Case& c : cases)
        EXPECT_EQ(FENKJ_GetSnapshotInterval(c.restart, c.perRow), c.interval) << c.restart;
}

// What the decoder owns is released first, then the struct itself, with the counterpart of the
// allocator used in zeroState.
struct StateDeleter {
    void operator()(JpegDecoder* d) const {
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
    }
};

std::unique_ptr<JpegDecoder, StateDeleter> zeroState() {
    auto* d = static_cast<JpegDecoder*>(KAVROFENK_OsMalloc(sizeof(JpegDecoder)));
    // Zeroed so that the teardown finds null in every pointer a test does not set.
    std::memset(d, 0, sizeof(*d));
    return std::unique_ptr<JpegDecoder, StateDeleter>(d);
}

TEST(JpegSnapshots, TableHasVRowsPerMcuRowAndOneEntryPerInterval) {
    auto d = zeroState();
    ComponentInfo c{};
    c.v = 2;
    d->scanComponents[0] = &c;
    d->snapshotInterval = 16;
    d->mcusPerRow = 17;
    d->mcuRows = 5;
    EntropyState** table = _createEntropyState(d.get());
    ASSERT_NE(table, nullptr);
    // v times the MCU rows: 2 * 5 = 10.
    EXPECT_EQ(d->snapshotRows, 10u);
    EXPECT_EQ(d->snapshotsPerRow, 2u);  // columns 0 and 16
    EXPECT_EQ(d->scanEntropyRows[0], 10);
    for (int r = 0; r < 10; ++r)
        for (int k = 0; k < 2; ++k) EXPECT_EQ(table[r][k].stateFlags, 0);
    // Handing the table to the decoder leaves freeing it to the deleter.
    d->entropyStates = table;
    d->mcusPerRow = 16;
    d->currentTableIndex = 3;
    d->scanEntropyStates[0] = _createEntropyState(d.get());
    // Still 2, although 16 MCUs contain only one interval start, column 0.
    EXPECT_EQ(d->snapshotsPerRow, 2u);
    d->currentTableIndex = 30;  // no row count for it
    EXPECT_EQ(_createEntropyState(d.get()), nullptr);
    d->snapshotInterval = 0;
    // Back to a valid index, so that the zero interval alone accounts for the null result.
    d->currentTableIndex = 0;
    EXPECT_EQ(_createEntropyState(d.get()), nullptr);
    // The component is a local declared after d and so is destroyed before it; the teardown must
    // not find a pointer to it.
    d->scanComponents[0] = nullptr;
    // the teardown frees both tables
}

// The size sets the cost of a table: the 10 by 2 one above takes 640 bytes of entries.
TEST(JpegSnapshots, EntropyStateIsThirtyTwoBytes) { EXPECT_EQ(sizeof(EntropyState), 32u); }

}  // namespace
