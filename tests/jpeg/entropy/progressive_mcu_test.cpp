// The progressive MCU decoders on hand-made scans of a gray progressive frame
// (standard luminance tables): end-of-band runs, zero runs, values and runs that
// reach past the band, refinement correction bits and new coefficients, the undo of
// a failed refinement, wrapping DC predictions and a negative bit count.
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/jpeg/support/scan_harness.h"

#include "jpeg/common/constant_tables.h"
#include "jpeg/control/control.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/entropy/prog_run.h"
#include "jpeg/idct/idct.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace kavro_jpeg_test;

namespace {

// An AC table with end-of-band runs (the standard tables have none): seven codes of
// three bits.
const uint8_t kRunCounts[16] = {0, 0, 7};
const std::vector<uint8_t> kRunSymbols = {0x00, 0x01, 0x30, 0xF0, 0xF1, 0x11, 0x02};
const auto& runCodes() {
    static const auto t = canonicalCodes(kRunCounts, kRunSymbols);
    return t;
}

const auto& dcCodes() {
    static const auto t = canonicalCodes(kLumaDcCounts, kLumaDcSymbols);
    return t;
}
const auto& acCodes() {
    static const auto t = canonicalCodes(kLumaAcCounts, kLumaAcSymbols);
    return t;
}

// A gray progressive frame of `blocks` blocks across, one scan with the given band,
// its data, and an EOI (unless `cut`).
std::vector<uint8_t> scanOf(int blocks, int ss, int se, int ah, int al, const BitWriter& data, bool cut = false,
                            bool runTable = false) {
    JpegBuilder b;
    b.soi().jfif().dqt(0, 2).sof(0xC2, 8 * blocks, 8, {{1, 1, 1, 0}}).standardLumaTables();
    if (runTable) b.dht(1, 0, kRunCounts, kRunSymbols);
    b.sos({{1, 0, 0}}, ss, se, ah, al);
    b.raw(data.bytes);
    if (!cut) b.eoi();
    return b.bytes;
}

// The parsed frame with its first scan set up by the library's scan set-up.
struct ProgScan {
    std::unique_ptr<Input> in;
    std::unique_ptr<Scan> scan;
    explicit ProgScan(const std::vector<uint8_t>& jpeg) {
        in = Input::memory(jpeg);
        scan = std::make_unique<Scan>(*in);
        JpegDecoder* d = scan->d;
        if (d == nullptr) return;
        d->mcuWidth = 8;
        d->mcuHeight = 8;
        ComponentInfo& c = d->components[0];
        c.widthInBlocks = (d->frameWidth + 7) / 8;
        c.heightInBlocks = (d->frameHeight + 7) / 8;
        d->iMcuRows = c.heightInBlocks;
        if (FENKJ_SetupScan(d) != FENKJ_STATUS_OK) {
            scan.reset();
            return;
        }
        d->streamBuffer->buffer += d->streamBuffer->readIndex;
        d->streamBuffer->readIndex = 0;
    }
    JpegDecoder* d() const { return scan ? scan->d : nullptr; }
};

int16_t* nat(int16_t* block, int k) { return &block[FENKJ_NATURAL_ORDER[k]]; }

}  // namespace

// r = 3 with the bits 101: a run of 13 blocks, this one and the next 12, which end
// without reading a bit while the run counts down.
TEST(ProgressiveMcu, EndOfBandRunCoversTheNextBlocks) {
    BitWriter w;
    w.code(runCodes(), 0x30);
    w.put(0b101, 3);
    w.code(runCodes(), 0x01);  // block 13: run 0, one bit
    w.put(1, 1);
    w.code(runCodes(), 0x00);
    w.flush();
    ProgScan p(scanOf(16, 1, 63, 0, 0, w, false, true));
    ASSERT_NE(p.d(), nullptr);
    int16_t block[64];
    int16_t* blocks[1] = {block};
    for (int i = 0; i < 13; ++i) {
        std::memset(block, 0, sizeof(block));
        ASSERT_EQ(FENKJ_ProgDecodeMcu_AC(p.d(), blocks), 1);
        EXPECT_EQ(p.d()->eobRun, static_cast<uint32_t>(12 - i));
        for (int k = 0; k < 64; ++k) EXPECT_EQ(block[k], 0);
    }
    std::memset(block, 0, sizeof(block));
    ASSERT_EQ(FENKJ_ProgDecodeMcu_AC(p.d(), blocks), 1);
    EXPECT_EQ(*nat(block, 1), 1);
}

