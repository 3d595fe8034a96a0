// The whole JPEG decode to pixels over arbitrary bytes, in every output format and
// geometry: the picture at its own size, smaller, larger, with its sides swapped or
// at a small size of its own; with every fit policy, rotation, EXIF orientation,
// chroma range, IDCT table, decode mode and the embedded thumbnail. Each decode
// writes into a buffer of exactly the format's size, so any write past it is
// caught. The call parameters come from the input's last bytes.
#include "jpeg/common/jpeg_types.h"

#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kavro_fuzz;

namespace {

// Larger frames and outputs cost more per input and take the same paths: a
// larger request is scaled down to the output limit, keeping its shape.
constexpr int64_t kMaxFramePixels = 1 << 20;
constexpr int64_t kMaxOutputPixels = 1 << 16;
constexpr int32_t kMaxOutputSide = 2048;

const uint32_t kFormats[] = {0, 2, 3, 4, 5, 7, 8, 9, 14, 15, 17, 18, 19};
const uint32_t kFits[] = {0, KAVROFENK_OPT_FIT_KEEP, KAVROFENK_OPT_FIT_NO_CENTRE, KAVROFENK_OPT_FIT_COVER,
                          KAVROFENK_OPT_FIT_EXACT};

int32_t clampSide(int64_t v) {
    if (v < 1) return 1;
    return v > kMaxOutputSide ? kMaxOutputSide : static_cast<int32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    beginInput();
    int32_t w = 0, h = 0;
    if (FENKJ_GetJPEGResolution(data, static_cast<int32_t>(size), &w, &h) != FENKJ_STATUS_OK || w <= 0 || h <= 0) {
        w = 37;
        h = 29;
    }
    if (static_cast<int64_t>(w) * h > kMaxFramePixels) return 0;

    Tail tail(data, size);
    const uint32_t format = tail.pick(kFormats);
    const uint8_t flags = tail.byte();
    uint32_t options = tail.pick(kFits) | static_cast<uint32_t>(flags & 3) << 2;
    if (flags & 4) options |= KAVROFENK_OPT_EXIF_ORIENTATION;
    if (flags & 8) options |= KAVROFENK_OPT_ALT_CHROMA_RANGE;
    if (flags & 16) options |= KAVROFENK_OPT_ISLOW_TABLE;
    if (flags & 32) options |= 1;  // the embedded thumbnail
    const uint8_t geometry = tail.byte();
    const uint8_t a = tail.byte(), b = tail.byte();
    int64_t rw = w, rh = h;
    switch (geometry % 6) {
        case 0: break;
        case 1: rw = (w + 1) / 2, rh = (h + 1) / 2; break;
        case 2: rw = w * 3 / 4 + 1, rh = h * 3 / 4 + 1; break;
        case 3: rw = w + 1 + a % 64, rh = h + 1 + b % 64; break;
        case 4: rw = h, rh = w; break;
        default: rw = 1 + a % 96, rh = 1 + b % 96; break;
    }
    while (rw * rh > kMaxOutputPixels) {
        rw = (rw + 1) / 2;
        rh = (rh + 1) / 2;
    }
    const int32_t ow = clampSide(rw), oh = clampSide(rh);

    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(size), format, options);
    if (ctx == nullptr) return 0;
    ctx->decodeMode = static_cast<int32_t>((geometry >> 3) % 5);
    std::vector<uint8_t> out(outputBytes(format, ow, oh));
    const int r = KAVROFENK_DecodeJPEG(ctx, out.data(), ow, oh);
    check(r == 0 || r == 1);
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return 0;
}
