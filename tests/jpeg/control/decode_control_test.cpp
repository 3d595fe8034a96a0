// Decoding control without an oracle: routine installation, scan set-up of scans the
// image's first scan does not cover, the geometry's choices, the row loop's progress
// guard, windows and planes inside the caller's buffer, and bad inputs.
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/control.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/idct/idct_dsp.h"
#include "tests/jpeg/support/decode_support.h"
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

using namespace kavro_decode_test;
using namespace kavro_jpeg_test;

namespace {

// A parsed decoder state over memory input, with the component sizes the start of
// decompression gives them at scale shift 0.
class Parsed {
public:
    explicit Parsed(std::vector<uint8_t> bytes, uint32_t options = 0) : bytes_(std::move(bytes)) {
        ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, bytes_.data(), static_cast<int32_t>(bytes_.size()),
                                      KAVROFENK_FORMAT_RGBA8888, options);
        std::memset(&sb, 0, sizeof(sb));
        sb.io = ctx->io;
        sb.total = ctx->io->size;
        sb.buffer = FENKJ_AllocateStreamBuffer(ctx->io);
        d = FENKJ_PreInitialize(ctx, &sb);
    }
    ~Parsed() {
        if (d != nullptr) {
            FENKJ_DeleteDecoderInfo(d);
            KAVROFENK_OsFree(d);
        }
        KAVROFENK_DestroyDecInfo(ctx);
    }
    void sizeComponents() {
        d->mcuWidth = static_cast<uint8_t>(8 * d->maxH);
        d->mcuHeight = static_cast<uint8_t>(8 * d->maxV);
        for (int c = 0; c < d->componentCount; ++c) {
            ComponentInfo& ci = d->components[c];
            ci.widthInBlocks = (d->frameWidth * ci.h + d->mcuWidth - 1) / d->mcuWidth;
            ci.heightInBlocks = (d->frameHeight * ci.v + d->mcuHeight - 1) / d->mcuHeight;
        }
        d->iMcuRows = (d->frameHeight + d->mcuHeight - 1) / d->mcuHeight;
    }
    DecInfo* ctx = nullptr;
    StreamBuffer sb{};
    JpegDecoder* d = nullptr;

private:
    std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> colourHeader(uint8_t h0, uint8_t v0, uint8_t marker = 0xC0) {
    JpegBuilder b;
    b.soi().jfif().dqt(0, 2).dqt(1, 3).sof(marker, 64, 48, {{1, h0, v0, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}});
    b.standardLumaTables().sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}).raw(std::vector<uint8_t>(64, 0)).eoi();
    return b.bytes;
}

std::vector<uint8_t> grayImage(int widthBlocks, int heightBlocks, int restart = 0, uint32_t seed = 5) {
    std::mt19937 rng(seed);
    std::vector<Block> blocks;
    for (int i = 0; i < widthBlocks * heightBlocks; ++i) {
        Block b = randomBlock(rng, 20);
        b[0] = static_cast<int16_t>(b[0] / 8);
        for (int k = 1; k < 64; ++k) b[k] = static_cast<int16_t>(b[k] / 16);
        blocks.push_back(b);
    }
    return grayJpegOfBlocks(widthBlocks, heightBlocks, blocks, restart);
}

}  // namespace

// At full size the fast MCU slot holds the full decoder even under per-component
// DCT scaling: the half-scale decoder drops coefficients past zigzag position 18.
TEST(JpegDecodeControl, FullSizeRoutineTableInstallsFullMcuDecoder) {
    for (uint32_t shift : {0u, 1u, 2u}) {
        Parsed p(colourHeader(2, 2));
        ASSERT_NE(p.d, nullptr);
        p.sizeComponents();
        p.d->dctScaling = 1;
        p.d->scaleShift = shift;
        ASSERT_EQ(FENKJ_InitDecBeforeScan(p.d), FENKJ_STATUS_OK) << shift;
        EXPECT_EQ(p.d->imcu->decodeRow, &FENKJ_DecompressOnepass);
        EXPECT_EQ(p.d->mcuDecoders[FENKJ_MCU_CAREFUL], &FENKJ_DecodeMcu);
        McuDecodeFn expected = shift == 0 ? FENKJ_DecodeMcu : shift == 1 ? FENKJ_DecodeMcu_2to1 : FENKJ_DecodeMcu_4to1;
        EXPECT_EQ(p.d->mcuDecoders[FENKJ_MCU_FAST], expected) << shift;
    }
}

