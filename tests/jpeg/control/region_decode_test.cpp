// Region decoding against the crop oracle: a region decode equals the same rectangle
// cut out of the whole-image decode at the same scale, byte for byte, for every entry
// point, with and without a region map, over the layouts and restart intervals.
#include "codec/last_error.h"
#include "tests/jpeg/control/region_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/test_support.h"

#ifdef KAVRO_REGION_JPEGTRAN
#include "tests/jpeg/support/progressive_support.h"
#endif

using namespace kavro_region_test;
using kavro_decode_test::Image;
using kavro_decode_test::encodeImage;

namespace {

struct Layout {
    const char* name;
    int components, h0, v0;
};
const Layout kLayouts[] = {{"gray", 1, 1, 1}, {"444", 3, 1, 1}, {"422", 3, 2, 1}, {"420", 3, 2, 2}};
const unsigned kIntervals[] = {0, 1, 8, 24};
// 1/16 has a table of its own (SixteenthScaleRegions below).
const int kSamples[] = {1, 2, 4, 8};
const Entry kEntries[] = {Entry::Single, Entry::TwoPart, Entry::Banded};

// Under ThreadSanitizer (many times slower) the large-image tables below run their
// first case only: the threaded entry points are still exercised.
#if defined(__SANITIZE_THREAD__)
constexpr bool kFirstCaseOnly = true;
#else
constexpr bool kFirstCaseOnly = false;
#endif

std::vector<uint8_t> fixture(const Layout& l, unsigned interval, bool progressive, int w = 301, int h = 237) {
    Image im;
    im.width = w;
    im.height = h;
    im.components = l.components;
    im.h0 = l.h0;
    im.v0 = l.v0;
    im.restartInterval = interval;
    im.progressive = progressive;
    im.seed = 11 + interval;
    return encodeImage(im);
}

uint32_t formatFor(const Layout&) { return KAVROFENK_FORMAT_RGBA8888; }

// Every rectangle of the run through every entry point, on a context with or without
// a map; returns the number of rectangles compared.
// With a request size (requestW > 0) the whole picture is that size and its regions
// are decoded at sample size 1 into it; contextMode is the decode mode of the
// context the regions are cut from.
struct Request {
    int w = 0, h = 0;
    int contextMode = 0;
};

int compareRegions(const std::vector<uint8_t>& jpeg, uint32_t format, int sample, bool map, std::mt19937& rng,
                   int rects, const std::string& label, bool mayRefuse = false, int wholeMode = 0,
                   const Request& request = Request{}) {
    int wholeW = request.w, wholeH = request.h;
    std::vector<uint8_t> whole = request.w > 0 ? wholePictureOfSize(jpeg, format, wholeW, wholeH, wholeMode)
                                               : wholePicture(jpeg, format, sample, &wholeW, &wholeH, wholeMode);
    if (whole.empty()) {
        // A scale the decoder does not offer: no region of it may claim success.
        DecInfo* ctx = openContext(jpeg, format, map);
        if (ctx == nullptr) return 0;  // nor a map of this image
        const int sw = scaledSize(ctx->imageWidth, sample), sh = scaledSize(ctx->imageHeight, sample);
        const Rect r{1, 2, sw / 2, sh - 2};
        for (Entry e : kEntries) {
            int result = -1;
            decodeRegion(ctx, e, format, sw, sh, r, sample, &result);
            EXPECT_EQ(result, 0) << label << " " << entryName(e) << ": a region of a scale the whole decode refuses";
        }
        if (map) KAVROFENK_DestroyJpegInfo(ctx);
        KAVROFENK_DestroyDecInfo(ctx);
        return 0;
    }
    DecInfo* ctx = openContext(jpeg, format, map);
    EXPECT_TRUE(ctx != nullptr || mayRefuse) << label;
    if (ctx == nullptr) return 0;
    ctx->decodeMode = request.contextMode;  // set once the map (always of the full-size image) is built
    int compared = 0;
    bool failed = false;
    for (int i = 0; i < rects && !failed; ++i) {
        Rect r = randomRect(rng, wholeW, wholeH);
        if (i == 0) r = {0, 0, wholeW, wholeH};
        if (i == 1) r = {wholeW - 1, wholeH - 1, 1, 1};
        const std::vector<uint8_t> want = crop(whole, format, wholeW, r);
        bool decoded = false;
        for (Entry e : kEntries) {
            int result = 0;
            std::vector<uint8_t> got = decodeRegion(ctx, e, format, wholeW, wholeH, r, sample, &result);
            // Regions of a kind the decoder does not build yet fail cleanly instead.
            if (mayRefuse && result == 0 && kavroGetError() != 0) continue;
            decoded = true;
            const bool same = result == 1 && got == want;
            EXPECT_TRUE(same) << label << " " << entryName(e) << " result " << result << " rect " << r.x << ","
                              << r.y << " " << r.w << "x" << r.h;
            if (!same) {
                size_t k = 0;
                while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
                ADD_FAILURE() << "first difference at byte " << k << " of " << want.size() << ": got "
                              << (k < got.size() ? int{got[k]} : -1) << " want " << (k < want.size() ? int{want[k]} : -1);
                failed = true;
                break;
            }
        }
        if (decoded) ++compared;
    }
    if (map) KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return failed ? -1 : compared;
}

// Every image of the list at every sample size, with and without a map.
struct OracleImage {
    std::string label;
    const Layout* layout;
    std::vector<uint8_t> jpeg;
    bool progressive;
};

void cropOracle(const std::vector<OracleImage>& images, int rects, uint32_t seed) {
    std::mt19937 rng(seed);
    int compared = 0;
    for (const OracleImage& im : images) {
        ASSERT_FALSE(im.jpeg.empty()) << im.label;
        for (int sample : kSamples) {
            for (bool map : {false, true}) {
                const std::string label = im.label + " sample " + std::to_string(sample) + (map ? " map" : " no map");
                const int n = compareRegions(im.jpeg, formatFor(*im.layout), sample, map, rng, rects, label);
                if (n < 0) return;
                compared += n;
            }
        }
    }
    if (compared == 0) GTEST_SKIP() << "no region of these images is decoded yet";
    ::testing::Test::RecordProperty("rectangles", compared);
}

void cropOracle(bool progressive) {
    std::vector<OracleImage> images;
    for (const Layout& l : kLayouts)
        for (unsigned interval : kIntervals)
            images.push_back({std::string(l.name) + " restart " + std::to_string(interval), &l,
                              fixture(l, interval, progressive), progressive});
    cropOracle(images, 6, 20261226);
}

// 1/16 regions. Without a map a region is decoded at 1/8 and averaged four-point,
// as the whole decode is; the whole decode of an output of at most 99 x 99 takes the
// nearest-neighbour colour driver while the region drivers always average, so the
// picture is made wider than 99 x 16. From a map a region takes the DC-only 1/16
// decoders, whose whole picture is the decode in mode 3 (a step below 1/8; the image
// at least 1024 a side).
void sixteenthOracle() {
    std::mt19937 rng(20261227);
    int compared = 0;
    for (const Layout& l : kLayouts) {
        for (unsigned interval : {0u, 1u, 8u}) {
            const std::vector<uint8_t> jpeg = fixture(l, interval, false, 1609, 1033);
            ASSERT_FALSE(jpeg.empty());
            for (bool map : {false, true}) {
                const std::string label = std::string(l.name) + " restart " + std::to_string(interval) +
                                          " sample 16" + (map ? " map" : " no map");
                const int n = compareRegions(jpeg, formatFor(l), 16, map, rng, 6, label, false,
                                             map ? KAVROFENK_MODE_THREE_EIGHTHS : 0);
                EXPECT_GT(n, 0) << label;
                if (n < 0) return;
                compared += n;
            }
        }
    }
    ::testing::Test::RecordProperty("rectangles", compared);
}

}  // namespace

