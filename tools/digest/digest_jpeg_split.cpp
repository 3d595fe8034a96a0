// Multi-threaded whole-image decoding: generated images decoded in restart-aligned
// strips and in the two-thread split, at full size and scaled, so that every target
// shows the same bytes (the threads run under the emulator as well).
#include "digest_jpeg_images.h"
#include "digest_registry.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

namespace {

using kavro_digest_jpeg::bytesOf;
using kavro_digest_jpeg::generated;

// The picture at the sample size through the strip (or split) entry point.
bool split(const std::vector<uint8_t>& jpeg, uint32_t format, int sample, bool strips, std::vector<uint8_t>* out) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           format, 0);
    if (ctx == nullptr) return false;
    ImageInfo info;
    bool ok = KAVROFENK_Parser(ctx, &info) == KAVROFENK_IMAGE_JPEG;
    if (ok) {
        const int w = (ctx->imageWidth + sample - 1) / sample, h = (ctx->imageHeight + sample - 1) / sample;
        out->assign(bytesOf(format, w, h), 0);
        ok = (strips ? KAVROFENK_PDecodeJPEG_RST(ctx, out->data(), w, h, sample)
                     : KAVROFENK_PDecodeJPEG_No_RST(ctx, out->data(), w, h, sample)) == 1;
    }
    KAVROFENK_DestroyDecInfo(ctx);
    return ok;
}

}  // namespace

KAVRO_DIGEST_CASE(jpegSplitStripsRows, "jpeg-split/420-300x260-rgba-strips-restart-row") {
    return split(generated(300, 260, 3, 2, 2, 41, 19), KAVROFENK_FORMAT_RGBA8888, 1, true, out);
}

KAVRO_DIGEST_CASE(jpegSplitStrips7, "jpeg-split/444-270x250-i420-strips-restart-7") {
    return split(generated(270, 250, 3, 1, 1, 42, 7), KAVROFENK_FORMAT_I420, 1, true, out);
}

KAVRO_DIGEST_CASE(jpegSplitTwoThreads, "jpeg-split/422-250x300-rgb565-two-threads") {
    return split(generated(250, 300, 3, 2, 1, 43), KAVROFENK_FORMAT_RGB565, 1, false, out);
}

KAVRO_DIGEST_CASE(jpegSplitHalf, "jpeg-split/gray-200x330-gray-two-threads-half") {
    return split(generated(200, 330, 1, 1, 1, 44), KAVROFENK_FORMAT_GRAY8, 2, false, out);
}

KAVRO_DIGEST_CASE(jpegSplitQuarter, "jpeg-split/420-330x400-bgra-strips-quarter") {
    return split(generated(330, 400, 3, 2, 2, 45, 21), KAVROFENK_FORMAT_BGRA8888, 4, true, out);
}
