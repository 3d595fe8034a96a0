// Regressions of decoding faults found by review and hostile calls: sample-size
// requests larger than the image, region decodes into a buffer of the region's size,
// the fast region driver's formats, outputs wider than 32767 pixels, the sample-size
// set-up after detection, the reasons of failed decodes and what a truncated file
// keeps, the kept image size under rotation and where the rows of a region start.
#include "tests/jpeg/support/decode_support.h"
#include "tests/jpeg/support/jpeg_builder.h"
#include "tests/jpeg/support/output_model.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

using namespace kavro_decode_test;
using jpeg_output_test::FullImage;
using jpeg_output_test::ModelPicture;

namespace {

std::vector<uint8_t> image(int w, int h, int comps, int h0 = 2, int v0 = 2, uint32_t seed = 11) {
    return encodeImage(w, h, comps, h0, v0, seed);
}

// The full-resolution samples of libjpeg-turbo's raw planes.
FullImage fullImage(const std::vector<uint8_t>& jpeg) {
    Planes p;
    EXPECT_TRUE(oracleRaw(jpeg, &p));
    std::vector<jpeg_output_test::Plane> planes(static_cast<size_t>(p.components));
    uint8_t h[3], v[3];
    for (int k = 0; k < p.components; ++k) {
        planes[k].w = p.planeWidth[k];
        planes[k].h = p.planeHeight[k];
        planes[k].px = p.plane[k];
        h[k] = static_cast<uint8_t>(p.h[k]);
        v[k] = static_cast<uint8_t>(p.v[k]);
    }
    return jpeg_output_test::upsampleByReplication(planes, h, v, p.maxH, p.maxV, p.width, p.height);
}

struct Request {
    uint32_t format = KAVROFENK_FORMAT_RGBA8888;
    uint32_t options = 0;
    int32_t sample = 0;
    int32_t regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
    bool region = false;
    Guard guard = Guard::kAfter;  // the side of the buffer the inaccessible page is on
};

// A region decode without a map of the rectangle x, y, w x h in a format.
Request regionRequest(uint32_t format, int x, int y, int w, int h) {
    Request s;
    s.format = format;
    s.region = true;
    s.regionX = x;
    s.regionY = y;
    s.regionWidth = w;
    s.regionHeight = h;
    return s;
}

// A decode through KAVROFENK_DecodeJPEG into a guarded buffer of `bufW` x `bufH` in
// the format (the region's size in a region decode).
DecodeResult run(const std::vector<uint8_t>& jpeg, int w, int h, const Request& s, int bufW, int bufH) {
    DecodeResult r;
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           s.format, s.options);
    if (ctx == nullptr) return r;
    ctx->sampleSize = s.sample;
    if (s.region) {
        ctx->regionMode = 1;
        ctx->regionX = s.regionX;
        ctx->regionY = s.regionY;
        ctx->regionWidth = s.regionWidth;
        ctx->regionHeight = s.regionHeight;
    }
    GuardedBuffer buffer(outputBytes(s.format, bufW, bufH), 0xA5, s.guard);
    r.result = KAVROFENK_DecodeJPEG(ctx, buffer.data(), w, h);
    r.error = __atomic_load_n(&gKAVROFENK_Error, __ATOMIC_RELAXED);
    r.pixels = buffer.bytes();
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return r;
}

// Formats with a writer for the image's colour space.
std::vector<uint32_t> formatsFor(int comps) {
    if (comps == 1) return {0, 9, 7, 8, 4, 2, 18, 19, 17, 3};
    return {0, 7, 8, 5, 2, 18, 19, 17, 3, 14, 15};
}

std::string label(int comps, uint32_t format, uint32_t options = 0) {
    return "components " + std::to_string(comps) + " format " + std::to_string(format) + " options " +
           std::to_string(options);
}

}  // namespace

// A request larger than the image with a sample size delivers the image at its own
// size, placed as without a sample size (centred, or top left under 0x100 / 0x200,
// pitch the request's width) with the rest of the buffer untouched; a stretch fills
// the request. Before, the output stayed at the request's size: a direct writer read
// past the decoded rows and the other writers wrote nothing and reported success.
TEST(JpegDecodeFaults, SampleSizeRequestLargerThanImageKeepsTheImageSize) {
    const int kRequest = 200;
    for (int comps : {3, 1})
        for (int sample : {1, 2}) {
            std::vector<uint8_t> jpeg = image(16, 16, comps);
            const FullImage img = fullImage(jpeg);
            const ModelPicture pic = jpeg_output_test::wholeModel(img, 0, 0, 16, 16,
                                                                  jpeg_output_test::PairChroma::kFirstPixel);
            for (uint32_t format : formatsFor(comps))
                for (uint32_t options : {0u, 0x200u, 0x700u}) {
                    Request s;
                    s.format = format;
                    s.options = options;
                    s.sample = sample;
                    DecodeResult r = run(jpeg, kRequest, kRequest, s, kRequest, kRequest);
                    // The same request without a sample size.
                    Request plain = s;
                    plain.sample = 0;
                    DecodeResult p = run(jpeg, kRequest, kRequest, plain, kRequest, kRequest);
                    EXPECT_EQ(r.result, p.result) << label(comps, format, options) << " sample " << sample;
                    EXPECT_EQ(r.pixels, p.pixels) << label(comps, format, options) << " sample " << sample;
                    if (options == 0x700) {
                        // A stretch resamples; ARGB and planar 4:4:0 have no resampling writer.
                        const bool refused = format == KAVROFENK_FORMAT_ARGB || format == KAVROFENK_FORMAT_YUV440P;
                        EXPECT_EQ(r.result, refused ? 0 : 1) << label(comps, format, options);
                        if (r.result == 0) {
                            EXPECT_NE(r.error, 0);
                        }
                        continue;
                    }
                    ASSERT_EQ(r.result, 1) << label(comps, format, options) << " sample " << sample;
                    const int off = options == 0 ? (kRequest - 16) / 2 : 0;
                    EXPECT_EQ(r.pixels, jpeg_output_test::expectedBuffer(format, pic, kRequest, kRequest, off, off, 0xA5))
                        << label(comps, format, options) << " sample " << sample;
                }
        }
}