TEST(RegionCropOracle, SequentialRegionsEqualTheCropOfTheWholeDecode) { cropOracle(false); }

TEST(RegionCropOracle, SixteenthScaleRegionsEqualTheCropOfTheWholeDecode) { sixteenthOracle(); }

TEST(RegionCropOracle, ProgressiveRegionsEqualTheCropOfTheWholeDecode) { cropOracle(true); }

TEST(RegionCropOracle, PackedFormatsOfTheThreadedSchemes) {
    // RGB565 and BGRA cut out of the whole picture, on a map, through every entry.
    const Layout l = kLayouts[3];
    const std::vector<uint8_t> jpeg = fixture(l, 8, false);
    std::mt19937 rng(7);
    for (uint32_t format : {uint32_t{KAVROFENK_FORMAT_RGB565}, uint32_t{KAVROFENK_FORMAT_BGRA8888}}) {
        EXPECT_GT(compareRegions(jpeg, format, 1, true, rng, 6, "format " + std::to_string(format)), 0);
    }
}

// The four-component (CMYK, YCCK) and RGB fixtures, whose writers place a region's
// first column apart from the YCbCr ones: odd and even starts and widths at every
// sample size, without a map, equal the crop of the whole decode; the RGB image's
// regions from a map too (a map is made for at most three components). From a map
// the RGB writer once took the four-MCU window of a decode without one and wrote
// nothing for a region in the last MCU column.
TEST(RegionCropOracle, FourComponentAndRgbRegionsEqualTheCropOfTheWholeDecode) {
    std::mt19937 rng(20261228);
    int compared = 0;
    for (const char* name : {"rgb_h2v1.jpg", "cmyk_h2v2.jpg", "ycck_h2v2.jpg", "cmyk_444.jpg"}) {
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(kavro_test::readFile(std::string(KAVRO_SOURCE_DIR) + "/tests/jpeg/fixtures/" + name, &jpeg));
        for (int sample : kSamples)
            for (bool map : {false, true}) {
                if (map && std::string(name) != "rgb_h2v1.jpg") continue;
                const std::string label =
                    std::string(name) + " sample " + std::to_string(sample) + (map ? " map" : " no map");
                const int n = compareRegions(jpeg, KAVROFENK_FORMAT_RGBA8888, sample, map, rng, 24, label);
                ASSERT_GE(n, 0) << label;
                compared += n;
            }
    }
    EXPECT_GT(compared, 0);
    ::testing::Test::RecordProperty("rectangles", compared);
}