// A zero run (ZRL) then a value of run 0: the value lands 16 positions after the
// ZRL's k; a value whose run reaches past the table stays inside the block.
TEST(ProgressiveMcu, ZeroRunsAndRunsPastTheBandStayInsideTheBlock) {
    BitWriter w;
    w.code(acCodes(), 0xF0);
    w.code(acCodes(), 0x01);
    w.put(1, 1);
    w.code(acCodes(), 0x00);
    // Second block: three ZRLs reach k = 49, then a run of 15 would reach k = 64 + 15.
    w.code(acCodes(), 0xF0);
    w.code(acCodes(), 0xF0);
    w.code(acCodes(), 0xF0);
    w.code(acCodes(), 0xF1);
    w.put(0, 1);
    w.flush();
    ProgScan p(scanOf(2, 1, 63, 0, 2, w));
    ASSERT_NE(p.d(), nullptr);
    int16_t block[64] = {};
    int16_t* blocks[1] = {block};
    ASSERT_EQ(FENKJ_ProgDecodeMcu_AC(p.d(), blocks), 1);
    EXPECT_EQ(*nat(block, 17), 4);  // 1 << Al
    std::memset(block, 0, sizeof(block));
    ASSERT_EQ(FENKJ_ProgDecodeMcu_AC(p.d(), blocks), 1);
    EXPECT_EQ(block[63], -4);
}

// Correction bits: a 1 on a coefficient that already has bit Al changes nothing; on
// -4 with Al = 1 it gives -6, on 4 it gives 6. A new coefficient with sign bit 0 at
// Al = 2 is stored as -4, and one whose run of zero-history coefficients reaches past
// Se = 63 is stored at coefficient 63.
TEST(ProgressiveMcu, RefinementCorrectionBitsAndNewCoefficients) {
    {
        BitWriter w;
        w.code(acCodes(), 0x00);  // end of band, r = 0
        w.put(0b111, 3);          // corrections of the three non-zero coefficients
        w.flush();
        ProgScan p(scanOf(1, 1, 63, 2, 1, w));
        ASSERT_NE(p.d(), nullptr);
        int16_t block[64] = {};
        *nat(block, 1) = -4;
        *nat(block, 2) = 4;
        *nat(block, 3) = 6;
        int16_t* blocks[1] = {block};
        ASSERT_EQ(FENKJ_ProgDecodeMcuRefine_AC(p.d(), blocks), 1);
        EXPECT_EQ(*nat(block, 1), -6);
        EXPECT_EQ(*nat(block, 2), 6);
        EXPECT_EQ(*nat(block, 3), 6);
        EXPECT_EQ(p.d()->eobRun, 0u);
    }
    {
        BitWriter w;
        w.code(acCodes(), 0x01);  // new value at the first zero: sign bit 0
        w.put(0, 1);
        w.code(acCodes(), 0xF1);  // run of 15 zeros from k = 49 on: past Se
        w.put(1, 1);
        w.flush();
        ProgScan p(scanOf(1, 48, 63, 3, 2, w));
        ASSERT_NE(p.d(), nullptr);
        int16_t block[64] = {};
        int16_t* blocks[1] = {block};
        ASSERT_EQ(FENKJ_ProgDecodeMcuRefine_AC(p.d(), blocks), 1);
        EXPECT_EQ(*nat(block, 48), -4);
        EXPECT_EQ(block[63], 4);
    }
}

