// JPEG decoding: decodes a JPEG the user names (or the corpus's test image, or a
// built-in one) at full size, resampled to three quarters and turned a quarter, and
// writes each as a BMP file; then a progressive JPEG (the second file named, or the
// progressive fixture of the tests) at full size.
#include "demo_jpeg_data.h"
#include "demo_registry.h"

#include <kavrofenk.h>
#include <kavrofenk_jpeg.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// A 24-bit bottom-up BMP of RGBA pixels.
bool writeBmp(const std::string& path, const std::vector<uint8_t>& rgba, int w, int h) {
    const uint32_t stride = (3u * static_cast<uint32_t>(w) + 3u) & ~3u;
    std::vector<uint8_t> f = {'B', 'M'};
    put32(f, 54 + stride * static_cast<uint32_t>(h));
    put32(f, 0);
    put32(f, 54);
    put32(f, 40);
    put32(f, static_cast<uint32_t>(w));
    put32(f, static_cast<uint32_t>(h));
    put16(f, 1);
    put16(f, 24);
    for (int i = 0; i < 6; ++i) put32(f, 0);
    for (int y = h - 1; y >= 0; --y) {
        size_t start = f.size();
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &rgba[4 * (static_cast<size_t>(y) * w + x)];
            f.insert(f.end(), {p[2], p[1], p[0]});
        }
        f.resize(start + stride, 0);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    return static_cast<bool>(out);
}

bool decodeToBmp(const std::vector<uint8_t>& jpeg, uint32_t options, int w, int h, const std::string& path) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, jpeg.data(), static_cast<int32_t>(jpeg.size()),
                                           KAVROFENK_FORMAT_RGBA8888, options);
    if (ctx == nullptr) return false;
    std::vector<uint8_t> rgba(4 * static_cast<size_t>(w) * h, 0);
    int ok = KAVROFENK_DecodeJPEG(ctx, rgba.data(), w, h);
    KAVROFENK_DestroyDecInfo(ctx);
    if (ok != 1) {
        std::printf("   decode to %dx%d failed (error %d)\n", w, h, gKAVROFENK_Error);
        return false;
    }
    if (!writeBmp(path, rgba, w, h)) return false;
    std::printf("   wrote %s (%dx%d)\n", path.c_str(), w, h);
    return true;
}

}  // namespace

KAVRO_DEMO_STEP(demoJpegDecode, 40, "JPEG decoding to BMP") {
    std::vector<uint8_t> jpeg;
    std::string source = "built-in 160x120 image";
    std::string corpus = "../shared/corpus/jpeg/ljt-testorig.jpg";
    std::string path = !context.inputs.empty() ? context.inputs[0] : corpus;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        source = path;
    }
    if (jpeg.empty()) jpeg.assign(kDemoJpeg, kDemoJpeg + sizeof(kDemoJpeg));
    int32_t w = 0, h = 0;
    if (FENKJ_GetJPEGResolution(jpeg.data(), static_cast<int32_t>(jpeg.size()), &w, &h) != 200 || w <= 0 ||
        h <= 0) {
        std::printf("   %s is not a JPEG this decoder reads\n", source.c_str());
        return false;
    }
    std::printf("   decoding %s (%dx%d)\n", source.c_str(), w, h);
    const std::string dir = context.outputDir + "/";
    bool ok = decodeToBmp(jpeg, 0, w, h, dir + "jpeg_full.bmp");
    ok = decodeToBmp(jpeg, KAVROFENK_OPT_FIT_EXACT, w * 3 / 4 + 1, h * 3 / 4 + 1, dir + "jpeg_three_quarters.bmp") && ok;
    ok = decodeToBmp(jpeg, 4, h, w, dir + "jpeg_quarter_turn.bmp") && ok;
    // Scaled decodes: a quarter and an eighth of the picture on each side.
    ok = decodeToBmp(jpeg, KAVROFENK_OPT_FIT_EXACT, (w + 3) / 4, (h + 3) / 4, dir + "jpeg_quarter.bmp") && ok;
    ok = decodeToBmp(jpeg, KAVROFENK_OPT_FIT_EXACT, (w + 7) / 8, (h + 7) / 8, dir + "jpeg_eighth.bmp") && ok;

    const std::string progPath =
        context.inputs.size() > 1 ? context.inputs[1] : std::string("tests/jpeg/fixtures/progressive/prog420_sa_restart7b.jpg");
    std::ifstream progIn(progPath, std::ios::binary);
    std::vector<uint8_t> prog((std::istreambuf_iterator<char>(progIn)), std::istreambuf_iterator<char>());
    if (prog.empty() ||
        FENKJ_GetJPEGResolution(prog.data(), static_cast<int32_t>(prog.size()), &w, &h) != 200 || w <= 0 || h <= 0) {
        std::printf("   no progressive JPEG at %s\n", progPath.c_str());
        return ok;
    }
    std::printf("   decoding the progressive %s (%dx%d)\n", progPath.c_str(), w, h);
    ok = decodeToBmp(prog, 0, w, h, dir + "jpeg_progressive.bmp") && ok;
    return ok;
}
