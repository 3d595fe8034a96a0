// Sequential MCU decoding over streams with known coefficients: the bit reader's two
// paths, restarts, the end of the input, skipping MCUs and whole restart intervals.
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/jpeg/support/scan_harness.h"
#include "tests/jpeg/support/snapshot_checks.h"
#include "test_support.h"
#include "jpeg/common/constant_tables.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/entropy/entropy.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kavro_jpeg_test;

namespace {

struct Decoded {
    std::vector<Block> blocks;
    std::vector<uint32_t> last;
    size_t mcus = 0;
};

// Decodes every MCU of a one-component image, block by block in raster order.
Decoded decodeGray(Input& in, McuDecodeFn fn = FENKJ_DecodeMcu) {
    Decoded out;
    Scan scan(in);
    EXPECT_TRUE(scan.setup());
    if (!scan.parsed()) return out;
    for (uint32_t row = 0; row < scan.mcuRows(); ++row)
        for (uint32_t col = 0; col < scan.mcusPerRow(); ++col) {
            scan.at(row, col);
            if (scan.run(fn) == 0) return out;
            Block b;
            std::memcpy(b.data(), scan.blocks[0], sizeof(b));
            out.blocks.push_back(b);
            out.last.push_back(scan.d->lastNonZero[0]);
            ++out.mcus;
        }
    return out;
}

uint32_t lastIndexOf(const Block& b) {
    for (int k = 63; k > 0; --k)
        if (b[FENKJ_NATURAL_ORDER[k]] != 0) return static_cast<uint32_t>(k);
    return 0;
}

std::vector<Block> knownBlocks() {
    std::vector<Block> blocks;
    Block flat{};
    blocks.push_back(flat);  // DC 0 only
    Block dcOnly{};
    dcOnly[0] = -1000;
    blocks.push_back(dcOnly);
    Block last63{};
    last63[0] = 1000;
    last63[63] = -1;  // zigzag 63, after 62 zeros (three ZRL codes)
    blocks.push_back(last63);
    Block extremes{};
    extremes[1] = 1023;
    extremes[8] = -1023;
    extremes[16] = 512;
    extremes[9] = -1;
    extremes[62] = 7;
    blocks.push_back(extremes);
    std::mt19937 rng(3);
    while (blocks.size() < 24) blocks.push_back(randomBlock(rng, static_cast<int>(blocks.size()) * 4));
    return blocks;
}

TEST(SequentialMcuDecode, KnownBlocksDecodeExactlyFromMemoryAndFile) {
    std::vector<Block> blocks = knownBlocks();
    std::vector<uint8_t> bytes = grayJpegOfBlocks(8, 3, blocks);
    kavro_test::TempDir dir;
    std::string path = dir.file("known.jpg");
    ASSERT_TRUE(kavro_test::writeFile(path, bytes.data(), bytes.size()));
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "file" : "memory");
        auto in = file ? Input::file(path) : Input::memory(bytes);
        ASSERT_NE(in, nullptr);
        Decoded got = decodeGray(*in);
        ASSERT_EQ(got.mcus, blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(got.blocks[i], blocks[i]) << "block " << i;
            EXPECT_EQ(got.last[i], lastIndexOf(blocks[i])) << "block " << i;
        }
    }
}

// A long image crosses many 16384-byte windows: file refills and the fast path's
// switch to the careful path near each window end.
TEST(SequentialMcuDecode, LongStreamAcrossManyWindows) {
    std::mt19937 rng(11);
    std::vector<Block> blocks;
    for (int i = 0; i < 64 * 40; ++i) blocks.push_back(randomBlock(rng, 50));
    std::vector<uint8_t> bytes = grayJpegOfBlocks(64, 40, blocks);
    ASSERT_GT(bytes.size(), 8u * 16384);
    kavro_test::TempDir dir;
    std::string path = dir.file("long.jpg");
    ASSERT_TRUE(kavro_test::writeFile(path, bytes.data(), bytes.size()));
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "file" : "memory");
        auto in = file ? Input::file(path) : Input::memory(bytes);
        Decoded got = decodeGray(*in);
        ASSERT_EQ(got.mcus, blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(got.blocks[i], blocks[i]) << "block " << i;
    }
}

