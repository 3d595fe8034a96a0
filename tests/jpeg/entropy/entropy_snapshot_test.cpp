// Entropy snapshots: recorded while decoding or by the scan-only pass, restored by
// the region decoder at snapshot columns.
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/jpeg/support/snapshot_checks.h"
#include "test_support.h"
#include "jpeg/entropy/entropy.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kavro_jpeg_test;

namespace {

std::vector<uint8_t> randomGray(int w, int h, int restartInterval, uint32_t seed = 4) {
    std::mt19937 rng(seed);
    std::vector<Block> blocks;
    for (int i = 0; i < w * h; ++i) blocks.push_back(randomBlock(rng, 35));
    return grayJpegOfBlocks(w, h, blocks, restartInterval);
}

TEST(EntropySnapshots, RestoringAtEverySnapshotColumnGivesTheFullDecode) {
    kavro_test::TempDir dir;
    for (int restart : {0, 4, 8, 12, 40}) {
        SCOPED_TRACE(restart);
        std::vector<uint8_t> bytes = randomGray(37, 6, restart);
        std::string path = dir.file("snap.jpg");
        ASSERT_TRUE(kavro_test::writeFile(path, bytes.data(), bytes.size()));
        expectSnapshotRestoresMatch([&] { return Input::memory(bytes); }, SnapshotSource::Decode);
        expectSnapshotRestoresMatch([&] { return Input::file(path); }, SnapshotSource::Decode);
        expectSnapshotRestoresMatch([&] { return Input::memory(bytes); }, SnapshotSource::ScanPass);
    }
}

struct Fixture {
    std::unique_ptr<Input> input;
    std::unique_ptr<Scan> scan;
    explicit Fixture(const std::vector<uint8_t>& bytes, uint32_t options = KAVROFENK_OPT_AC_SKIP_TABLES) {
        input = Input::memory(bytes, options);
        scan.reset(new Scan(*input));
        EXPECT_TRUE(scan->setup());
        EXPECT_TRUE(scan->createSnapshotTable());
    }
    JpegDecoder* d() { return scan->d; }
    EntropyState& entry(uint32_t row, uint32_t col) { return d()->entropyStates[row][col / d()->snapshotInterval]; }
};

// A bit count left negative by a skip step is stored as its low byte and restored as
// the negative count; a snapshot taken with the insufficient flag restores it (and
// the restored MCU returns at once).
TEST(EntropySnapshots, NegativeBitCountAndInsufficientFlagRoundTrip) {
    Fixture f(randomGray(32, 2, 0));
    EntropyDecoder* e = f.d()->entropy;
    e->bitCount = -3;
    e->insufficient = 1;
    f.scan->at(0, 16);
    EXPECT_EQ(f.scan->run([](JpegDecoder* d, int16_t** b) { return FENKJ_DecodeMcuScan(d, b, 0); }), 1);
    const EntropyState& st = f.entry(0, 16);
    EXPECT_EQ(st.bitCount, 253);
    EXPECT_EQ(st.stateFlags, FENKJ_SNAP_INSUFFICIENT | FENKJ_SNAP_NO_RESTARTS | FENKJ_SNAP_VALID);
    e->bitCount = 5;
    e->insufficient = 0;
    EXPECT_EQ(f.scan->run(FENKJ_DecodeMcuRegion), 1);
    EXPECT_EQ(e->insufficient, 1);
    EXPECT_EQ(e->bitCount, -3);
    EXPECT_EQ(e->restartsToGo, -1);
}

TEST(EntropySnapshots, AnInvalidOrUnloadableSnapshotFailsTheMcu) {
    Fixture f(randomGray(32, 2, 0));
    f.scan->at(1, 16);
    EXPECT_EQ(f.scan->run(FENKJ_DecodeMcuRegion), 0);  // never recorded
    EntropyState& st = f.entry(1, 16);
    st.stateFlags = FENKJ_SNAP_VALID;
    st.ioPosition = 100;
    st.bytesLeft = 200;  // more than the 100 bytes before its position
    EXPECT_EQ(f.scan->run(FENKJ_DecodeMcuRegion), 0);
    st.ioPosition = static_cast<uint32_t>(f.input->ctx->io->size) + 1;
    st.bytesLeft = 0;
    EXPECT_EQ(f.scan->run(FENKJ_DecodeMcuRegion), 0);
    st.ioPosition = 50;
    int32_t size = f.input->ctx->io->size;
    f.input->ctx->io->size = 0;
    EXPECT_EQ(f.scan->run(FENKJ_DecodeMcuRegion), 0);
    f.input->ctx->io->size = size;
    st.bytesLeft = 10;
    st.stateFlags = FENKJ_SNAP_VALID | FENKJ_SNAP_INSUFFICIENT;  // returns right after the restore
    EXPECT_EQ(f.scan->run(FENKJ_DecodeMcuRegion), 1);
    EXPECT_EQ(f.d()->streamBuffer->buffer, f.input->bytes.data() + 40);
    EXPECT_EQ(f.d()->streamBuffer->available, 10);
}

// Restart intervals above 32767 MCUs keep their count through a snapshot.
TEST(EntropySnapshots, RestartCountAbove32767SurvivesARestore) {
    std::vector<uint8_t> bytes = randomGray(33, 1, 0);
    // Restart interval 40000 (there are fewer MCUs, so no marker is ever due).
    size_t sof = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) sof = i;
    std::vector<uint8_t> dri = {0xFF, 0xDD, 0x00, 0x04, 40000 >> 8, 40000 & 0xFF};
    bytes.insert(bytes.begin() + static_cast<long>(sof), dri.begin(), dri.end());
    Fixture f(bytes);
    ASSERT_EQ(f.d()->restartInterval, 40000u);
    ASSERT_EQ(f.d()->snapshotInterval, 16u);
    for (uint32_t col = 0; col < 33; ++col) {
        f.scan->at(0, col);
        ASSERT_EQ(f.scan->run(FENKJ_DecodeMcu), 1);
    }
    EXPECT_EQ(f.entry(0, 16).restartsToGo, 40000 - 16);
    f.scan->at(0, 16);
    ASSERT_EQ(f.scan->run(FENKJ_DecodeMcuRegion), 1);
    EXPECT_EQ(f.d()->entropy->restartsToGo, 40000 - 17);
}

