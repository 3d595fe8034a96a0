// The transcoder against independent decoders: giflib reads the structure of
// every output and composes its frames; each frame is compared (PSNR) with
// libjpeg-turbo's decode, or giflib's composition of the source GIF, put
// through the same resample and crop.
#include <gtest/gtest.h>

#include <kavro_contact.h>

#include "contact/contact_transcode.h"
#include "contact_fixtures.h"
#include "giflib_frames.h"
#include "test_support.h"
#include "tests/jpeg/support/decode_support.h"
#include "tests/support/synthetic_frames.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kavro_contact::Geometry;
using namespace kavro_contact_test;

// Rows of 4-byte pixels without padding, top row first. Alpha 0 marks a pixel that nothing was
// drawn on.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// A colour JPEG of natural content, 4:2:0, quality 92.
std::vector<uint8_t> colourJpeg(int w, int h, uint32_t seed) {
    const std::vector<uint8_t> rgba = kavro_synthetic::naturalFrame(w, h, 3, seed);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int r = tjCompress2(tj, rgba.data(), w, w * 4, h, TJPF_RGBA, &out, &size, TJSAMP_420, 92, TJFLAG_ACCURATEDCT);
    std::vector<uint8_t> jpeg;
    // A failed compression gives an empty vector, which the caller's ASSERT_FALSE catches.
    if (r == 0) jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

Picture oracleJpeg(const std::vector<uint8_t>& jpeg) {
    Picture p;
    std::vector<uint8_t> rgb;
    int comps = 0;
    // On failure rgba stays empty.
    if (!kavro_decode_test::oracleDecode(jpeg, &rgb, &p.width, &p.height, &comps)) return p;
    for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) {
        // A gray source has one component, which is repeated into R, G and B; with three, each is
        // taken in turn.
        for (int c = 0; c < 3; ++c) p.rgba.push_back(rgb[i * comps + (comps == 3 ? c : 0)]);
        p.rgba.push_back(255);
    }
    return p;
}

// Area-average resample to w x h (the reference scaler); a pixel touching an
// empty source pixel (alpha 0) stays empty.
Picture resample(const Picture& src, int w, int h) {
    // At equal size the picture goes back as it is, so own-size cases compare against unfiltered
    // pixels.
    if (src.width == w && src.height == h) return src;
    Picture out;
    out.width = w, out.height = h;
    out.rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    // Source pixels per output pixel. From 320 to 240 that is 4/3, so output pixel 1 covers the
    // source from 1.33 to 2.67 and takes two thirds of pixel 1 and two thirds of pixel 2.
    const double sx = static_cast<double>(src.width) / w, sy = static_cast<double>(src.height) / h;
    for (int y = 0; y < h; ++y) {
        const double y0 = y * sy, y1 = (y + 1) * sy;
        for (int x = 0; x < w; ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx;
            double sum[3] = {0, 0, 0}, area = 0;
            bool empty = false;
            for (int yy = static_cast<int>(y0); yy < src.height && yy < y1; ++yy) {
                // The part of source row yy that lies between y0 and y1: 1 for a row fully inside,
                // a fraction at the two edges.
                const double wy = std::min<double>(yy + 1, y1) - std::max<double>(yy, y0);
                for (int xx = static_cast<int>(x0); xx < src.width && xx < x1; ++xx) {
                    const double wgt = wy * (std::min<double>(xx + 1, x1) - std::max<double>(xx, x0));
                    const uint8_t* p = &src.rgba[(static_cast<size_t>(yy) * src.width + xx) * 4];
                    for (int c = 0; c < 3; ++c) sum[c] += wgt * p[c];
                    // The weight test keeps a pixel that is merely touched at its border from
                    // emptying the output pixel.
                    if (wgt > 0 && p[3] == 0) empty = true;
                    area += wgt;
                }
            }
            for (int c = 0; c < 3; ++c) {
                // Divided by the area summed up, not by sx * sy, so rounding at the last row or
                // column does not darken the edge.
                out.rgba[(static_cast<size_t>(y) * w + x) * 4 + c] = static_cast<uint8_t>(std::lround(sum[c] / area));
            }
            if (empty) out.rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] = 0;
        }
    }
    return out;
}

