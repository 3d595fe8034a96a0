// The sample-size pair (set-up, then decode by integer sample size) over arbitrary
// bytes, from caller memory and from caller callbacks; a progressive file read
// through callbacks is loaded whole at its frame header, and the window parked then
// must be released exactly once. The whole-image decode through callbacks follows.
#include "jpeg/common/jpeg_types.h"
#include "fuzz/chunked_source.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// The picture is bounded: a sample size is chosen at set-up so that the output holds
// at most 2^20 pixels (the decode then gets a buffer of its exact size).
void samplePair(DecInfo* ctx, uint32_t sample) {
    if (ctx == nullptr) return;
    if (KAVROFENK_SkiaInitializeJPEG(ctx, sample) == 1) {
        const int64_t w = ctx->outputWidth, h = ctx->outputHeight;
        std::vector<uint8_t> out(static_cast<size_t>(4 * (w > 0 ? w : 1) * (h > 0 ? h : 1)));
        KAVROFENK_SkiaDecodeJPEG(ctx, out.data(), sample);
    }
    KAVROFENK_DestroyDecInfo(ctx);
}

uint32_t boundedSample(int64_t w, int64_t h, uint32_t wanted) {
    uint32_t s = wanted;
    while (((w + s - 1) / s) * ((h + s - 1) / s) > (1 << 20)) ++s;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 22)) return 0;
    const uint8_t selector = data[size - 1];
    const int32_t n = static_cast<int32_t>(size);
    int32_t w = 0, h = 0;
    if (FENKJ_GetJPEGResolution(data, n, &w, &h) != FENKJ_STATUS_OK || w <= 0 || h <= 0) w = h = 50000;
    const uint32_t sample = boundedSample(w, h, 1u + (selector & 7u));
    samplePair(KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, n, KAVROFENK_FORMAT_RGBA8888, 0), sample);
    Chunked source{data, size, 0, 1u + (selector >> 3) * 97u};
    samplePair(KAVROFENK_CreateDecInfoWithStream(&source, n, readChunk, skipChunk, rewindChunk,
                                                 KAVROFENK_FORMAT_RGBA8888, 0),
               boundedSample(w, h, 1));
    if (w <= 640 && h <= 640) {
        Chunked again{data, size, 0, 4096};
        DecInfo* ctx = KAVROFENK_CreateDecInfoWithStream(&again, n, readChunk, skipChunk, rewindChunk,
                                                         KAVROFENK_FORMAT_RGBA8888, 0);
        if (ctx != nullptr) {
            std::vector<uint8_t> out(static_cast<size_t>(4) * w * h);
            KAVROFENK_DecodeJPEG(ctx, out.data(), w, h);
            KAVROFENK_DestroyDecInfo(ctx);
        }
    }
    return 0;
}