// A region clone decodes from its base's snapshots without writing them.
TEST(EntropySnapshots, RegionCloneNeverRewritesItsBasesSnapshots) {
    std::vector<uint8_t> bytes = randomGray(40, 3, 0);
    Fixture f(bytes);
    Coefficients planes;
    planes.shape(f.d());
    ASSERT_EQ(f.scan->decodeAll(FENKJ_DecodeMcu, &planes), 120u);
    std::vector<EntropyState> before;
    for (uint32_t r = 0; r < f.d()->snapshotRows; ++r)
        for (uint32_t k = 0; k < f.d()->snapshotsPerRow; ++k) before.push_back(f.d()->entropyStates[r][k]);
    // Spoil one so that a rewrite would show.
    f.d()->entropyStates[1][1].eobRun = 77;
    before[f.d()->snapshotsPerRow + 1].eobRun = 77;
    auto childIn = Input::memory(bytes);
    Scan clone(*childIn);
    ASSERT_TRUE(clone.setupCloneOf(*f.scan));
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t col = 0; col < 40; ++col) {
            clone.at(row, col);
            ASSERT_EQ(clone.run(col % 16 == 0 ? FENKJ_DecodeMcuRegion : FENKJ_DecodeMcu), 1);
            ASSERT_EQ(std::memcmp(clone.blocks[0], planes.block(0, row, col), 128), 0) << row << "," << col;
        }
    size_t i = 0;
    for (uint32_t r = 0; r < f.d()->snapshotRows; ++r)
        for (uint32_t k = 0; k < f.d()->snapshotsPerRow; ++k, ++i)
            EXPECT_EQ(std::memcmp(&f.d()->entropyStates[r][k], &before[i], sizeof(EntropyState)), 0) << r << "," << k;
}

// An MCU that fails during the scan-only pass leaves its snapshot invalid, and a
// region decode that starts there fails.
TEST(EntropySnapshots, FailedMcuLeavesItsSnapshotInvalid) {
    std::vector<uint8_t> bytes = randomGray(32, 4, 0);
    bytes.resize(bytes.size() * 5 / 8);
    Fixture f(bytes);
    uint32_t failedRow = 0, failedCol = 0;
    bool failed = false;
    for (uint32_t row = 0; row < 4 && !failed; ++row)
        for (uint32_t col = 0; col < 32 && !failed; ++col) {
            f.scan->at(row, col);
            if (f.scan->run([](JpegDecoder* d, int16_t** b) { return FENKJ_DecodeMcuScan(d, b, 0); }) == 0) {
                failed = true;
                failedRow = row;
                failedCol = col;
            }
        }
    ASSERT_TRUE(failed);
    uint32_t snapCol = (failedCol / 16) * 16;
    if (snapCol == failedCol) {
        EXPECT_EQ(f.entry(failedRow, snapCol).stateFlags & FENKJ_SNAP_VALID, 0);
        f.scan->at(failedRow, snapCol);
        EXPECT_EQ(f.scan->run(FENKJ_DecodeMcuRegion), 0);
    }
    // Every snapshot before the failure is valid.
    for (uint32_t row = 0; row <= failedRow; ++row)
        for (uint32_t col = 0; col < 32; col += 16) {
            if (row < failedRow || col < failedCol) {
                EXPECT_NE(f.entry(row, col).stateFlags & FENKJ_SNAP_VALID, 0) << row << "," << col;
            }
        }
}