// On corrupt data a run carried past position 63 still writes inside the block.
TEST(SequentialMcuDecode, RunPastPosition63StaysInsideTheBlock) {
    auto dc = canonicalCodes(kLumaDcCounts, kLumaDcSymbols);
    auto ac = canonicalCodes(kLumaAcCounts, kLumaAcSymbols);
    BitWriter w;
    w.code(dc, 0);
    for (int k = 1; k <= 62; ++k) {
        w.code(ac, 0x01);
        w.put(1, 1);
    }
    w.code(ac, 0xF1);  // run 15, size 1 at position 63
    w.put(0, 1);
    w.flush();
    std::vector<uint8_t> bytes = JpegBuilder().grayHeader(8, 8).raw(w.bytes).eoi().bytes;
    auto in = Input::memory(bytes);
    Decoded got = decodeGray(*in);
    ASSERT_EQ(got.mcus, 1u);
    EXPECT_EQ(got.last[0], 78u);
    EXPECT_EQ(got.blocks[0][63], -1);
    EXPECT_EQ(got.blocks[0][FENKJ_NATURAL_ORDER[62]], 1);
}

TEST(SequentialMcuDecode, DcSymbolAbove15FailsTheMcu) {
    std::vector<uint8_t> bytes = grayJpegOfBlocks(1, 1, {Block{}});
    auto in = Input::memory(bytes);
    Scan scan(*in);
    ASSERT_TRUE(scan.setup());
    // A DC table whose one-bit code 0 stands for 16 (the builder refuses it but
    // leaves it complete).
    auto* raw = static_cast<RawHuffTable*>(FENK_FakeMalloc(nullptr, sizeof(RawHuffTable)));
    std::memset(raw, 0, sizeof(*raw));
    raw->counts[1] = 1;
    raw->symbols[0] = 16;
    scan.d->dcTables[1] = raw;
    EntropyDecoder* e = scan.d->entropy;
    EXPECT_EQ(FENKJ_PrepareDerivedTbl(scan.d, 1, 1, &e->dcTables[1], e), FENKJ_STATUS_ERROR);
    e->blockDcTables[0] = e->dcTables[1];
    scan.at(0, 0);
    EXPECT_EQ(scan.run(FENKJ_DecodeMcu), 0);
    EXPECT_EQ(e->bitCount, 0);  // nothing stored
    scan.d->dcTables[1] = nullptr;
    FENK_FakeFree(raw);
}

TEST(SequentialMcuDecode, MissingTableFailsTheMcu) {
    std::vector<uint8_t> bytes = grayJpegOfBlocks(1, 1, {Block{}});
    auto in = Input::memory(bytes);
    Scan scan(*in);
    ASSERT_TRUE(scan.setup());
    scan.d->entropy->blockAcTables[0] = nullptr;
    scan.at(0, 0);
    EXPECT_EQ(scan.run(FENKJ_DecodeMcu), 0);
    EXPECT_EQ(scan.run(FENKJ_SkipMcu), 0);
}

// Restart interval 4 without its RST0: the search finds RST1, which stays pending;
// MCU 4 decodes from zero bits and sets the insufficient flag, MCUs 5..7 return at
// once, and at MCU 8 RST1 is consumed and decoding resumes after it.
TEST(SequentialMcuDecode, WrongRestartMarkerIsNotRepaired) {
    std::mt19937 rng(5);
    std::vector<Block> blocks;
    for (int i = 0; i < 12; ++i) blocks.push_back(randomBlock(rng, 30));
    std::vector<uint8_t> good = grayJpegOfBlocks(12, 1, blocks, 4);
    // Drop the first restart marker (FF D0).
    std::vector<uint8_t> bytes;
    size_t sos = 0;
    for (size_t i = 0; i + 1 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xDA) sos = i;
    bool dropped = false;
    for (size_t i = 0; i < good.size(); ++i) {
        if (!dropped && i > sos + 10 && good[i] == 0xFF && good[i + 1] == 0xD0) {
            dropped = true;
            ++i;
            continue;
        }
        bytes.push_back(good[i]);
    }
    ASSERT_TRUE(dropped);
    auto in = Input::memory(bytes);
    Scan scan(*in);
    ASSERT_TRUE(scan.setup());
    for (uint32_t col = 0; col < 12; ++col) {
        scan.at(0, col);
        ASSERT_EQ(scan.run(FENKJ_DecodeMcu), 1) << col;
        Block b;
        std::memcpy(b.data(), scan.blocks[0], sizeof(b));
        if (col < 4 || col >= 8) {
            EXPECT_EQ(b, blocks[col]) << col;
        } else if (col == 4) {
            EXPECT_EQ(scan.d->unreadMarker, 0xD1u);
            EXPECT_EQ(scan.d->entropy->insufficient, 1);
            EXPECT_EQ(b[0], 0);  // zero bits: DC difference 0 after the restart's reset
            EXPECT_EQ(b[1], -1); // and 0/1 codes with a 0 value bit
        } else {
            EXPECT_EQ(b, Block{}) << col;  // returned at once
        }
        if (col == 8) {
            EXPECT_EQ(scan.d->unreadMarker, 0u);
            EXPECT_EQ(scan.d->entropy->insufficient, 0);
        }
    }
}