// The window of a picture.
std::vector<uint8_t> crop(const Picture& p, const Geometry& g) {
    std::vector<uint8_t> out;
    for (int y = 0; y < g.height; ++y) {
        // The window must lie inside the picture; the geometry comes from the planner and is not
        // checked again here.
        const uint8_t* row = &p.rgba[(static_cast<size_t>(g.top + y) * p.width + g.left) * 4];
        out.insert(out.end(), row, row + static_cast<size_t>(g.width) * 4);
    }
    return out;
}

// PSNR of R, G, B over the pixels the reference shows (alpha not 0): a
// disposal to the background leaves giflib's composition empty there, where
// decoders differ in the colour they show.
double psnrShown(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
    // Output of the wrong size, or none, scores 0 and so fails each floor used below.
    if (actual.size() != expected.size() || actual.empty()) return 0.0;
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < actual.size(); i += 4) {
        // Skipped pixels also stay out of n, so they do not dilute the mean error.
        if (expected[i + 3] == 0) continue;
        for (int c = 0; c < 3; ++c) {
            const double d = static_cast<double>(actual[i + c]) - expected[i + c];
            sum += d * d;
            ++n;
        }
    }
    // Avoids a division by zero for identical pictures and for a reference with no visible pixel;
    // 99 stands for a perfect match.
    if (n == 0 || sum == 0) return 99.0;
    // A mean squared error of 65 gives 10 * log10(65025 / 65), about 30 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

kavro_giflib::DecodedGif readBack(const std::vector<uint8_t>& gif) {
    kavro_giflib::DecodedGif d = kavro_giflib::decode(gif);
    // A failed decode is reported but does not stop the test; the size checks after the call do
    // that.
    EXPECT_TRUE(d.ok);
    return d;
}

std::vector<uint8_t> coverStream(const std::vector<uint8_t>& src, int size, int flag) {
    int32_t n = 0;
    uint8_t* bytes = KavroContactBuffer(src.data(), static_cast<int32_t>(src.size()), size, flag, &n);
    return adopt(bytes, n);
}

std::vector<uint8_t> rectStream(const std::vector<uint8_t>& src, int flag, int dw, int dh, int x, int y, int w, int h) {
    int32_t n = 0;
    // A dw and dh of 0 leave the picture at its own size, and the rectangle is then cut from that.
    uint8_t* bytes = KavroContactRectResizeBuffer(src.data(), static_cast<int32_t>(src.size()), flag, dw, dh, x, y, w,
                                                  h, &n);
    return adopt(bytes, n);
}

