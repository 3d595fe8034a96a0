// The streaming resampling drivers against a direct per-pixel model of the four-point
// rule and of the centre-phase nearest-neighbour rule, over a grid of source and
// target sizes: just above half the source, mixed up/down, upscales (1 x 1 to 3 x 3)
// and cover crops, for gray and YCbCr images.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/jpeg/support/output_harness.h"
#include "tests/jpeg/support/output_model.h"
#include "jpeg/output/output.h"

using namespace jpeg_output_test;

namespace {

// One source, output and request size, together with whether the output is cropped to cover the
// request. A zero request means it equals the output; check() fills that in.
struct Geometry {
    int sw, sh;    // source (decoded) size
    int ow, oh;    // output size
    int rw, rh;    // request (0: the output)
    bool cover;
};

// The same geometries serve both rules. The conditions on small sources keep every target
// dimension at 1 or more: w - 2 is pushed only from w = 3 upwards.
std::vector<Geometry> grid() {
    std::vector<Geometry> g;
    const int kSources[][2] = {{1, 1}, {2, 3}, {5, 5}, {16, 16}, {17, 13}, {40, 30}, {101, 37}};
    for (const auto& s : kSources) {
        int w = s[0], h = s[1];
        // For 1 x 1 this gives 1 x 1 again, so the grid also holds a case that does not resample;
        // 17 x 13 gives 9 x 7.
        g.push_back({w, h, w / 2 + 1, h / 2 + 1, 0, 0, false});
        g.push_back({w, h, 3 * w, 3 * h, 0, 0, false});
        g.push_back({w, h, 2 * w + 1, h + 3, 0, 0, false});
        if (w > 2) g.push_back({w, h, w - 2, h + 5, 0, 0, false});
        // The width grows while the height shrinks, so one driver has to handle both directions:
        // 40 x 30 becomes 47 x 28.
        if (h > 2) g.push_back({w, h, w + 7, h - 2, 0, 0, false});
        // Both axes shrink by different ratios, as in 40 x 30 to 37 x 17. From h = 5 upwards h / 2
        // + 2 is below h, which the guard relies on.
        if (w > 4 && h > 4) g.push_back({w, h, w - 3, h / 2 + 2, 0, 0, false});
    }
    // Cover crops: the output covers the request and is cut to it, centred.
    g.push_back({40, 30, 30, 22, 20, 22, true});
    // An odd excess: 22 rows cut to 15 leaves 7, which cannot be split evenly around the centre.
    g.push_back({40, 30, 30, 22, 30, 15, true});
    g.push_back({101, 37, 60, 30, 41, 19, true});
    g.push_back({16, 16, 40, 40, 30, 40, true});
    g.push_back({17, 13, 9, 7, 9, 3, true});
    g.push_back({16, 16, 40, 40, 40, 30, true});
    // Cover crops of a full-size picture.
    g.push_back({40, 30, 40, 30, 30, 30, true});
    g.push_back({40, 30, 40, 30, 40, 19, true});
    // A smaller picture centred in a larger request.
    g.push_back({40, 30, 25, 30, 40, 30, false});
    return g;
}

// Only the first component's sampling factors vary; the others keep the StageSetup defaults.
struct Kind {
    const char* name;
    int comps;
    uint8_t h0, v0;
};
const Kind kKinds[] = {{"gray", 1, 1, 1}, {"4:4:4", 3, 1, 1}, {"4:2:0", 3, 2, 2}, {"4:2:2", 3, 2, 1}};

// The rule picks both the driver and the model for three components, but only the model for gray,
// so gray belongs with kFourPoint.
enum class Rule { kFourPoint, kNearest };

std::string describe(const Kind& kind, const Geometry& g, uint32_t format) {
    return std::string(kind.name) + " " + std::to_string(g.sw) + "x" + std::to_string(g.sh) + " -> " +
           std::to_string(g.ow) + "x" + std::to_string(g.oh) + " request " + std::to_string(g.rw) + "x" +
           std::to_string(g.rh) + " format " + std::to_string(format);
}

// Runs one geometry through the stage and compares every destination byte with the model. A failed
// ASSERT returns from this helper only, so the calling loop still goes on to the next geometry.
void check(const Kind& kind, const Geometry& g, Rule rule, uint32_t format) {
    StageSetup s;
    s.width = g.sw;
    s.height = g.sh;
    s.comps = kind.comps;
    s.colorSpace = kind.comps == 1 ? FENKJ_CS_GRAY : FENKJ_CS_YCBCR;
    s.h[0] = kind.h0;
    s.v[0] = kind.v0;
    s.outW = g.ow;
    s.outH = g.oh;
    s.reqW = g.rw != 0 ? g.rw : g.ow;
    s.reqH = g.rh != 0 ? g.rh : g.oh;
    s.cover = g.cover;
    s.format = format;
    // One growing axis is enough to need the upscale driver, so the mixed cases such as 40 x 30 to
    // 47 x 28 go there too.
    bool up = g.ow > g.sw || g.oh > g.sh;
    if (kind.comps == 1) s.driver = up ? FENKJ_DoGrayUpscaleConvert : FENKJ_DoGrayConvert;
    else if (rule == Rule::kFourPoint) s.driver = up ? FENKJ_DoYcbcrToUpscaleRgb : FENKJ_DoYcbcrToRgb;
    else s.driver = up ? FENKJ_DoFastYcbcrToUpscaleRgb : FENKJ_DoFastYcbcrToRgb;
    Harness hs(s);
    ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
    JpegDecoder* d = hs.decoder();
    std::vector<Plane> planes = randomPlanes(hs.emptyPlanes(), static_cast<uint32_t>(g.sw * 7 + g.oh), true);
    ASSERT_TRUE(hs.run(planes));
    // Chroma is replicated to full resolution first, so the models below can work on whole pixels
    // whatever the sampling.
    FullImage img = upsampleByReplication(planes, s.h, s.v, d->maxH, d->maxV, g.sw, g.sh);
    // A decoded size one larger than the output is taken as the output size (1:1).
    bool mean = format == 2 && kind.comps == 3 && kind.h0 == 1 && kind.v0 == 1 && d->directLayout != 0;
    // The model follows the decoder's own 1:1 decision, because a 1:1 picture is copied rather
    // than resampled. Crop, span and final size are also read back from the decoder, so this
    // comparison is about the pixels produced for that geometry.
    ModelPicture pic = d->oneToOne ? wholeModel(img, d->cropX, d->cropY, d->finalWidth, d->finalHeight,
                                                mean ? PairChroma::kPairMean : PairChroma::kFirstPixel)
                       : rule == Rule::kFourPoint
                           ? fourPointModel(img, d->cropX, d->cropY, d->spanWidth, d->spanHeight, d->finalWidth,
                                            d->finalHeight)
                           : nearestModel(img, d->cropX, d->cropY, d->spanWidth, d->spanHeight, d->finalWidth,
                                          d->finalHeight);
    // A smaller picture is centred with the odd pixel on the far side: width 25 in a request of 40
    // starts at (40 - 25) >> 1 = 7 and leaves 8 on the right. The border must still hold the 0x5A
    // fill.
    int offX = (s.reqW - d->finalWidth) >> 1, offY = (s.reqH - d->finalHeight) >> 1;
    std::vector<uint8_t> want = expectedBuffer(format, pic, s.reqW, s.reqH, offX, offY, 0x5A);
    GuardedBuffer& got = hs.buffer();
    // Fatal, because the loop below indexes both buffers by the expected size.
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got.data()[i], want[i]) << "byte " << i << " of " << want.size();
    EXPECT_TRUE(got.frontIntact());
    EXPECT_EQ(d->outputRowCounter, static_cast<uint32_t>(d->finalHeight));
}

