// JPEG region decoding: rectangles of generated images decoded with and without a
// region map, through the single, two-part and banded entry points, so that every
// target shows the same bytes.
#include "digest_jpeg_images.h"
#include "digest_registry.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using kavro_digest_jpeg::generated;

struct Rect {
    int x, y, w, h;
};

// The rectangles' pixels at the sample size, one after the other; false when any
// decode fails.
bool regions(const std::vector<uint8_t>& jpeg, uint32_t format, int bytesPerPixel, bool map, int entry,
             std::initializer_list<Rect> rects, std::vector<uint8_t>* out, int sample = 1) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           format, map ? KAVROFENK_OPT_REGION_MODE : 0);
    if (ctx == nullptr) return false;
    ImageInfo info;
    bool ok = KAVROFENK_Parser(ctx, &info) == KAVROFENK_IMAGE_JPEG;
    if (ok && map) ok = KAVROFENK_ScanHuffmanInfo(ctx) == 1;
    const int W = (ctx->imageWidth + sample - 1) / sample, H = (ctx->imageHeight + sample - 1) / sample;
    for (const Rect& r : rects) {
        if (!ok) break;
        std::vector<uint8_t> pixels(static_cast<size_t>(bytesPerPixel) * r.w * r.h, 0);
        int result = 0;
        if (entry == 0) result = KAVROFENK_DecodeRegion(ctx, pixels.data(), W, H, r.x, r.y, r.w, r.h, sample);
        else if (entry == 1) result = KAVROFENK_PDecodeRegion(ctx, pixels.data(), W, H, r.x, r.y, r.w, r.h, sample);
        else result = KAVROFENK_P2DecodeRegion(ctx, pixels.data(), W, H, r.x, r.y, r.w, r.h, sample);
        ok = result == 1;
        out->insert(out->end(), pixels.begin(), pixels.end());
    }
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return ok;
}

// A progressive fixture of the tests (made with jpegtran).
std::vector<uint8_t> progressiveFixture(const char* name) {
    std::ifstream f(std::string(KAVRO_DIGEST_SOURCE_DIR) + "/tests/jpeg/fixtures/progressive/" + name,
                    std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

KAVRO_DIGEST_CASE(jpegRegionNoMap, "jpeg-region/420-200x150-rgba-nomap") {
    return regions(generated(200, 150, 3, 2, 2, 31), KAVROFENK_FORMAT_RGBA8888, 4, false, 0,
                   {{0, 0, 200, 150}, {37, 21, 101, 77}, {199, 149, 1, 1}}, out);
}

KAVRO_DIGEST_CASE(jpegRegionMap, "jpeg-region/420-200x150-rgba-map") {
    return regions(generated(200, 150, 3, 2, 2, 31), KAVROFENK_FORMAT_RGBA8888, 4, true, 0,
                   {{0, 0, 200, 150}, {37, 21, 101, 77}, {130, 3, 70, 140}}, out);
}

KAVRO_DIGEST_CASE(jpegRegionGrayMap, "jpeg-region/gray-150x130-rgb565-map") {
    return regions(generated(150, 130, 1, 1, 1, 32), KAVROFENK_FORMAT_RGB565, 2, true, 0,
                   {{13, 58, 117, 43}, {1, 1, 148, 128}}, out);
}

KAVRO_DIGEST_CASE(jpegRegionTwoPart, "jpeg-region/422-160x200-bgra-twopart") {
    return regions(generated(160, 200, 3, 2, 1, 33), KAVROFENK_FORMAT_BGRA8888, 4, true, 1,
                   {{5, 9, 150, 100}, {0, 64, 160, 136}}, out);
}

KAVRO_DIGEST_CASE(jpegRegionBanded, "jpeg-region/444-120x300-rgba-banded") {
    return regions(generated(120, 300, 3, 1, 1, 34), KAVROFENK_FORMAT_RGBA8888, 4, true, 2,
                   {{3, 10, 100, 280}, {0, 120, 120, 150}}, out);
}

// Reduced scales from a map (each scale's region decoders) and 1/16 without one.
KAVRO_DIGEST_CASE(jpegRegionScaledMap, "jpeg-region/420-400x300-rgba-map-scaled") {
    const std::vector<uint8_t> jpeg = generated(400, 300, 3, 2, 2, 35);
    bool ok = true;
    for (int sample : {2, 4, 8, 16, 32})
        ok = regions(jpeg, KAVROFENK_FORMAT_RGBA8888, 4, true, sample % 3, {{3, 1, 9, 8}, {1, 2, 400 / sample - 2, 5}},
                     out, sample) &&
             ok;
    return ok;
}

KAVRO_DIGEST_CASE(jpegRegionScaledGray, "jpeg-region/gray-400x300-gray-map-scaled") {
    const std::vector<uint8_t> jpeg = generated(400, 300, 1, 1, 1, 36);
    bool ok = true;
    for (int sample : {2, 4, 8, 16})
        ok = regions(jpeg, KAVROFENK_FORMAT_GRAY8, 1, true, 0, {{5, 3, 11, 7}}, out, sample) && ok;
    return ok;
}

KAVRO_DIGEST_CASE(jpegRegionSixteenthNoMap, "jpeg-region/444-400x300-rgba-nomap-16") {
    return regions(generated(400, 300, 3, 1, 1, 37), KAVROFENK_FORMAT_RGBA8888, 4, false, 0, {{0, 0, 25, 19}, {7, 5, 9, 9}},
                   out, 16);
}

// Progressive regions: from a map at full size and at 1/2 (successive approximation,
// restarts every 7 MCUs), without a map (non-interleaved DC, restarts every MCU), and
// a gray image's at 1/4 in two parts.
KAVRO_DIGEST_CASE(jpegRegionProgressive, "jpeg-region/progressive-fixtures") {
    const std::vector<uint8_t> sa = progressiveFixture("prog420_sa_restart7b.jpg");
    const std::vector<uint8_t> nidc = progressiveFixture("prog422_nidc_restart1.jpg");
    const std::vector<uint8_t> gray = progressiveFixture("prog_gray.jpg");
    return regions(sa, KAVROFENK_FORMAT_RGBA8888, 4, true, 0, {{0, 0, 227, 149}, {37, 21, 101, 77}}, out) &&
           regions(sa, KAVROFENK_FORMAT_RGB565, 2, true, 2, {{5, 9, 100, 60}, {60, 40, 54, 35}}, out, 2) &&
           regions(nidc, KAVROFENK_FORMAT_BGRA8888, 4, false, 0, {{13, 58, 117, 43}, {200, 100, 27, 49}}, out) &&
           regions(gray, KAVROFENK_FORMAT_RGBA8888, 4, true, 1, {{3, 2, 50, 35}}, out, 4);
}