// A region decode without a map writes the region's rows into a buffer of the
// region's size in every format: planes regionWidth x regionHeight, rows regionWidth
// apart. Before, the planar 4:2:2, 4:4:0, 4:4:4 and YUYV writers advanced by the
// requested width and the planes started at the region's row, past the buffer.
TEST(JpegDecodeFaults, RegionDecodeStaysInsideTheRegionBuffer) {
    struct Rect {
        int x, y, w, h;
    };
    for (int comps : {3, 1}) {
        const int W = 96, H = 80;
        std::vector<uint8_t> jpeg = image(W, H, comps);
        const FullImage img = fullImage(jpeg);
        for (Rect rc : {Rect{16, 16, 48, 32}, Rect{32, 9, 51, 31}, Rect{70, 3, 26, 77}, Rect{0, 0, W, H}})
            for (uint32_t format : formatsFor(comps)) {
                Request s = regionRequest(format, rc.x, rc.y, rc.w, rc.h);
                DecodeResult r = run(jpeg, W, H, s, rc.w, rc.h);
                const std::string what = label(comps, format) + " region " + std::to_string(rc.x) + "," +
                                         std::to_string(rc.y) + " " + std::to_string(rc.w) + "x" +
                                         std::to_string(rc.h);
                ASSERT_EQ(r.result, 1) << what;
                const ModelPicture pic = jpeg_output_test::wholeModel(img, rc.x, rc.y, rc.w, rc.h,
                                                                      jpeg_output_test::PairChroma::kFirstPixel);
                EXPECT_EQ(r.pixels, jpeg_output_test::expectedBuffer(format, pic, rc.w, rc.h, 0, 0, 0xA5)) << what;
                // A request of the region's size (a resampled picture) stays inside the
                // buffer too.
                DecodeResult small = run(jpeg, rc.w, rc.h, s, rc.w, rc.h);
                EXPECT_TRUE(small.result == 0 || small.result == 1) << what;
            }
    }
}

// The fast region driver (outputs of at most 99 x 99) resamples with the four-point
// writers, which lay out planar 4:4:4 and YUYV: a 90 x 90 region decodes as a
// 120 x 120 one does, and its luma equals that of the other YUV layouts.
TEST(JpegDecodeFaults, FastRegionDriverWritesEveryFourPointFormat) {
    std::vector<uint8_t> jpeg = image(160, 160, 3);
    for (int size : {90, 120}) {
        std::vector<uint8_t> luma;
        for (uint32_t format : formatsFor(3)) {
            // ARGB and planar 4:4:0 have no resampling writer.
            if (format == KAVROFENK_FORMAT_ARGB || format == KAVROFENK_FORMAT_YUV440P) continue;
            Request s = regionRequest(format, 16, 8, size / 2, size / 2);
            DecodeResult r = run(jpeg, size, size, s, s.regionWidth, s.regionHeight);
            ASSERT_EQ(r.result, 1) << "request " << size << " format " << format;
            const size_t n = static_cast<size_t>(s.regionWidth) * s.regionHeight;
            std::vector<uint8_t> y;
            if (format == KAVROFENK_FORMAT_YUYV) {
                const size_t pitch = (2 * static_cast<size_t>(s.regionWidth) + 3) & ~size_t{3};
                for (int row = 0; row < s.regionHeight; ++row)
                    for (int x = 0; x < s.regionWidth; ++x)
                        y.push_back(r.pixels[row * pitch + 4 * static_cast<size_t>(x / 2) + ((x & 1) ? 2 : 0)]);
            } else if (outputBytes(format, 1, 1) < 4 || format == 3 || format == 14 || format == 15) {
                if (format == 0) continue;
                y.assign(r.pixels.begin(), r.pixels.begin() + static_cast<std::ptrdiff_t>(n));
            } else {
                continue;
            }
            if (luma.empty()) luma = y;
            EXPECT_EQ(y, luma) << "request " << size << " format " << format;
        }
        EXPECT_FALSE(luma.empty());
    }
}

// Outputs wider or taller than 32767 pixels decode like any other (the parser takes
// frames up to 50000 a side): full size, four-point resampling and upscaling.
TEST(JpegDecodeFaults, OutputsBeyond32767PixelsDecode) {
    struct Case {
        int w, h, comps;
        uint32_t format;
        int tw, th;
    };
    const Case cases[] = {{33000, 8, 1, KAVROFENK_FORMAT_GRAY8, 33000, 8},  {8, 33000, 1, KAVROFENK_FORMAT_GRAY8, 8, 33000},
                          {33000, 16, 3, KAVROFENK_FORMAT_RGBA8888, 33000, 16}, {33000, 16, 3, KAVROFENK_FORMAT_I420, 33000, 16},
                          {40000, 16, 3, KAVROFENK_FORMAT_RGBA8888, 33000, 13}, {200, 16, 3, KAVROFENK_FORMAT_RGBA8888, 40000, 16},
                          {16, 200, 1, KAVROFENK_FORMAT_RGBA8888, 16, 40000}};
    for (const Case& c : cases) {
        std::vector<uint8_t> jpeg = image(c.w, c.h, c.comps);
        DecodeOptions o;
        o.format = c.format;
        o.options = KAVROFENK_OPT_FIT_EXACT;
        DecodeResult r = decode(jpeg, c.tw, c.th, o);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.tw) + "x" +
                                 std::to_string(c.th) + " format " + std::to_string(c.format);
        ASSERT_EQ(r.result, 1) << what;
        Planes planes;
        ASSERT_TRUE(oracleRaw(jpeg, &planes));
        if (c.tw == c.w && c.th == c.h) {
            EXPECT_EQ(r.pixels, modelFullSize(planes, c.format, true)) << what;
        } else {
            EXPECT_EQ(r.pixels, packed(fourPoint(upsampled(planes), c.tw, c.th), c.format)) << what;
        }
    }
}

namespace {

struct MemorySource {
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
};
int32_t readCb(void* user, void* buffer, uint32_t count) {
    auto* m = static_cast<MemorySource*>(user);
    size_t n = std::min<size_t>(count, m->bytes->size() - m->at);
    std::memcpy(buffer, m->bytes->data() + m->at, n);
    m->at += n;
    return static_cast<int32_t>(n);
}
int32_t skipCb(void* user, void*, int32_t count) {
    auto* m = static_cast<MemorySource*>(user);
    size_t n = std::min<size_t>(static_cast<size_t>(count), m->bytes->size() - m->at);
    m->at += n;
    return static_cast<int32_t>(n);
}
int32_t rewindCb(void* user, void*, int32_t) {
    static_cast<MemorySource*>(user)->at = 0;
    return 0;
}

}  // namespace

