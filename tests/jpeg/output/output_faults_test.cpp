// The output stage's sound behaviour where a literal reading of its design would
// fail: buffers reused only when they exist and fit, masks past the table, the
// destination's height as the row limit, rows consumed once nothing more can be
// written, clean refusal of what no writer produces, DCT scaling only where slots
// exist, buffers wide enough for every kernel, region rows no wider than the region.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/last_error.h"
#include "tests/jpeg/support/output_harness.h"
#include "tests/jpeg/support/output_model.h"
#include "jpeg/common/constant_tables.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/idct/idct.h"
#include "jpeg/idct/idct_dsp.h"
#include "jpeg/output/output.h"

using namespace jpeg_output_test;

namespace {

StageSetup ycc(int w, int h, uint8_t h0, uint8_t v0, uint32_t format) {
    StageSetup s;
    s.width = w;
    s.height = h;
    s.h[0] = h0;
    s.v[0] = v0;
    s.format = format;
    return s;
}

bool matchesWholeModel(Harness& hs, const std::vector<Plane>& planes, const StageSetup& s) {
    JpegDecoder* d = hs.decoder();
    FullImage img = upsampleByReplication(planes, s.h, s.v, d->maxH, d->maxV, s.width, s.height);
    std::vector<uint8_t> want = expectedBuffer(
        s.format, wholeModel(img, 0, 0, s.width, s.height, PairChroma::kFirstPixel), s.width, s.height, 0, 0, 0x5A);
    return want.size() == hs.buffer().size() && std::memcmp(want.data(), hs.buffer().data(), want.size()) == 0;
}

// A further set-up of the same state (a later progressive scan) reuses the buffers
// that still exist and replaces those a pass released; nothing leaks.
TEST(OutputFaults, RepeatedSetUpReplacesReleasedBuffersAndReusesTheRest) {
    StageSetup s = ycc(37, 21, 2, 2, 7);
    s.decodeMode = 1;  // no direct writer: the colour buffers are read
    Harness hs(s);
    ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
    JpegDecoder* d = hs.decoder();
    Upsampler* up = d->upsampler;
    uint8_t** kept = up->colorBuf[2];
    uint8_t** luma = d->mainBuffer->sampleRows[0];
    // The scan-only pass releases the component row buffers.
    FENKJ_FreeSampleArry(up->colorBuf[1], 0);
    up->colorBuf[1] = nullptr;
    d->scanCount = 1;
    ASSERT_EQ(FENKJ_InitUpsampler(d), FENKJ_STATUS_OK);
    EXPECT_NE(up->colorBuf[1], nullptr);
    EXPECT_EQ(up->colorBuf[2], kept);
    EXPECT_EQ(d->mainBuffer->sampleRows[0], luma);
    // A repeated first set-up (scan count 0) allocates nothing new either.
    d->scanCount = 0;
    ASSERT_EQ(FENKJ_InitUpsampler(d), FENKJ_STATUS_OK);
    EXPECT_EQ(up->colorBuf[2], kept);
    std::vector<Plane> planes = randomPlanes(hs.emptyPlanes(), 5, true);
    ASSERT_TRUE(hs.run(planes));
    EXPECT_TRUE(matchesWholeModel(hs, planes, s));
}

// A region clone that shares its base's component records gets its own copies once.
TEST(OutputFaults, RegionCloneCopiesItsComponentRecordsOnce) {
    Harness hs(ycc(24, 16, 2, 2, 7));
    JpegDecoder* d = hs.decoder();
    uint32_t map[4] = {1, 0, 0, 0};
    hs.context()->regionMap = map;
    d->cloneLevel = 2;
    ComponentInfo* shared = d->components;
    d->componentsCopy = nullptr;
    ASSERT_EQ(FENKJ_InitUpsampler(d), FENKJ_STATUS_OK);
    ComponentInfo* copy = d->components;
    EXPECT_NE(copy, shared);
    EXPECT_EQ(d->scanComponents[2], copy + 2);
    d->scanCount = 1;
    ASSERT_EQ(FENKJ_InitUpsampler(d), FENKJ_STATUS_OK);
    EXPECT_EQ(d->components, copy);
    // The base's records stay with the base (freed here by hand, as the base would).
    d->cloneLevel = 0;
    hs.context()->regionMap = nullptr;
    FENK_FakeFree(shared);
}

// A mask index past the 23-entry table (an unusual sample size copied into it) reads
// as mask 0: the row starts at the odd-column adjustment only.
TEST(OutputFaults, MaskIndexBeyondTheTableReadsMaskZero) {
    alignas(16) uint8_t rangeBlock[FENKJ_RANGE_TABLE_BYTES];
    FENKJ_FillRangeLimitTbl(rangeBlock);
    DecInfo ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.regionX = 45;
    JpegDecoder d;
    std::memset(&d, 0, sizeof d);
    d.decInfo = &ctx;
    d.rangeLimit = rangeBlock + FENKJ_RANGE_TABLE_OFFSET;
    d.outputFormat = 7;
    d.pixelStep = 4;
    d.rowStep = 16;
    d.xMaskIndex = 40;
    uint8_t y[64], c[64];
    for (int i = 0; i < 64; ++i) {
        y[i] = static_cast<uint8_t>(i);
        c[i] = 128;
    }
    uint8_t out[16];
    d.outPixels = out;
    FENKJ_YcbcrWriteOutput1to1(&d, y, c, c, 4);
    EXPECT_EQ(out[0], 1);  // column 0 + (regionX & 1)
    EXPECT_EQ(out[12], 4);
    d.xMaskIndex = -3;
    d.outPixels = out;
    FENKJ_YcbcrWriteOutput1to1(&d, y, c, c, 4);
    EXPECT_EQ(out[0], 1);
}

// A driver that would go on writing rows stops at the destination's height (not one
// row past it), and a driver that keeps asking to be called without writing is not
// called forever: either way the rows are consumed and the row loop finishes.
void chattyDriver(JpegDecoder* d, uint8_t**, uint32_t) {
    FENKJ_GrayWriteOutput1to1(d, d->upsampler->colorBuf[0][d->upsampler->nextRowOut], d->finalWidth);
    d->driverRepeat = 1;
}
void idleDriver(JpegDecoder* d, uint8_t**, uint32_t) { d->driverRepeat = 1; }

TEST(OutputFaults, RowLimitIsTheDestinationHeightAndFullOutputStillConsumesRows) {
    for (ColorDriverFn driver : {chattyDriver, idleDriver}) {
        StageSetup s;
        s.width = 20;
        s.height = 12;
        s.comps = 1;
        s.colorSpace = FENKJ_CS_GRAY;
        s.format = 4;
        Harness hs(s);
        ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
        JpegDecoder* d = hs.decoder();
        d->outputDrivers->colorDriver = driver;
        ASSERT_EQ(d->outputRowLimit, 13);  // the output height + 1, as the geometry sets it
        ASSERT_TRUE(hs.run(randomPlanes(hs.emptyPlanes(), 3, false)));
        EXPECT_EQ(d->outputRowCounter, driver == chattyDriver ? 12u : 0u);
        EXPECT_EQ(d->outputRow, 12);
        EXPECT_TRUE(hs.buffer().frontIntact());
    }
}

// Nothing that no writer here produces is reported as a successful blank image: the
// output set-up refuses it.
TEST(OutputFaults, FormatsNoWriterProducesAreRefusedAtSetUp) {
    struct Case {
        const char* what;
        StageSetup s;
        int status;
    };
    std::vector<Case> cases;
    StageSetup s = ycc(50, 50, 2, 2, 5);
    cases.push_back({"ARGB at full size (full-size writer)", s, FENKJ_STATUS_OK});
    s.outW = s.reqW = s.outH = s.reqH = 40;
    cases.push_back({"ARGB at 40x40 (nearest neighbour)", s, FENKJ_STATUS_ERROR});
    s = ycc(150, 150, 2, 2, 5);
    s.outW = s.reqW = s.outH = s.reqH = 120;
    cases.push_back({"ARGB resampled", s, FENKJ_STATUS_ERROR});
    s.format = 14;
    cases.push_back({"4:4:0 resampled", s, FENKJ_STATUS_ERROR});
    s = ycc(16, 16, 1, 1, 4);
    cases.push_back({"gray output from YCbCr", s, FENKJ_STATUS_ERROR});
    s.format = 13;
    cases.push_back({"palette indices", s, FENKJ_STATUS_ERROR});
    s.format = 7;
    s.comps = 1;
    s.colorSpace = FENKJ_CS_GRAY;
    s.format = 15;
    cases.push_back({"planar 4:4:4 from gray", s, FENKJ_STATUS_ERROR});
    // RGB writers lay out no gray, ARGB or planar 4:2:2 / 4:4:0 / 4:4:4; four
    // components need four component rows.
    for (uint32_t f : {1u, 3u, 4u, 5u, 14u, 15u}) {
        StageSetup t = ycc(16, 16, 1, 1, f);
        t.colorSpace = FENKJ_CS_RGB;
        cases.push_back({"RGB full size without a layout", t, FENKJ_STATUS_ERROR});
    }
    for (uint8_t cs : {FENKJ_CS_CMYK, FENKJ_CS_YCCK}) {
        StageSetup t = ycc(16, 16, 1, 1, 7);
        t.colorSpace = cs;
        cases.push_back({"four-component colour space from three components", t, FENKJ_STATUS_ERROR});
    }
    for (const Case& c : cases) {
        Harness hs(c.s);
        EXPECT_EQ(hs.initStatus(), c.status) << c.what;
    }
}

// Per-component DCT sizes serve the 1/2 and 1/4 scales only; elsewhere the tables
// fill the slots, and no slot a decoder can index is left empty.
// The process's kernel of the cell size of a scalar kernel (a vector twin where the
// processor has one).
IdctKernel recordKernelOf(IdctKernel scalar) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (kavro_idct::idctScalarDsp().sized[i][j] == scalar) return kavro_idct::idctDsp().sized[i][j];
    return scalar;
}