// Input that ends inside a refinement block fails the MCU and takes back the
// coefficients this call made non-zero; corrections already applied stay.
TEST(ProgressiveMcu, FailedRefinementTakesBackItsNewCoefficients) {
    BitWriter w;
    w.code(acCodes(), 0x01);
    w.put(1, 1);
    w.code(acCodes(), 0x01);
    w.put(1, 1);
    w.flush();  // then the data ends: no end of band
    ProgScan p(scanOf(1, 1, 63, 1, 0, w, true));
    ASSERT_NE(p.d(), nullptr);
    int16_t block[64] = {};
    int16_t* blocks[1] = {block};
    EXPECT_EQ(FENKJ_ProgDecodeMcuRefine_AC(p.d(), blocks), 0);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(block[k], 0) << k;
}

// DC predictions and shifted values wrap (no signed overflow), and a bit count left
// negative is made good before any shift.
TEST(ProgressiveMcu, DcPredictionWrapsAndANegativeBitCountIsSettled) {
    BitWriter w;
    w.code(dcCodes(), 1);
    w.put(1, 1);  // diff +1
    w.code(dcCodes(), 0);
    w.flush();
    ProgScan p(scanOf(2, 0, 0, 0, 13, w));
    ASSERT_NE(p.d(), nullptr);
    p.d()->entropy->dcPred[0] = INT32_MAX;
    int16_t block[64] = {};
    int16_t* blocks[1] = {block};
    ASSERT_EQ(FENKJ_ProgDecodeMcu_DC(p.d(), blocks), 1);
    EXPECT_EQ(p.d()->entropy->dcPred[0], INT32_MIN);
    EXPECT_EQ(block[0], 0);  // (INT32_MIN << 13) cut to 16 bits
    p.d()->entropy->bitCount = -3;
    EXPECT_EQ(FENKJ_ProgDecodeMcu_DC(p.d(), blocks), 1);
}

// FENKJ_LOGN: floor(log2 |n|), -1 for 0.
TEST(ProgressiveMcu, LogN) {
    EXPECT_EQ(FENKJ_LOGN(1), 0);
    EXPECT_EQ(FENKJ_LOGN(8), 3);
    EXPECT_EQ(FENKJ_LOGN(15), 3);
    EXPECT_EQ(FENKJ_LOGN(16), 4);
    EXPECT_EQ(FENKJ_LOGN(0), -1);
    EXPECT_EQ(FENKJ_LOGN(-8), 3);
}

// The windowed output passes: the region pass takes sample ratios 1, 2, 4 and 8 only
// (201 for any other, before touching a counter); a row above the window is passed
// over with the counters advanced (so the last-row tests and the end stay right); a
// row past the window's bottom ends the pass (101) without moving them.
TEST(ProgressiveMcu, WindowedPassesRatiosAndRowCounters) {
    DecInfo ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    JpegDecoder d;
    std::memset(&d, 0, sizeof(d));
    d.decInfo = &ctx;
    d.mcuHeight = 16;
    d.maxH = 2;
    d.iMcuRows = 10;
    d.scaledHeight = d.finalHeight = 160;
    ctx.regionY = 100;
    ctx.regionHeight = 20;
    ctx.regionWidth = 10;
    for (int ratio : {0, 3, 5, 6, 7, 9, 12}) {
        ctx.sampleSize = ratio;
        EXPECT_EQ(FENKJ_RegionProgIDct(&d, nullptr), FENKJ_STATUS_ERROR) << ratio;
        EXPECT_EQ(d.inputiMcuRow, 0u);
    }
    ctx.sampleSize = 1;
    d.cloneLevel = 1;
    d.outputRow = 0;
    EXPECT_EQ(FENKJ_RegionProgIDct(&d, nullptr), FENKJ_STATUS_ROW_DONE);
    EXPECT_EQ(d.inputiMcuRow, 1u);
    EXPECT_EQ(d.outputiMcuRow, 1u);
    EXPECT_EQ(FENKJ_ProgIDctPartial(&d, nullptr), FENKJ_STATUS_ROW_DONE);
    EXPECT_EQ(d.inputiMcuRow, 2u);
    d.outputRow = 130;
    EXPECT_EQ(FENKJ_ProgIDctPartial(&d, nullptr), FENKJ_STATUS_SCAN_DONE);
    EXPECT_EQ(FENKJ_RegionProgIDct(&d, nullptr), FENKJ_STATUS_SCAN_DONE);
    ctx.sampleSize = 16;
    EXPECT_EQ(FENKJ_RegionProgIDctMore16(&d, nullptr), FENKJ_STATUS_SCAN_DONE);
    EXPECT_EQ(d.inputiMcuRow, 2u);
    // The last iMCU row passed over reports the end.
    d.outputRow = 0;
    ctx.sampleSize = 1;
    d.inputiMcuRow = 9;
    EXPECT_EQ(FENKJ_ProgIDctPartial(&d, nullptr), FENKJ_STATUS_SCAN_DONE);
    EXPECT_EQ(d.inputiMcuRow, 10u);
}

