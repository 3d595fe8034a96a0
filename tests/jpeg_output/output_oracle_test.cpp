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

#include "tests/jpeg_output/libjpeg_oracle.h"
#include "tests/jpeg_output/output_harness.h"
#include "tests/jpeg_output/output_model.h"
#include "tests/support/test_support.h"

using namespace jpeg_output_test;

namespace {

// One decode() call fills either `planes` or `pixels`, so a comparison needs two of these. The
// sampling factors default to 1 because setupFor copies three of them even for a gray image.
struct Decoded {
    int w = 0, h = 0, comps = 0;
    uint8_t hs[3] = {1, 1, 1}, vs[3] = {1, 1, 1};
    std::vector<Plane> planes;   // raw component planes
    std::vector<uint8_t> pixels; // RGB or gray, w x h
};

// raw: the component planes; otherwise the RGB (or gray) picture.
bool decode(const std::string& path, bool raw, Decoded* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    jpeg_decompress_struct cinfo;
    JpegErrorExit err;
    installErrorExit(&cinfo, &err);
    // Errors raised by libjpeg later in this function land here. The false result is the same as
    // for an unsuitable image, and the test skips both.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    bool ok = (cinfo.jpeg_color_space == JCS_YCbCr && cinfo.num_components == 3) ||
              (cinfo.jpeg_color_space == JCS_GRAYSCALE && cinfo.num_components == 1);
    // Caps the picture at 4 million pixels: 2000 x 2000 is accepted, 2001 x 2000 is not.
    ok = ok && static_cast<long>(cinfo.image_width) * cinfo.image_height <= 4000000;
    // The factors must divide the maximum so that upsampling can repeat samples a whole number of
    // times: 1 against 2 repeats twice, while 2 against 3 is rejected.
    for (int c = 0; ok && c < cinfo.num_components; ++c)
        ok = cinfo.max_h_samp_factor % cinfo.comp_info[c].h_samp_factor == 0 &&
             cinfo.max_v_samp_factor % cinfo.comp_info[c].v_samp_factor == 0;
    if (!ok) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(f);
        return false;
    }
    out->w = static_cast<int>(cinfo.image_width);
    out->h = static_cast<int>(cinfo.image_height);
    out->comps = cinfo.num_components;
    for (int c = 0; c < out->comps; ++c) {
        out->hs[c] = static_cast<uint8_t>(cinfo.comp_info[c].h_samp_factor);
        out->vs[c] = static_cast<uint8_t>(cinfo.comp_info[c].v_samp_factor);
    }
    // These settings go between jpeg_read_header, which sets the defaults, and
    // jpeg_start_decompress, which acts on them.
    cinfo.dct_method = JDCT_ISLOW;
    // Chroma is then repeated instead of interpolated, as in the model the test compares with.
    // Interpolated chroma would break the tolerance of 1.
    cinfo.do_fancy_upsampling = FALSE;
    if (raw) {
        // Skips upsampling and colour conversion, so the samples come straight from the inverse
        // DCT.
        cinfo.raw_data_out = TRUE;
        jpeg_start_decompress(&cinfo);
        // jpeg_read_raw_data delivers a whole iMCU row per call: for 4:2:0 that is 16 luma rows
        // and 8 rows of each chroma plane.
        int rowsPerPass = cinfo.max_v_samp_factor * DCTSIZE;
        std::vector<std::vector<std::vector<uint8_t>>> store(static_cast<size_t>(out->comps));
        out->planes.resize(static_cast<size_t>(out->comps));
        for (int c = 0; c < out->comps; ++c) {
            jpeg_component_info* comp = &cinfo.comp_info[c];
            // The plane size without block padding: a 17-pixel-wide 4:2:0 image has chroma planes
            // 9 samples wide.
            out->planes[c].w = static_cast<int>(comp->downsampled_width);
            out->planes[c].h = static_cast<int>(comp->downsampled_height);
        }
        // Each raw read advances output_scanline by a full iMCU row, so the last pass may go
        // beyond the image height.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPARRAY arrays[3];
            std::vector<std::vector<JSAMPROW>> pointers(static_cast<size_t>(out->comps));
            for (int c = 0; c < out->comps; ++c) {
                jpeg_component_info* comp = &cinfo.comp_info[c];
                int n = comp->v_samp_factor * DCTSIZE;
                // libjpeg writes whole blocks, so a 9-sample row needs a 16-byte buffer.
                size_t width = comp->width_in_blocks * DCTSIZE;
                for (int i = 0; i < n; ++i) {
                    store[c].emplace_back(width);
                    pointers[c].push_back(store[c].back().data());
                }
                arrays[c] = pointers[c].data();
            }
            // The row vectors must not move while libjpeg writes them.
            for (int c = 0; c < out->comps; ++c) {
                int n = cinfo.comp_info[c].v_samp_factor * DCTSIZE;
                // Appending to store[c] can relocate its row vectors, so the pointers are taken
                // again once the pass has all its rows. They are the last n: in a second pass with
                // n = 16, rows 16 to 31. arrays[c] stays valid because the elements of pointers[c]
                // are overwritten in place.
                for (int i = 0; i < n; ++i) pointers[c][i] = store[c][store[c].size() - n + i].data();
            }
            jpeg_read_raw_data(&cinfo, arrays, static_cast<JDIMENSION>(rowsPerPass));
        }
        for (int c = 0; c < out->comps; ++c) {
            Plane& p = out->planes[c];
            p.px.resize(static_cast<size_t>(p.w) * p.h);
            // Copies the real width and height, dropping the padding on the right and the surplus
            // rows at the bottom.
            for (int y = 0; y < p.h; ++y) std::memcpy(&p.px[static_cast<size_t>(y) * p.w], store[c][y].data(), p.w);
        }
    } else {
        cinfo.out_color_space = out->comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_start_decompress(&cinfo);
        // output_components is set by jpeg_start_decompress, so the stride cannot be worked out
        // earlier.
        size_t stride = static_cast<size_t>(out->w) * cinfo.output_components;
        out->pixels.resize(stride * out->h);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = &out->pixels[stride * cinfo.output_scanline];
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    }
    // libjpeg treats finishing before the last scanline as an error, so both branches above read
    // the picture to its end.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