TEST(OutputFaults, DctScalingOnlyAtHalfAndQuarterScaleAndNoEmptySlot) {
    struct Case {
        uint32_t shift;
        uint32_t scaling;
        IdctKernel slot0, slot1;
        int32_t xMask;
    };
    const Case kCases[] = {
        {1, 1, FENKJ_DoIdct_4x4, FENKJ_DoIdct_islow, 20}, {2, 1, FENKJ_DoIdct_2x2, FENKJ_DoIdct_4x4, 21},
        {3, 0, FENKJ_DoIdct_1x1, FENKJ_DoIdct_1x1, 16},    {4, 0, FENKJ_DoIdct_1x1, FENKJ_DoIdct_1x1, 16},
        {6, 0, FENKJ_DoIdct_1x1, FENKJ_DoIdct_1x1, 16},
    };
    for (const Case& c : kCases) {
        StageSetup s = ycc(256, 128, 2, 2, 7);
        s.scaleShift = c.shift;
        s.outW = s.reqW = (256 + (1 << c.shift) - 1) >> c.shift;
        s.outH = s.reqH = (128 + (1 << c.shift) - 1) >> c.shift;
        Harness hs(s);
        JpegDecoder* d = hs.decoder();
        d->dctScaling = 1;
        ASSERT_EQ(FENKJ_InitUpsampler(d), FENKJ_STATUS_OK) << "shift " << c.shift;
        EXPECT_EQ(d->dctScaling, c.scaling) << "shift " << c.shift;
        EXPECT_EQ(d->idctMethods[0], recordKernelOf(c.slot0)) << "shift " << c.shift;
        EXPECT_EQ(d->idctMethods[1], recordKernelOf(c.slot1)) << "shift " << c.shift;
        EXPECT_EQ(d->xMaskIndex, c.xMask) << "shift " << c.shift;
        // Per-component slots are indexed by component; the tables fill seven slots.
        int used = c.scaling ? 3 : FENKJ_RESIZE_SLOTS;
        for (int i = 0; i < used; ++i) EXPECT_NE(d->idctMethods[i], nullptr) << "shift " << c.shift;
    }
}