TEST(ContactOracle, JpegWindowsMatchLibjpegTurboResampledAndCropped) {
    struct Case {
        // A row uses either size or the rectangle, chosen by rw > 0. The floors sit about half a
        // dB under the measured values in the comments, so a small drift passes and a real loss of
        // quality does not.
        int w, h, size;  // cover
        int dw, dh, x, y, rw, rh;  // or rectangle (rw > 0)
        int flag;
        double floor;
    } cases[] = {
        {200, 100, 80, 0, 0, 0, 0, 0, 0, 0, 33.2},      // 80 x 80 at (40, 0) of 160 x 80 (measured 33.75 dB)
        {300, 100, 150, 0, 0, 0, 0, 0, 0, 0, 34.4},     // own scale, 150 x 100 at (75, 0) (34.95)
        {320, 240, 200, 0, 0, 0, 0, 0, 0, 1, 35.7},     // Wu (36.21)
        {320, 240, 0, 0, 0, 40, 30, 200, 150, 0, 34.5}, // rectangle at own size (35.06)
        {320, 240, 0, 240, 180, 20, 10, 200, 160, 0, 34.6},  // resized 3/4 and cut (35.14)
        {640, 480, 64, 0, 0, 0, 0, 0, 0, 0, 32.9},      // 85 x 64: far below half the source (33.39)
        {640, 480, 0, 120, 90, 10, 5, 100, 80, 1, 38.4},  // resized to 3/16 and cut, Wu (38.96)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " size " + std::to_string(c.size) + " rect " +
                     std::to_string(c.rw));
        const std::vector<uint8_t> jpeg = colourJpeg(c.w, c.h, static_cast<uint32_t>(c.w + c.h));
        ASSERT_FALSE(jpeg.empty());
        Geometry g;
        const kavro_contact::Request r = c.rw > 0 ? kavro_contact::resizeRectRequest(c.dw, c.dh, c.x, c.y, c.rw, c.rh)
                                                  : kavro_contact::coverRequest(c.size);
        // The planner called here supplies the reference's scale and window. Those are therefore
        // taken as given, and the comparison tests whether the pixels match that plan.
        ASSERT_TRUE(kavro_contact::planGeometry(c.w, c.h, r, &g));
        const std::vector<uint8_t> out =
            c.rw > 0 ? rectStream(jpeg, c.flag, c.dw, c.dh, c.x, c.y, c.rw, c.rh) : coverStream(jpeg, c.size, c.flag);
        const kavro_giflib::DecodedGif d = readBack(out);
        // For 300 x 100 and size 150 the window is 150 x 100, not square: the picture is not
        // enlarged, and (300 - 150) / 2 = 75 is its left edge.
        ASSERT_EQ(d.width, g.width);
        ASSERT_EQ(d.height, g.height);
        ASSERT_EQ(d.frames.size(), 1u);
        // GIF delays count hundredths of a second, so a still picture is shown for one second, and
        // as the next check shows, without a loop count.
        EXPECT_EQ(d.frames[0].delay, 100);
        EXPECT_EQ(d.loopCount, -1);
        EXPECT_EQ(d.frames[0].left, 0);
        EXPECT_EQ(d.frames[0].top, 0);
        // The order matters: the plan's window is in coordinates of the scaled picture, so the
        // resample comes before the crop.
        const std::vector<uint8_t> expected = crop(resample(oracleJpeg(jpeg), g.decodedWidth, g.decodedHeight), g);
        const double psnr = kavro_giflib::psnr(d.frames[0].screen, expected);
        std::printf("jpeg %dx%d -> %dx%d window %dx%d at (%d,%d) flag %d: PSNR %.2f dB\n", c.w, c.h, g.decodedWidth,
                    g.decodedHeight, g.width, g.height, g.left, g.top, c.flag, psnr);
        EXPECT_GE(psnr, c.floor);
    }
}

TEST(ContactOracle, CorpusPhotoContactMatchesLibjpegTurboResampledAndCropped) {
    KAVRO_REQUIRE_CORPUS();
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(kavro_test::readFile(kavro_test::corpusPath("jpeg/bench-large_image.jpg"), &jpeg));
    const Picture full = oracleJpeg(jpeg);
    ASSERT_GT(full.width, 0);
    for (int flag = 0; flag < 2; ++flag) {
        Geometry g;
        // The plan is made from the size the reference decoder found, which ties the window to the
        // real picture and not to numbers in the test.
        ASSERT_TRUE(kavro_contact::coverGeometry(full.width, full.height, 200, &g));
        const kavro_giflib::DecodedGif d = readBack(coverStream(jpeg, 200, flag));
        ASSERT_EQ(d.width, 200);
        ASSERT_EQ(d.height, 200);
        ASSERT_EQ(d.frames.size(), 1u);
        // One reference serves both flag values, so the two floors show the difference between the
        // quantizers.
        const double psnr = kavro_giflib::psnr(d.frames[0].screen, crop(resample(full, g.decodedWidth, g.decodedHeight), g));
        std::printf("bench-large_image %dx%d -> %dx%d window at (%d,%d) flag %d: PSNR %.2f dB\n", full.width,
                    full.height, g.decodedWidth, g.decodedHeight, g.left, g.top, flag, psnr);
        EXPECT_GE(psnr, flag == 0 ? 32.3 : 35.0);  // measured 32.83 (NeuQuant) and 35.53 dB (Wu)
    }
}

