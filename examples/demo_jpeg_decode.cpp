// JPEG decoding: decodes a JPEG the user names (or the corpus's test image, or a
// built-in one) at full size, resampled to three quarters and turned a quarter, and
// writes each as a BMP file; then a progressive JPEG (the second file named, or the
// progressive fixture of the tests) at full size.
#include "bmp_writer.h"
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
    if (!kavro_demo::writeBmp(path, rgba, w, h)) return false;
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