// --- runs of MCUs ------------------------------------------------------------------

namespace {

// Fifteen four-bit codes: end-of-band runs up to 2^14 blocks, values after runs, a
// zero run, and values of 14 and 15 bits (a first scan's shift cuts such a value to
// 0 when its bits reach past 16).
const uint8_t kMixCounts[16] = {0, 0, 0, 15};
const std::vector<uint8_t> kMixSymbols = {0x00, 0x10, 0x20, 0x30, 0xE0, 0x01, 0x11, 0x21,
                                          0x51, 0xF1, 0x0F, 0x0E, 0x02, 0x13, 0xF0};
const auto& mixCodes() {
    static const auto t = canonicalCodes(kMixCounts, kMixSymbols);
    return t;
}

struct RunCase {
    int ss, se, ah, al;
    bool mixTable;     // the table above (else the standard luminance AC table)
    int restart;       // restart interval (MCUs), 0 none
    bool fastPath;
    uint32_t seed;
};

// Scan data of plausible codes with random value, run and correction bits, now and
// then random bits between them, a marker put in the data once in a while (and
// restart markers, in turn, every few hundred bytes when the frame has an interval);
// a gray progressive frame of `blocks` blocks across with that one scan.
std::vector<uint8_t> randomScan(const RunCase& rc, int blocks, bool cut) {
    std::mt19937 rng(rc.seed);
    const auto& codes = rc.mixTable ? mixCodes() : acCodes();
    std::vector<uint8_t> symbols;
    for (const auto& entry : codes) symbols.push_back(entry.first);
    BitWriter w;
    int restart = 0;
    for (int i = 0; i < 6000; ++i) {
        const uint8_t sym = symbols[rng() % symbols.size()];
        // Mostly short runs of blocks: ends of band with few run bits.
        if ((sym & 15) == 0 && sym != 0xF0 && (sym >> 4) > 2 && rng() % 4 != 0) continue;
        w.code(codes, sym);
        const int size = rc.ah != 0 ? ((sym & 15) != 0 ? 1 : 0) : sym & 15;
        if (size > 0) w.put(rng() & ((1u << size) - 1u), size);
        if ((sym & 15) == 0 && sym != 0xF0 && (sym >> 4) != 0) w.put(rng() & ((1u << (sym >> 4)) - 1u), sym >> 4);
        if (rc.ah != 0) {
            const int corrections = static_cast<int>(rng() % 5);
            if (corrections > 0) w.put(rng() & ((1u << corrections) - 1u), corrections);
        }
        if (rng() % 97 == 0) w.put(rng() & 0x7F, 7);
        if (rng() % 1500 == 0) w.marker(0xD9 - 8 * static_cast<uint8_t>(rng() % 2));  // FF D9 or FF D1
        if (rc.restart != 0 && w.bytes.size() > static_cast<size_t>(300 * (restart + 1))) {
            w.marker(static_cast<uint8_t>(0xD0 + (restart & 7)));
            ++restart;
        }
    }
    w.flush();
    JpegBuilder b;
    b.soi().jfif().dqt(0, 2).sof(0xC2, 8 * blocks, 8, {{1, 1, 1, 0}}).standardLumaTables();
    if (rc.mixTable) b.dht(1, 0, kMixCounts, kMixSymbols);
    if (rc.restart != 0) b.dri(rc.restart);
    b.sos({{1, 0, 0}}, rc.ss, rc.se, rc.ah, rc.al);
    std::vector<uint8_t> data = w.bytes;
    if (cut) data.resize(data.size() * 2 / 3);
    b.raw(data);
    if (!cut) b.eoi();
    return b.bytes;
}

// Blocks with history: coefficients non-zero at random, of the scan's precision
// (bits below Ah clear) or, now and then, with the refined bit already set, as an
// earlier scan of the same bit would have left them.
std::vector<int16_t> historyBlocks(int blocks, const RunCase& rc) {
    std::mt19937 rng(rc.seed * 7 + 1);
    std::vector<int16_t> out(64 * static_cast<size_t>(blocks), 0);
    for (size_t i = 0; i < out.size(); ++i) {
        if (rng() % 100 >= 25) continue;
        int v = static_cast<int>(rng() % 40 + 1) << rc.ah;
        if (rng() % 10 == 0) v |= 1 << rc.al;
        out[i] = static_cast<int16_t>(rng() % 2 != 0 ? -v : v);
    }
    return out;
}

uint64_t nonZeroMask(const int16_t* block) {
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k)
        if (block[FENKJ_NATURAL_ORDER[k]] != 0) m |= uint64_t{1} << k;
    return m;
}