// A quarter turn of a picture: clockwise (EXIF orientation 6) or counter-clockwise (8).
Picture quarterTurn(const Picture& src, bool clockwise) {
    Picture out;
    // Width and height change places: a 48 x 32 source gives a 32 x 48 result.
    out.width = src.height, out.height = src.width;
    out.rgba.resize(src.rgba.size());
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            // Works back from the output pixel to its source. For a 48 x 32 source, output (0, 0)
            // comes from (0, 31), the bottom left corner, when clockwise, and from (47, 0), the
            // top right one, when counter-clockwise.
            const int sx = clockwise ? y : src.width - 1 - y;
            const int sy = clockwise ? src.height - 1 - x : x;
            std::memcpy(&out.rgba[(static_cast<size_t>(y) * out.width + x) * 4],
                        &src.rgba[(static_cast<size_t>(sy) * src.width + sx) * 4], 4);
        }
    }
    return out;
}

TEST(ContactOracle, QuarterTurnedPhotoIsCutFromItsTurnedPicture) {
    // EXIF orientations 6 and 8: the decoder turns the picture, so the window
    // is planned on the turned size (32 x 48 for these 48 x 32 files).
    struct Case {
        const char* file;
        bool clockwise;
    } cases[] = {{"exif_intel.jpg", true}, {"exif_plain.jpg", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(kavro_test::readFile(std::string(KAVRO_SOURCE_DIR) + "/tests/jpeg/fixtures/" + c.file, &jpeg));
        // The turn is applied here because the reference decode keeps the stored orientation.
        const Picture turned = quarterTurn(oracleJpeg(jpeg), c.clockwise);
        Geometry g;
        // On the turned 32 x 48 size the cut falls on the height; on the stored 48 x 32 it would
        // fall on the width and show another part of the picture.
        ASSERT_TRUE(kavro_contact::coverGeometry(turned.width, turned.height, 24, &g));
        const kavro_giflib::DecodedGif d = readBack(coverStream(jpeg, 24, 1));
        ASSERT_EQ(d.width, 24);
        ASSERT_EQ(d.height, 24);
        ASSERT_EQ(d.frames.size(), 1u);
        const double psnr =
            kavro_giflib::psnr(d.frames[0].screen, crop(resample(turned, g.decodedWidth, g.decodedHeight), g));
        std::printf("%s turned: %dx%d -> %dx%d window at (%d,%d): PSNR %.2f dB\n", c.file, turned.width,
                    turned.height, g.decodedWidth, g.decodedHeight, g.left, g.top, psnr);
        EXPECT_GE(psnr, 34.0);  // measured 34.59 and 34.58 dB; planned on the unturned size: a letterboxed sliver
    }
}

// Giflib's composition of the source after each frame, resampled and cut as
// the transcode cuts it.
std::vector<std::vector<uint8_t>> referenceFrames(const std::vector<uint8_t>& gif, const Geometry& g) {
    // The reference decoder composes the source at full size first, so disposal and overlap are
    // settled before scaling. The transcode's output is composed in the same way after it, and the
    // two should agree.
    const kavro_giflib::DecodedGif src = kavro_giflib::decode(gif);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : src.frames) {
        // Each screen is the whole canvas after that frame, not the frame's own rectangle, so one
        // window fits all of them.
        Picture p{src.width, src.height, f.screen};
        out.push_back(crop(resample(p, g.decodedWidth, g.decodedHeight), g));
    }
    return out;
}