// Describes the decoded image to the output stage, with its own sampling factors, so that the raw
// planes can be passed on unscaled.
StageSetup setupFor(const Decoded& img, uint32_t format) {
    StageSetup s;
    s.width = img.w;
    s.height = img.h;
    s.comps = img.comps;
    s.colorSpace = img.comps == 1 ? FENKJ_CS_GRAY : FENKJ_CS_YCBCR;
    for (int c = 0; c < 3; ++c) {
        s.h[c] = img.hs[c];
        s.v[c] = img.vs[c];
    }
    s.format = format;
    return s;
}

// Joins the planes in component order without gaps: a 4x4 4:2:0 image gives 16 + 4 + 4 = 24 bytes.
std::vector<uint8_t> concat(const std::vector<Plane>& planes) {
    std::vector<uint8_t> all;
    for (const Plane& p : planes) all.insert(all.end(), p.px.begin(), p.px.end());
    return all;
}

TEST(OutputOracle, CorpusImagesThroughTheOutputStage) {
    KAVRO_REQUIRE_CORPUS();
    // libjpeg-turbo looks at this variable when it sets up its SIMD support, so it must be set
    // before the first decode.
    setenv("JSIMD_FORCENONE", "1", 1);
    int images = 0, yuvChecks = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        Decoded raw, ref;
        // The file is decoded twice, for the planes and for the finished picture. An image that
        // fails either decode is not counted.
        if (!decode(path, true, &raw) || !decode(path, false, &ref)) continue;
        SCOPED_TRACE(path);
        ++images;
        // Gray images are checked in format 4, colour images in format 7, which has 4 bytes per
        // pixel.
        uint32_t format = raw.comps == 1 ? 4 : 7;
        Harness hs(setupFor(raw, format));
        ASSERT_EQ(hs.initStatus(), FENKJ_STATUS_OK);
        ASSERT_TRUE(hs.run(raw.planes));
        const uint8_t* got = hs.buffer().data();
        if (raw.comps == 1) {
            ASSERT_EQ(std::memcmp(got, ref.pixels.data(), ref.pixels.size()), 0);
        } else {
            JpegDecoder* d = hs.decoder();
            // The expected picture is built from the same raw planes, with chroma repeated to full
            // size, so an exact match tests the output stage apart from libjpeg's colour
            // conversion.
            FullImage full = upsampleByReplication(raw.planes, raw.hs, raw.vs, d->maxH, d->maxV, raw.w, raw.h);
            std::vector<uint8_t> want =
                expectedBuffer(7, wholeModel(full, 0, 0, raw.w, raw.h, PairChroma::kFirstPixel), raw.w, raw.h, 0, 0, 0x5A);
            ASSERT_EQ(std::memcmp(got, want.data(), want.size()), 0);
            int worst = 0;
            // `i` steps through 3-byte RGB and `p` through 4-byte RGBA. The fourth byte is left
            // out here, having been covered by the exact comparison above.
            for (size_t i = 0, p = 0; i < ref.pixels.size(); i += 3, p += 4)
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[p + k] - ref.pixels[i + k]));
            EXPECT_LE(worst, 1);
        }
        // The planar layouts that hold the planes unchanged.
        bool is420 = raw.comps == 3 && raw.hs[0] == 2 && raw.vs[0] == 2 && raw.hs[1] == 1 && raw.vs[1] == 1 &&
                     raw.hs[2] == 1 && raw.vs[2] == 1;
        // Equal factors are what matters, not their value: three components at 2x2 are
        // unsubsampled just as at 1x1.
        bool is444 = raw.comps == 3 && raw.hs[0] == raw.hs[1] && raw.hs[1] == raw.hs[2] && raw.vs[0] == raw.vs[1] &&
                     raw.vs[1] == raw.vs[2];
        if (is420 || is444) {
            Harness yuv(setupFor(raw, is420 ? 2 : 15));
            ASSERT_EQ(yuv.initStatus(), FENKJ_STATUS_OK);
            ASSERT_TRUE(yuv.run(raw.planes));
            std::vector<uint8_t> want = concat(raw.planes);
            // Checked before the comparison, which reads want.size() bytes from both buffers.
            ASSERT_EQ(want.size(), yuv.buffer().size());
            EXPECT_EQ(std::memcmp(yuv.buffer().data(), want.data(), want.size()), 0);
            ++yuvChecks;
        }
    }
    std::printf("%d images, %d planar checks\n", images, yuvChecks);
    // Unsuitable files are skipped silently, so these minimum counts keep the test from passing
    // with little or nothing compared.
    EXPECT_GT(images, 20);
    EXPECT_GT(yuvChecks, 5);
}

}  // namespace
