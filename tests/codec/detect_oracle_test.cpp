// Detection of the corpus compared with independent readers: libjpeg-turbo's
// header reader for JPEG and giflib's full read for GIF.
#include <gtest/gtest.h>

#include <kavrofenk.h>

#include "codec_inputs.h"
#include "test_support.h"

#include <csetjmp>
#include <cstdio>
#include <gif_lib.h>
#include <jpeglib.h>

using namespace kavro_codec_test;

namespace {

// The defaults stand for a header that could not be read: ok is false and the numbers are 0. The
// sampling fields hold the largest factors over all components, as the library under test reports
// them.
struct JpegHeader {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    int maxH = 0;
    int maxV = 0;
    bool progressive = false;
    bool arithmetic = false;
    int precision = 0;
    int restartInterval = 0;
};

// The error manager must stay the first member. libjpeg knows only a pointer to it, and
// onJpegError casts that pointer back to the whole struct to reach the jump buffer.
struct ErrorExit {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires that this handler does not return, and its default one ends the process. The
// jump leads back into libjpegHeader, which then goes straight to its cleanup.
void onJpegError(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorExit*>(cinfo->err)->jump, 1); }
void quietMessage(j_common_ptr) {}

JpegHeader libjpegHeader(const Bytes& data) {
    JpegHeader h;
    jpeg_decompress_struct cinfo;
    ErrorExit err;
    // jpeg_std_error fills in the defaults, so the two handlers must be replaced after it. All of
    // this comes before jpeg_create_decompress, which already reports its errors through the
    // manager.
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    err.mgr.output_message = quietMessage;
    jpeg_create_decompress(&cinfo);
    // setjmp returns 0 on the first pass and 1 after a jump from the error handler, which skips
    // the block.
    if (setjmp(err.jump) == 0) {
        jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
        // TRUE makes a file that holds only tables an error, so success means that a frame header
        // was read.
        if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
            h.ok = true;
            h.width = static_cast<int>(cinfo.image_width);
            h.height = static_cast<int>(cinfo.image_height);
            h.components = cinfo.num_components;
            for (int i = 0; i < cinfo.num_components; ++i) {
                h.maxH = std::max(h.maxH, cinfo.comp_info[i].h_samp_factor);
                h.maxV = std::max(h.maxV, cinfo.comp_info[i].v_samp_factor);
            }
            h.progressive = cinfo.progressive_mode != 0;
            h.arithmetic = cinfo.arith_code != 0;
            h.precision = cinfo.data_precision;
            h.restartInterval = static_cast<int>(cinfo.restart_interval);
        }
    }
    // Reached after a good read and after an error jump alike, so libjpeg's memory is released on
    // both paths.
    jpeg_destroy_decompress(&cinfo);
    return h;
}

}  // namespace

TEST(DetectionOracle, JpegCorpusMatchesLibjpegHeaders) {
    KAVRO_REQUIRE_CORPUS();
    int compared = 0;
    for (const std::string& path : kavro_test::corpusFiles("jpeg", ".jpg")) {
        SCOPED_TRACE(path);
        Bytes data;
        ASSERT_TRUE(kavro_test::readFile(path, &data));
        JpegHeader ref = libjpegHeader(data);
        if (!ref.ok) {
            // Not a JPEG to libjpeg (the corpus holds a PNG under a .jpg name): not one here either.
            EXPECT_NE(detect(Kind::CallerMemory, data).type, KAVROFENK_IMAGE_JPEG);
            continue;
        }
        // Frames this library reads: 8-bit Huffman-coded sequential or progressive.
        bool supported = ref.precision == 8 && !ref.arithmetic;
        // The product is taken in 64 bits: the largest JPEG size, 65535 x 65535, does not fit in
        // 32 signed bits. The limit itself is allowed, so 5000 x 5000 still passes.
        bool withinLimits = static_cast<uint64_t>(ref.width) * static_cast<uint64_t>(ref.height) <= 25000000u;
        for (Kind kind : {Kind::Path, Kind::CallerMemory, Kind::Callbacks}) {
            SCOPED_TRACE(kindName(kind));
            Detection r = detect(kind, data);
            if (!supported) {
                EXPECT_EQ(r.type, KAVROFENK_IMAGE_UNKNOWN);
                continue;
            }
            // A picture over the limit is reported as unknown, but its header was read, so the
            // size and layout checks below still apply. An unsupported frame has left the loop
            // body before this point.
            EXPECT_EQ(r.type, withinLimits ? KAVROFENK_IMAGE_JPEG : KAVROFENK_IMAGE_UNKNOWN);
            EXPECT_EQ(r.info.width, ref.width);
            EXPECT_EQ(r.info.height, ref.height);
            EXPECT_EQ(r.info.frameCount, 1);
            EXPECT_EQ(r.info.layoutFlag, ref.progressive ? 1 : 0);
            EXPECT_EQ(r.info.restartInterval, ref.restartInterval);
            EXPECT_EQ(r.info.streamSize, static_cast<int32_t>(data.size()));
            // The components of a progressive frame are not examined.
            EXPECT_EQ(r.info.componentCount, ref.progressive ? 0 : ref.components);
            EXPECT_EQ(r.info.maxH, ref.progressive ? 0 : ref.maxH);
            EXPECT_EQ(r.info.maxV, ref.progressive ? 0 : ref.maxV);
        }
        ++compared;
    }
    // A missing or nearly empty folder would let the loop pass without comparing anything; this
    // count prevents that.
    EXPECT_GT(compared, 20);
}