TEST(Resampling, FourPointDriversEqualTheFourPointModel) {
    for (const Kind& kind : kKinds)
        for (const Geometry& g : grid())
            for (uint32_t format : {7u, kind.comps == 1 ? 4u : 2u}) {
                // The assertions fire inside check(), so without this trace a failure would not
                // say which case caused it.
                SCOPED_TRACE(describe(kind, g, format));
                check(kind, g, Rule::kFourPoint, format);
            }
}

TEST(Resampling, NearestNeighbourDriversEqualTheNearestModel) {
    for (const Kind& kind : kKinds) {
        // check() would give gray the same driver as in the four-point test but compare it with
        // the nearest model.
        if (kind.comps == 1) continue;
        for (const Geometry& g : grid())
            for (uint32_t format : {7u, 2u, 3u}) {
                SCOPED_TRACE(describe(kind, g, format));
                check(kind, g, Rule::kNearest, format);
            }
    }
}

// Scaled decodes resample their decoded size: the span differs from the frame.
TEST(Resampling, ScaledDecodesResampleTheDecodedSize) {
    struct Case {
        int comps;
        uint8_t h0, v0;
        uint32_t shift;
        int ow, oh;
    };
    // At shift 1 the 40 x 30 frame decodes to 20 x 15, so 26 x 19 enlarges it and 12 x 9 shrinks
    // it, although both are smaller than the frame.
    const Case kCases[] = {{1, 1, 1, 1, 26, 19, }, {3, 2, 2, 1, 26, 19}, {3, 2, 2, 1, 12, 9}, {3, 1, 1, 2, 14, 11},
                           {1, 1, 1, 2, 7, 5},     {3, 2, 1, 3, 9, 7}};
    for (const Case& c : kCases) {
        SCOPED_TRACE("shift " + std::to_string(c.shift) + " to " + std::to_string(c.ow) + "x" + std::to_string(c.oh));
        StageSetup s;
        s.width = 40;
        s.height = 30;
        s.comps = c.comps;
        s.colorSpace = c.comps == 1 ? FENKJ_CS_GRAY : FENKJ_CS_YCBCR;
        s.h[0] = c.h0;
        s.v[0] = c.v0;
        s.scaleShift = c.shift;
        s.outW = s.reqW = c.ow;
        s.outH = s.reqH = c.oh;
        Harness hs(s);
        JpegDecoder* d = hs.decoder();
        bool up = c.ow > d->scaledWidth || c.oh > d->scaledHeight;
        ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
        // The driver is put in after set-up because the choice between up and down depends on the
        // scaled size, known only once the harness has built the decoder.
        d->outputDrivers->colorDriver = c.comps == 1 ? (up ? FENKJ_DoGrayUpscaleConvert : FENKJ_DoGrayConvert)
                                                     : (up ? FENKJ_DoYcbcrToUpscaleRgb : FENKJ_DoYcbcrToRgb);
        std::vector<Plane> planes = randomPlanes(hs.emptyPlanes(), 99 + c.shift, true);
        ASSERT_TRUE(hs.run(planes));
        // Each component's samples at the decoded size, by its effective sampling.
        uint8_t eh[3], ev[3];
        int maxH = 0, maxV = 0;
        for (int k = 0; k < c.comps; ++k) {
            const ComponentInfo& comp = d->components[k];
            // A component decoded with larger cells needs less replication. With a base of 4, luma
            // at h = 2 and 4-wide cells gives 2, and chroma at h = 1 and 8-wide cells also gives
            // 2, so neither is widened.
            eh[k] = static_cast<uint8_t>(comp.h * comp.dctWidth / d->baseIdctWidth);
            ev[k] = static_cast<uint8_t>(comp.v * comp.dctHeight / d->baseIdctHeight);
            maxH = std::max<int>(maxH, eh[k]);
            maxV = std::max<int>(maxV, ev[k]);
        }
        FullImage img = upsampleByReplication(planes, eh, ev, maxH, maxV, d->scaledWidth, d->scaledHeight);
        ModelPicture pic = fourPointModel(img, 0, 0, d->scaledWidth, d->scaledHeight, c.ow, c.oh);
        std::vector<uint8_t> want = expectedBuffer(7, pic, c.ow, c.oh, 0, 0, 0x5A);
        ASSERT_EQ(want.size(), hs.buffer().size());
        EXPECT_EQ(std::memcmp(want.data(), hs.buffer().data(), want.size()), 0);
    }
}