// Puts the switches back however a test ends.
struct SwitchesBack {
    ~SwitchesBack() { kavro_entropy::gProgressiveFastPath = true; }
};

}  // namespace

// The runs of MCUs (one call decoding a row of MCUs, the fast bit path kept across
// them, the AC scans on the blocks' non-zero masks) against the MCU decoders one by
// one, going on past failed MCUs as the last rows of an image do: the same result for
// every MCU, the same coefficients, the same end-of-band run at the end; and each
// mask is the non-zero pattern of its block (at zigzag indices 1..63). Scans of
// random codes reach values and runs past the band, zero runs, values a shift cuts
// to 0, correction bits of coefficients whose refined bit is already set, markers
// inside the data, restart intervals, and data that ends inside a block (whose new
// coefficients are taken back, mask bits too); first and refinement scans, narrow
// and whole bands, on the fast and the careful path.
TEST(ProgressiveMcu, RunsOfMcusDecodeAsTheMcuDecodersOneByOne) {
    SwitchesBack back;
    const RunCase cases[] = {
        {1, 63, 1, 0, true, 0, true, 1},   {1, 63, 1, 0, false, 0, true, 2},  {1, 5, 2, 1, true, 0, true, 3},
        {6, 63, 1, 0, true, 0, true, 4},   {1, 63, 1, 0, true, 0, false, 5},  {1, 63, 1, 0, true, 7, true, 6},
        {1, 63, 0, 2, true, 0, true, 7},   {1, 5, 0, 3, true, 0, true, 8},    {1, 63, 0, 1, false, 0, true, 9},
        {3, 40, 0, 2, true, 11, true, 10}, {1, 63, 0, 2, true, 0, false, 11}, {20, 63, 2, 1, false, 5, true, 12},
        {1, 63, 0, 0, true, 0, true, 13},  {1, 63, 3, 2, true, 0, true, 14},  {1, 63, 13, 12, true, 0, true, 15},
        {1, 63, 0, 12, true, 0, true, 16}, {1, 63, 0, 13, false, 0, true, 17}, {2, 9, 0, 13, true, 3, false, 18},
    };
    constexpr int kBlocks = 1500;
    int failures = 0, fastCases = 0;
    for (const RunCase& rc : cases) {
        for (bool cut : {false, true}) {
            SCOPED_TRACE("case " + std::to_string(rc.seed) + (cut ? " cut" : ""));
            kavro_entropy::gProgressiveFastPath = rc.fastPath;
            const std::vector<uint8_t> jpeg = randomScan(rc, kBlocks, cut);
            ProgScan one(jpeg), runs(jpeg);
            ASSERT_NE(one.d(), nullptr);
            ASSERT_NE(runs.d(), nullptr);
            ASSERT_TRUE(kavro_entropy::progRunnable(runs.d()));
            std::vector<int16_t> a = historyBlocks(kBlocks, rc), b = a;
            std::vector<uint64_t> masks(kBlocks);
            for (int i = 0; i < kBlocks; ++i) masks[i] = nonZeroMask(&b[64 * static_cast<size_t>(i)]);
            const McuDecodeFn fn = rc.ah != 0 ? FENKJ_ProgDecodeMcuRefine_AC : FENKJ_ProgDecodeMcu_AC;
            std::vector<int> ra(kBlocks), rb(kBlocks, 1);
            for (int i = 0; i < kBlocks; ++i) {
                int16_t* blocks[1] = {&a[64 * static_cast<size_t>(i)]};
                ra[i] = fn(one.d(), blocks);
            }
            kavro_entropy::ProgRun run;
            run.count = 1;
            run.blocks[0] = b.data();
            run.masks[0] = masks.data();
            run.step[0] = 64;
            run.maskStep[0] = 1;
            const auto decode = rc.ah != 0 ? kavro_entropy::progRefineRun : kavro_entropy::progFirstRun;
            for (uint32_t c = 0; c < static_cast<uint32_t>(kBlocks);) {
                int result = 1;
                c = decode(runs.d(), run, c, kBlocks, &result);
                if (c >= static_cast<uint32_t>(kBlocks)) break;
                rb[c] = result;
                run.next();
                ++c;
            }
            for (int i = 0; i < kBlocks; ++i) {
                failures += ra[i] == 0;
                ASSERT_EQ(ra[i], rb[i]) << "MCU " << i;
                const int16_t* x = &a[64 * static_cast<size_t>(i)];
                const int16_t* y = &b[64 * static_cast<size_t>(i)];
                for (int k = 0; k < 64; ++k) ASSERT_EQ(x[k], y[k]) << "MCU " << i << ", coefficient " << k;
                ASSERT_EQ(masks[i] >> 1, nonZeroMask(y) >> 1) << "MCU " << i;
            }
            EXPECT_EQ(one.d()->eobRun, runs.d()->eobRun);
            fastCases += rc.fastPath;
        }
    }
    // The scans end inside blocks and meet the markers put in: MCUs fail on both sides.
    EXPECT_GT(failures, 100);
    EXPECT_GT(fastCases, 10);
}

