// Region mode without a region map over arbitrary bytes: a rectangle of the
// picture decoded into a buffer of exactly the region's size in the format, with
// the rectangle, the requested size and the format from the input's last bytes.
#include "jpeg/common/jpeg_types.h"

#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kavro_fuzz;

namespace {

// Larger frames cost more per input and take the same paths.
constexpr int64_t kMaxFramePixels = 1 << 18;

// Every output format: the packed RGB formats, gray, and the planar and YUV
// layouts (whose planes and rows follow the region's width).
const uint32_t kFormats[] = {0, 5, 7, 8, 9, 4, 2, 18, 19, 3, 14, 15, 17};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    beginInput();
    int32_t w = 0, h = 0;
    if (FENKJ_GetJPEGResolution(data, static_cast<int32_t>(size), &w, &h) != FENKJ_STATUS_OK || w <= 0 || h <= 0 ||
        static_cast<int64_t>(w) * h > kMaxFramePixels) {
        return 0;
    }
    Tail tail(data, size);
    const uint32_t format = tail.pick(kFormats);
    const uint8_t flags = tail.byte();
    const uint8_t x = tail.byte(), y = tail.byte(), rw = tail.byte(), rh = tail.byte();
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(size), format,
                                           (flags & 1) ? KAVROFENK_OPT_ISLOW_TABLE : 0);
    if (ctx == nullptr) return 0;
    ctx->regionMode = 1;
    // A rectangle inside the picture.
    ctx->regionX = static_cast<int32_t>(x * static_cast<int64_t>(w) / 256);
    ctx->regionY = static_cast<int32_t>(y * static_cast<int64_t>(h) / 256);
    ctx->regionWidth = 1 + static_cast<int32_t>(rw * static_cast<int64_t>(w - 1 - ctx->regionX) / 255);
    ctx->regionHeight = 1 + static_cast<int32_t>(rh * static_cast<int64_t>(h - 1 - ctx->regionY) / 255);
    // The request is the picture's size, or (sometimes) the region's.
    const int32_t qw = (flags & 2) ? ctx->regionWidth : w, qh = (flags & 2) ? ctx->regionHeight : h;
    std::vector<uint8_t> out(outputBytes(format, ctx->regionWidth, ctx->regionHeight));
    const int r = KAVROFENK_DecodeJPEG(ctx, out.data(), qw, qh);
    check(r == 0 || r == 1);
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return 0;
}
