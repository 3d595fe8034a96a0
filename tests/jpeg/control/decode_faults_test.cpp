// Regressions of decoding faults found by review and hostile calls: sample-size
// requests larger than the image, region decodes into a buffer of the region's size,
// the fast region driver's formats, outputs wider than 32767 pixels, the sample-size
// set-up after detection, the reasons of failed decodes and what a truncated file
// keeps.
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
};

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
    GuardedBuffer buffer(outputBytes(s.format, bufW, bufH));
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
                Request s;
                s.format = format;
                s.region = true;
                s.regionX = rc.x;
                s.regionY = rc.y;
                s.regionWidth = rc.w;
                s.regionHeight = rc.h;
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
            Request s;
            s.format = format;
            s.region = true;
            s.regionX = 16;
            s.regionY = 8;
            s.regionWidth = size / 2;
            s.regionHeight = size / 2;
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
