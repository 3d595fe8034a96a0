// Every output format against every sampling layout at full size: each cell either
// writes exactly the layout a direct per-pixel model gives, into an exact-size buffer
// with an inaccessible page behind it, or the output set-up refuses it.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/jpeg/support/output_harness.h"
#include "tests/jpeg/support/output_model.h"
#include "jpeg/output/output.h"

using namespace jpeg_output_test;

namespace {

struct Layout {
    const char* name;
    int comps;
    uint8_t h[3], v[3];
};

const Layout kLayouts[] = {
    {"gray", 1, {1, 1, 1}, {1, 1, 1}},  {"4:4:4", 3, {1, 1, 1}, {1, 1, 1}}, {"4:2:2", 3, {2, 1, 1}, {1, 1, 1}},
    {"4:2:0", 3, {2, 1, 1}, {2, 1, 1}}, {"4:4:0", 3, {1, 1, 1}, {2, 1, 1}}, {"4:1:1", 3, {4, 1, 1}, {1, 1, 1}},
    // Unusual samplings that no direct writer may take: chroma components sampled
    // differently, and every component at 2 x 2.
    {"Cb 1x1 Cr 2x2", 3, {2, 1, 2}, {2, 1, 2}}, {"all 2x2", 3, {2, 2, 2}, {2, 2, 2}},
};

const uint32_t kFormats[] = {0, 7, 8, 5, 4, 2, 18, 19, 17, 3, 14, 15};

struct Size {
    int w, h;
};
const Size kSizes[] = {{16, 16}, {17, 13}, {1, 1}, {3, 2}, {33, 7}, {130, 9}};

bool producible(const Layout& l, uint32_t format) {
    if (l.comps == 1) return format != 5 && format != 14 && format != 15;
    return format != 4;
}

TEST(OutputFormats, EveryFormatAndLayoutWritesTheModelOrIsRefused) {
    int written = 0, refused = 0;
    for (const Layout& l : kLayouts) {
        for (uint32_t format : kFormats) {
            for (const Size& size : kSizes) {
                for (uint32_t rotation : {0u, 8u}) {
                    bool packed = format == 0 || format == 5 || format == 7 || format == 8;
                    if (rotation != 0 && !packed) continue;
                    SCOPED_TRACE(std::string(l.name) + " format " + std::to_string(format) + " " +
                                 std::to_string(size.w) + "x" + std::to_string(size.h) + " rotation " +
                                 std::to_string(rotation));
                    StageSetup s;
                    s.width = size.w;
                    s.height = size.h;
                    s.colorSpace = l.comps == 1 ? FENKJ_CS_GRAY : FENKJ_CS_YCBCR;
                    s.comps = l.comps;
                    for (int c = 0; c < 3; ++c) {
                        s.h[c] = l.h[c];
                        s.v[c] = l.v[c];
                    }
                    s.format = format;
                    s.rotation = rotation;
                    Harness hs(s);
                    if (!producible(l, format)) {
                        EXPECT_EQ(hs.initStatus(), FENKJ_STATUS_ERROR);
                        ++refused;
                        continue;
                    }
                    ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
                    std::vector<Plane> planes = randomPlanes(hs.emptyPlanes(), size.w * 131 + format, true);
                    ASSERT_TRUE(hs.run(planes));
                    JpegDecoder* d = hs.decoder();
                    FullImage img = upsampleByReplication(planes, s.h, s.v, d->maxH, d->maxV, size.w, size.h);
                    // Only 4:4:4 written straight to I420 averages the chroma of a pair.
                    bool mean = format == 2 && l.comps == 3 && l.h[0] == 1 && l.v[0] == 1 && d->directLayout != 0;
                    ModelPicture pic =
                        wholeModel(img, 0, 0, size.w, size.h, mean ? PairChroma::kPairMean : PairChroma::kFirstPixel);
                    std::vector<uint8_t> want = expectedBuffer(format, pic, size.w, size.h, 0, 0, 0x5A, rotation);
                    GuardedBuffer& got = hs.buffer();
                    ASSERT_EQ(want.size(), got.size());
                    size_t firstDiff = want.size();
                    for (size_t i = 0; i < want.size() && firstDiff == want.size(); ++i)
                        if (want[i] != got.data()[i]) firstDiff = i;
                    ASSERT_EQ(firstDiff, want.size())
                        << "byte " << firstDiff << ": " << int(got.data()[firstDiff]) << " vs "
                        << int(want[firstDiff]) << " (direct layout " << d->directLayout << ")";
                    EXPECT_TRUE(got.frontIntact());
                    // The two-row direct YUV writers count a lone last row as two.
                    EXPECT_GE(d->outputRowCounter, static_cast<uint32_t>(size.h));
                    EXPECT_LE(d->outputRowCounter, static_cast<uint32_t>(size.h + 1));
                    ++written;
                }
            }
        }
    }
    EXPECT_GT(written, 300);
    EXPECT_GT(refused, 20);
}

// The direct merged writers serve the four simple layouts decoded 1:1 to the RGB
// formats (and I420): two rows a call for 4:2:0 and H1V2, one for 4:4:4 and H2V1.
TEST(OutputFormats, DirectWritersServeTheSimpleLayouts) {
    struct Case {
        int layout;
        uint32_t format;
        uint32_t rows;
        int32_t xMask;
        DirectWriterFn writer;
    };
    const Case kCases[] = {
        {3, 7, 2, 16, FENKJ_YcbcrWriteOutput1to1_YUV420_toRGBA8888},
        {3, 2, 2, 16, FENKJ_YcbcrWriteOutput1to1_YUV420},
        {3, 18, 0, 16, nullptr},
        {1, 8, 1, 17, FENKJ_YcbcrWriteOutput1to1_YUV444_toBGRA8888},
        {2, 0, 1, 16, FENKJ_YcbcrWriteOutput1to1_YUV422_H2V1_toRGB565},
        {4, 7, 2, 17, FENKJ_YcbcrWriteOutput1to1_YUV422_H1V2_toRGBA8888},
        {5, 7, 0, 17, nullptr},  // 4:1:1: integral upsampling by 4
        {1, 5, 0, 17, nullptr}, // ARGB has no direct writer
        {0, 7, 0, 0, nullptr},  // gray
    };
    for (const Case& c : kCases) {
        const Layout& l = kLayouts[c.layout];
        StageSetup s;
        s.width = 40;
        s.height = 24;
        s.comps = l.comps;
        s.colorSpace = l.comps == 1 ? FENKJ_CS_GRAY : FENKJ_CS_YCBCR;
        for (int k = 0; k < 3; ++k) {
            s.h[k] = l.h[k];
            s.v[k] = l.v[k];
        }
        s.format = c.format;
        Harness hs(s);
        ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK) << l.name;
        EXPECT_EQ(hs.decoder()->directLayout, c.rows) << l.name << " format " << c.format;
        EXPECT_EQ(hs.decoder()->outputDrivers->directWriter, c.writer) << l.name << " format " << c.format;
        EXPECT_EQ(hs.decoder()->xMaskIndex, c.xMask) << l.name << " format " << c.format;
    }
}