// The three-component 1/16 decoders serve exactly their layouts; 4:1:1 and other
// layouts with the same largest factors take the generic decoder.
TEST(JpegDecodeControl, SixteenthScaleDecoderNeedsTheExactLayout) {
    struct Case {
        uint8_t h0, v0;
        iMcuDecodeFn expected;
    };
    const Case cases[] = {{2, 1, FENKJ_DecodeSingleiMcuResize16_YUV422H2V1},
                          {1, 1, FENKJ_DecodeSingleiMcuResize16_YUV444},
                          {2, 2, FENKJ_DecodeSingleiMcuResize16_YUV420},
                          {4, 1, FENKJ_DecodeSingleiMcuResizeMore16},
                          {1, 2, FENKJ_DecodeSingleiMcuResizeMore16},
                          {4, 2, FENKJ_DecodeSingleiMcuResizeMore16}};
    for (const Case& c : cases) {
        Parsed p(colourHeader(c.h0, c.v0));
        ASSERT_NE(p.d, nullptr);
        p.d->scaleShift = 4;
        EXPECT_EQ(kavro_jpeg::sixteenthScaleDecoder(p.d), c.expected) << int(c.h0) << "x" << int(c.v0);
    }
    // Chroma sampled 2 x 1 against luma 2 x 1 is not 4:2:2.
    JpegBuilder b;
    b.soi().jfif().dqt(0, 2).sof(0xC0, 64, 48, {{1, 2, 1, 0}, {2, 2, 1, 0}, {3, 1, 1, 0}});
    b.standardLumaTables().sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}).raw(std::vector<uint8_t>(64, 0)).eoi();
    Parsed p(b.bytes);
    ASSERT_NE(p.d, nullptr);
    p.d->scaleShift = 4;
    EXPECT_EQ(kavro_jpeg::sixteenthScaleDecoder(p.d), &FENKJ_DecodeSingleiMcuResizeMore16);
}

// The first scan of a progressive image codes DC only; its set-up must not need the
// AC tables the image defines with later scans, and the tables of a scan that is
// resumed later are never rewritten by another scan's set-up.
TEST(JpegDecodeControl, ProgressiveDcScanSetsUpWithoutAcTables) {
    JpegBuilder b;
    b.soi().jfif().dqt(0, 2).sof(0xC2, 64, 48, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    b.dht(0, 0, kLumaDcCounts, kLumaDcSymbols).sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0, 0, 0, 1);
    b.raw(std::vector<uint8_t>(16, 0)).eoi();
    Parsed p(b.bytes);
    ASSERT_NE(p.d, nullptr);
    p.sizeComponents();
    EXPECT_EQ(FENKJ_SetupScan(p.d), FENKJ_STATUS_OK);
    EXPECT_NE(p.d->entropy->dcTables[0], nullptr);
    EXPECT_EQ(p.d->entropy->acTables[0], nullptr);
    EXPECT_EQ(p.d->blocksPerMcu, 6);
    // A later scan of the same definition shares the table, unchanged; one of a new
    // definition (a later DHT) gets a table of its own: the saved scan keeps the one
    // it was set up with.
    DerivedTbl* first = p.d->entropy->dcTables[0];
    DerivedTbl saved = *first;
    p.d->scanCount = 1;
    ASSERT_EQ(FENKJ_SetupScan(p.d), FENKJ_STATUS_OK);
    EXPECT_EQ(p.d->entropy->dcTables[0], first);
    EXPECT_EQ(std::memcmp(first, &saved, sizeof(saved)), 0);
    auto* redefined = static_cast<RawHuffTable*>(FENK_FakeMalloc(p.d, sizeof(RawHuffTable)));
    ASSERT_NE(redefined, nullptr);
    *redefined = *p.d->dcTables[0];
    p.d->huffmanAllocations[p.d->huffmanAllocationCount++] = redefined;  // freed with the state
    p.d->dcTables[0] = redefined;
    ASSERT_EQ(FENKJ_SetupScan(p.d), FENKJ_STATUS_OK);
    EXPECT_NE(p.d->entropy->dcTables[0], first);
    EXPECT_EQ(p.d->entropy->dcTables[0]->sourceTable, redefined);
    EXPECT_EQ(std::memcmp(first, &saved, sizeof(saved)), 0);
}

