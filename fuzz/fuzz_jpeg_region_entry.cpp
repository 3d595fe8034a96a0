// The region entry points over arbitrary bytes: the last 12 bytes of the input choose
// the rectangle, the sample size (the scale, 1 to 1/64), the output format, the entry
// point (one thread, two parts, bands) and whether a region map is built; the rest is
// the JPEG. The region goes into a buffer of exactly its size.
#include "jpeg/common/jpeg_types.h"

#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kavro_fuzz;

namespace {

uint16_t word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16 || size > (1u << 22)) return 0;
    beginInput();
    const uint8_t* tail = data + size - 12;
    const size_t jpegSize = size - 12;
    static const uint32_t kFormats[] = {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_I420,
                                        KAVROFENK_FORMAT_GRAY8,    KAVROFENK_FORMAT_YUV422P, KAVROFENK_FORMAT_YUV444P,
                                        KAVROFENK_FORMAT_NV21,     KAVROFENK_FORMAT_BGRA8888};
    const uint32_t format = kFormats[(tail[8] & 3) | ((tail[11] & 1) << 2)];
    const bool map = (tail[8] & 4) != 0;
    const int entry = (tail[8] >> 3) % 3;
    // Every reduced scale (with a map, each has its own region decoders), full size
    // more often, and sizes that resample.
    static const int kSamples[] = {1, 2, 4, 8, 16, 32, 64, 3, 1, 1, 2, 4, 8, 1, 16, 5};
    const int sample = kSamples[tail[9] & 15];
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(jpegSize), format,
                                           map ? KAVROFENK_OPT_REGION_MODE : 0);
    if (ctx == nullptr) return 0;
    ImageInfo info;
    if (KAVROFENK_Parser(ctx, &info) == KAVROFENK_IMAGE_JPEG && ctx->imageWidth > 0 && ctx->imageHeight > 0 &&
        ctx->imageWidth <= 2048 && ctx->imageHeight <= 2048) {
        if (map) KAVROFENK_ScanHuffmanInfo(ctx);
        const int sw = (ctx->imageWidth + sample - 1) / sample, sh = (ctx->imageHeight + sample - 1) / sample;
        // Mostly rectangles inside the picture, sometimes anything at all.
        int x = word(tail), y = word(tail + 2), w = word(tail + 4) + 1, h = word(tail + 6) + 1;
        if ((tail[10] & 1) == 0) {
            x %= sw;
            y %= sh;
            w = 1 + (w - 1) % (sw - x);
            h = 1 + (h - 1) % (sh - y);
        } else if ((tail[10] & 2) != 0) {
            x = -x;
        }
        if (static_cast<int64_t>(w) * h <= (1 << 20)) {
            std::vector<uint8_t> out(outputBytes(format, w, h));
            int r = 0;
            switch (entry) {
                case 0: r = KAVROFENK_DecodeRegion(ctx, out.data(), sw, sh, x, y, w, h, sample); break;
                case 1: r = KAVROFENK_PDecodeRegion(ctx, out.data(), sw, sh, x, y, w, h, sample); break;
                default: r = KAVROFENK_P2DecodeRegion(ctx, out.data(), sw, sh, x, y, w, h, sample); break;
            }
            check(r == 0 || r == 1);
        }
    }
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return 0;
}