// Detection followed by the sample-size set-up works for every sample size and every
// kind of input: the set-up reads the header from the image's start, not from where
// detection left the stream. Its decode equals that of a context detection never saw.
TEST(JpegDecodeFaults, SampleSizeSetUpWorksAfterDetection) {
    std::vector<uint8_t> jpeg = image(64, 48, 3);
    kavro_test::TempDir dir;
    const std::string path = dir.file("image.jpg");
    ASSERT_TRUE(kavro_test::writeFile(path, jpeg.data(), jpeg.size()));
    for (int kind : {0, 1, 4})
        for (uint32_t sample : {1u, 2u, 3u, 4u, 8u}) {
            std::vector<uint8_t> out[2];
            for (int detect : {0, 1}) {
                MemorySource src{&jpeg};
                DecInfo* ctx = kind == 4 ? KAVROFENK_CreateDecInfoWithStream(&src, static_cast<int32_t>(jpeg.size()),
                                                                             readCb, skipCb, rewindCb,
                                                                             KAVROFENK_FORMAT_RGBA8888, 0)
                               : kind == 0 ? KAVROFENK_CreateDecInfo(KAVROFENK_IO_FILE, path.c_str(), 0,
                                                                     KAVROFENK_FORMAT_RGBA8888, 0)
                                           : KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(),
                                                                     static_cast<int32_t>(jpeg.size()),
                                                                     KAVROFENK_FORMAT_RGBA8888, 0);
                ASSERT_NE(ctx, nullptr);
                if (detect) {
                    ImageInfo info;
                    ASSERT_EQ(KAVROFENK_Parser(ctx, &info), KAVROFENK_IMAGE_JPEG);
                }
                ASSERT_EQ(KAVROFENK_SkiaInitializeJPEG(ctx, sample), 1)
                    << "input " << kind << " sample " << sample << " detected " << detect;
                const int w = static_cast<int>((64 + sample - 1) / sample), h = static_cast<int>((48 + sample - 1) / sample);
                GuardedBuffer buffer(static_cast<size_t>(w) * h * 4);
                int r = KAVROFENK_SkiaDecodeJPEG(ctx, buffer.data(), sample);
                // Sample sizes that need the scaled decoders fail cleanly until those are built.
                EXPECT_TRUE(r == 0 || r == 1);
                if (r == 1) out[detect] = buffer.bytes();
                EXPECT_EQ(ctx->jpegState, nullptr);
                KAVROFENK_DestroyDecInfo(ctx);
            }
            EXPECT_EQ(out[0], out[1]) << "input " << kind << " sample " << sample;
        }
}

// Every failed JPEG decode names its reason: a baseline file cut inside its data
// gives the truncated-data code, an arithmetic-coded file (which is not decoded)
// gives 5 from the decode and from detection.
TEST(JpegDecodeFaults, FailedDecodesNameTheirReason) {
    kavro_test::QuietLog quiet;
    for (int comps : {1, 3}) {
        std::vector<uint8_t> jpeg = image(64, 128, comps);
        for (size_t cut : {jpeg.size() / 3, jpeg.size() / 2, jpeg.size() * 3 / 4}) {
            std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
            DecodeResult r = decode(part, 64, 128, DecodeOptions{comps == 1 ? 4u : 7u, 0, 0});
            EXPECT_EQ(r.result, 0) << comps << " cut " << cut;
            EXPECT_EQ(r.error, KAVROFENK_ERR_TRUNCATED) << comps << " cut " << cut;
        }
        Image layout;
        layout.width = 32;
        layout.height = 24;
        layout.components = comps;
        layout.arithmetic = true;
        std::vector<uint8_t> arith = encodeImage(layout);
        ASSERT_FALSE(arith.empty());
        DecodeResult r = decode(arith, 32, 24);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.error, KAVROFENK_ERR_PARSE);
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, arith.data(), static_cast<int32_t>(arith.size()),
                                               KAVROFENK_FORMAT_RGBA8888, 0);
        ASSERT_NE(ctx, nullptr);
        ImageInfo info;
        EXPECT_EQ(KAVROFENK_Parser(ctx, &info), KAVROFENK_IMAGE_UNKNOWN);
        EXPECT_EQ(__atomic_load_n(&gKAVROFENK_Error, __ATOMIC_RELAXED), KAVROFENK_ERR_PARSE);
        KAVROFENK_DestroyDecInfo(ctx);
    }
}

// A baseline file cut inside its data keeps every row of the iMCU rows decoded whole
// (those libjpeg-turbo also decodes whole from the cut file), including the last row
// group the output stage held back, and fails with the truncated-data code. A cut
// with at most 15 rows still to come below the top of its iMCU row decodes, the
// missing blocks flat.
TEST(JpegDecodeFaults, TruncatedBaselineKeepsEveryCompleteRow) {
    kavro_test::QuietLog quiet;
    struct Case {
        int comps, h0, v0, height;
    };
    const Case cases[] = {{3, 2, 2, 128}, {3, 2, 1, 96}, {1, 1, 1, 96}, {3, 1, 1, 64}};
    for (const Case& c : cases) {
        const int W = 48, H = c.height, mcuH = 8 * c.v0;
        std::vector<uint8_t> jpeg = image(W, H, c.comps, c.h0, c.v0, 21);
        Planes whole;
        ASSERT_TRUE(oracleRaw(jpeg, &whole));
        const uint32_t format = c.comps == 1 ? KAVROFENK_FORMAT_GRAY8 : KAVROFENK_FORMAT_I420;
        int checked = 0;
        for (size_t cut = jpeg.size() / 5; cut < jpeg.size() * 4 / 5; cut += jpeg.size() / 9) {
            std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
            // The rows libjpeg-turbo decodes whole from the cut file.
            Planes cutPlanes;
            ASSERT_TRUE(oracleRaw(part, &cutPlanes));
            int complete = 0;
            while (complete < H &&
                   std::memcmp(&cutPlanes.plane[0][static_cast<size_t>(complete) * W],
                               &whole.plane[0][static_cast<size_t>(complete) * W], static_cast<size_t>(W)) == 0)
                ++complete;
            const int kept = complete / mcuH * mcuH;
            if (H - kept <= 15) continue;
            DecodeResult r = decode(part, W, H, DecodeOptions{format, 0, 0});
            const std::string what = "components " + std::to_string(c.comps) + " sampling " + std::to_string(c.h0) +
                                     "x" + std::to_string(c.v0) + " cut " + std::to_string(cut);
            EXPECT_EQ(r.result, 0) << what;
            EXPECT_EQ(r.error, KAVROFENK_ERR_TRUNCATED) << what;
            for (int y = 0; y < H; ++y) {
                const uint8_t* row = &r.pixels[static_cast<size_t>(y) * W];
                if (y < kept) {
                    ASSERT_EQ(0, std::memcmp(row, &whole.plane[0][static_cast<size_t>(y) * W], static_cast<size_t>(W)))
                        << what << " row " << y << " of " << kept << " kept";
                } else {
                    for (int x = 0; x < W; ++x) ASSERT_EQ(row[x], 0xA5) << what << " row " << y << " kept " << kept;
                }
            }
            ++checked;
        }
        EXPECT_GE(checked, 3) << c.comps;
    }
    // 127 rows of 4:2:0: the last iMCU row has 15, so a cut in it leaves them flat.
    std::vector<uint8_t> jpeg = image(64, 127, 3, 2, 2, 21);
    Planes whole;
    ASSERT_TRUE(oracleRaw(jpeg, &whole));
    std::vector<uint8_t> part(jpeg.begin(), jpeg.end() - 30);
    DecodeResult r = decode(part, 64, 127, DecodeOptions{KAVROFENK_FORMAT_I420, 0, 0});
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(0, std::memcmp(r.pixels.data(), whole.plane[0].data(), 64 * 112));
}