// Under per-component scaling a chroma component can take a larger DCT size than the
// luma block width the buffers are laid out for (4 x 4 luma, 1 x 1 chroma at 1/4):
// every component's rows hold its widest cells, and the colour buffers the full width.
TEST(OutputFaults, BuffersHoldEveryComponentsCellsAtFullWidth) {
    StageSetup s = ycc(100, 64, 4, 4, 7);
    s.scaleShift = 2;
    s.outW = s.reqW = 25;
    s.outH = s.reqH = 16;
    Harness hs(s);
    ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
    JpegDecoder* d = hs.decoder();
    ASSERT_EQ(d->dctScaling, 1u);
    for (int c = 0; c < 3; ++c) {
        const ComponentInfo& comp = d->components[c];
        uint32_t blocks = (comp.widthInBlocks + comp.h - 1) / comp.h * comp.h;
        EXPECT_GE(d->mainBuffer->sampleRowWidth[c], static_cast<uint32_t>(comp.dctWidth) * blocks) << c;
        EXPECT_GE(d->mainBuffer->sampleRowCount[c], static_cast<uint32_t>(comp.dctHeight) * comp.v) << c;
    }
    EXPECT_EQ(d->components[1].dctWidth, 8);
    // 4:2:0 at full size goes through the direct writer; its colour buffers are still
    // allocated at the full width.
    Harness direct(ycc(37, 16, 2, 2, 7));
    ASSERT_NE(direct.decoder()->directLayout, 0u);
    for (int c = 1; c < 3; ++c) EXPECT_GE(direct.decoder()->upsampler->colorBufWidth[c], 38u);
}