// A progressive frame of three components, the first on quantisation table 0 (all 2),
// the others on table 1 (all 7), with a DC scan of the first.
static std::vector<uint8_t> threeComponentsTwoQuantTables() {
    JpegBuilder b;
    b.soi().jfif().dqt(0, 2).dqt(1, 7).sof(0xC2, 64, 48, {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 1}});
    b.dht(0, 0, kLumaDcCounts, kLumaDcSymbols).sos({{1, 0, 0}}, 0, 0, 0, 0);
    b.raw(std::vector<uint8_t>(16, 0)).eoi();
    return b.bytes;
}

// A component that the first scan does not cover takes the quantisation table its
// own selector names; no table of another component is overwritten.
TEST(JpegDecodeControl, ComponentOutsideFirstScanUsesItsOwnQuantTable) {
    Parsed p(threeComponentsTwoQuantTables());
    ASSERT_NE(p.d, nullptr);
    p.sizeComponents();
    ASSERT_EQ(FENKJ_InitDecBeforeScan(p.d), FENKJ_STATUS_OK);
    for (int c = 0; c < 3; ++c) {
        ASSERT_NE(p.d->components[c].multipliers, nullptr);
        EXPECT_EQ(p.d->components[c].multipliers->values[5], c == 0 ? 2 : 7) << c;
    }
    EXPECT_EQ(p.d->quantTables[2], nullptr);
    EXPECT_EQ(p.d->quantTables[1]->values[5], 7);
}

// Every multiplier table the set-up fills carries the MCU cell kernels' words for
// its values (the iMCU rows read them instead of recomputing them per row).
TEST(JpegDecodeControl, MultiplierTablesCarryTheirCellWords) {
    Parsed p(threeComponentsTwoQuantTables());
    ASSERT_NE(p.d, nullptr);
    p.sizeComponents();
    ASSERT_EQ(FENKJ_InitDecBeforeScan(p.d), FENKJ_STATUS_OK);
    for (int c = 0; c < 3; ++c) {
        const MultiplierTbl* m = p.d->components[c].multipliers;
        ASSERT_NE(m, nullptr);
        uint16_t quarter[kavro_idct::kQuarterWords], half[kavro_idct::kHalfWords];
        kavro_idct::quarterMultipliers(m->values, quarter);
        kavro_idct::halfMultipliers(m->values, half);
        EXPECT_EQ(std::memcmp(m->quarterWords, quarter, sizeof(quarter)), 0) << c;
        EXPECT_EQ(std::memcmp(m->halfWords, half, sizeof(half)), 0) << c;
    }
}