namespace {

// A test image of the given layout, sequential or progressive (libjpeg-turbo encodes it).
std::vector<uint8_t> layoutImage(int w, int h, int comps, int h0, int v0, bool progressive) {
    Image l;
    l.width = w;
    l.height = h;
    l.components = comps;
    l.h0 = h0;
    l.v0 = v0;
    l.progressive = progressive;
    l.seed = static_cast<uint32_t>(w * 7 + h);
    return encodeImage(l);
}

}  // namespace

// A whole-image decode that keeps the image's size (fit 0x100) in a larger buffer
// makes the buffer exactly the picture, in every rotation: its bytes are those of a
// request of the picture's own size, the rest of the buffer is untouched and nothing
// lands before or after the buffer. Before, a progressive image took the direct
// writers on its later scans with the request's width and height still as their
// window: a pixel more per row and a second row below an odd last row, which under a
// half turn lie before the buffer (BGRA8888 from 4:2:0 wrote 4 bytes before it).
TEST(JpegDecodeFaults, KeptSizeDecodeStaysInsideTheBufferInEveryRotation) {
    struct Layout {
        int comps, h0, v0;
    };
    const Layout layouts[] = {{3, 2, 2}, {3, 2, 1}, {3, 1, 2}, {3, 1, 1}, {1, 1, 1}};
    int compared = 0;
    for (bool progressive : {false, true})
        for (const Layout& l : layouts) {
            const int W = 37, H = 29;
            const std::vector<uint8_t> jpeg = layoutImage(W, H, l.comps, l.h0, l.v0, progressive);
            for (uint32_t rotation : {0u, 4u, 8u, 12u}) {
                const bool quarter = (rotation & 4) != 0;
                const int pw = quarter ? H : W, ph = quarter ? W : H;
                std::vector<uint32_t> formats = {0, 7, 8, 5};
                if (l.comps == 1) formats = {0, 9, 7, 8};
                if (rotation == 0) {
                    // Only the packed writers rotate; the planar layouts keep the size too.
                    for (uint32_t f : formatsFor(l.comps))
                        if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
                }
                for (uint32_t format : formats)
                    for (Guard guard : {Guard::kAfter, Guard::kBefore}) {
                        Request s;
                        s.format = format;
                        s.options = KAVROFENK_OPT_FIT_KEEP | rotation;
                        s.guard = guard;
                        const int bw = pw + 1, bh = ph + 9;
                        const DecodeResult big = run(jpeg, bw, bh, s, bw, bh);
                        const DecodeResult exact = run(jpeg, pw, ph, s, pw, ph);
                        const std::string what = label(l.comps, format, s.options) + " sampling " +
                                                 std::to_string(l.h0) + "x" + std::to_string(l.v0) +
                                                 (progressive ? " progressive" : " sequential") +
                                                 (guard == Guard::kBefore ? " guard before" : " guard after");
                        ASSERT_EQ(big.result, exact.result) << what;
                        if (big.result != 1) continue;
                        ASSERT_GE(big.pixels.size(), exact.pixels.size()) << what;
                        // The exact request takes the direct writers where the larger one
                        // takes the colour path, whose chroma of I420 and NV21 from 4:4:4 is
                        // the first pixel's of a pair rather than the pair's mean: the
                        // planar layouts are compared by their luma.
                        const bool packedFormat = format == 0 || format == 5 || format == 7 || format == 8 || format == 9;
                        const size_t same = packedFormat ? exact.pixels.size() : static_cast<size_t>(pw) * ph;
                        EXPECT_TRUE(std::equal(exact.pixels.begin(), exact.pixels.begin() + static_cast<std::ptrdiff_t>(same),
                                               big.pixels.begin()))
                            << what;
                        EXPECT_TRUE(std::all_of(big.pixels.begin() + static_cast<std::ptrdiff_t>(exact.pixels.size()),
                                                big.pixels.end(), [](uint8_t b) { return b == 0xA5; }))
                            << what;
                        ++compared;
                    }
            }
        }
    EXPECT_GE(compared, 2 * 2 * 4 * 4 * 5);
}

