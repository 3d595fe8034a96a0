// Decodes at a requested size through KAVROFENK_DecodeJPEG: the four-point resampler
// (downscales above half the source and upscales), the nearest-neighbour path of
// small outputs, EXIF orientation, the thumbnail choice, and the reference files of
// the shared corpus.
#include "tests/jpeg/support/decode_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

using namespace kavro_decode_test;

namespace {

std::vector<uint8_t> image(int w, int h, int comps, int h0 = 2, int v0 = 2, uint32_t seed = 3) {
    return encodeImage(w, h, comps, h0, v0, seed);
}

Picture cropped(const Picture& p, int w, int h) {
    Picture out = p;
    out.width = w;
    out.height = h;
    for (int k = 0; k < p.components; ++k) {
        out.c[k].clear();
        for (int y = 0; y < h; ++y)
            out.c[k].insert(out.c[k].end(), &p.c[k][static_cast<size_t>(y) * p.width],
                            &p.c[k][static_cast<size_t>(y) * p.width] + w);
    }
    return out;
}

std::string sizes(int sw, int sh, int tw, int th) {
    return std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(tw) + "x" + std::to_string(th);
}

}  // namespace

// Stretched outputs above half the source, and upscales, equal the four-point rule of
// every target pixel; outputs of at most 99 x 99 from a YCbCr image take the
// nearest-neighbour path. The output of one row short of the image also upscales the
// other axis (the upscale positions start from the decoded span).
TEST(JpegDecodeResample, StreamingDriversEqualPerPixelModels) {
    struct Case {
        int sw, sh, tw, th, comps;
    };
    const Case cases[] = {
        {240, 180, 130, 100, 3}, {240, 180, 121, 91, 1}, {160, 120, 159, 119, 3}, {200, 150, 101, 140, 3},
        {1, 1, 3, 3, 3},         {1, 1, 3, 3, 1},        {20, 15, 33, 27, 3},     {20, 15, 33, 27, 1},
        {130, 100, 260, 99, 3},  {64, 48, 40, 30, 3},    {64, 48, 33, 25, 3},     {63, 47, 99, 99, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> jpeg = image(c.sw, c.sh, c.comps);
        Planes planes;
        ASSERT_TRUE(oracleRaw(jpeg, &planes));
        Picture src = upsampled(planes);
        // An output one row or column short of the image takes that axis at full size
        // (the decoded span is cut to the output).
        src = cropped(src, c.tw == c.sw - 1 ? c.tw : c.sw, c.th == c.sh - 1 ? c.th : c.sh);
        const bool upscale = c.tw > c.sw || c.th > c.sh;
        const bool fast = c.comps == 3 && !upscale && c.tw <= 99 && c.th <= 99;
        const bool same = src.width == c.tw && src.height == c.th;
        Picture model = same ? src : fast ? nearest(src, c.tw, c.th) : fourPoint(src, c.tw, c.th);
        for (uint32_t format : {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565}) {
            DecodeOptions o;
            o.format = format;
            o.options = KAVROFENK_OPT_FIT_EXACT;
            DecodeResult r = decode(jpeg, c.tw, c.th, o);
            ASSERT_EQ(r.result, 1) << sizes(c.sw, c.sh, c.tw, c.th);
            EXPECT_EQ(r.pixels, packed(model, format)) << sizes(c.sw, c.sh, c.tw, c.th) << " format " << format;
        }
    }
}

// A target at or below half the source takes a scaled decode (its pixels are checked
// against models in the scaled-decoding tests).
TEST(JpegDecodeResample, ScaledDecodeDeliversThePicture) {
    std::vector<uint8_t> jpeg = image(128, 96, 3);
    DecodeOptions o;
    o.options = KAVROFENK_OPT_FIT_EXACT;
    DecodeResult r = decode(jpeg, 64, 48, o);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.error, 0);
}

// EXIF Orientation 6 with option 0x1000 turns the picture a quarter clockwise, 3 a
// half turn, 8 three quarters; the rotated picture fills the turned buffer.
TEST(JpegDecodeResample, ExifOrientationTurnsThePicture) {
    const int W = 40, H = 24;
    std::vector<uint8_t> plain = image(W, H, 3);
    Planes planes;
    ASSERT_TRUE(oracleRaw(plain, &planes));
    std::vector<uint8_t> upright = modelFullSize(planes, KAVROFENK_FORMAT_RGBA8888, true);
    auto px = [&](int x, int y) { return &upright[4 * (static_cast<size_t>(y) * W + x)]; };
    for (int orientation : {1, 3, 6, 8}) {
        std::vector<uint8_t> jpeg = withExif(plain, orientation);
        const bool quarter = orientation == 6 || orientation == 8;
        const int bw = quarter ? H : W, bh = quarter ? W : H;
        DecodeOptions o;
        o.options = KAVROFENK_OPT_EXIF_ORIENTATION;
        DecodeResult r = decode(jpeg, bw, bh, o);
        ASSERT_EQ(r.result, 1) << orientation;
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                int sx, sy;
                switch (orientation) {
                    case 6: sx = y, sy = H - 1 - x; break;
                    case 8: sx = W - 1 - y, sy = x; break;
                    case 3: sx = W - 1 - x, sy = H - 1 - y; break;
                    default: sx = x, sy = y; break;
                }
                ASSERT_EQ(0, std::memcmp(&r.pixels[4 * (static_cast<size_t>(y) * bw + x)], px(sx, sy), 4))
                    << "orientation " << orientation << " at " << x << "," << y;
            }
    }
}