#ifdef KAVRO_REGION_JPEGTRAN
// jpegtran's progressive re-encodings (its default scans, restart intervals of 1 and 7
// MCUs, scan scripts of spectral selection, successive approximation, non-interleaved
// and partly interleaved DC scans) and the progressive fixtures: every region equals
// the crop of the whole progressive decode.
TEST(RegionCropOracle, ProgressiveScanScriptsEqualTheCropOfTheWholeDecode) {
    using namespace kavro_prog_test;
    std::vector<OracleImage> images;
    for (const Layout& l : kLayouts) {
        const std::vector<uint8_t> base = fixture(l, 0, false, 157, 93);
        std::vector<std::pair<std::string, Bytes>> files = {
            {"-progressive", jpegtran(base, {"-progressive"})},
            {"-progressive -restart 1", jpegtran(base, {"-progressive", "-restart", "1"})},
            {"-progressive -restart 7B", jpegtran(base, {"-progressive", "-restart", "7B"})}};
        const Script* scripts = l.components == 1 ? kGrayScripts : kColourScripts;
        const size_t count = l.components == 1 ? kGrayScriptCount : kColourScriptCount;
        for (size_t i = 0; i < count; ++i) {
            files.push_back({scripts[i].name, jpegtran(base, {}, scripts[i].text)});
            files.push_back({std::string(scripts[i].name) + " -restart 7B",
                             jpegtran(base, {"-restart", "7B"}, scripts[i].text)});
        }
        for (auto& f : files) images.push_back({std::string(l.name) + " " + f.first, &l, std::move(f.second), true});
    }
    for (const char* f : {"prog420.jpg", "prog420_sa_restart7b.jpg", "prog422_nidc_restart1.jpg", "prog_gray.jpg"}) {
        Bytes jpeg;
        ASSERT_TRUE(kavro_test::readFile(std::string(KAVRO_SOURCE_DIR) + "/tests/jpeg/fixtures/progressive/" + f, &jpeg))
            << f;
        images.push_back({f, &kLayouts[std::string(f) == "prog_gray.jpg" ? 0 : 3], std::move(jpeg), true});
    }
    cropOracle(images, 4, 20261227);
}
#endif

