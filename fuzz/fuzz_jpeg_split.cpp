// The split whole-image decodes over arbitrary bytes: the last 4 bytes of the input
// choose the output format, the sample size and the scheme (restart-aligned strips,
// the two-thread split, or two dual-core workers over one claim table); the rest is
// the JPEG, at most 512 x 512. The picture goes into a buffer of exactly its size.
#include "jpeg/common/jpeg_types.h"
#include "jpeg/control/dual_decode.h"
#include "jpeg/control/thread_seam.h"

#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

using namespace kavro_fuzz;

namespace {

DecInfo* gOwner = nullptr;
std::vector<uint32_t> gClaims;

// Each decode hands its set-up decoder to a dual-core worker.
int dualRowLoop(DecInfo*, JpegDecoder* d, int scaled) {
    if (static_cast<size_t>(d->spanHeight) > gClaims.size()) return FENKJ_STATUS_ERROR;
    DualDecodeArgs args{d, gOwner, gClaims.data(), nullptr, scaled};
    dualdecode_jpeg(&args);
    return d->outputRow >= d->spanHeight ? FENKJ_STATUS_SCAN_DONE : FENKJ_STATUS_ERROR;
}

// Two workers, each with its own context over the input, write one picture.
void dualDecode(const uint8_t* data, size_t size, uint32_t format, int sample, int w, int h, uint8_t* out) {
    DecInfo* ctx[3];
    for (DecInfo*& c : ctx)
        c = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(size), format,
                                    KAVROFENK_OPT_AC_SKIP_TABLES);
    ImageInfo info;
    bool ready = true;
    for (DecInfo* c : ctx) ready = ready && c != nullptr && KAVROFENK_Parser(c, &info) == KAVROFENK_IMAGE_JPEG;
    if (ready) {
        gOwner = ctx[2];
        gClaims.assign(static_cast<size_t>(h), 0u);
        ctx[0]->sampleSize = ctx[1]->sampleSize = sample;
        kavro_jpeg::setRowLoopHook(dualRowLoop);
        int r0 = 0, r1 = 0;
        std::thread t([&] { r1 = KAVROFENK_DecodeJPEG(ctx[1], out, w, h); });
        r0 = KAVROFENK_DecodeJPEG(ctx[0], out, w, h);
        t.join();
        kavro_jpeg::setRowLoopHook(nullptr);
        check((r0 == 0 || r0 == 1) && (r1 == 0 || r1 == 1));
    }
    for (DecInfo* c : ctx) {
        if (c == nullptr) continue;
        KAVROFENK_DestroyJpegInfo(c);
        KAVROFENK_DestroyDecInfo(c);
    }
}

}  // namespace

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
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(jpegSize), format,
                                           (tail[3] & 1) != 0 ? KAVROFENK_OPT_REGION_MODE : 0);
    if (ctx == nullptr) return 0;
    ImageInfo info;
    if (KAVROFENK_Parser(ctx, &info) == KAVROFENK_IMAGE_JPEG && ctx->imageWidth > 0 && ctx->imageHeight > 0 &&
        ctx->imageWidth <= 512 && ctx->imageHeight <= 512) {
        const int w = (ctx->imageWidth + sample - 1) / sample, h = (ctx->imageHeight + sample - 1) / sample;
        std::vector<uint8_t> out(outputBytes(format, w, h));
        if ((tail[2] & 2) != 0) dualDecode(data, jpegSize, format, sample, w, h, out.data());
        const int r = strips ? KAVROFENK_PDecodeJPEG_RST(ctx, out.data(), w, h, sample)
                             : KAVROFENK_PDecodeJPEG_No_RST(ctx, out.data(), w, h, sample);
        check(r == 0 || r == 1);
    }
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return 0;
}
