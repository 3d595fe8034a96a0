// JPEG decoding from caller callbacks (read, skip, rewind delivering at most a
// chosen number of bytes a read): the whole-image decode and the sample-size pair.
// A progressive file read through callbacks is loaded whole at its frame header and
// the window parked then is released exactly once; the memory-input targets cover
// everything else. The call parameters come from the input's last bytes.
#include "jpeg/common/jpeg_types.h"

#include "fuzz/chunked_source.h"
#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace kavro_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    beginInput();
    if (size < 4 || size > (1u << 22)) return 0;
    Tail tail(data, size);
    const size_t chunk = 1u + tail.byte() * 67u;
    const int32_t n = static_cast<int32_t>(size);
    int32_t w = 0, h = 0;
    if (FENKJ_GetJPEGResolution(data, n, &w, &h) != FENKJ_STATUS_OK || w <= 0 || h <= 0 || w > 640 || h > 640)
        return 0;
    {
        Chunked source{data, size, 0, chunk};
        DecInfo* ctx = KAVROFENK_CreateDecInfoWithStream(&source, n, readChunk, skipChunk, rewindChunk,
                                                         KAVROFENK_FORMAT_RGBA8888, 0);
        if (ctx != nullptr) {
            std::vector<uint8_t> out(outputBytes(KAVROFENK_FORMAT_RGBA8888, w, h));
            KAVROFENK_DecodeJPEG(ctx, out.data(), w, h);
            KAVROFENK_DestroyDecInfo(ctx);
        }
    }
    {
        Chunked source{data, size, 0, chunk};
        DecInfo* ctx = KAVROFENK_CreateDecInfoWithStream(&source, n, readChunk, skipChunk, rewindChunk,
                                                         KAVROFENK_FORMAT_RGBA8888, 0);
        if (ctx != nullptr) {
            if (KAVROFENK_SkiaInitializeJPEG(ctx, 1) == 1) {
                std::vector<uint8_t> out(outputBytes(KAVROFENK_FORMAT_RGBA8888, ctx->outputWidth, ctx->outputHeight));
                KAVROFENK_SkiaDecodeJPEG(ctx, out.data(), 1);
            }
            check(ctx->jpegState == nullptr);
            KAVROFENK_DestroyDecInfo(ctx);
        }
    }
    return 0;
}