#ifdef KAVRO_REGION_JPEGTRAN
// The snapshot tables of a progressive map: one per interleaved scan, V per
// one-component scan; the decoder keeps row counts for 30. A 4:2:0 image whose scans
// need 30 tables gets a map and its regions equal the crop; one that needs 31 gets
// none (the pass is refused), and its regions still decode without a map.
TEST(RegionMap, ProgressiveScansNeedingMoreSnapshotTablesThanKeptGetNoMap) {
    using namespace kavro_prog_test;
    const std::vector<uint8_t> base = fixture(kLayouts[3], 0, false, 157, 93);
    auto script = [](int crScans) {
        std::string s = "0,1,2: 0-0, 0, 0;";
        for (int k = 1; k <= 12; ++k) s += " 0: " + std::to_string(k) + "-" + std::to_string(k) + ", 0, 0;";
        s += " 0: 13-63, 0, 0; 1: 1-63, 0, 0;";
        s += crScans == 2 ? " 2: 1-5, 0, 0; 2: 6-63, 0, 0;" : " 2: 1-5, 0, 0; 2: 6-9, 0, 0; 2: 10-63, 0, 0;";
        return s;
    };
    const Bytes thirty = jpegtran(base, {}, script(2));
    const Bytes thirtyOne = jpegtran(base, {}, script(3));
    ASSERT_FALSE(thirty.empty());
    ASSERT_FALSE(thirtyOne.empty());
    std::mt19937 rng(5);
    EXPECT_GT(compareRegions(thirty, KAVROFENK_FORMAT_RGBA8888, 1, true, rng, 4, "30 tables"), 0);
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, thirtyOne.data(),
                                           static_cast<int32_t>(thirtyOne.size()), KAVROFENK_FORMAT_RGBA8888,
                                           KAVROFENK_OPT_REGION_MODE);
    ASSERT_NE(ctx, nullptr);
    ImageInfo info;
    ASSERT_EQ(KAVROFENK_Parser(ctx, &info), KAVROFENK_IMAGE_JPEG);
    EXPECT_EQ(KAVROFENK_ScanHuffmanInfo(ctx), 0);
    EXPECT_EQ(ctx->jpegState, nullptr);
    // The whole image still decodes on that context, to the bytes of a plain decode.
    int w = 0, h = 0;
    const std::vector<uint8_t> whole = wholePicture(thirtyOne, KAVROFENK_FORMAT_RGBA8888, 1, &w, &h);
    ASSERT_FALSE(whole.empty());
    GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, w, h));
    EXPECT_EQ(KAVROFENK_DecodeJPEG(ctx, out.data(), w, h), 1);
    EXPECT_TRUE(out.bytes() == whole);
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    EXPECT_GT(compareRegions(thirtyOne, KAVROFENK_FORMAT_RGBA8888, 1, false, rng, 4, "31 tables, no map"), 0);
}
#endif

// Below 1/8 a progressive window is decoded at eighth scale and averaged down with
// the whole picture's grid, as the whole decode of that scale is: regions with and
// without a map equal the crop of the whole decode at 1/16 (1609 x 1033, whose eighth
// is exactly twice its sixteenth), 1/32 and 1/64 (6656 x 512: exact ratios, and an
// output wider than 99 so that the whole decode averages too). These scales were
// refused before their rows were reduced like the whole image's.
TEST(RegionCropOracle, ProgressiveRegionsBelowAnEighthEqualTheCropOfTheWholeDecode) {
    std::mt19937 rng(20261229);
    int compared = 0;
    struct Case {
        const Layout* layout;
        unsigned interval;
        int w, h;
        std::vector<int> samples;
    };
    const Case cases[] = {{&kLayouts[0], 0, 1609, 1033, {16}}, {&kLayouts[1], 1, 1609, 1033, {16}},
                          {&kLayouts[2], 8, 1609, 1033, {16}}, {&kLayouts[3], 0, 1609, 1033, {16}},
                          {&kLayouts[3], 24, 6656, 512, {16, 32, 64}}, {&kLayouts[0], 8, 6656, 512, {32, 64}}};
    for (const Case& c : cases) {
        if (kFirstCaseOnly && &c != &cases[0]) break;
        const std::vector<uint8_t> jpeg = fixture(*c.layout, c.interval, true, c.w, c.h);
        ASSERT_FALSE(jpeg.empty());
        for (int sample : c.samples)
            for (bool map : {false, true}) {
                const std::string label = std::string(c.layout->name) + " restart " + std::to_string(c.interval) + " " +
                                          std::to_string(c.w) + "x" + std::to_string(c.h) + " sample " +
                                          std::to_string(sample) + (map ? " map" : " no map");
                const int n = compareRegions(jpeg, formatFor(*c.layout), sample, map, rng, 6, label);
                EXPECT_GT(n, 0) << label;
                if (n < 0) return;
                compared += n;
            }
    }
    ::testing::Test::RecordProperty("rectangles", compared);
}