// A 160 x 120 request decodes the 160 x 120 EXIF thumbnail; 161 x 120 the main image.
TEST(JpegDecodeResample, ThumbnailChosenOnlyWhenItCoversTheRequest) {
    Image thumbSpec;
    thumbSpec.width = 160;
    thumbSpec.height = 120;
    thumbSpec.seed = 99;
    std::vector<uint8_t> thumb = encodeImage(thumbSpec);
    std::vector<uint8_t> main = image(200, 150, 3, 2, 2, 5);
    std::vector<uint8_t> jpeg = withExif(main, 1, thumb);
    Planes thumbPlanes, mainPlanes;
    ASSERT_TRUE(oracleRaw(thumb, &thumbPlanes));
    ASSERT_TRUE(oracleRaw(main, &mainPlanes));

    DecodeResult r = decode(jpeg, 160, 120);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.pixels, modelFullSize(thumbPlanes, KAVROFENK_FORMAT_RGBA8888, true));

    // The main image: 120 = 150 x 161 / 200 in integers, so 161 x 120 counts as its
    // aspect and fills the buffer.
    r = decode(jpeg, 161, 120);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.pixels, packed(fourPoint(upsampled(mainPlanes), 161, 120), KAVROFENK_FORMAT_RGBA8888));
}

// Every gray or YCbCr sequential file of the corpus decodes, and its PSNR against the
// reference PNG beside it (made by another decoder) is at least the floor measured
// here, and against libjpeg-turbo's decode with the same choices it is near exact: every
// sample within 1 of its raw planes through the colour formula; non-interleaved files
// fail cleanly. RGB, CMYK and YCCK files are compared exactly by
// JpegRgbFamily.CorpusFilesOfTheseColourSpacesDecode.
TEST(JpegDecodeResample, CorpusFilesDecodeOrFailCleanly) {
    KAVRO_REQUIRE_CORPUS();
    // The reference PNGs come from a decoder that interpolates chroma; this decoder
    // replicates it, which costs most on the smallest 4:2:0 files (about 22 dB at
    // 5 x 5). Against libjpeg-turbo with replicated chroma every file is near exact.
    const double kFloor = 22.0;
    const double kOracleFloor = 45.0;
    int decoded = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(kavro_test::readFile(path, &jpeg));
        OracleInfo info = oracleInfo(jpeg);
        if (!info.ok) continue;
        DecodeResult r = decode(jpeg, info.width, info.height);
        if (info.colorSpace == 2 || info.colorSpace == 4 || info.colorSpace == 5) continue;
        const bool decodable = info.colorSpace == 1 || info.colorSpace == 3;
        const std::string name = path.substr(path.find_last_of('/') + 1);
        if (!decodable) {
            EXPECT_EQ(r.result, 0) << name;
            if (r.result == 0) {
                EXPECT_NE(r.error, 0) << name;
            }
            continue;
        }
        // A file without Huffman tables is refused by the header parse.
        if (name == "mjpeg.jpg") {
            EXPECT_EQ(r.result, 0) << name;
            continue;
        }
        EXPECT_EQ(r.result, 1) << name;
        if (r.result != 1) continue;
        ++decoded;
        std::vector<uint8_t> rgb;
        for (size_t i = 0; i < r.pixels.size(); i += 4) rgb.insert(rgb.end(), &r.pixels[i], &r.pixels[i] + 3);
        // libjpeg-turbo with the same choices (accurate IDCT, replicated chroma).
        std::vector<uint8_t> theirs;
        int w = 0, h = 0, comps = 0;
        ASSERT_TRUE(oracleDecode(jpeg, &theirs, &w, &h, &comps)) << name;
        if (comps == 1) {
            std::vector<uint8_t> expanded;
            for (uint8_t g : theirs) expanded.insert(expanded.end(), {g, g, g});
            theirs.swap(expanded);
        }
        const double vsOracle = psnr(rgb, theirs);
        EXPECT_GE(vsOracle, kOracleFloor) << name;
        // Every sample within 1 of libjpeg-turbo's raw planes through the colour formula:
        // one wrong block anywhere fails, however large the image.
        Planes planes;
        ASSERT_TRUE(oracleRaw(jpeg, &planes)) << name;
        ASSERT_EQ(planes.width, info.width) << name;
        ASSERT_EQ(planes.height, info.height) << name;
        const std::vector<uint8_t> model = packed(upsampled(planes), KAVROFENK_FORMAT_RGBA8888);
        ASSERT_EQ(model.size(), r.pixels.size()) << name;
        size_t worstAt = 0;
        int worst = 0;
        for (size_t i = 0; i < model.size(); ++i) {
            const int diff = std::abs(static_cast<int>(r.pixels[i]) - static_cast<int>(model[i]));
            if (diff > worst) worst = diff, worstAt = i;
        }
        EXPECT_LE(worst, 1) << name << " at pixel " << worstAt / 4 << " sample " << worstAt % 4;
        std::string png = path.substr(0, path.size() - 4) + ".png";
        std::vector<uint8_t> ref;
        if (!readPngRgb(png, &ref, &w, &h) || w != info.width || h != info.height) {
            std::printf("  %-40s PSNR vs libjpeg-turbo %.2f dB (no reference PNG)\n", name.c_str(), vsOracle);
            continue;
        }
        const double vsReference = psnr(rgb, ref);
        std::printf("  %-40s PSNR vs reference PNG %6.2f dB, vs libjpeg-turbo %6.2f dB\n", name.c_str(), vsReference,
                    vsOracle);
        EXPECT_GE(vsReference, kFloor) << name;
    }
    EXPECT_GT(decoded, 10);
}