TEST(SequentialMcuDecode, LastMcuBeforeTheEndMarkerDecodesWithoutInsufficientBits) {
    std::vector<Block> blocks = {Block{}};
    blocks[0][0] = 5;
    std::vector<uint8_t> bytes = grayJpegOfBlocks(1, 1, blocks);
    auto in = Input::memory(bytes);
    Scan scan(*in);
    ASSERT_TRUE(scan.setup());
    scan.at(0, 0);
    EXPECT_EQ(scan.run(FENKJ_DecodeMcu), 1);
    EXPECT_EQ(scan.blocks[0][0], 5);
    EXPECT_EQ(scan.d->entropy->insufficient, 0);
}

// A stream cut inside an MCU fails that MCU (at the end of memory input) and leaves
// the MCUs before it as a full decode gives them; a stream that ends right after its
// last MCU, without an end marker, still decodes every MCU.
TEST(SequentialMcuDecode, EndOfInputEndsOnlyTheMcuThatNeedsMissingBits) {
    std::mt19937 rng(9);
    std::vector<Block> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(randomBlock(rng, 40));
    std::vector<uint8_t> bytes = grayJpegOfBlocks(8, 5, blocks);
    std::vector<uint8_t> noEnd(bytes.begin(), bytes.end() - 2);
    auto all = Input::memory(noEnd);
    EXPECT_EQ(decodeGray(*all).mcus, blocks.size());

    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
    auto in = Input::memory(cut);
    Decoded got = decodeGray(*in);
    EXPECT_GT(got.mcus, 5u);
    EXPECT_LT(got.mcus, blocks.size());
    for (size_t i = 0; i < got.mcus; ++i) EXPECT_EQ(got.blocks[i], blocks[i]) << i;
}

TEST(SkipMcu, LeavesTheStateOfAFullDecode) {
    std::mt19937 rng(21);
    for (int density : {0, 5, 30, 70, 100}) {
        SCOPED_TRACE(density);
        std::vector<Block> blocks;
        for (int i = 0; i < 120; ++i) blocks.push_back(randomBlock(rng, density));
        EXPECT_EQ(expectSkipMatchesDecode(grayJpegOfBlocks(12, 10, blocks)), 120u);
        EXPECT_EQ(expectSkipMatchesDecode(grayJpegOfBlocks(12, 10, blocks, 7)), 120u);
    }
}

// Every AC coefficient 1 codes as 00 plus a value bit; the next block's DC code 00
// looks like one more of them, so a skip-table chain runs into it and is undone.
TEST(SkipMcu, UndoesAChainThatRunsIntoTheNextBlock) {
    std::vector<Block> blocks(6);
    for (Block& b : blocks) {
        b.fill(1);
        b[0] = 0;
    }
    // A first coefficient of 5 (code 100 and 3 value bits) shifts the chains of
    // three 0/1 codes so that one runs over position 63.
    blocks[0][1] = 5;
    blocks[2][1] = 5;
    blocks[4][1] = -6;
    // Position 63 zero: an end of block after 62 positions.
    blocks[1][63] = 0;
    blocks[5][0] = 9;
    std::vector<uint8_t> bytes = grayJpegOfBlocks(6, 1, blocks);
    EXPECT_EQ(expectSkipMatchesDecode(bytes), 6u);
    auto in = Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
    Scan scan(*in);
    ASSERT_TRUE(scan.setup());
    for (uint32_t col = 0; col < 5; ++col) {
        scan.at(0, col);
        ASSERT_EQ(scan.run(FENKJ_SkipMcu), 1);
    }
    scan.at(0, 5);
    ASSERT_EQ(scan.run(FENKJ_DecodeMcu), 1);
    Block got;
    std::memcpy(got.data(), scan.blocks[0], sizeof(got));
    EXPECT_EQ(got, blocks[5]);
}

TEST(SkipMcu, WithoutSkipTablesTheMcuFails) {
    std::vector<uint8_t> bytes = grayJpegOfBlocks(1, 1, {Block{}});
    auto in = Input::memory(bytes);
    Scan scan(*in);
    ASSERT_TRUE(scan.setup());
    scan.at(0, 0);
    EXPECT_EQ(scan.run(FENKJ_SkipMcu), 0);
}

