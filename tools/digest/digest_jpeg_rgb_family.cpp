// JPEG decoding of RGB, CMYK and YCCK images: pixels of images generated here
// (deterministic coefficient blocks, entropy-coded with the example tables of the
// JPEG standard), decoded at full size in several formats, resampled, enlarged and
// by region, so that every target shows the same bytes.
#include "digest_registry.h"
#include "tests/jpeg/support/jpeg_builder.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <random>

using namespace kavro_jpeg_test;

namespace {

// Builds small JPEGs in memory and decodes each through the library, so that a case's bytes depend
// only on its arguments. generated() codes the random blocks first, then wraps them in headers
// that match the kind and sampling. decodeTo() sizes the output with bytesOf(), decodes and frees
// the context. The cases share no state, but the order of random draws is part of every picture.
enum class Kind { kRgbIds, kRgbAdobe, kCmyk, kYcck };

// An image of three (RGB) or four components, component 0 sampled h0 x v0 and the
// others 1 x 1, whose blocks are drawn from a fixed random sequence.
std::vector<uint8_t> generated(Kind kind, int width, int height, int h0, int v0, uint32_t seed) {
    std::mt19937 rng(seed);
    const int comps = kind == Kind::kRgbIds || kind == Kind::kRgbAdobe ? 3 : 4;
    const int mcuW = 8 * h0, mcuH = 8 * v0;
    // MCUs cut by the right or bottom edge are still coded whole, so both counts round up: 37x21
    // at 2x1 needs (37 + 15) / 16 = 3 across and (21 + 7) / 8 = 3 down.
    const int mcusX = (width + mcuW - 1) / mcuW, mcusY = (height + mcuH - 1) / mcuH;
    auto dc = canonicalCodes(kLumaDcCounts, kLumaDcSymbols);
    auto ac = canonicalCodes(kLumaAcCounts, kLumaAcSymbols);
    BitWriter w;
    // JPEG codes a DC value as the difference from the previous block of the same component, so
    // each component keeps its own predictor through the whole scan.
    int pred[4] = {0, 0, 0, 0};
    for (int my = 0; my < mcusY; ++my)
        for (int mx = 0; mx < mcusX; ++mx)
            for (int c = 0; c < comps; ++c) {
                // An interleaved MCU holds the h0 x v0 blocks of component 0 before the single
                // block of each other component, as the frame header's sampling factors announce.
                const int blocks = c == 0 ? h0 * v0 : 1;
                for (int b = 0; b < blocks; ++b) {
                    Block block = randomBlock(rng, 15);
                    block[0] = static_cast<int16_t>(block[0] / 4);
                    // Integer division truncates toward zero, so small AC values vanish: 7 / 8 =
                    // 0, -9 / 8 = -1.
                    for (int k = 1; k < 64; ++k) block[k] = static_cast<int16_t>(block[k] / 8);
                    encodeBlock(w, block.data(), &pred[c], dc, ac);
                }
            }
    w.flush();
    // The letters R, G and B as ids mark this kind as RGB, as it gets no Adobe marker; frame and
    // scan must name the same ids.
    const uint8_t ids[4] = {static_cast<uint8_t>(kind == Kind::kRgbIds ? 'R' : 1),
                            static_cast<uint8_t>(kind == Kind::kRgbIds ? 'G' : 2),
                            static_cast<uint8_t>(kind == Kind::kRgbIds ? 'B' : 3), 4};
    std::vector<FrameComponent> frame;
    std::vector<ScanComponent> scan;
    for (int c = 0; c < comps; ++c) {
        frame.push_back({ids[c], static_cast<uint8_t>(c == 0 ? h0 : 1), static_cast<uint8_t>(c == 0 ? v0 : 1), 0});
        scan.push_back({ids[c], 0, 0});
    }
    JpegBuilder b;
    b.soi();
    // Adobe transform 0 means untransformed components, RGB with three and CMYK with four; 2 means
    // YCCK.
    if (kind != Kind::kRgbIds) b.adobe(kind == Kind::kYcck ? 2 : 0);
    // The scan was coded with the luma tables, so these must precede it in the file.
    b.dqt(0, 2).sof(0xC0, width, height, frame).standardLumaTables().sos(scan);
    return b.raw(w.bytes).eoi().bytes;
}

size_t bytesOf(uint32_t format, int w, int h) {
    size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    switch (format) {
        case KAVROFENK_FORMAT_RGB565: return 2 * W * H;
        case KAVROFENK_FORMAT_RGBA8888: case KAVROFENK_FORMAT_BGRA8888: return 4 * W * H;
        // Chroma rounds up for odd sizes: 37x21 takes 777 + 2 * 19 * 11 = 1195 bytes.
        case KAVROFENK_FORMAT_I420: case 18: case 19: return W * H + 2 * ((W + 1) / 2) * ((H + 1) / 2);
        // Rows are padded to a multiple of 4 bytes: width 33 gives (66 + 3) & ~3 = 68.
        case 17: return ((2 * W + 3) & ~size_t{3}) * H;
        default: return 0;
    }
}

// A decode of the whole picture, or (rw > 0) of a region of it.
bool decodeTo(const std::vector<uint8_t>& jpeg, uint32_t format, uint32_t options, int w, int h,
              std::vector<uint8_t>* out, int rx = 0, int ry = 0, int rw = 0, int rh = 0) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           format, options);
    if (ctx == nullptr) return false;
    if (rw > 0) {
        ctx->regionMode = 1;
        ctx->regionX = rx;
        ctx->regionY = ry;
        ctx->regionWidth = rw;
        ctx->regionHeight = rh;
    }
    // A region shrinks only the buffer; the decode call still gets the size of the whole picture.
    // The zero fill keeps any byte the decoder leaves unwritten from varying between runs.
    out->assign(rw > 0 ? bytesOf(format, rw, rh) : bytesOf(format, w, h), 0);
    int r = KAVROFENK_DecodeJPEG(ctx, out->data(), w, h);
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return r == 1;
}

}  // namespace

