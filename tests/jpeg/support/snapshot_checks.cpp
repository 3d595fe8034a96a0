/*
 * Drives MCU decoders over separate inputs with the same contents and compares their results MCU
 * by MCU. The snapshot check uses three scans: one records the table, one supplies reference
 * blocks, and a clone of the first restores from the table. The skip check instead compares
 * decoder state, since a skipped MCU has no blocks to compare. Problems are reported as gtest
 * failures and the return value tells how far the comparison got, so callers should check the
 * count as well.
 */
#include "tests/jpeg/support/snapshot_checks.h"
#include "jpeg/entropy/entropy.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kavro_jpeg_test {

namespace {

// Fixes the third argument so that the scan-only decoder fits the two-argument signature Scan::run
// expects.
int scanPassMcu(JpegDecoder* d, int16_t** blocks) { return FENKJ_DecodeMcuScan(d, blocks, 0); }

// Data bytes (FF 00 counts one, a marker none) before each stream offset from `start`.
std::vector<int64_t> dataBytesBefore(const std::vector<uint8_t>& bytes, int32_t start) {
    // One entry more than there are bytes, so an offset at the very end can be looked up. With
    // start 0, the bytes 12 FF 00 34 FF D9 give 0 1 2 2 3 3 3.
    std::vector<int64_t> count(bytes.size() + 1, 0);
    int64_t n = 0;
    for (size_t i = static_cast<size_t>(start); i < bytes.size();) {
        size_t step = 1;
        if (bytes[i] == 0xFF && i + 1 < bytes.size()) {
            step = 2;
            if (bytes[i + 1] == 0x00) ++n;
        } else {
            ++n;
        }
        count[i + 1] = n;  // partway through a pair counts as after it
        if (step == 2 && i + 2 <= bytes.size()) count[i + 2] = n;
        i += step;
    }
    return count;
}

// Bits fetched less bits still buffered, so decoders that read ahead by different amounts compare
// equal: 5 data bytes with 7 bits left and 6 with 15 left both give 33.
int64_t dataBits(const std::vector<int64_t>& before, const McuMark& m) {
    return before[static_cast<size_t>(m.consumed)] * 8 - m.bitCount;
}

}  // namespace

size_t expectSnapshotRestoresMatch(const std::function<std::unique_ptr<Input>()>& makeInput, SnapshotSource source) {
    auto inA = makeInput();
    auto inFull = makeInput();
    auto inB = makeInput();
    if (!inA || !inFull || !inB) {
        ADD_FAILURE() << "input";
        return 0;
    }
    // Must precede the construction of the Scan over this input; the reference input does not get
    // the option here.
    inA->ctx->options |= KAVROFENK_OPT_AC_SKIP_TABLES;
    Scan a(*inA), full(*inFull);
    if (!a.setup() || !full.setup() || !a.createSnapshotTable()) {
        ADD_FAILURE() << "set-up";
        return 0;
    }
    uint32_t rows = full.mcuRows(), perRow = full.mcusPerRow(), n = full.d->blocksPerMcu;
    // MCUs in row-major order, n blocks of 64 coefficients apiece.
    std::vector<int16_t> expected(static_cast<size_t>(rows) * perRow * n * 64);
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t col = 0; col < perRow; ++col) {
            full.at(row, col);
            a.at(row, col);
            // Both scans visit the MCUs in stream order, because the entropy state carries over
            // from one to the next. The blocks of the recording scan are not compared.
            if (full.run(FENKJ_DecodeMcu) != 1 || a.run(source == SnapshotSource::Decode ? FENKJ_DecodeMcu : scanPassMcu) != 1) {
                ADD_FAILURE() << "decode " << row << "," << col;
                return 0;
            }
            std::memcpy(&expected[((static_cast<size_t>(row) * perRow + col) * n) * 64], full.blockStore.data(),
                        n * 64 * sizeof(int16_t));
        }
    Scan b(*inB);
    // The clone shares tables owned by `a`, which is declared earlier and so outlives it.
    if (!b.setupCloneOf(a)) {
        ADD_FAILURE() << "clone";
        return 0;
    }
    uint32_t interval = a.d->snapshotInterval;
    size_t compared = 0;
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t c0 = 0; c0 < perRow; c0 += interval)
            for (uint32_t col = c0; col < perRow && col < c0 + interval; ++col) {
                b.at(row, col);
                // The first MCU of a stretch restores a snapshot and the rest decode on from
                // there. With 10 MCUs per row and an interval of 4, restores happen at columns 0,
                // 4 and 8.
                int r = b.run(col == c0 ? FENKJ_DecodeMcuRegion : FENKJ_DecodeMcu);
                EXPECT_EQ(r, 1) << row << "," << col;
                if (r != 1) return compared;
                EXPECT_EQ(std::memcmp(b.blockStore.data(), &expected[((static_cast<size_t>(row) * perRow + col) * n) * 64],
                                      n * 64 * sizeof(int16_t)),
                          0)
                    << "MCU " << row << "," << col << " restored at column " << c0;
                ++compared;
            }
    return compared;
}

size_t expectSkipMatchesDecode(const std::vector<uint8_t>& bytes) {
    auto inA = Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
    auto inB = Input::memory(bytes, KAVROFENK_OPT_AC_SKIP_TABLES);
    Scan a(*inA), b(*inB);
    if (!a.setup() || !b.setup()) {
        ADD_FAILURE() << "set-up";
        return 0;
    }
    // The stream position lies past the bytes already in the window, so subtracting those unread
    // gives the file offset of the entropy-coded data.
    int32_t start = inA->ctx->io->position - inA->sb.available;
    std::vector<int64_t> before = dataBytesBefore(inA->bytes, start);
    uint32_t total = a.mcuRows() * a.mcusPerRow();
    size_t n = 0;
    for (uint32_t row = 0; row < a.mcuRows(); ++row)
        for (uint32_t col = 0; col < a.mcusPerRow(); ++col, ++n) {
            a.at(row, col);
            b.at(row, col);
            int ra = a.run(FENKJ_DecodeMcu), rb = b.run(FENKJ_SkipMcu);
            EXPECT_EQ(ra, rb) << row << "," << col;
            // When both decoders fail at the same MCU no failure is recorded; the low count is the
            // sign of it.
            if (ra == 0 || ra != rb) return n;
            McuMark ma = a.mark(), mb = b.mark();
            for (int i = 0; i < 4; ++i) EXPECT_EQ(ma.dcPred[i], mb.dcPred[i]) << row << "," << col;
            // The fast path puts zero bits for the end marker into the buffer at the
            // last MCU; the positions are compared before it.
            if (n + 1 < total) {
                EXPECT_EQ(dataBits(before, ma), dataBits(before, mb)) << row << "," << col;
                // One misplaced bit would throw off the MCUs that follow, so the walk ends at the
                // first difference.
                if (dataBits(before, ma) != dataBits(before, mb)) return n;
            }
        }
    return n;
}

}  // namespace kavro_jpeg_test
