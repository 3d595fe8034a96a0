// Scaled JPEG decoding over arbitrary bytes: the last bytes of the input choose the
// request (a fraction of the image, at or below half included), the decode mode, the
// context's sample size, the format and the fit; then the sample-size pair decodes at
// a sample size from the input. Decode modes are kept through the frame decoder,
// which does not reset them for images below 1024 pixels.
#include "jpeg/control/control.h"
#include "tests/jpeg/support/scan_harness.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr int64_t kMaxSourcePixels = int64_t{1} << 22;

size_t bytesOf(uint32_t format, int w, int h) {
    size_t W = static_cast<size_t>(w), H = static_cast<size_t>(h);
    switch (format) {
        case KAVROFENK_FORMAT_RGBA8888: return 4 * W * H;
        case KAVROFENK_FORMAT_RGB565: return 2 * W * H;
        case KAVROFENK_FORMAT_GRAY8: return W * H;
        case KAVROFENK_FORMAT_I420:
        case KAVROFENK_FORMAT_NV12: return W * H + 2 * ((W + 1) / 2) * ((H + 1) / 2);
        case KAVROFENK_FORMAT_YUV444P: return 3 * W * H;
        default: return 0;
    }
}

const uint32_t kFormats[] = {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_GRAY8,
                             KAVROFENK_FORMAT_I420, KAVROFENK_FORMAT_NV12, KAVROFENK_FORMAT_YUV444P};
const uint32_t kFits[] = {0, KAVROFENK_OPT_FIT_EXACT, KAVROFENK_OPT_FIT_COVER, KAVROFENK_OPT_FIT_KEEP,
                          KAVROFENK_OPT_FIT_NO_CENTRE};
const int32_t kSamples[] = {0, 0, 1, 2, 3, 4, 8, 16, 64, 65, -1};

void frameDecode(const uint8_t* data, size_t size, uint32_t format, uint32_t options, int32_t mode, int32_t sample,
                 int w, int h) {
    auto in = kavro_jpeg_test::Input::memory(std::vector<uint8_t>(data, data + size), options);
    if (in == nullptr) return;
    in->ctx->outputFormat = static_cast<OutputFormat>(format);
    in->ctx->decodeMode = mode;
    in->ctx->sampleSize = sample;
    std::vector<uint8_t> out(bytesOf(format, w, h));
    if (mode == 0) KAVROFENK_DecodeJPEG(in->ctx, out.data(), w, h);
    else FENKJ_DecodeFrame(in->ctx, &in->sb, out.data(), w, h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > (1u << 22)) return 0;
    int32_t w = 0, h = 0;
    if (FENKJ_GetJPEGResolution(data, static_cast<int32_t>(size), &w, &h) != FENKJ_STATUS_OK || w <= 0 || h <= 0) {
        w = 37;
        h = 29;
    }
    // The work of a scaled decode follows the source, not the request: a progressive
    // header claiming tens of megapixels over missing data takes seconds to walk.
    if (static_cast<int64_t>(w) * h > kMaxSourcePixels) return 0;
    const uint8_t* tail = data + size - 4;
    // A request of 1/1 to 1/64 of the image, bounded.
    const int divisor = 1 + (tail[0] & 63);
    int rw = (w + divisor - 1) / divisor, rh = (h + divisor - 1) / divisor;
    if (rw > 512) rw = 512;
    if (rh > 512) rh = 512;
    const uint32_t format = kFormats[tail[1] % 6];
    const uint32_t options = kFits[(tail[1] / 6) % 5] | (tail[1] & 0x80 ? 8u : 0u);
    const int32_t mode = tail[2] % 5;
    const int32_t sample = kSamples[(tail[2] / 5) % 11];
    frameDecode(data, size, format, options, mode, sample, rw, rh);
    // The sample-size pair at a sample size from the input (0 and above 64 are refused
    // by the set-up); its decode always follows the set-up, which hands it the state.
    const uint32_t n = tail[3] % 70;
    const uint32_t sn = n == 0 ? 1 : n;
    const int64_t ow = (int64_t{w} + sn - 1) / sn, oh = (int64_t{h} + sn - 1) / sn;
    if (ow * oh > (1 << 20)) return 0;
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(size),
                                           KAVROFENK_FORMAT_RGBA8888, 0);
    if (ctx == nullptr) return 0;
    if (KAVROFENK_SkiaInitializeJPEG(ctx, n) == 1) {
        // The picture's size as the set-up read it from the frame.
        const int64_t pw = ctx->outputWidth, ph = ctx->outputHeight;
        std::vector<uint8_t> out(pw * ph <= (1 << 20) ? static_cast<size_t>(pw * ph * 4) : 4);
        // A picture too large for the harness ends the state through a refused sample size.
        KAVROFENK_SkiaDecodeJPEG(ctx, out.data(), pw * ph <= (1 << 20) ? n : 0);
    }
    KAVROFENK_DestroyDecInfo(ctx);
    return 0;
}