// A region decode without a map writes its rows from the buffer's first pixel in
// every packed format, whatever size is requested (here also the region's own size,
// which resamples the picture): the 4-byte formats hold the pixels of RGB565, which
// places the region at the buffer's start, and nothing passes the region's buffer.
// Before, the 4-byte formats started at the whole picture's centring offset in the
// region's buffer and wrote the region's width from there, past its end (YCbCr and
// RGB-family images alike).
TEST(JpegDecodeFaults, RegionRowsStartAtTheBuffersFirstPixelInEveryPackedFormat) {
    struct Source {
        std::string name;
        std::vector<uint8_t> jpeg;
    };
    std::vector<Source> sources = {{"420", layoutImage(24, 16, 3, 2, 2, false)},
                                   {"444", layoutImage(31, 20, 3, 1, 1, false)},
                                   {"422", layoutImage(37, 29, 3, 2, 1, false)},
                                   {"gray", layoutImage(24, 16, 1, 1, 1, false)}};
    for (const char* name : {"rgb_h2v1.jpg", "cmyk_h2v2.jpg", "ycck_h2v2.jpg"}) {
        Source f{name, {}};
        ASSERT_TRUE(kavro_test::readFile(std::string(KAVRO_SOURCE_DIR) + "/tests/jpeg/fixtures/" + name, &f.jpeg));
        sources.push_back(f);
    }
    struct Rect {
        int x, y, w, h;
    };
    int written = 0;
    for (const Source& src : sources) {
        int W = 0, H = 0;
        ASSERT_EQ(FENKJ_GetJPEGResolution(src.jpeg.data(), static_cast<int32_t>(src.jpeg.size()), &W, &H),
                  FENKJ_STATUS_OK);
        for (Rect rc : {Rect{0, 0, W / 2, 1}, Rect{0, 0, 3, 1}, Rect{5, 3, W / 2, H / 2}, Rect{1, 2, W - 1, H - 2}})
            for (bool regionSized : {true, false}) {
                const int qw = regionSized ? rc.w : W, qh = regionSized ? rc.h : H;
                Request s = regionRequest(0, rc.x, rc.y, rc.w, rc.h);
                const std::string what = src.name + " region " + std::to_string(rc.x) + "," + std::to_string(rc.y) +
                                         " " + std::to_string(rc.w) + "x" + std::to_string(rc.h) + " request " +
                                         std::to_string(qw) + "x" + std::to_string(qh);
                DecodeResult out[4];
                const uint32_t formats[4] = {KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_RGBA8888,
                                             KAVROFENK_FORMAT_BGRA8888, KAVROFENK_FORMAT_ARGB};
                for (int k = 0; k < 4; ++k) {
                    s.format = formats[k];
                    out[k] = run(src.jpeg, qw, qh, s, rc.w, rc.h);
                    EXPECT_TRUE(out[k].result == 0 || out[k].result == 1) << what << " format " << formats[k];
                }
                const DecodeResult& rgb565 = out[0];
                const DecodeResult& rgba = out[1];
                if (rgb565.result != 1 || rgba.result != 1) continue;
                // BGRA8888 and ARGB hold the same pixels as RGBA8888.
                const size_t n = static_cast<size_t>(rc.w) * rc.h;
                for (size_t i = 0; i < n; ++i) {
                    const uint8_t* p = &rgba.pixels[4 * i];
                    if (out[2].result == 1) {
                        const uint8_t* q = &out[2].pixels[4 * i];
                        ASSERT_TRUE(q[0] == p[2] && q[1] == p[1] && q[2] == p[0] && q[3] == p[3]) << what << " pixel " << i;
                    }
                    if (out[3].result == 1) {
                        const uint8_t* q = &out[3].pixels[4 * i];
                        ASSERT_TRUE(q[0] == p[3] && q[1] == p[0] && q[2] == p[1] && q[3] == p[2]) << what << " pixel " << i;
                    }
                    uint16_t v;
                    std::memcpy(&v, &rgb565.pixels[2 * i], 2);
                    if (p[3] == 255) {
                        const uint16_t packed = static_cast<uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
                        ASSERT_EQ(v, packed) << what << " pixel " << i;
                        ++written;
                    } else {
                        ASSERT_EQ(v, 0xA5A5) << what << " pixel " << i << " is written in RGB565 only";
                    }
                }
                // The region's first pixel lies inside the picture: it is written.
                EXPECT_EQ(rgba.pixels[3], 255) << what;
            }
    }
    EXPECT_GT(written, 1000);
}

