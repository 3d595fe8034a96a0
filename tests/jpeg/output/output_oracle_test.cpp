// The output stage on real images: libjpeg-turbo's raw component planes (accurate
// integer IDCT, no SIMD) handed to our output stage at full size. RGBA8888 must be the
// planes through this system's colour formula exactly and within 1 of libjpeg-turbo's
// own RGB output (which rounds where ours floors); gray, I420 from 4:2:0 and planar
// 4:4:4 from 4:4:4 must be its planes byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "tests/jpeg/support/libjpeg_oracle.h"
#include "tests/jpeg/support/output_harness.h"
#include "tests/jpeg/support/output_model.h"
#include "tests/support/test_support.h"

using namespace jpeg_output_test;
using namespace kavro_jpeg_test;

namespace {

std::vector<uint8_t> concat(const std::vector<Plane>& planes) {
    std::vector<uint8_t> all;
    for (const Plane& p : planes) all.insert(all.end(), p.px.begin(), p.px.end());
    return all;
}

TEST(OutputOracle, CorpusImagesThroughTheOutputStage) {
    KAVRO_REQUIRE_CORPUS();
    setenv("JSIMD_FORCENONE", "1", 1);
    int images = 0, yuvChecks = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        Decoded raw, ref;
        if (!decodeWithLibjpeg(path, true, 4000000, &raw) || !decodeWithLibjpeg(path, false, 4000000, &ref)) continue;
        SCOPED_TRACE(path);
        ++images;
        uint32_t format = raw.comps == 1 ? 4 : 7;
        Harness hs(stageSetupFor(raw, format));
        ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
        ASSERT_TRUE(hs.run(raw.planes));
        const uint8_t* got = hs.buffer().data();
        if (raw.comps == 1) {
            ASSERT_EQ(std::memcmp(got, ref.pixels.data(), ref.pixels.size()), 0);
        } else {
            JpegDecoder* d = hs.decoder();
            FullImage full = upsampleByReplication(raw.planes, raw.hs, raw.vs, d->maxH, d->maxV, raw.w, raw.h);
            std::vector<uint8_t> want =
                expectedBuffer(7, wholeModel(full, 0, 0, raw.w, raw.h, PairChroma::kFirstPixel), raw.w, raw.h, 0, 0, 0x5A);
            ASSERT_EQ(std::memcmp(got, want.data(), want.size()), 0);
            int worst = 0;
            for (size_t i = 0, p = 0; i < ref.pixels.size(); i += 3, p += 4)
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[p + k] - ref.pixels[i + k]));
            EXPECT_LE(worst, 1);
        }
        // The planar layouts that hold the planes unchanged.
        bool is420 = raw.comps == 3 && raw.hs[0] == 2 && raw.vs[0] == 2 && raw.hs[1] == 1 && raw.vs[1] == 1 &&
                     raw.hs[2] == 1 && raw.vs[2] == 1;
        bool is444 = raw.comps == 3 && raw.hs[0] == raw.hs[1] && raw.hs[1] == raw.hs[2] && raw.vs[0] == raw.vs[1] &&
                     raw.vs[1] == raw.vs[2];
        if (is420 || is444) {
            Harness yuv(stageSetupFor(raw, is420 ? 2 : 15));
            ASSERT_EQ(yuv.initStatus(), FENKJ_STATUS_OK);
            ASSERT_TRUE(yuv.run(raw.planes));
            std::vector<uint8_t> want = concat(raw.planes);
            ASSERT_EQ(want.size(), yuv.buffer().size());
            EXPECT_EQ(std::memcmp(yuv.buffer().data(), want.data(), want.size()), 0);
            ++yuvChecks;
        }
    }
    std::printf("%d images, %d planar checks\n", images, yuvChecks);
    EXPECT_GT(images, 20);
    EXPECT_GT(yuvChecks, 5);
}

}  // namespace