// Per-component DCT scaling is enabled only at the half and quarter scales, whose
// kernels the output set-up installs per component.
TEST(JpegDecodeControl, DctScalingOnlyAtHalfAndQuarterScale) {
    struct Case {
        int32_t mode;
        int w, h;
        uint32_t shift, scaling;
    };
    // 2048 x 1536: 1024 x 768 is the half scale, 256 x 192 the eighth (mode 3: 1/16).
    const Case cases[] = {{0, 1024, 768, 1, 1}, {0, 512, 384, 2, 1}, {0, 256, 192, 3, 0}, {3, 256, 192, 4, 0},
                          {2, 512, 384, 3, 0}};
    JpegBuilder b;
    b.soi().jfif().dqt(0, 2).sof(0xC0, 2048, 1536, {{1, 2, 2, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    b.standardLumaTables().sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}).raw(std::vector<uint8_t>(64, 0)).eoi();
    for (const Case& c : cases) {
        Parsed p(b.bytes, KAVROFENK_OPT_FIT_EXACT);
        ASSERT_NE(p.d, nullptr);
        p.d->decodeMode = c.mode;
        std::vector<uint8_t> out(static_cast<size_t>(c.w) * c.h * 4);
        DecodeRequest request{};
        request.buffer = out.data();
        request.requestedWidth = c.w;
        request.requestedHeight = c.h;
        // The scaled decoders are not built yet, so the set-up fails after the choice.
        (void)FENKJ_PostInitialize(p.ctx, &request, p.d);
        EXPECT_EQ(p.d->scaleShift, c.shift) << c.w << " mode " << c.mode;
        EXPECT_EQ(p.d->dctScaling, c.scaling) << c.w << " mode " << c.mode;
    }
}

// A row loop whose driver stops making progress fails instead of spinning.
TEST(JpegDecodeControl, StalledDriverFailsTheDecode) {
    JpegDecoder d;
    std::memset(&d, 0, sizeof(d));
    MainBuffer mb;
    std::memset(&mb, 0, sizeof(mb));
    d.mainBuffer = &mb;
    d.spanHeight = 10;
    static int calls;
    calls = 0;
    // It gives up by itself after 1000 calls: a loop that spins fails here, not at the test's timeout.
    auto stuck = [](JpegDecoder*, uint8_t**, uint32_t*, uint32_t) -> int {
        return ++calls < 1000 ? FENKJ_STATUS_ROWS_FULL : FENKJ_STATUS_ERROR;
    };
    EXPECT_EQ(kavro_jpeg::runRows(nullptr, &d, stuck, 10, 10), FENKJ_STATUS_ERROR);
    EXPECT_LT(calls, 10);
    auto steady = [](JpegDecoder*, uint8_t**, uint32_t* counter, uint32_t) -> int {
        *counter = 1;
        return FENKJ_STATUS_ROWS_FULL;
    };
    EXPECT_EQ(kavro_jpeg::runRows(nullptr, &d, steady, 10, 10), FENKJ_STATUS_ROWS_FULL);
    EXPECT_EQ(d.outputRow, 10);
}

// A sequential image coded one component per scan would come out of its first scan
// alone: the decode is refused.
TEST(JpegDecodeControl, NonInterleavedSequentialImageIsRefused) {
    JpegBuilder b;
    b.soi().jfif().dqt(0, 2).sof(0xC0, 16, 16, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    b.standardLumaTables().sos({{1, 0, 0}}).raw(std::vector<uint8_t>(64, 0)).eoi();
    DecodeResult r = decode(b.bytes, 16, 16);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, KAVROFENK_ERR_DECODER_SETUP);
}

// A resampled decode in decode mode 1 lays its planes out over the requested size,
// not the frame's: the planes of a 1024 x 1024 image at 700 x 700 fit the buffer.
TEST(JpegDecodeControl, PlanarLayoutOfResampledDecodeUsesRequestedSize) {
    std::vector<uint8_t> jpeg = grayImage(128, 128);
    DecodeOptions o;
    o.format = KAVROFENK_FORMAT_I420;
    o.mode = KAVROFENK_MODE_QUALITY_CLAMP;
    DecodeResult r = decode(jpeg, 700, 700, o);
    ASSERT_EQ(r.result, 1);
    for (size_t i = 700 * 700; i < r.pixels.size(); ++i) ASSERT_EQ(r.pixels[i], 128) << i;
}

// A context decoded again at another size keeps no window of the earlier decode: the
// gray rows of the second decode have the second request's stride.
TEST(JpegDecodeControl, RepeatedDecodeUsesTheWindowOfItsOwnRequest) {
    std::vector<uint8_t> jpeg = grayImage(6, 4);
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_GRAY8, 0);
    ASSERT_NE(ctx, nullptr);
    GuardedBuffer large(48 * 32), small(40 * 30);
    EXPECT_EQ(KAVROFENK_DecodeJPEG(ctx, large.data(), 48, 32), 1);
    EXPECT_EQ(KAVROFENK_DecodeJPEG(ctx, small.data(), 40, 30), 1);
    std::vector<uint8_t> alone = decode(jpeg, 40, 30, DecodeOptions{KAVROFENK_FORMAT_GRAY8, 0, 0}).pixels;
    EXPECT_EQ(small.bytes(), alone);
    KAVROFENK_DestroyDecInfo(ctx);
}