// The context's decode mode applies to its regions as to the whole image (a region
// instance takes it over; images under 1024 a side decode in mode 0 either way).
// Mode 4 on a 1/8 request decodes at 1/8, mode 2 on a request of 3/8 of the image at
// 3/8 (the 3/8 region-map decoder from a map, the 3/8 band engine without one):
// every region equals the crop of the whole decode in the same mode, with and without
// a map, through every entry point.
TEST(RegionCropOracle, RegionsTakeTheDecodeModeOfTheirContext) {
    std::mt19937 rng(20261230);
    int compared = 0;
    struct ModeCase {
        int mode, w, h;
        const char* name;
    };
    const ModeCase eighth = {KAVROFENK_MODE_EIGHTH, (1609 + 7) / 8, (1033 + 7) / 8, "mode 4 at 1/8"};
    const ModeCase threeEighths = {KAVROFENK_MODE_HALVE, (3 * 1609 + 7) / 8, (3 * 1033 + 7) / 8, "mode 2 at 3/8"};
    for (const Layout& l : kLayouts) {
        if (kFirstCaseOnly && &l != &kLayouts[0]) break;
        for (unsigned interval : {0u, 8u}) {
            const std::vector<uint8_t> jpeg = fixture(l, interval, false, 1609, 1033);
            ASSERT_FALSE(jpeg.empty());
            for (const ModeCase* m : {&eighth, &threeEighths})
                for (bool map : {false, true}) {
                    if (m == &threeEighths) continue;  // below: the windows that equal the crop
                    const std::string label = std::string(l.name) + " restart " + std::to_string(interval) + " " +
                                              m->name + (map ? " map" : " no map");
                    Request request;
                    request.w = m->w;
                    request.h = m->h;
                    request.contextMode = m->mode;
                    const int n = compareRegions(jpeg, formatFor(l), 1, map, rng, 6, label, false, m->mode, request);
                    EXPECT_GT(n, 0) << label;
                    if (n < 0) return;
                    compared += n;
                }
            // Mode 3 on a full-size request would enlarge a 3/8 decode to the request,
            // a picture no region driver cuts a window from: the region is decoded as
            // in mode 0 (two layouts: full-size regions of a large image are slow).
            if (interval != 0 || (l.components != 1 && l.v0 != 2)) continue;
            for (bool map : {false, true}) {
                const std::string label = std::string(l.name) + " restart " + std::to_string(interval) +
                                          " mode 3 at full size" + (map ? " map" : " no map");
                Request request;
                request.w = 1609;
                request.h = 1033;
                request.contextMode = KAVROFENK_MODE_THREE_EIGHTHS;
                const int n = compareRegions(jpeg, formatFor(l), 1, map, rng, 4, label, false, 0, request);
                EXPECT_GT(n, 0) << label;
                if (n < 0) return;
                compared += n;
            }
        }
    }
    ::testing::Test::RecordProperty("rectangles", compared);
}

// Mode 2 on a 3/8 request, from a map (the 3/8 region-map decoder) and without one
// (the 3/8 band engine): windows whose first column is the first cell of a block, at
// every row phase of the 3-row iMCU rows, equal the crop of the whole decode in that
// mode. (A window starting at a block's second or third cell still differs: the
// engines place whole blocks from the writers' row start.)
TEST(RegionCropOracle, ThreeEighthsRegionsOfAModeEqualTheCropOfTheWholeDecode) {
    const int W = (3 * 1609 + 7) / 8, H = (3 * 1033 + 7) / 8;
    int compared = 0;
    for (unsigned interval : {0u, 8u}) {
        const std::vector<uint8_t> jpeg = fixture(kLayouts[0], interval, false, 1609, 1033);
        const std::vector<uint8_t> whole =
            wholePictureOfSize(jpeg, KAVROFENK_FORMAT_RGBA8888, W, H, KAVROFENK_MODE_HALVE);
        ASSERT_FALSE(whole.empty());
        for (bool map : {false, true}) {
            DecInfo* ctx = openContext(jpeg, KAVROFENK_FORMAT_RGBA8888, map);
            ASSERT_NE(ctx, nullptr);
            ctx->decodeMode = KAVROFENK_MODE_HALVE;
            for (const Rect& r : {Rect{0, 0, W, H}, Rect{0, 52, 40, 70}, Rect{225, 51, 300, 64}, Rect{225, 3, 40, 20},
                                  Rect{W - 1, H - 1, 1, 1}, Rect{0, 190, 97, 106}})
                for (Entry e : kEntries) {
                    int result = 0;
                    const std::vector<uint8_t> got = decodeRegion(ctx, e, KAVROFENK_FORMAT_RGBA8888, W, H, r, 1, &result);
                    EXPECT_TRUE(result == 1 && got == crop(whole, KAVROFENK_FORMAT_RGBA8888, W, r))
                        << "restart " << interval << (map ? " map " : " no map ") << entryName(e) << " rect " << r.x
                        << "," << r.y << " " << r.w << "x" << r.h;
                    ++compared;
                }
            if (map) KAVROFENK_DestroyJpegInfo(ctx);
            KAVROFENK_DestroyDecInfo(ctx);
        }
    }
    ::testing::Test::RecordProperty("rectangles", compared);
}
