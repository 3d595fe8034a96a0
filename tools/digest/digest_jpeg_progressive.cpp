// Progressive JPEG decoding: the progressive fixtures (made with jpegtran: its
// default, successive approximation with restarts every 7 MCUs, non-interleaved DC
// with restarts every MCU, gray) and the progressive corpus files, decoded at full
// size in several formats and through the four-point resampler.
#include "digest_registry.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <cstdio>
#include <string>

namespace {

std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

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

KAVRO_DIGEST_CASE(jpegProgressiveCorpus, "jpeg/progressive-corpus") {
    const char* files[] = {"mozilla-jpg-progressive.jpg", "progressive3.jpg", "non-interleaved-mcu.jpg"};
    for (const char* f : files)
        if (!decodeFile(corpus(f), KAVROFENK_FORMAT_RGBA8888, 0, 0, 0, out)) return false;
    return true;
}