// The corpus keeps a PNG rendering beside many of its JPEG files: the PNG
// header detected here must give the size libjpeg reads from the JPEG.
TEST(DetectionOracle, CorpusPngRenderingsHaveTheirJpegSize) {
    KAVRO_REQUIRE_CORPUS();
    int compared = 0;
    for (const std::string& png : kavro_test::corpusFiles("jpeg", ".png")) {
        // Swaps the last four characters, so a.png is looked up as a.jpg. A rendering without such
        // a neighbour is skipped, and so is one whose JPEG libjpeg refuses.
        std::string jpg = png.substr(0, png.size() - 4) + ".jpg";
        Bytes jpegData;
        Bytes pngData;
        if (!kavro_test::readFile(jpg, &jpegData)) continue;
        ASSERT_TRUE(kavro_test::readFile(png, &pngData));
        SCOPED_TRACE(png);
        JpegHeader ref = libjpegHeader(jpegData);
        if (!ref.ok) continue;
        // The two sizes come from different files and different readers, so agreement does not
        // depend on the JPEG parser of the library under test.
        Detection r = detect(Kind::CallerMemory, pngData);
        EXPECT_EQ(r.type, KAVROFENK_IMAGE_PNG);
        EXPECT_EQ(r.info.width, ref.width);
        EXPECT_EQ(r.info.height, ref.height);
        ++compared;
    }
    EXPECT_GT(compared, 10);
}

TEST(DetectionOracle, GifCorpusMatchesGiflib) {
    KAVRO_REQUIRE_CORPUS();
    int compared = 0;
    for (const char* folder : {"gif", "gif-bad"}) {
        for (const std::string& path : kavro_test::corpusFiles(folder, ".gif")) {
            SCOPED_TRACE(path);
            Bytes data;
            ASSERT_TRUE(kavro_test::readFile(path, &data));
            int error = 0;
            GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
            // The open can succeed and the full read still fail. In that case gif is not null and
            // its image count tells how far giflib came.
            bool slurped = gif != nullptr && DGifSlurp(gif) == GIF_OK;
            bool good = std::string(folder) == "gif";
            // Only the good folder has to be readable. Files in the other one may go either way,
            // and those giflib does read are compared just as strictly.
            if (good) {
                ASSERT_TRUE(slurped) << "the good corpus reads in giflib";
            }
            for (Kind kind : {Kind::Path, Kind::CallerMemory, Kind::Callbacks}) {
                SCOPED_TRACE(kindName(kind));
                Detection r = detect(kind, data);
                if (!slurped) {
                    // giflib gives up; detection may still count what it walked, but never more
                    // images than giflib had met when it gave up.
                    EXPECT_LE(r.info.frameCount, gif != nullptr ? gif->ImageCount : 0);
                    continue;
                }
                EXPECT_EQ(r.info.width, gif->SWidth);
                EXPECT_EQ(r.info.height, gif->SHeight);
                EXPECT_EQ(r.info.frameCount, gif->ImageCount);
                // The type follows from the number of images: none is unknown, one is a still GIF,
                // two or more are an animation.
                ImageType expected = gif->ImageCount == 0   ? KAVROFENK_IMAGE_UNKNOWN
                                     : gif->ImageCount == 1 ? KAVROFENK_IMAGE_GIF
                                                            : KAVROFENK_IMAGE_AGIF;
                // The size rule overrides the image count: a side of 0 or above 5000 makes the
                // file unknown, however many images it holds. A side of exactly 5000 is still
                // accepted.
                if (gif->SWidth > 5000 || gif->SHeight > 5000 || gif->SWidth == 0 || gif->SHeight == 0) {
                    expected = KAVROFENK_IMAGE_UNKNOWN;
                }
                EXPECT_EQ(r.type, expected);
            }
            if (slurped) ++compared;
            // Closed whenever the open succeeded, even if the read failed, and only after the last
            // comparison, since closing frees the counts and sizes used above.
            if (gif != nullptr) DGifCloseFile(gif, &error);
        }
    }
    EXPECT_GE(compared, 10);
}
