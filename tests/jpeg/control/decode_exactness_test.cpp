// Whole-image decoding against libjpeg-turbo (scalar build, accurate integer IDCT,
// no fancy upsampling): raw planes bit for bit, RGB through the decoder's colour
// formula, and every output layout at full size.
#include "tests/jpeg/support/decode_fixtures.h"
#include "tests/jpeg/support/decode_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace kavro_decode_test;

namespace {

std::string label(const Layout& l, Size s, uint32_t format) {
    return std::string(l.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " format " +
           std::to_string(format);
}

}  // namespace

// Gray output, I420 of 4:2:0 images and planar 4:4:4 of 4:4:4 images are the raw
// planes; restart intervals of one MCU and of 7 MCUs change nothing.
TEST(JpegDecodeExactness, PlanesEqualLibjpegRawPlanes) {
    for (const PlaneCase& c : kPlaneCases)
        for (Size s : kSizes)
            for (unsigned restart : {0u, 1u, 7u}) {
                std::vector<uint8_t> jpeg = fixture(c.layout, s, restart);
                Planes planes;
                ASSERT_TRUE(oracleRaw(jpeg, &planes));
                DecodeOptions o;
                o.format = c.format;
                DecodeResult r = decode(jpeg, s.w, s.h, o);
                ASSERT_EQ(r.result, 1) << label(c.layout, s, c.format) << " restart " << restart;
                std::vector<uint8_t> expected;
                for (int k = 0; k < planes.components; ++k)
                    expected.insert(expected.end(), planes.plane[k].begin(), planes.plane[k].end());
                EXPECT_EQ(r.pixels, expected) << label(c.layout, s, c.format) << " restart " << restart;
            }
}

// RGBA, BGRA and RGB565 equal libjpeg-turbo's raw planes through the decoder's colour
// formula, and RGBA lies within 1 of libjpeg-turbo's own RGB output.
TEST(JpegDecodeExactness, RgbFormatsFollowRawPlanesAndLibjpegRgb) {
    for (const Layout& l : kLayouts)
        for (Size s : kSizes) {
            std::vector<uint8_t> jpeg = fixture(l, s, l.components == 3 ? 5 : 0);
            Planes planes;
            ASSERT_TRUE(oracleRaw(jpeg, &planes));
            for (uint32_t format : {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_BGRA8888, KAVROFENK_FORMAT_RGB565}) {
                DecodeOptions o;
                o.format = format;
                DecodeResult r = decode(jpeg, s.w, s.h, o);
                ASSERT_EQ(r.result, 1) << label(l, s, format);
                EXPECT_EQ(r.pixels, modelFullSize(planes, format, true)) << label(l, s, format);
            }
            DecodeResult r = decode(jpeg, s.w, s.h);
            std::vector<uint8_t> rgb;
            int w = 0, h = 0, comps = 0;
            ASSERT_TRUE(oracleDecode(jpeg, &rgb, &w, &h, &comps));
            int worst = 0;
            for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
                for (int k = 0; k < 3; ++k) {
                    int ours = r.pixels[4 * i + k];
                    int theirs = rgb[i * comps + (comps == 1 ? 0 : k)];
                    worst = std::max(worst, std::abs(ours - theirs));
                }
            EXPECT_LE(worst, 1) << label(l, s, KAVROFENK_FORMAT_RGBA8888);
        }
}

// Every format on every layout at full size: the writers' layout (checked against a
// model of the raw planes) or a clean failure, in a buffer of exactly the format's
// size followed by a guard page.
TEST(JpegDecodeExactness, OutputFormatTable) {
    const uint32_t formats[] = {0, 7, 8, 5, 4, 2, 18, 19, 17, 3, 14, 15};
    for (const Layout& l : kLayouts)
        for (Size s : {kSizes[0], kSizes[1]})
            for (uint32_t format : formats) {
                std::vector<uint8_t> jpeg = fixture(l, s);
                Planes planes;
                ASSERT_TRUE(oracleRaw(jpeg, &planes));
                DecodeOptions o;
                o.format = format;
                DecodeResult r = decode(jpeg, s.w, s.h, o);
                const bool gray = l.components == 1;
                // No writer lays out gray from YCbCr, or ARGB and planar 4:4:0 / 4:4:4 from
                // gray (ARGB of a YCbCr image comes from the full-size writer).
                const bool refused = gray ? (format == 5 || format == 14 || format == 15) : format == 4;
                if (refused) {
                    EXPECT_EQ(r.result, 0) << label(l, s, format);
                    EXPECT_NE(r.error, 0) << label(l, s, format);
                    continue;
                }
                ASSERT_EQ(r.result, 1) << label(l, s, format);
                EXPECT_EQ(r.pixels, modelFullSize(planes, format, true)) << label(l, s, format);
            }
}
