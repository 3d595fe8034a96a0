// The split whole-image decodes over arbitrary bytes: the last 4 bytes of the input
// choose the output format, the sample size and the scheme (restart-aligned strips or
// the two-thread split); the rest is the JPEG, at most 512 x 512. The picture goes
// into a buffer of exactly its size. (Region mode is left out: the one-thread
// whole-image decode of a region-mode context has an open finding, in
// fuzz/findings/.)
#include "jpeg/common/jpeg_types.h"

#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kavro_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > (1u << 20)) return 0;
    beginInput();
    const uint8_t* tail = data + size - 4;
    const size_t jpegSize = size - 4;
    static const uint32_t kFormats[] = {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_I420,
                                        KAVROFENK_FORMAT_GRAY8,    KAVROFENK_FORMAT_YUV422P, KAVROFENK_FORMAT_YUV444P,
                                        KAVROFENK_FORMAT_NV21,     KAVROFENK_FORMAT_BGRA8888};
    const uint32_t format = kFormats[tail[0] & 7];
    static const int kSamples[] = {1, 2, 4, 8, 16, 1, 1, 3};
    const int sample = kSamples[tail[1] & 7];
    const bool strips = (tail[2] & 1) != 0;
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(jpegSize), format, 0);
    if (ctx == nullptr) return 0;
    ImageInfo info;
    if (KAVROFENK_Parser(ctx, &info) == KAVROFENK_IMAGE_JPEG && ctx->imageWidth > 0 && ctx->imageHeight > 0 &&
        ctx->imageWidth <= 512 && ctx->imageHeight <= 512) {
        const int w = (ctx->imageWidth + sample - 1) / sample, h = (ctx->imageHeight + sample - 1) / sample;
        std::vector<uint8_t> out(outputBytes(format, w, h));
        const int r = strips ? KAVROFENK_PDecodeJPEG_RST(ctx, out.data(), w, h, sample)
                             : KAVROFENK_PDecodeJPEG_No_RST(ctx, out.data(), w, h, sample);
        check(r == 0 || r == 1);
    }
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return 0;
}