KAVRO_DIGEST_CASE(jpegRgbFullSize, "jpeg/rgb-40x24-rgba") {
    return decodeTo(generated(Kind::kRgbIds, 40, 24, 1, 1, 31), KAVROFENK_FORMAT_RGBA8888, 0, 40, 24, out);
}

KAVRO_DIGEST_CASE(jpegRgbI420, "jpeg/rgb-h2v1-37x21-i420") {
    return decodeTo(generated(Kind::kRgbAdobe, 37, 21, 2, 1, 32), KAVROFENK_FORMAT_I420, 0, 37, 21, out);
}

KAVRO_DIGEST_CASE(jpegRgbYuyv, "jpeg/rgb-h2v2-33x17-yuyv-nv12") {
    std::vector<uint8_t> jpeg = generated(Kind::kRgbAdobe, 33, 17, 2, 2, 33), second;
    // Both decodes must succeed; the digest covers 68 * 17 = 1156 bytes of the first, then 867 of
    // the second.
    if (!decodeTo(jpeg, 17, 0, 33, 17, out) || !decodeTo(jpeg, 19, 0, 33, 17, &second)) return false;
    out->insert(out->end(), second.begin(), second.end());
    return true;
}

KAVRO_DIGEST_CASE(jpegRgbFourPoint, "jpeg/rgb-96x64-to-61x45-rgb565") {
    return decodeTo(generated(Kind::kRgbIds, 96, 64, 1, 1, 34), KAVROFENK_FORMAT_RGB565, KAVROFENK_OPT_FIT_EXACT, 61,
                    45, out);
}

KAVRO_DIGEST_CASE(jpegRgbUpscale, "jpeg/rgb-24x16-to-61x45-bgra") {
    return decodeTo(generated(Kind::kRgbIds, 24, 16, 1, 2, 35), KAVROFENK_FORMAT_BGRA8888, KAVROFENK_OPT_FIT_EXACT,
                    61, 45, out);
}

// The region starts at x 21, y 5, inside an 8x8 block on both axes, and yields 30 * 20 * 4 = 2400
// bytes.
KAVRO_DIGEST_CASE(jpegRgbRegion, "jpeg/rgb-96x64-region-21-5-30x20-rgba") {
    return decodeTo(generated(Kind::kRgbIds, 96, 64, 1, 1, 36), KAVROFENK_FORMAT_RGBA8888, 0, 96, 64, out, 21, 5,
                    30, 20);
}

KAVRO_DIGEST_CASE(jpegCmykFullSize, "jpeg/cmyk-40x24-rgba") {
    return decodeTo(generated(Kind::kCmyk, 40, 24, 1, 1, 41), KAVROFENK_FORMAT_RGBA8888, 0, 40, 24, out);
}

KAVRO_DIGEST_CASE(jpegCmykNv21, "jpeg/cmyk-h2v2-45x29-nv21") {
    return decodeTo(generated(Kind::kCmyk, 45, 29, 2, 2, 42), 18, 0, 45, 29, out);
}

KAVRO_DIGEST_CASE(jpegCmykFourPoint, "jpeg/cmyk-64x48-to-40x30-bgra") {
    return decodeTo(generated(Kind::kCmyk, 64, 48, 2, 1, 43), KAVROFENK_FORMAT_BGRA8888, KAVROFENK_OPT_FIT_EXACT, 40,
                    30, out);
}

KAVRO_DIGEST_CASE(jpegYcckFullSize, "jpeg/ycck-h2v2-40x24-rgb565") {
    return decodeTo(generated(Kind::kYcck, 40, 24, 2, 2, 51), KAVROFENK_FORMAT_RGB565, 0, 40, 24, out);
}

KAVRO_DIGEST_CASE(jpegYcckI420, "jpeg/ycck-37x21-i420") {
    return decodeTo(generated(Kind::kYcck, 37, 21, 1, 1, 52), KAVROFENK_FORMAT_I420, 0, 37, 21, out);
}

KAVRO_DIGEST_CASE(jpegYcckFourPoint, "jpeg/ycck-64x48-to-50x37-rgba") {
    return decodeTo(generated(Kind::kYcck, 64, 48, 1, 1, 53), KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_FIT_EXACT, 50,
                    37, out);
}

// With 16x16 MCUs, columns 37 to 76 and rows 17 to 49 begin and end inside MCUs, and the odd
// origin falls within a 2x2 chroma sample.
KAVRO_DIGEST_CASE(jpegYcckRegion, "jpeg/ycck-h2v2-96x64-region-37-17-40x33-bgra") {
    return decodeTo(generated(Kind::kYcck, 96, 64, 2, 2, 54), KAVROFENK_FORMAT_BGRA8888, 0, 96, 64, out, 37, 17, 40,
                    33);
}
