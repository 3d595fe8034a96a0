// Iterative JPEG decoding: rows asked for a few at a time and bands with guard rows,
// of generated sequential images and the progressive fixtures, at full size and
// scaled, so that every target shows the same bytes.
#include "digest_jpeg_images.h"
#include "digest_registry.h"
#include "tests/jpeg/support/scan_harness.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <cstdio>
#include <string>

namespace {

using kavro_digest_jpeg::generated;

using kavro_jpeg_test::readAll;

// For I420 this is the luma row alone; the two size functions below add the chroma planes
// themselves.
size_t rowBytes(uint32_t format, int w) {
    switch (format) {
        case KAVROFENK_FORMAT_RGB565: return 2 * static_cast<size_t>(w);
        case KAVROFENK_FORMAT_I420: return static_cast<size_t>(w);
        default: return 4 * static_cast<size_t>(w);
    }
}

size_t pictureBytes(uint32_t format, int w, int h) {
    if (format == KAVROFENK_FORMAT_I420)
        return static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    return rowBytes(format, w) * h;
}

// Room for `n` rows and the guard rows around them: two more rows in packed formats, four more
// luma rows in I420. With I420, w = 200 and n = 9 that is 13 * 200 luma bytes plus 2 * 7 * 100
// chroma bytes, 4000 in all.
size_t bandBytes(uint32_t format, int w, int n) {
    if (format == KAVROFENK_FORMAT_I420)
        return static_cast<size_t>(n + 4) * w + 2 * static_cast<size_t>((n + 3) / 2 + 1) * ((w + 1) / 2);
    return rowBytes(format, w) * (n + 2);
}

// The picture at w x h, `rows` rows a call, then every band of `n` rows, appended.
bool rowsAndBands(const std::vector<uint8_t>& jpeg, uint32_t format, int w, int h, int rows, int n,
                  std::vector<uint8_t>* out) {
    if (jpeg.empty()) return false;
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           format, 0);
    if (ctx == nullptr) return false;
    std::vector<uint8_t> picture(pictureBytes(format, w, h), 0);
    int r = KAVROFENK_InitJPEGIter(ctx, picture.data(), w, h);
    // Either status from the init call enters the loop. After a decode call, 4 asks for another
    // call, 1 ends the picture and any other value ends the loop as a failure.
    while (r == 1 || r == 4) {
        r = KAVROFENK_DecodeJPEGIter(ctx, picture.data(), w, h, 0, rows);
        if (r == 1) break;
    }
    bool ok = r == 1;
    // Appended before the result is acted on, so a failed picture still leaves its bytes in the
    // digest.
    out->insert(out->end(), picture.begin(), picture.end());
    if (ok) {
        // The band pass starts only after a complete picture, on the same context, and preparation
        // is repeated for as long as it returns 4.
        r = KAVROFENK_PrepareJPEGIter(ctx, w, h);
        while (r == 4) r = KAVROFENK_PrepareJPEGIter(ctx, w, h);
        std::vector<uint8_t> band(bandBytes(format, w, n), 0);
        while (r == 1 || r == 4) {
            r = KAVROFENK_DecodeJPEGIter4ZOQ(ctx, band.data(), w, h, 1, n);
            // The whole buffer goes in after each call, guard rows included. It is not cleared
            // between calls, so bytes a call leaves untouched repeat from the one before.
            out->insert(out->end(), band.begin(), band.end());
            if (r == 1) break;
        }
        ok = r == 1;
    }
    // Reached on success and failure alike; the iteration is ended before its context is
    // destroyed.
    KAVROFENK_AbortJPEGIter(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return ok;
}

std::string fixture(const char* name) {
    return std::string(KAVRO_DIGEST_SOURCE_DIR) + "/tests/jpeg/fixtures/progressive/" + name;
}

}  // namespace

KAVRO_DIGEST_CASE(jpegIterSequential, "jpeg-iter/420-200x150-rgba-rgb565-i420") {
    const std::vector<uint8_t> jpeg = generated(200, 150, 3, 2, 2, 41);
    // The second run asks for half size in both directions. The runs share `out`, and a failure
    // skips those after it.
    return rowsAndBands(jpeg, KAVROFENK_FORMAT_RGBA8888, 200, 150, 16, 16, out) &&
           rowsAndBands(jpeg, KAVROFENK_FORMAT_RGB565, 100, 75, 6, 7, out) &&
           rowsAndBands(jpeg, KAVROFENK_FORMAT_I420, 200, 150, 2, 9, out);
}

KAVRO_DIGEST_CASE(jpegIterProgressive, "jpeg-iter/progressive-fixtures") {
    const char* files[] = {"prog420.jpg", "prog420_sa_restart7b.jpg", "prog_gray.jpg"};
    for (const char* f : files) {
        const std::vector<uint8_t> jpeg = readAll(fixture(f));
        DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                               KAVROFENK_FORMAT_RGBA8888, 0);
        if (ctx == nullptr) return false;
        ImageInfo info;
        // This context serves only to learn the size. It is destroyed before rowsAndBands creates
        // its own over the same bytes.
        const bool parsed = KAVROFENK_Parser(ctx, &info) == 1;
        KAVROFENK_DestroyDecInfo(ctx);
        if (!parsed) return false;
        // Full size first, then half size rounded up, so a width of 227 gives 114.
        if (!rowsAndBands(jpeg, KAVROFENK_FORMAT_RGBA8888, info.width, info.height, 16, 16, out) ||
            !rowsAndBands(jpeg, KAVROFENK_FORMAT_RGB565, (info.width + 1) / 2, (info.height + 1) / 2, 8, 5, out))
            return false;
    }
    return true;
}
