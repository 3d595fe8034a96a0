// The whole JPEG decode to pixels over arbitrary bytes: the picture at its own size
// in RGBA, and a stretched, rotated or planar request, each into a buffer of exactly
// the format's size.
#include "jpeg/common/jpeg_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

size_t bytesOf(uint32_t format, int w, int h) {
    size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    switch (format) {
        case KAVROFENK_FORMAT_RGBA8888: return 4 * W * H;
        case KAVROFENK_FORMAT_RGB565: return 2 * W * H;
        case KAVROFENK_FORMAT_I420: return W * H + 2 * ((W + 1) / 2) * ((H + 1) / 2);
        default: return 0;
    }
}

void decodeOnce(const uint8_t* data, size_t size, uint32_t format, uint32_t options, int w, int h) {
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(size), format, options);
    if (ctx == nullptr) return;
    std::vector<uint8_t> out(bytesOf(format, w, h));
    KAVROFENK_DecodeJPEG(ctx, out.data(), w, h);
    KAVROFENK_DestroyDecInfo(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 22)) return 0;
    int32_t w = 0, h = 0;
    if (FENKJ_GetJPEGResolution(data, static_cast<int32_t>(size), &w, &h) != FENKJ_STATUS_OK || w <= 0 || h <= 0) {
        w = 37;
        h = 29;
    }
    // Bounded work: large frames are requested at a size the output stage resamples to.
    if (w > 640) w = 640;
    if (h > 640) h = 640;
    uint8_t selector = data[size - 1];
    decodeOnce(data, size, KAVROFENK_FORMAT_RGBA8888, 0, w, h);
    int sw = w * 3 / 4 + 1, sh = h * 3 / 4 + 1;
    switch (selector % 3) {
        case 0: decodeOnce(data, size, KAVROFENK_FORMAT_I420, KAVROFENK_OPT_FIT_EXACT, sw, sh); break;
        case 1: decodeOnce(data, size, KAVROFENK_FORMAT_RGB565, 4 | KAVROFENK_OPT_EXIF_ORIENTATION, h, w); break;
        default: decodeOnce(data, size, KAVROFENK_FORMAT_RGBA8888, KAVROFENK_OPT_FIT_COVER, sw, sh + 5); break;
    }
    return 0;
}