// A region decode without a map equals the crop of the whole decode at the same
// request in every packed format, for odd and even starts and widths at full size
// and at the reduced scales (regions ending on the picture's last row, or holding
// only that row, among them), and a region reaching past the picture's right or
// bottom edge writes only the pixels the picture has. Before, the four-component
// writers at the reduced scales dropped bit 0 of an odd regionX (the region came
// out one column left), the RGB writer at the reduced scales started at a group of
// four MCUs instead of the scale's alignment, and a region reaching past the right
// edge read upsampled columns the decode never wrote (RGB565 and the 4-byte formats
// then differed in the last pixel of each row, by heap contents).
TEST(JpegDecodeFaults, RegionDecodesEqualTheCropOfTheWholeDecodeAndStopAtThePicturesEdge) {
    struct Source {
        std::string name;
        std::vector<uint8_t> jpeg;
    };
    std::vector<Source> sources = {{"420", layoutImage(37, 29, 3, 2, 2, false)},
                                   {"422", layoutImage(37, 29, 3, 2, 1, false)}};
    for (const char* name : {"rgb_h2v1.jpg", "cmyk_h2v2.jpg", "ycck_h2v2.jpg", "cmyk_444.jpg"}) {
        Source f{name, {}};
        ASSERT_TRUE(kavro_test::readFile(std::string(KAVRO_SOURCE_DIR) + "/tests/jpeg/fixtures/" + name, &f.jpeg));
        sources.push_back(f);
    }
    struct Rect {
        int x, y, w, h;
    };
    const uint32_t formats[] = {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_BGRA8888,
                                KAVROFENK_FORMAT_ARGB};
    int compared = 0, beyond = 0;
    for (const Source& src : sources) {
        int W = 0, H = 0;
        ASSERT_EQ(FENKJ_GetJPEGResolution(src.jpeg.data(), static_cast<int32_t>(src.jpeg.size()), &W, &H),
                  FENKJ_STATUS_OK);
        // The scaled picture sizes, and the region-sized request of half the image.
        std::vector<std::pair<int, int>> requests;
        for (int s : {1, 2, 4, 8}) requests.push_back({(W + s - 1) / s, (H + s - 1) / s});
        requests.push_back({W / 2, H / 2});
        // Requests a column narrower than a scaled picture resample it.
        for (int s : {2, 4, 8}) requests.push_back({(W + s - 1) / s - 1, (H + s - 1) / s});
        for (const auto& q : requests) {
            const int qw = q.first, qh = q.second;
            for (uint32_t format : formats) {
                Request whole;
                whole.format = format;
                const DecodeResult all = run(src.jpeg, qw, qh, whole, qw, qh);
                if (all.result != 1) continue;  // a format without a writer for the colour space
                const size_t bpp = outputBytes(format, 1, 1);
                for (Rect rc : {Rect{1, 0, qw / 2, 2}, Rect{3, 1, qw / 2 - 1, 2}, Rect{5, 3, qw / 2, qh / 2},
                                Rect{2, 1, qw - 2, 3}, Rect{qw - 1, 0, 1, 2}, Rect{1, 1, qw, qh},
                                Rect{1, 1, qw, qh - 1}, Rect{0, qh - 1, qw, 1}}) {
                    if (rc.x >= qw || rc.y >= qh || rc.w < 1) continue;
                    const std::string what = src.name + " request " + std::to_string(qw) + "x" + std::to_string(qh) +
                                             " format " + std::to_string(format) + " region " + std::to_string(rc.x) +
                                             "," + std::to_string(rc.y) + " " + std::to_string(rc.w) + "x" +
                                             std::to_string(rc.h);
                    const Request s = regionRequest(format, rc.x, rc.y, rc.w, rc.h);
                    const DecodeResult got = run(src.jpeg, qw, qh, s, rc.w, rc.h);
                    ASSERT_EQ(got.result, 1) << what;
                    for (int y = 0; y < rc.h; ++y)
                        for (int x = 0; x < rc.w; ++x) {
                            const uint8_t* p = &got.pixels[(static_cast<size_t>(y) * rc.w + x) * bpp];
                            if (rc.x + x < qw && rc.y + y < qh) {
                                const uint8_t* e =
                                    &all.pixels[(static_cast<size_t>(rc.y + y) * qw + rc.x + x) * bpp];
                                ASSERT_EQ(std::memcmp(p, e, bpp), 0) << what << " pixel " << x << "," << y;
                                ++compared;
                            } else {
                                for (size_t b = 0; b < bpp; ++b)
                                    ASSERT_EQ(p[b], 0xA5) << what << " pixel " << x << "," << y << " is past the picture";
                                ++beyond;
                            }
                        }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
    EXPECT_GT(beyond, 1000);
}

namespace {

// Y, U and V of an RGB pixel as the RGB-family YUV writers convert it (the JFIF
// matrix in 12-bit fixed point, floored).
int lumaOf(const uint8_t* p) { return (1225 * p[0] + 2404 * p[1] + 467 * p[2]) >> 12; }
int blueDiffOf(const uint8_t* p) { return ((-691 * p[0] - 1357 * p[1] + 2048 * p[2]) >> 12) + 128; }
int redDiffOf(const uint8_t* p) { return ((2048 * p[0] - 1715 * p[1] - 333 * p[2]) >> 12) + 128; }

// The Y, U and V bytes of pixel (x, y) of a w x h picture in I420 or NV21 (chroma of
// the pixel pair and row pair that hold it).
struct YuvSample {
    int y, u, v;
};
YuvSample yuvAt(const std::vector<uint8_t>& b, uint32_t format, int w, int h, int x, int y) {
    const size_t W = static_cast<size_t>(w), hw = (W + 1) / 2, hh = (static_cast<size_t>(h) + 1) / 2;
    const size_t planes = W * static_cast<size_t>(h), row = static_cast<size_t>(y / 2), pair = static_cast<size_t>(x / 2);
    YuvSample s{b[static_cast<size_t>(y) * W + static_cast<size_t>(x)], 0, 0};
    if (format == KAVROFENK_FORMAT_I420) {
        s.u = b[planes + row * hw + pair];
        s.v = b[planes + hw * hh + row * hw + pair];
    } else {
        s.v = b[planes + row * 2 * hw + 2 * pair];  // NV21: V, U per pair
        s.u = b[planes + row * 2 * hw + 2 * pair + 1];
    }
    return s;
}

}  // namespace

// An I420 or NV21 region of a CMYK or YCCK image, at full size and at 1/2, 1/4 and
// 1/8, into a buffer of exactly the region's size with a guard page on either side:
// each pixel's Y is the whole decode's, and each pair's U and V are its first
// pixel's, every component of a pixel taken from that pixel's own column (as the
// RGB image beside them does). Before, an odd region column read the first
// component (cyan, or YCCK's luma) one column right of the other three, so every
// pixel of the region mixed two neighbouring columns.
TEST(JpegDecodeFaults, PlanarRegionsOfFourComponentImagesTakeEveryComponentFromThePixelsOwnColumn) {
    struct Rect {
        int x, y, w, h;
    };
    int compared = 0, oddStarts = 0;
    for (const char* name : {"cmyk_h2v2.jpg", "ycck_h2v2.jpg", "cmyk_444.jpg", "rgb_h2v1.jpg"}) {
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(kavro_test::readFile(std::string(KAVRO_SOURCE_DIR) + "/tests/jpeg/fixtures/" + name, &jpeg));
        int W = 0, H = 0;
        ASSERT_EQ(FENKJ_GetJPEGResolution(jpeg.data(), static_cast<int32_t>(jpeg.size()), &W, &H), FENKJ_STATUS_OK);
        for (int s : {1, 2, 4, 8}) {
            const int qw = (W + s - 1) / s, qh = (H + s - 1) / s;
            Request whole;
            const DecodeResult rgba = run(jpeg, qw, qh, whole, qw, qh);
            ASSERT_EQ(rgba.result, 1) << name << " 1/" << s;
            for (uint32_t format : {uint32_t{KAVROFENK_FORMAT_I420}, uint32_t{KAVROFENK_FORMAT_NV21}}) {
                whole.format = format;
                const DecodeResult all = run(jpeg, qw, qh, whole, qw, qh);
                ASSERT_EQ(all.result, 1) << name << " 1/" << s << " format " << format;
                // The whole decode: Y of every pixel, U and V of each pair's first pixel.
                for (int y = 0; y < qh; ++y)
                    for (int x = 0; x < qw; ++x) {
                        const uint8_t* p = &rgba.pixels[(static_cast<size_t>(y) * qw + x) * 4];
                        const uint8_t* first = &rgba.pixels[(static_cast<size_t>(y & ~1) * qw + (x & ~1)) * 4];
                        const YuvSample got = yuvAt(all.pixels, format, qw, qh, x, y);
                        ASSERT_EQ(got.y, lumaOf(p)) << name << " whole pixel " << x << "," << y;
                        ASSERT_EQ(got.u, blueDiffOf(first)) << name << " whole pixel " << x << "," << y;
                        ASSERT_EQ(got.v, redDiffOf(first)) << name << " whole pixel " << x << "," << y;
                    }
                for (Rect rc : {Rect{1, 0, qw - 1, qh}, Rect{3, 1, qw / 2, qh - 1}, Rect{2, 2, qw - 3, 3},
                                Rect{qw - 2, qh - 3, 2, 3}, Rect{qw / 2 | 1, 1, 1, 1}, Rect{0, 0, qw, qh}}) {
                    if (rc.x < 0 || rc.y < 0 || rc.w < 1 || rc.h < 1 || rc.x + rc.w > qw || rc.y + rc.h > qh) continue;
                    const std::string what = std::string(name) + " 1/" + std::to_string(s) + " format " +
                                             std::to_string(format) + " region " + std::to_string(rc.x) + "," +
                                             std::to_string(rc.y) + " " + std::to_string(rc.w) + "x" +
                                             std::to_string(rc.h);
                    for (Guard guard : {Guard::kAfter, Guard::kBefore}) {
                        Request r = regionRequest(format, rc.x, rc.y, rc.w, rc.h);
                        r.guard = guard;
                        const DecodeResult got = run(jpeg, qw, qh, r, rc.w, rc.h);
                        ASSERT_EQ(got.result, 1) << what;
                        for (int y = 0; y < rc.h; ++y)
                            for (int x = 0; x < rc.w; ++x) {
                                const YuvSample g = yuvAt(got.pixels, format, rc.w, rc.h, x, y);
                                const YuvSample e = yuvAt(all.pixels, format, qw, qh, rc.x + x, rc.y + y);
                                const uint8_t* first = &rgba.pixels[(static_cast<size_t>(rc.y + (y & ~1)) * qw +
                                                                     rc.x + (x & ~1)) * 4];
                                ASSERT_EQ(g.y, e.y) << what << " pixel " << x << "," << y;
                                ASSERT_EQ(g.u, blueDiffOf(first)) << what << " pixel " << x << "," << y;
                                ASSERT_EQ(g.v, redDiffOf(first)) << what << " pixel " << x << "," << y;
                                ++compared;
                            }
                        if ((rc.x & 1) != 0) ++oddStarts;
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 5000);
    EXPECT_GT(oddStarts, 40);
}

namespace {

// Where pixel (x, y) of a w x h picture lands in its turned buffer (options'
// rotation bits 4, 8, 12: a quarter, half and three-quarter turn), as a pixel index.
size_t turnedIndex(uint32_t rotation, int x, int y, int w, int h) {
    switch (rotation) {
        case 4: return static_cast<size_t>(h - 1 - y) + static_cast<size_t>(x) * h;
        case 8: return static_cast<size_t>(w - 1 - x) + static_cast<size_t>(h - 1 - y) * w;
        case 12: return static_cast<size_t>(y) + static_cast<size_t>(w - 1 - x) * h;
        default: return static_cast<size_t>(x) + static_cast<size_t>(y) * w;
    }
}

// Every pixel of `plain` (w x h, 4 or 2 bytes a pixel) turned equals `turned`.
void expectTurned(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& turned, uint32_t rotation, int w,
                  int h, size_t bpp, const std::string& what) {
    ASSERT_EQ(plain.size(), turned.size()) << what;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t from = (static_cast<size_t>(y) * w + x) * bpp, to = turnedIndex(rotation, x, y, w, h) * bpp;
            ASSERT_EQ(0, std::memcmp(&plain[from], &turned[to], bpp)) << what << " pixel " << x << "," << y;
        }
}

}  // namespace

// A region decode in a turned orientation writes the region turned as the whole
// picture turns, into a buffer of the region's size (the region's height wide under
// a quarter turn). Before, the turned region was laid out with the whole picture's
// width and height as its pitch and corner: its first rows went past the buffer.
TEST(JpegDecodeFaults, TurnedRegionIsTheRegionTurnedInsideItsBuffer) {
    const int W = 48, H = 32;
    const std::vector<uint8_t> jpeg = image(W, H, 3);
    struct Rect {
        int x, y, w, h;
    };
    for (uint32_t format : {KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_BGRA8888})
        for (uint32_t rotation : {4u, 8u, 12u}) {
            const size_t bpp = format == KAVROFENK_FORMAT_RGB565 ? 2 : 4;
            const std::string what = "format " + std::to_string(format) + " rotation " + std::to_string(rotation);
            // The whole picture turns this way (the model of the turn).
            Request s;
            s.format = format;
            const DecodeResult plain = run(jpeg, W, H, s, W, H);
            s.options = rotation;
            const bool quarter = (rotation & 4) != 0;
            const DecodeResult turned = run(jpeg, quarter ? H : W, quarter ? W : H, s, quarter ? H : W, quarter ? W : H);
            ASSERT_EQ(plain.result, 1) << what;
            ASSERT_EQ(turned.result, 1) << what;
            expectTurned(plain.pixels, turned.pixels, rotation, W, H, bpp, what + " whole picture");
            for (Rect rc : {Rect{8, 4, 20, 10}, Rect{17, 9, 31, 23}, Rect{0, 0, W, H}, Rect{3, 30, 5, 2}}) {
                Request r = regionRequest(format, rc.x, rc.y, rc.w, rc.h);
                const DecodeResult regionPlain = run(jpeg, W, H, r, rc.w, rc.h);
                r.options = rotation;
                for (Guard guard : {Guard::kAfter, Guard::kBefore}) {
                    r.guard = guard;
                    // The request is the picture as turned, as for the whole picture.
                    const DecodeResult regionTurned = run(jpeg, quarter ? H : W, quarter ? W : H, r, rc.w, rc.h);
                    const std::string where = what + " region " + std::to_string(rc.x) + "," + std::to_string(rc.y) +
                                              " " + std::to_string(rc.w) + "x" + std::to_string(rc.h);
                    ASSERT_EQ(regionPlain.result, 1) << where;
                    ASSERT_EQ(regionTurned.result, 1) << where;
                    expectTurned(regionPlain.pixels, regionTurned.pixels, rotation, rc.w, rc.h, bpp, where);
                }
            }
        }
}

// A whole-image decode of a region-mode context whose region the caller never set
// (it holds the window of the map's full-size pass) stays inside a buffer of exactly
// the w x h picture it was asked for, through the one-thread decode and both split
// entry points: at 1/1 it decodes (the one-thread call to the plain decode's
// bytes), and at 1/2 to 1/8, where that region
// is larger than the picture, the decode is refused with a set-up error. Before, the
// planes were laid out at the region's size and the rows ran past the buffer.
TEST(JpegDecodeFaults, RegionModeWholeImageDecodeStaysInsideTheRequestedBuffer) {
    kavro_test::QuietLog quiet;
    const uint32_t kFormats[] = {KAVROFENK_FORMAT_GRAY8,   KAVROFENK_FORMAT_I420,    KAVROFENK_FORMAT_NV21,
                                 KAVROFENK_FORMAT_YUV422P, KAVROFENK_FORMAT_YUV444P, KAVROFENK_FORMAT_RGB565,
                                 KAVROFENK_FORMAT_RGBA8888};
    for (int comps : {1, 3})
        for (uint32_t format : kFormats) {
            // Gray images decode to gray, colour images to the colour formats.
            if ((comps == 1) != (format == KAVROFENK_FORMAT_GRAY8)) continue;
            const std::vector<uint8_t> jpeg = image(10, 10, comps, comps == 1 ? 1 : 2, comps == 1 ? 1 : 2);
            for (int sample : {1, 2, 4, 8})
                for (int entry = 0; entry < 3; ++entry) {
                    SCOPED_TRACE(label(comps, format) + " sample " + std::to_string(sample) + " entry " +
                                 std::to_string(entry));
                    const int w = (10 + sample - 1) / sample, h = w;
                    Request plainRequest;
                    plainRequest.format = format;
                    plainRequest.sample = sample;
                    const DecodeResult plain = run(jpeg, w, h, plainRequest, w, h);
                    ASSERT_EQ(plain.result, 1);
                    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(),
                                                           static_cast<int32_t>(jpeg.size()), format,
                                                           KAVROFENK_OPT_REGION_MODE);
                    ASSERT_NE(ctx, nullptr);
                    ImageInfo info;
                    ASSERT_EQ(KAVROFENK_Parser(ctx, &info), KAVROFENK_IMAGE_JPEG);
                    GuardedBuffer out(outputBytes(format, w, h), 0xA5, Guard::kAfter);
                    int r = 0;
                    switch (entry) {
                        case 0:
                            ctx->sampleSize = sample;
                            r = KAVROFENK_DecodeJPEG(ctx, out.data(), w, h);
                            break;
                        case 1: r = KAVROFENK_PDecodeJPEG_RST(ctx, out.data(), w, h, sample); break;
                        default: r = KAVROFENK_PDecodeJPEG_No_RST(ctx, out.data(), w, h, sample); break;
                    }
                    const int error = __atomic_load_n(&gKAVROFENK_Error, __ATOMIC_RELAXED);
                    if (sample == 1) {
                        EXPECT_EQ(r, 1);
                        if (entry == 0) {
                            EXPECT_TRUE(out.bytes() == plain.pixels);
                        }
                    } else {
                        EXPECT_EQ(r, 0);
                        EXPECT_EQ(error, KAVROFENK_ERR_DECODER_SETUP);
                    }
                    KAVROFENK_DestroyJpegInfo(ctx);
                    KAVROFENK_DestroyDecInfo(ctx);
                }
        }
}

// The split entry points on a region-mode context give the bytes of the plain decode:
// the context becomes a region one when its map is built, before the split is chosen,
// so parts that would place their rows by the picture (the one-plane gray and planar
// layouts) are not made. Before, a 10 x 10 gray picture was cut into strips of 8 and 2
// rows, and the second strip, placed by its region, overwrote the picture's top rows
// (result 1, rows 8 and 9 never written).
TEST(JpegDecodeFaults, RegionModeSplitDecodesGiveThePlainDecodesBytes) {
    kavro_test::QuietLog quiet;
    struct Case {
        int w, h, comps;
        uint32_t format;
    };
    const Case kCases[] = {{10, 10, 1, KAVROFENK_FORMAT_GRAY8},    {23, 41, 1, KAVROFENK_FORMAT_GRAY8},
                           {40, 70, 3, KAVROFENK_FORMAT_I420},     {40, 70, 3, KAVROFENK_FORMAT_NV21},
                           {40, 70, 3, KAVROFENK_FORMAT_RGBA8888}, {40, 70, 3, KAVROFENK_FORMAT_RGB565}};
    for (const Case& c : kCases) {
        const std::vector<uint8_t> jpeg = image(c.w, c.h, c.comps, c.comps == 1 ? 1 : 2, c.comps == 1 ? 1 : 2);
        Request plainRequest;
        plainRequest.format = c.format;
        plainRequest.sample = 1;
        const DecodeResult plain = run(jpeg, c.w, c.h, plainRequest, c.w, c.h);
        ASSERT_EQ(plain.result, 1);
        for (int entry = 0; entry < 3; ++entry) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + label(c.comps, c.format) + " entry " +
                         std::to_string(entry));
            DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                                   c.format, KAVROFENK_OPT_REGION_MODE);
            ASSERT_NE(ctx, nullptr);
            ImageInfo info;
            ASSERT_EQ(KAVROFENK_Parser(ctx, &info), KAVROFENK_IMAGE_JPEG);
            GuardedBuffer out(outputBytes(c.format, c.w, c.h), 0xA5, Guard::kAfter);
            int r = 0;
            switch (entry) {
                case 0: r = KAVROFENK_PDecodeJPEG_RST(ctx, out.data(), c.w, c.h, 1); break;
                case 1: r = KAVROFENK_PDecodeJPEG_No_RST(ctx, out.data(), c.w, c.h, 1); break;
                default: r = KAVROFENK_PDecodeJPEG(ctx, out.data(), c.w, c.h, 1); break;
            }
            EXPECT_EQ(r, 1);
            EXPECT_TRUE(out.bytes() == plain.pixels);
            KAVROFENK_DestroyJpegInfo(ctx);
            KAVROFENK_DestroyDecInfo(ctx);
        }
    }
}

// The region map's pass over a progressive file whose scans stop early releases every
// snapshot table it made: a table after a scan without one was left allocated (the
// release stopped at the first scan without a table). LeakSanitizer checks it at exit.
TEST(JpegDecodeFaults, RegionMapPassOverStoppedScansReleasesEveryTable) {
    KAVRO_REQUIRE_CORPUS();
    kavro_test::QuietLog quiet;
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(kavro_test::readFile(
        kavro_test::corpusPath("jpeg-bad/imagetestsuite-56d4a1bb53241f7c5ed6ab531320a542.jpg"), &jpeg));
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_REGION_MODE);
    ASSERT_NE(ctx, nullptr);
    ImageInfo info;
    if (KAVROFENK_Parser(ctx, &info) == KAVROFENK_IMAGE_JPEG && ctx->imageWidth > 0 && ctx->imageWidth <= 512 &&
        ctx->imageHeight > 0 && ctx->imageHeight <= 512) {
        const int w = ctx->imageWidth, h = ctx->imageHeight;
        GuardedBuffer out(outputBytes(KAVROFENK_FORMAT_RGBA8888, w, h));
        const int r = KAVROFENK_DecodeJPEG(ctx, out.data(), w, h);
        EXPECT_TRUE(r == 0 || r == 1);
    }
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
}
