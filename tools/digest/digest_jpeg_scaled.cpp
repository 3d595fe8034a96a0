// Scaled JPEG decoding: 1/2, 1/4, 1/8, 3/8 and 1/16 decodes of generated images in
// several formats, rotated and cropped, resampled requests at or below half the
// source, and the sample-size pair, so that every target shows the same bytes.
#include "digest_jpeg_images.h"
#include "digest_registry.h"
#include "jpeg/control/control.h"
#include "tests/jpeg/support/scan_harness.h"

using namespace kavro_digest_jpeg;

namespace {

// Through the frame decoder, which keeps the decode mode for images below 1024
// pixels a side.
bool decodeInMode(const std::vector<uint8_t>& jpeg, uint32_t format, uint32_t options, int32_t mode, int w, int h,
                  std::vector<uint8_t>* out) {
    auto in = kavro_jpeg_test::Input::memory(jpeg, options);
    if (in == nullptr) return false;
    // Format and mode are written straight into the context, so both must be set before the frame
    // decoder runs.
    in->ctx->outputFormat = static_cast<OutputFormat>(format);
    in->ctx->decodeMode = mode;
    out->assign(bytesOf(format, w, h), 0);
    return FENKJ_DecodeFrame(in->ctx, &in->sb, out->data(), w, h) == 1;
}

}  // namespace

KAVRO_DIGEST_CASE(jpegHalfGray, "jpeg/scaled/gray-75x43-half-gray8") {
    // Scaled sizes round up: 75x43 halved is 37.5 x 21.5, requested as 38x22. A request rounded
    // down would no longer be the exact half.
    return decodeTo(generated(75, 43, 1, 1, 1, 31), KAVROFENK_FORMAT_GRAY8, KAVROFENK_OPT_FIT_EXACT, 38, 22, out);
}

KAVRO_DIGEST_CASE(jpegHalf444, "jpeg/scaled/444-66x50-half-yuv444p") {
    return decodeTo(generated(66, 50, 3, 1, 1, 32), KAVROFENK_FORMAT_YUV444P, KAVROFENK_OPT_FIT_EXACT, 33, 25, out);
}

KAVRO_DIGEST_CASE(jpegQuarter420, "jpeg/scaled/420-130x98-quarter-rgba") {
    return decodeTo(generated(130, 98, 3, 2, 2, 33), KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_FIT_EXACT, 33, 25, out);
}

KAVRO_DIGEST_CASE(jpegEighth422, "jpeg/scaled/422-77x61-eighth-i420") {
    // An eighth of 77x61 is 9.6 x 7.6, hence 10x8; with I420 output the chroma planes are 5x4.
    return decodeTo(generated(77, 61, 3, 2, 1, 34), KAVROFENK_FORMAT_I420, KAVROFENK_OPT_FIT_EXACT, 10, 8, out);
}

KAVRO_DIGEST_CASE(jpegEighth440, "jpeg/scaled/440-90x70-eighth-rgb565") {
    return decodeTo(generated(90, 70, 3, 1, 2, 35), KAVROFENK_FORMAT_RGB565, KAVROFENK_OPT_FIT_EXACT, 12, 9, out);
}

KAVRO_DIGEST_CASE(jpegThreeEighths, "jpeg/scaled/420-120x88-3of8-mode2-rgba") {
    // Here 3/8 divides evenly: 120 * 3 / 8 = 45 and 88 * 3 / 8 = 33.
    return decodeInMode(generated(120, 88, 3, 2, 2, 36), KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_FIT_EXACT, 2, 45,
                        33, out);
}

KAVRO_DIGEST_CASE(jpegSixteenth420, "jpeg/scaled/420-200x136-16th-mode3-bgra") {
    // A sixteenth of 200x136 is 12.5 x 8.5, rounded up to 13x9; the mode 3 cases below round the
    // same way.
    return decodeInMode(generated(200, 136, 3, 2, 2, 37), KAVROFENK_FORMAT_BGRA8888, KAVROFENK_OPT_FIT_EXACT, 3, 13,
                        9, out);
}

