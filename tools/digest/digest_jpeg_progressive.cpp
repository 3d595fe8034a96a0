// Progressive JPEG decoding: the progressive fixtures (made with jpegtran: its
// default, successive approximation with restarts every 7 MCUs, non-interleaved DC
// with restarts every MCU, gray) and the progressive corpus files, decoded at full
// size in several formats, at the reduced scales, and through the resamplers.
#include "digest_registry.h"
#include "tests/jpeg/support/scan_harness.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <cstdio>
#include <string>

namespace {

using kavro_jpeg_test::readAll;

size_t bytesOf(uint32_t format, int w, int h) {
    const size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    switch (format) {
        case KAVROFENK_FORMAT_RGB565: return 2 * W * H;
        case KAVROFENK_FORMAT_RGBA8888: case KAVROFENK_FORMAT_BGRA8888: return 4 * W * H;
        case KAVROFENK_FORMAT_GRAY8: return W * H;
        case KAVROFENK_FORMAT_I420: return W * H + 2 * ((W + 1) / 2) * ((H + 1) / 2);
        default: return 0;
    }
}

// Decodes a file at w x h (its size when 0) and appends the pixels.
bool decodeFile(const std::string& path, uint32_t format, uint32_t options, int w, int h, std::vector<uint8_t>* out) {
    std::vector<uint8_t> jpeg = readAll(path);
    if (jpeg.empty()) return false;
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           format, options);
    if (ctx == nullptr) return false;
    ImageInfo info;
    if (w == 0 && KAVROFENK_Parser(ctx, &info) == 1) {
        w = info.width;
        h = info.height;
    }
    std::vector<uint8_t> pixels(bytesOf(format, w, h), 0);
    const int r = pixels.empty() ? 0 : KAVROFENK_DecodeJPEG(ctx, pixels.data(), w, h);
    KAVROFENK_DestroyDecInfo(ctx);
    if (r != 1) return false;
    out->insert(out->end(), pixels.begin(), pixels.end());
    return true;
}

// Decodes a file at its size divided by `num` / `den` (rounded up) and appends the pixels.
bool decodeScaled(const std::string& path, uint32_t format, int num, int den, std::vector<uint8_t>* out) {
    std::vector<uint8_t> jpeg = readAll(path);
    if (jpeg.empty()) return false;
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           format, 0);
    if (ctx == nullptr) return false;
    ImageInfo info;
    const bool parsed = KAVROFENK_Parser(ctx, &info) == 1;
    KAVROFENK_DestroyDecInfo(ctx);
    if (!parsed) return false;
    const int w = (info.width * num + den - 1) / den, h = (info.height * num + den - 1) / den;
    return decodeFile(path, format, KAVROFENK_OPT_FIT_EXACT, w, h, out);
}

std::string fixture(const char* name) {
    return std::string(KAVRO_DIGEST_SOURCE_DIR) + "/tests/jpeg/fixtures/progressive/" + name;
}

std::string corpus(const char* name) { return std::string(KAVRO_DIGEST_CORPUS_DIR) + "/jpeg/" + name; }

}  // namespace

KAVRO_DIGEST_CASE(jpegProgressiveFixtures, "jpeg/progressive-fixtures") {
    const char* files[] = {"prog420.jpg", "prog420_sa_restart7b.jpg", "prog422_nidc_restart1.jpg", "prog_gray.jpg"};
    const uint32_t formats[] = {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_I420};
    for (const char* f : files)
        for (uint32_t format : formats)
            if (!decodeFile(fixture(f), format, 0, 0, 0, out)) return false;
    return decodeFile(fixture("prog_gray.jpg"), KAVROFENK_FORMAT_GRAY8, 0, 0, 0, out);
}

KAVRO_DIGEST_CASE(jpegProgressiveResampled, "jpeg/progressive-420-to-150x100-bgra") {
    return decodeFile(fixture("prog420_sa_restart7b.jpg"), KAVROFENK_FORMAT_BGRA8888, KAVROFENK_OPT_FIT_EXACT, 150,
                      100, out);
}

// Scaled progressive decoding: 1/2, 1/4 and 1/8 of every fixture in two formats, and
// resampled at two fifths of the source.
KAVRO_DIGEST_CASE(jpegProgressiveScaled, "jpeg/progressive-scaled-fixtures") {
    const char* files[] = {"prog420.jpg", "prog420_sa_restart7b.jpg", "prog422_nidc_restart1.jpg", "prog_gray.jpg"};
    for (const char* f : files)
        for (int den : {2, 4, 8})
            for (uint32_t format : {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565})
                if (!decodeScaled(fixture(f), format, 1, den, out)) return false;
    return decodeScaled(fixture("prog_gray.jpg"), KAVROFENK_FORMAT_GRAY8, 1, 4, out);
}

KAVRO_DIGEST_CASE(jpegProgressiveScaledResampled, "jpeg/progressive-420-two-fifths-i420") {
    return decodeScaled(fixture("prog420_sa_restart7b.jpg"), KAVROFENK_FORMAT_I420, 2, 5, out);
}

KAVRO_DIGEST_CASE(jpegProgressiveCorpus, "jpeg/progressive-corpus") {
    const char* files[] = {"mozilla-jpg-progressive.jpg", "progressive3.jpg", "non-interleaved-mcu.jpg"};
    for (const char* f : files)
        if (!decodeFile(corpus(f), KAVROFENK_FORMAT_RGBA8888, 0, 0, 0, out)) return false;
    return true;
}