// The refinement scans' zero-run select: the (r + 1)-th lowest set bit of a word, or
// 64 when it has r or fewer, by the byte counts and, for short runs, by clearing the
// lowest bits without a branch, and from a position k by a look-up of the byte there,
// against a bit-by-bit count (random words of every density, the empty and the full
// word, every r).
TEST(ProgressiveMcu, SetBitSelectsAgreeWithCountingBitByBit) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    size_t checked = 0;
    for (int i = 0; i < 3000; ++i) {
        uint64_t x = next();
        if (i % 3 == 1) x &= next();
        if (i % 3 == 2) x &= next() & next();
        if (i == 0) x = 0;
        if (i == 1) x = ~uint64_t{0};
        for (uint32_t r = 0; r < 64; ++r) {
            uint32_t want = 64, seen = 0;
            for (uint32_t b = 0; b < 64; ++b)
                if (((x >> b) & 1) != 0 && seen++ == r) {
                    want = b;
                    break;
                }
            ASSERT_EQ(kavro_entropy::selectBit(x, r), want) << std::hex << x << std::dec << " r " << r;
            ASSERT_EQ(kavro_entropy::selectFewBit(x, r), want) << std::hex << x << std::dec << " r " << r;
            ++checked;
        }
        // From a position k, the word cleared below it (every k over the words).
        const uint32_t k = static_cast<uint32_t>(i * 7) % 64;
        const uint64_t from = x & (~uint64_t{0} << k);
        for (uint32_t r = 0; r < 64; ++r) {
            uint32_t want = 64, seen = 0;
            for (uint32_t b = k; b < 64; ++b)
                if (((from >> b) & 1) != 0 && seen++ == r) {
                    want = b;
                    break;
                }
            ASSERT_EQ(kavro_entropy::selectBitFrom(from, k, r), want)
                << std::hex << from << std::dec << " k " << k << " r " << r;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 3000u * 64 * 2);
}