KAVRO_DIGEST_CASE(jpegSixteenth444, "jpeg/scaled/444-90x72-16th-mode3-yuv444p") {
    return decodeInMode(generated(90, 72, 3, 1, 1, 38), KAVROFENK_FORMAT_YUV444P, KAVROFENK_OPT_FIT_EXACT, 3, 6, 5,
                        out);
}

KAVRO_DIGEST_CASE(jpegSixteenth422, "jpeg/scaled/422-100x40-16th-mode3-rgba") {
    // 100x40 gives 6.25 x 2.5, so 7x3.
    return decodeInMode(generated(100, 40, 3, 2, 1, 39), KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_FIT_EXACT, 3, 7, 3,
                        out);
}

KAVRO_DIGEST_CASE(jpegSixteenthGray, "jpeg/scaled/gray-100x60-16th-mode3-gray8") {
    return decodeInMode(generated(100, 60, 1, 1, 1, 40), KAVROFENK_FORMAT_GRAY8, KAVROFENK_OPT_FIT_EXACT, 3, 7, 4,
                        out);
}

KAVRO_DIGEST_CASE(jpegResampledBelowHalf, "jpeg/scaled/420-300x200-to-70x50-rgba") {
    // A quarter of the source would be 75x50, so 70x50 matches in height but not in width, and no
    // single scale gives both sides.
    return decodeTo(generated(300, 200, 3, 2, 2, 41), KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_FIT_EXACT, 70, 50, out);
}

KAVRO_DIGEST_CASE(jpegNearestBelowHalf, "jpeg/scaled/444-300x200-to-90x60-i420") {
    // Both sides shrink to 0.3 of the source, between a quarter (75x50) and 3/8 (112.5 x 75), so a
    // scaled decode alone can't give this size.
    return decodeTo(generated(300, 200, 3, 1, 1, 42), KAVROFENK_FORMAT_I420, KAVROFENK_OPT_FIT_EXACT, 90, 60, out);
}

KAVRO_DIGEST_CASE(jpegQuarterRotated, "jpeg/scaled/420-160x96-quarter-rot90-rgb565") {
    // The requested size is that of the turned picture: a quarter of 160x96 is 40x24, which
    // becomes 24 wide and 40 high after the quarter turn.
    return decodeTo(generated(160, 96, 3, 2, 2, 43), KAVROFENK_FORMAT_RGB565, 4 | KAVROFENK_OPT_FIT_EXACT, 24, 40,
                    out);
}

KAVRO_DIGEST_CASE(jpegHalfCover, "jpeg/scaled/gray-200x120-cover-50x50-rgba") {
    // Covering a square takes the larger of 50 / 200 and 50 / 120, so the height decides: the
    // picture is about 83x50 at that scale and the extra width is cropped.
    return decodeTo(generated(200, 120, 1, 1, 1, 44), KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_FIT_COVER, 50, 50, out);
}

KAVRO_DIGEST_CASE(jpegSampleSizePair, "jpeg/scaled/420-150x100-sample4-rgba") {
    std::vector<uint8_t> jpeg = generated(150, 100, 3, 2, 2, 45);
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, 0);
    if (ctx == nullptr) return false;
    // 150x100 at sample size 4 rounds up to 38x25 pixels of 4 bytes. This size and the 4 passed to
    // both calls below must change together.
    out->assign(38 * 25 * 4, 0);
    // The decode depends on the initialization, so it runs only if that returned 1; otherwise r is
    // 0 and the case fails after the context is destroyed.
    int r = KAVROFENK_SkiaInitializeJPEG(ctx, 4) == 1 ? KAVROFENK_SkiaDecodeJPEG(ctx, out->data(), 4) : 0;
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}