// With the no-mark flag the scan-only pass records snapshots without marking them.
TEST(EntropySnapshots, NoMarkFlagRecordsWithoutMarking) {
    Fixture f(randomGray(20, 1, 0));
    f.scan->at(0, 16);
    EXPECT_EQ(f.scan->run([](JpegDecoder* d, int16_t** b) { return FENKJ_DecodeMcuScan(d, b, 1); }), 1);
    EXPECT_EQ(f.entry(0, 16).stateFlags, FENKJ_SNAP_NO_RESTARTS);
    EXPECT_NE(f.entry(0, 16).ioPosition, 0u);
}

}  // namespace

// The restoring half, quarter and eighth decoders: at every snapshot column of every
// row a restore followed by the plain twin for the next columns gives the twin's own
// coefficients of a full pass (restart intervals 0, 4 and 12); a row outside the
// table or a snapshot never marked fails the MCU; the eighth-scale one keeps a DC
// value its twin rejects.
TEST(EntropySnapshots, ScaledRegionDecodersRestoreToTheirTwinsCoefficients) {
    struct Pair {
        McuDecodeFn region, plain;
        const char* name;
    };
    const Pair pairs[] = {{FENKJ_DecodeMcu_2to1Region, FENKJ_DecodeMcu_2to1, "1/2"},
                          {FENKJ_DecodeMcu_4to1Region, FENKJ_DecodeMcu_4to1, "1/4"},
                          {FENKJ_DecodeMcu_8to1Region, FENKJ_DecodeMcu_8to1, "1/8"}};
    for (int restart : {0, 4, 12})
        for (const Pair& p : pairs) {
            SCOPED_TRACE(std::string(p.name) + " restart " + std::to_string(restart));
            std::vector<uint8_t> bytes = randomGray(40, 3, restart, 9);
            Fixture f(bytes);
            Coefficients planes;
            planes.shape(f.d());
            ASSERT_EQ(f.scan->decodeAll(p.plain, &planes), 120u);
            const uint32_t interval = f.d()->snapshotInterval;
            for (uint32_t row = 0; row < 3; ++row)
                for (uint32_t start = 0; start < 40; start += interval)
                    for (uint32_t col = start; col < 40 && col < start + interval + 2; ++col) {
                        f.scan->at(row, col);
                        ASSERT_EQ(f.scan->run(col == start ? p.region : p.plain), 1) << row << "," << col;
                        ASSERT_EQ(std::memcmp(f.scan->blocks[0], planes.block(0, row, col), 128), 0)
                            << row << "," << col;
                    }
            // A row past the table, and a snapshot whose valid bit is clear.
            f.scan->at(3, 0);
            EXPECT_EQ(f.scan->run(p.region), 0);
            f.entry(2, interval).stateFlags = 0;
            f.scan->at(2, interval);
            EXPECT_EQ(f.scan->run(p.region), 0);
        }
    // A DC value of 3000 (steps of 1500 up and down): the eighth-scale twin refuses it, the
    // restoring one keeps it.
    std::vector<Block> blocks(32 * 2);
    blocks[15][0] = 1500;
    blocks[16][0] = 3000;
    blocks[17][0] = 1500;
    Fixture f(grayJpegOfBlocks(32, 2, blocks, 0));
    for (uint32_t col = 0; col < 16; ++col) {
        f.scan->at(0, col);
        ASSERT_EQ(f.scan->run(FENKJ_DecodeMcu), 1);
    }
    f.scan->at(0, 16);
    EXPECT_EQ(f.scan->run(FENKJ_DecodeMcu_8to1), 0);
    f.scan->at(0, 16);
    ASSERT_EQ(f.scan->run(FENKJ_DecodeMcu), 1);  // records the snapshot of column 16
    f.scan->at(0, 16);
    EXPECT_EQ(f.scan->run(FENKJ_DecodeMcu_8to1Region), 1);
    EXPECT_EQ(f.scan->blocks[0][0], 3000);
}