// MCUs above a region whose restart intervals end before it are passed over by the
// markers; the region's rows decode as a full decode gives them.
void expectRegionRowsMatch(int restartInterval, int regionY, bool intervalReachesRegion) {
    std::mt19937 rng(static_cast<uint32_t>(restartInterval));
    std::vector<Block> blocks;
    for (int i = 0; i < 8 * 4; ++i) blocks.push_back(randomBlock(rng, 30));
    std::vector<uint8_t> bytes = grayJpegOfBlocks(8, 4, blocks, restartInterval);
    auto in = Input::memory(bytes);
    in->ctx->regionMode = 1;
    in->ctx->regionY = regionY;
    Scan scan(*in);
    ASSERT_TRUE(scan.setup());
    uint32_t top = static_cast<uint32_t>(regionY) / 8;
    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t col = 0; col < 8; ++col) {
            scan.at(row, col);
            ASSERT_EQ(scan.run(FENKJ_DecodeMcu), 1);
            Block got;
            std::memcpy(got.data(), scan.blocks[0], sizeof(got));
            uint32_t index = row * 8 + col;
            if (row >= top) {
                EXPECT_EQ(got, blocks[index]) << row << "," << col;
            } else {
                uint32_t start = index - index % static_cast<uint32_t>(restartInterval);
                bool passed = start + static_cast<uint32_t>(restartInterval) <= 8 * top;
                if (passed) {
                    EXPECT_EQ(got, Block{}) << "passed over " << index;
                } else {
                    EXPECT_EQ(got, blocks[index]) << "decoded " << index;
                    if (intervalReachesRegion) {
                        EXPECT_GE(index, 8 * top - 8);
                    }
                }
            }
        }
}

TEST(SkipMcuUsingRST, IntervalsAboveTheRegionArePassedOver) { expectRegionRowsMatch(2, 16, false); }

// An interval that begins above the region and ends inside it is decoded, so the
// region's first MCUs keep their data.
TEST(SkipMcuUsingRST, IntervalReachingIntoTheRegionIsDecoded) {
    expectRegionRowsMatch(3, 8, true);
    expectRegionRowsMatch(5, 16, true);
}

TEST(FastDecodeMcu, DequantisesWithTheBlocksRatiosIn64Bits) {
    std::vector<Block> blocks = knownBlocks();
    std::vector<uint8_t> bytes = grayJpegOfBlocks(8, 3, blocks);
    for (int32_t ratio : {8192, 4096, 0x7FFFFFFF}) {
        SCOPED_TRACE(ratio);
        auto in = Input::memory(bytes);
        Scan scan(*in);
        ASSERT_TRUE(scan.setup());
        int32_t ratios[64];
        for (int32_t& r : ratios) r = ratio;
        scan.d->entropy->blockRatios[0] = ratios;
        for (uint32_t i = 0; i < blocks.size(); ++i) {
            scan.at(i / 8, i % 8);
            ASSERT_EQ(scan.run(FENKJ_FastDecodeMcu), 1);
            EXPECT_EQ(scan.blocks[0][0], blocks[i][0]);
            for (int k = 1; k < 64; ++k) {
                int64_t v = blocks[i][FENKJ_NATURAL_ORDER[k]];
                int64_t product = static_cast<int64_t>(ratio) * v;
                int64_t c = (product < 0 ? product + 8191 : product) >> 13;
                EXPECT_EQ(scan.blocks[0][FENKJ_NATURAL_ORDER[k]], static_cast<int16_t>(static_cast<uint16_t>(c)));
            }
        }
        scan.d->entropy->blockRatios[0] = nullptr;
        scan.at(0, 0);
        EXPECT_EQ(scan.run(FENKJ_FastDecodeMcu), 0);  // no ratio table
    }
}

TEST(DualDecodeMcu, DecodesAsTheFullDecoderAndStopsAtInsufficientBits) {
    std::vector<Block> blocks = knownBlocks();
    std::vector<uint8_t> bytes = grayJpegOfBlocks(8, 3, blocks);
    auto in = Input::memory(bytes);
    Scan scan(*in);
    ASSERT_TRUE(scan.setup());
    for (uint32_t i = 0; i < blocks.size(); ++i) {
        scan.at(i / 8, i % 8);
        ASSERT_EQ(scan.run(FENKJ_DecodeMcu_1to1_dual), 1);
        Block got;
        std::memcpy(got.data(), scan.blocks[0], sizeof(got));
        EXPECT_EQ(got, blocks[i]);
    }
    scan.d->entropy->insufficient = 1;
    EXPECT_EQ(scan.run(FENKJ_DecodeMcu_1to1_dual), 0);
}

}  // namespace