// The worked examples: Hs = 8 onto 3 rows takes source rows 1, 4 and 6; Ws = 10 onto 4
// columns takes 1, 3, 6 and 8; a 1 x 1 source upscaled to 3 x 3 repeats its sample.
TEST(Resampling, WorkedExamplesOfBothRules) {
    // Each sample is 10 * y + x, so its value names its position (46 is row 4, column 6) and the
    // largest, 79, fits a byte.
    FullImage img;
    img.w = 10;
    img.h = 8;
    img.comps = 1;
    img.c[0].resize(80);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) img.c[0][y * 10 + x] = static_cast<uint8_t>(10 * y + x);
    // Centre phase takes (2j + 1) * 8 / 6 for rows, giving 1, 4, 6, and (2k + 1) * 10 / 8 for
    // columns, giving 1, 3, 6, 8.
    ModelPicture nn = nearestModel(img, 0, 0, 10, 8, 4, 3);
    const int rows[3] = {1, 4, 6}, cols[4] = {1, 3, 6, 8};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(nn.Y(k, j), 10 * rows[j] + cols[k]);
    // Sw = 5 onto 2: columns 0 and 1 for pixel 0, 3 and 4 for pixel 1.
    ModelPicture fp = fourPointModel(img, 0, 0, 5, 8, 2, 8);
    // The height stays 8, so row 0 counts twice in each sum. The shift floors: 2 >> 2 is 0 and,
    // for the next pixel, 14 >> 2 is 3.
    EXPECT_EQ(fp.Y(0, 0), (0 + 1 + 0 + 1) >> 2);
    EXPECT_EQ(fp.Y(1, 0), (3 + 4 + 3 + 4) >> 2);

    StageSetup s;
    s.width = s.height = 1;
    s.comps = 1;
    s.colorSpace = FENKJ_CS_GRAY;
    s.outW = s.outH = s.reqW = s.reqH = 3;
    s.format = 4;
    Harness hs(s);
    ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
    std::vector<Plane> planes = hs.emptyPlanes();
    // With a single sample, any mix of in-range neighbours is still 77, since (4 * 77) >> 2 = 77;
    // a read outside the picture could show up as another value.
    planes[0].px[0] = 77;
    ASSERT_TRUE(hs.run(planes));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(hs.buffer().data()[i], 77);
}

}  // namespace
