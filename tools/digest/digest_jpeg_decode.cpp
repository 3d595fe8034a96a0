// JPEG decoding: pixels of images generated here (deterministic coefficient blocks,
// entropy-coded with the example tables of the JPEG standard), decoded at full size
// in several formats and resampled, so that every target shows the same bytes.
#include "digest_jpeg_images.h"
#include "digest_registry.h"
#include "tests/jpeg/support/jpeg_builder.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <random>

using namespace kavro_jpeg_test;

namespace kavro_digest {

// An image of `comps` components (luma h0 x v0, chroma 1 x 1) whose blocks are drawn
// from a fixed random sequence.
std::vector<uint8_t> generatedJpeg(int width, int height, int comps, int h0, int v0, uint32_t seed) {
    std::mt19937 rng(seed);
    const int mcuW = 8 * (comps == 3 ? h0 : 1), mcuH = 8 * (comps == 3 ? v0 : 1);
    const int mcusX = (width + mcuW - 1) / mcuW, mcusY = (height + mcuH - 1) / mcuH;
    auto dc = canonicalCodes(kLumaDcCounts, kLumaDcSymbols);
    auto ac = canonicalCodes(kLumaAcCounts, kLumaAcSymbols);
    BitWriter w;
    int pred[3] = {0, 0, 0};
    for (int my = 0; my < mcusY; ++my)
        for (int mx = 0; mx < mcusX; ++mx)
            for (int c = 0; c < comps; ++c) {
                int blocks = c == 0 && comps == 3 ? h0 * v0 : 1;
                for (int b = 0; b < blocks; ++b) {
                    Block block = randomBlock(rng, 15);
                    block[0] = static_cast<int16_t>(block[0] / 4);
                    for (int k = 1; k < 64; ++k) block[k] = static_cast<int16_t>(block[k] / 8);
                    encodeBlock(w, block.data(), &pred[c], dc, ac);
                }
            }
    w.flush();
    JpegBuilder b;
    b.soi().jfif().dqt(0, 2);
    if (comps == 3)
        b.sof(0xC0, width, height,
              {{1, static_cast<uint8_t>(h0), static_cast<uint8_t>(v0), 0}, {2, 1, 1, 0}, {3, 1, 1, 0}});
    else
        b.sof(0xC0, width, height, {{1, 1, 1, 0}});
    b.standardLumaTables();
    if (comps == 3) b.sos({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    else b.sos({{1, 0, 0}});
    return b.raw(w.bytes).eoi().bytes;
}

}  // namespace kavro_digest

namespace {

using kavro_digest::generatedJpeg;

size_t bytesOf(uint32_t format, int w, int h) {
    size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    switch (format) {
        case KAVROFENK_FORMAT_RGB565: return 2 * W * H;
        case KAVROFENK_FORMAT_RGBA8888: case KAVROFENK_FORMAT_BGRA8888: return 4 * W * H;
        case KAVROFENK_FORMAT_GRAY8: return W * H;
        case KAVROFENK_FORMAT_I420: return W * H + 2 * ((W + 1) / 2) * ((H + 1) / 2);
        case KAVROFENK_FORMAT_YUV444P: return 3 * W * H;
        default: return 0;
    }
}

bool decodeTo(const std::vector<uint8_t>& jpeg, uint32_t format, uint32_t options, int w, int h,
              std::vector<uint8_t>* out) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           format, options);
    if (ctx == nullptr) return false;
    out->assign(bytesOf(format, w, h), 0);
    int r = KAVROFENK_DecodeJPEG(ctx, out->data(), w, h);
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

}  // namespace

KAVRO_DIGEST_CASE(jpegGrayFullSize, "jpeg/gray-40x24-rgba") {
    return decodeTo(generatedJpeg(40, 24, 1, 1, 1, 11), KAVROFENK_FORMAT_RGBA8888, 0, 40, 24, out);
}

KAVRO_DIGEST_CASE(jpegGrayPlane, "jpeg/gray-37x21-gray8") {
    return decodeTo(generatedJpeg(37, 21, 1, 1, 1, 12), KAVROFENK_FORMAT_GRAY8, 0, 37, 21, out);
}

KAVRO_DIGEST_CASE(jpeg420Rgba, "jpeg/420-48x32-rgba") {
    return decodeTo(generatedJpeg(48, 32, 3, 2, 2, 13), KAVROFENK_FORMAT_RGBA8888, 0, 48, 32, out);
}

KAVRO_DIGEST_CASE(jpeg420I420, "jpeg/420-45x29-i420") {
    return decodeTo(generatedJpeg(45, 29, 3, 2, 2, 14), KAVROFENK_FORMAT_I420, 0, 45, 29, out);
}

KAVRO_DIGEST_CASE(jpeg422Rgb565, "jpeg/422-40x24-rgb565") {
    return decodeTo(generatedJpeg(40, 24, 3, 2, 1, 15), KAVROFENK_FORMAT_RGB565, 0, 40, 24, out);
}

KAVRO_DIGEST_CASE(jpeg444Planar, "jpeg/444-33x17-yuv444p") {
    return decodeTo(generatedJpeg(33, 17, 3, 1, 1, 16), KAVROFENK_FORMAT_YUV444P, 0, 33, 17, out);
}

KAVRO_DIGEST_CASE(jpegFourPoint, "jpeg/420-160x120-to-101x80-bgra") {
    return decodeTo(generatedJpeg(160, 120, 3, 2, 2, 17), KAVROFENK_FORMAT_BGRA8888, KAVROFENK_OPT_FIT_EXACT, 101, 80,
                    out);
}

KAVRO_DIGEST_CASE(jpegUpscale, "jpeg/440-24x16-to-61x45-rgba") {
    return decodeTo(generatedJpeg(24, 16, 3, 1, 2, 18), KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_FIT_EXACT, 61, 45, out);
}

KAVRO_DIGEST_CASE(jpegRotated, "jpeg/420-48x32-rot90-rgb565") {
    return decodeTo(generatedJpeg(48, 32, 3, 2, 2, 19), KAVROFENK_FORMAT_RGB565, 4, 32, 48, out);
}
