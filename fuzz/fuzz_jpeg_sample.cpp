// The sample-size pair over arbitrary bytes: KAVROFENK_SkiaInitializeJPEG, then
// KAVROFENK_SkiaDecodeJPEG into a buffer of exactly the set-up's output size in a
// format from the input, at the set-up's sample size or (sometimes) another. The
// decode always ends the set-up's state. The call parameters come from the
// input's last bytes.
#include "jpeg/common/jpeg_types.h"

#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kavro_fuzz;

namespace {

// Larger frames cost more per input and take the same paths.
constexpr int64_t kMaxFramePixels = 1 << 18;
constexpr int64_t kMaxOutputPixels = 1 << 16;

const uint32_t kFormats[] = {0, 2, 3, 4, 5, 7, 8, 9, 14, 15, 17, 18, 19};
const uint32_t kSamples[] = {1, 1, 2, 3, 4, 5, 7, 8, 16, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    beginInput();
    int32_t w = 0, h = 0;
    if (FENKJ_GetJPEGResolution(data, static_cast<int32_t>(size), &w, &h) == FENKJ_STATUS_OK &&
        static_cast<int64_t>(w) * h > kMaxFramePixels) {
        return 0;
    }
    Tail tail(data, size);
    const uint32_t format = tail.pick(kFormats);
    const uint32_t sample = tail.pick(kSamples);
    const uint8_t flags = tail.byte();
    uint32_t options = 0;
    if (flags & 1) options |= KAVROFENK_OPT_ALT_CHROMA_RANGE;
    if (flags & 2) options |= KAVROFENK_OPT_ISLOW_TABLE;

    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(size), format, options);
    if (ctx == nullptr) return 0;
    if ((flags & 4) != 0) {
        // Detection first, as an image-decoder client does.
        ImageInfo info;
        (void)KAVROFENK_Parser(ctx, &info);
    }
    if (KAVROFENK_SkiaInitializeJPEG(ctx, sample) == 1) {
        check(sample != 0 && ctx->jpegState != nullptr);
        const int32_t ow = ctx->outputWidth, oh = ctx->outputHeight;
        check(ow >= 1 && oh >= 1);
        check(ow == (ctx->imageWidth + static_cast<int64_t>(sample) - 1) / sample || ctx->imageWidth == 0);
        // Large outputs cost more and take the same paths: the state is ended
        // by a decode at sample size 0 instead.
        const bool small = static_cast<int64_t>(ow) * oh <= kMaxOutputPixels;
        std::vector<uint8_t> out(small ? outputBytes(format, ow, oh) : 1);
        const int r = KAVROFENK_SkiaDecodeJPEG(ctx, out.data(), small ? sample : 0);
        check(r == 0 || r == 1 || r == FENKJ_STATUS_CANCELLED || r == 201);
        check(ctx->jpegState == nullptr);
    } else {
        check(ctx->jpegState == nullptr);
    }
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return 0;
}