// A direct writer skipping rows that another decoder writes moves on by the rows of
// the call (one for the one-row layouts), not by two rows; the destination row count
// moves with it (the planar formats take their chroma rows by its parity).
TEST(OutputFaults, SkippedDirectRowsAdvanceByTheRowsOfTheCall) {
    for (uint8_t v0 : {1, 2}) {
        Harness hs(ycc(16, 16, 1, v0, 7));
        JpegDecoder* d = hs.decoder();
        ASSERT_EQ(d->directLayout, static_cast<uint32_t>(v0));
        uint8_t* start = d->outPixels;
        d->outputSkip = 1;
        ASSERT_TRUE(hs.run(randomPlanes(hs.emptyPlanes(), 1, false)));
        EXPECT_EQ(d->outPixels, start + 16 * d->rowStep);
        EXPECT_EQ(d->outputRowCounter, 16u);
    }
}

// In a region decode the drivers write the region's rows only, never wider than the
// region: the destination is regionWidth x regionHeight.
TEST(OutputFaults, RegionRowsAreNoWiderThanTheRegion) {
    struct Case {
        ColorDriverFn driver;
        uint8_t comps;
        int ow, oh;
    };
    const Case kCases[] = {{FENKJ_DoYcbcrToRgb_Partial, 3, 40, 30},     {FENKJ_DoFastYcbcrToRgb_Partial, 3, 40, 30},
                           {FENKJ_DoYcbcrToRgb_Partial, 3, 30, 20},     {FENKJ_DoGrayConvert_Partial, 1, 40, 30},
                           {FENKJ_DoGrayConvert_Partial, 1, 30, 20},    {FENKJ_DoYcbcrToUpscaleRgb, 3, 60, 45},
                           {FENKJ_DoGrayUpscaleConvert, 1, 60, 45}};
    for (const Case& c : kCases) {
        StageSetup s = ycc(40, 30, 1, 1, 7);
        s.comps = c.comps;
        s.colorSpace = c.comps == 1 ? FENKJ_CS_GRAY : FENKJ_CS_YCBCR;
        s.driver = c.driver;
        s.outW = c.ow;
        s.outH = c.oh;
        s.reqW = 9;
        s.reqH = 6;
        s.decodeMode = 1;
        Harness hs(s);
        ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
        JpegDecoder* d = hs.decoder();
        DecInfo* ctx = hs.context();
        ctx->regionMode = 1;
        ctx->regionX = 3;
        ctx->regionY = 2;
        ctx->regionWidth = 9;
        ctx->regionHeight = 6;
        d->outPixels = hs.buffer().data();
        d->rowStep = 4 * 9;
        ASSERT_TRUE(hs.run(randomPlanes(hs.emptyPlanes(), 8, true)));
        EXPECT_LE(d->outputRowCounter, 6u);
        EXPECT_GT(d->outputRowCounter, 0u);
        EXPECT_TRUE(hs.buffer().frontIntact());
    }
}

}  // namespace