// A 1:1 decode at a reduced scale (1/8, 3/8, with one or three samples per block side)
// also goes through the direct writers, reading the rows of the smaller cells.
TEST(OutputFormats, DirectWritersAtReducedScales) {
    struct Case {
        uint32_t shift, numerator;
        int ow, oh;
    };
    const Case kCases[] = {{3, 1, 8, 6}, {3, 3, 24, 18}};
    for (const Case& c : kCases) {
        for (uint32_t format : {7u, 2u}) {
            StageSetup s;
            s.width = 64;
            s.height = 48;
            s.h[0] = s.v[0] = 2;
            s.scaleShift = c.shift;
            s.numerator = c.numerator;
            s.outW = s.reqW = c.ow;
            s.outH = s.reqH = c.oh;
            s.format = format;
            Harness hs(s);
            ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
            JpegDecoder* d = hs.decoder();
            EXPECT_EQ(d->directLayout, 2u) << "numerator " << c.numerator;
            std::vector<Plane> planes = randomPlanes(hs.emptyPlanes(), 17, true);
            ASSERT_TRUE(hs.run(planes));
            FullImage img = upsampleByReplication(planes, s.h, s.v, 2, 2, c.ow, c.oh);
            std::vector<uint8_t> want = expectedBuffer(
                format, wholeModel(img, 0, 0, c.ow, c.oh, PairChroma::kFirstPixel), c.ow, c.oh, 0, 0, 0x5A);
            ASSERT_EQ(want.size(), hs.buffer().size());
            EXPECT_EQ(std::memcmp(want.data(), hs.buffer().data(), want.size()), 0)
                << "numerator " << c.numerator << " format " << format;
        }
    }
}

// Passing rows over moves the counters as output would, and writes nothing.
TEST(OutputFormats, SkippingRowsWritesNothing) {
    StageSetup s;
    s.width = 20;
    s.height = 18;
    s.h[0] = s.v[0] = 2;
    s.format = 7;
    Harness hs(s);
    ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
    JpegDecoder* d = hs.decoder();
    std::vector<Plane> planes = randomPlanes(hs.emptyPlanes(), 4, true);
    uint32_t rows = 0;
    for (int group = 0; group < 8; ++group) {
        uint32_t counter = 0;
        FENKJ_SkipRowUpsample(d, nullptr, &counter, 2);
        rows += counter;
    }
    EXPECT_EQ(rows, 16u);
    EXPECT_EQ(d->mainBuffer->rowGroupCount, 8u);
    EXPECT_EQ(d->upsampler->rowsToGo, 2u);
    EXPECT_EQ(d->outputRowCounter, 0u);
    for (size_t i = 0; i < hs.buffer().size(); ++i) ASSERT_EQ(hs.buffer().data()[i], 0x5A);
}

}  // namespace