// Input read from a file or from library-owned memory moves the stream window; the
// decode releases the block it allocated, not the moved window.
TEST(JpegDecodeControl, DecodeReleasesTheWindowBlockItAllocated) {
    std::vector<uint8_t> jpeg = grayImage(4, 4);
    kavro_test::TempDir dir;
    std::string path = dir.file("gray.jpg");
    ASSERT_TRUE(kavro_test::writeFile(path, jpeg.data(), jpeg.size()));
    std::vector<uint8_t> fromMemory = decode(jpeg, 32, 32, DecodeOptions{KAVROFENK_FORMAT_GRAY8, 0, 0}).pixels;
    DecInfo* file = KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, path.c_str(), 0, KAVROFENK_FORMAT_GRAY8, 0);
    ASSERT_NE(file, nullptr);
    GuardedBuffer a(32 * 32);
    int ra = KAVROFENK_DecodeJPEG(file, a.data(), 32, 32);
    KAVROFENK_DestroyDecInfo(file);
    auto* copy = static_cast<uint8_t*>(KAVROFENK_OsMalloc(jpeg.size()));
    std::memcpy(copy, jpeg.data(), jpeg.size());
    DecInfo* owned = KAVROFENK_CreateDecInfo(KAVROFENK_IO_OWNED_MEMORY, copy, static_cast<int32_t>(jpeg.size()),
                                             KAVROFENK_FORMAT_GRAY8, 0);
    ASSERT_NE(owned, nullptr);
    GuardedBuffer b(32 * 32);
    int rb = KAVROFENK_DecodeJPEG(owned, b.data(), 32, 32);
    KAVROFENK_DestroyDecInfo(owned);
    EXPECT_EQ(ra, 1);
    EXPECT_EQ(rb, 1);
    EXPECT_EQ(a.bytes(), fromMemory);
    EXPECT_EQ(b.bytes(), fromMemory);
}

// Requests the geometry cannot place fail cleanly: no size, a format without a
// layout, a quarter turn of a planar format.
TEST(JpegDecodeControl, UnplaceableRequestsFailCleanly) {
    std::vector<uint8_t> jpeg = grayImage(2, 2);
    EXPECT_EQ(decode(jpeg, 0, 16).result, 0);
    EXPECT_EQ(decode(jpeg, 16, -1).result, 0);
    EXPECT_EQ(decode(jpeg, 16, 16, DecodeOptions{13, 0, 0}).result, 0);
    EXPECT_EQ(decode(jpeg, 16, 16, DecodeOptions{KAVROFENK_FORMAT_I420, 4, 0}).result, 0);
    EXPECT_EQ(decode(jpeg, 16, 16, DecodeOptions{KAVROFENK_FORMAT_GRAY8, 12, 0}).result, 0);
}

// Malformed inputs and truncations end in a clean result, never a crash or an access
// outside the buffer.
TEST(JpegDecodeControl, BadInputsEndCleanly) {
    kavro_test::QuietLog quiet;
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<uint8_t> gray = grayImage(8, 6, 3);
    for (size_t n = 0; n < gray.size(); n += 7) inputs.emplace_back(gray.begin(), gray.begin() + n);
    if (!kavro_test::corpusDir().empty())
        for (const std::string& path : kavro_test::corpusFiles("jpeg-bad", "")) {
            std::vector<uint8_t> bytes;
            if (kavro_test::readFile(path, &bytes) && !bytes.empty()) inputs.push_back(bytes);
        }
    if (!kavro_test::corpusDir().empty() || kavro_test::corpusRequired()) {
        EXPECT_GE(inputs.size(), 100 + gray.size() / 7) << "the corpus's 111 malformed files";
    }
    for (const auto& bytes : inputs) {
        if (bytes.empty()) continue;
        for (uint32_t format : {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_I420}) {
            DecodeResult r = decode(bytes, 61, 45, DecodeOptions{format, 0, 0});
            EXPECT_TRUE(r.result == 0 || r.result == 1);
        }
    }
}