TEST(ContactOracle, GifFramesKeepTheirStructureAndMatchGiflibsComposition) {
    // The rectangles cover a full frame, small and edge-touching ones, and the disposals 1, 2 and
    // 3. The fifth, x from 140 to 160, misses the window in the first three cases and is inside it
    // in the last.
    const std::vector<GifFrameSpec> frames = {
        {0, 0, 160, 120, 70, 1, 1},  {40, 20, 30, 40, 120, 1, 2}, {0, 0, 50, 30, 200, 2, 3},
        {20, 60, 90, 50, 60, 3, 4},  {140, 0, 20, 120, 90, 1, 5}, {10, 10, 140, 100, 30, 1, 6},
    };
    const std::vector<uint8_t> gif = makeGif(160, 120, frames);
    struct Case {
        int dw, dh, x, y, w, h, flag;
        double floor;
    } cases[] = {
        {0, 0, 30, 10, 100, 100, 0, 32.5},  // own size (measured 33.05 dB)
        {0, 0, 30, 10, 100, 100, 1, 46.5},  // Wu (47.17)
        {80, 60, 10, 5, 60, 50, 0, 29.2},   // half size (29.79)
        {0, 0, 0, 0, 160, 120, 0, 33.5},    // the whole screen (34.17)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rect " + std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h) + " of " + std::to_string(c.dw) + "x" + std::to_string(c.dh) + " flag " +
                     std::to_string(c.flag));
        Geometry g;
        // The plan is made on the 160 x 120 screen, not on a frame's size, so it holds for all
        // frames.
        ASSERT_TRUE(kavro_contact::planGeometry(160, 120, kavro_contact::resizeRectRequest(c.dw, c.dh, c.x, c.y, c.w, c.h), &g));
        const kavro_giflib::DecodedGif d = readBack(rectStream(gif, c.flag, c.dw, c.dh, c.x, c.y, c.w, c.h));
        ASSERT_EQ(d.width, c.w);
        ASSERT_EQ(d.height, c.h);
        // A frame that misses the window must still be written, or its delay would be lost and the
        // animation would run short.
        ASSERT_EQ(d.frames.size(), frames.size());
        // makeGif was called with its default repeat of 0, which must survive the transcode.
        EXPECT_EQ(d.loopCount, 0);
        const std::vector<std::vector<uint8_t>> expected = referenceFrames(gif, g);
        double worst = 99;
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto& f = d.frames[i];
            // The source times are in milliseconds and the GIF's in hundredths of a second: 70
            // becomes 7.
            EXPECT_EQ(f.delay, frames[i].delayMs / 10) << i;
            // The frame's intersection with the window, or the whole window
            // kept in place when it misses the window.
            const int scaleX = g.decodedWidth, scaleY = g.decodedHeight;
            // Both edges are scaled and rounded down, not the width. At half size the fourth
            // frame, 20 to 110 by 60 to 110, becomes 10 to 55 by 30 to 55. With the window at (10,
            // 5) it is expected at (0, 25), 45 x 25.
            const int fl = static_cast<int>(static_cast<int64_t>(frames[i].left) * scaleX / 160);
            const int fr = static_cast<int>(static_cast<int64_t>(frames[i].left + frames[i].width) * scaleX / 160);
            const int ft = static_cast<int>(static_cast<int64_t>(frames[i].top) * scaleY / 120);
            const int fb = static_cast<int>(static_cast<int64_t>(frames[i].top + frames[i].height) * scaleY / 120);
            // The intersection is taken in coordinates of the scaled screen; g.left and g.top are
            // subtracted further down to get positions inside the window.
            const int l = std::max(fl, g.left), r = std::min(fr, g.left + g.width);
            const int t = std::max(ft, g.top), b = std::min(fb, g.top + g.height);
            // An empty intersection includes edges that just meet: at half size the fifth frame
            // starts at 70, where the window ends.
            if (r <= l || b <= t) {
                EXPECT_EQ(f.left, 0) << i;
                EXPECT_EQ(f.width, c.w) << i;
                EXPECT_EQ(f.disposal, 1) << i;
            } else {
                // Each edge may be rounded one pixel either way, so a position may be off by 1 and
                // a width or height, having two edges, by 2.
                EXPECT_NEAR(f.left, l - g.left, 1) << i;
                EXPECT_NEAR(f.top, t - g.top, 1) << i;
                EXPECT_NEAR(f.width, r - l, 2) << i;
                EXPECT_NEAR(f.height, b - t, 2) << i;
                EXPECT_EQ(f.disposal, frames[i].disposal) << i;
            }
            // The third frame's disposal to the background leaves empty pixels in the compositions
            // that follow, so the comparison has to skip those.
            const double psnr = psnrShown(f.screen, expected[i]);
            // Kept for the printed line; each frame is held to the floor on its own.
            worst = std::min(worst, psnr);
            EXPECT_GE(psnr, c.floor) << "frame " << i;
        }
        std::printf("gif rect %d,%d %dx%d of %dx%d flag %d: worst frame PSNR %.2f dB\n", c.x, c.y, c.w, c.h,
                    g.decodedWidth, g.decodedHeight, c.flag, worst);
    }
}

}  // namespace
