// The iterative decoding calls over arbitrary bytes: the last bytes of the input choose
// the output format and scale, rows or band rows per call, whether the decode starts
// with a buffer or prepares in steps, whether it asks for a snapshot table, a
// mid-point made from a stopped decode of the same context, and the call after which
// it is aborted; the rest is the JPEG. Pictures and bands go into buffers of exactly
// their size.
#include "jpeg/common/jpeg_types.h"
#include "jpeg/control/control.h"

#include "fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace kavro_fuzz;

namespace {

size_t bandBytes(uint32_t format, int32_t w, int32_t n) {
    const size_t W = static_cast<size_t>(w), N = static_cast<size_t>(n);
    if (format == KAVROFENK_FORMAT_I420) return (N + 4) * W + 2 * ((N + 3) / 2 + 1) * ((W + 1) / 2);
    return (N + 2) * outputBytes(format, w, 1);
}

// Decodes a state of the context down to `rows` rows and takes it out of the
// context, as a caller makes a mid-point.
JpegDecoder* stoppedState(DecInfo* ctx, int32_t w, int32_t h, int32_t rows, std::vector<uint8_t>& scratch) {
    if (KAVROFENK_InitJPEGIter(ctx, scratch.data(), w, h) != 1) return nullptr;
    if (rows > 0 && KAVROFENK_DecodeJPEGIter(ctx, scratch.data(), w, h, 0, rows & ~1) != 4) {
        KAVROFENK_AbortJPEGIter(ctx);
        return nullptr;
    }
    auto* s = static_cast<JpegDecoder*>(ctx->activeState);
    ctx->activeState = nullptr;
    ctx->activeStateRelease = nullptr;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16 || size > (1u << 22)) return 0;
    beginInput();
    Tail tail(data, size);
    static const uint32_t kFormats[] = {KAVROFENK_FORMAT_RGBA8888, KAVROFENK_FORMAT_RGB565, KAVROFENK_FORMAT_I420,
                                        KAVROFENK_FORMAT_GRAY8,    KAVROFENK_FORMAT_ARGB,   KAVROFENK_FORMAT_BGRA8888,
                                        KAVROFENK_FORMAT_RGB565B,  KAVROFENK_FORMAT_NV21};
    const uint32_t format = tail.pick(kFormats);
    const uint8_t mode = tail.byte();
    const int32_t divisor = 1 << (tail.byte() & 3);
    const int32_t rows = 1 + (tail.byte() & 31);
    const int abortAfter = tail.byte() & 15;
    const uint8_t midRow = tail.byte();
    const uint32_t flags = tail.byte() & 3;
    const size_t jpegSize = size - 8;
    DecInfo* ctx = KAVROFENK_CreateDecInfo(KAVROFENK_IO_MEMORY, data, static_cast<int32_t>(jpegSize), format, 0);
    if (ctx == nullptr) return 0;
    ImageInfo info;
    if (KAVROFENK_Parser(ctx, &info) == KAVROFENK_IMAGE_JPEG && ctx->imageWidth > 0 && ctx->imageHeight > 0 &&
        ctx->imageWidth <= 1024 && ctx->imageHeight <= 1024) {
        const int32_t w = (ctx->imageWidth + divisor - 1) / divisor, h = (ctx->imageHeight + divisor - 1) / divisor;
        std::vector<uint8_t> picture(outputBytes(format, w, h) + 1);
        std::vector<uint8_t> band(bandBytes(format, w, rows) + 1);
        const bool bands = (mode & 1) != 0;
        const bool midPoint = bands && (mode & 2) != 0;
        JpegDecoder* mid = nullptr;
        if (midPoint) {
            // A mid-point some rows down, whatever the state says it passed.
            mid = stoppedState(ctx, w, h, midRow, picture);
            if (mid != nullptr) {
                auto* record = static_cast<uint32_t*>(KAVROFENK_OsMalloc(12 * sizeof(uint32_t)));
                if (record != nullptr) {
                    std::memset(record, 0, 12 * sizeof(uint32_t));
                    record[11] = static_cast<uint32_t>(midRow >> 3);
                    KAVROFENK_OsFree(ctx->midpoints[0]);
                    ctx->midpoints[0] = record;
                    ctx->midpointCount = 1;
                    ctx->midpointStates[0] = mid;
                }
            }
        }
        int r;
        if ((mode & 4) != 0 || bands) {
            int steps = 0;
            do {
                r = KAVROFENK_PrepareJPEGIter(ctx, w, h);
            } while (r == 4 && ++steps < 64);
            check(r == 0 || r == 1 || r == 4);
        } else {
            r = KAVROFENK_InitJPEGIter(ctx, picture.data(), w, h);
            check(r == 0 || r == 1);
        }
        if (midPoint && mid != nullptr && ctx->midpoints[0] == nullptr) {
            // The prepare dropped the mid-points of an earlier decode: set them again.
            auto* record = static_cast<uint32_t*>(KAVROFENK_OsMalloc(12 * sizeof(uint32_t)));
            if (record != nullptr) {
                std::memset(record, 0, 12 * sizeof(uint32_t));
                record[11] = static_cast<uint32_t>(midRow >> 3);
                ctx->midpoints[0] = record;
            }
        }
        for (int call = 0; r == 1 || r == 4; ++call) {
            if (abortAfter != 0 && call == abortAfter) {
                const int a = KAVROFENK_AbortJPEGIter(ctx);
                check(a == 1 || a == 3 || a == 4);
                break;
            }
            if (midPoint) r = KAVROFENK_DecodeJPEGMidpIter4ZOQ(ctx, band.data(), w, h, 1 | flags, 2 - (call & 1), rows);
            else if (bands) r = KAVROFENK_DecodeJPEGIter4ZOQ(ctx, band.data(), w, h, 1 | flags, rows);
            else r = KAVROFENK_DecodeJPEGIter(ctx, picture.data(), w, h, flags & 2, 2 * rows);
            check(r == 0 || r == 1 || r == 4 || r == 6);
            (void)KAVROFENK_GetCurOutputRow(ctx);
            (void)KAVROFENK_GetJPEGMidPoint(ctx, divisor, 1);
            if (r == 1 && !midPoint) break;
            if (call > 4096) break;
        }
        const int a = KAVROFENK_AbortJPEGIter(ctx);
        check(a == 1 || a == 3 || a == 4);
        if (mid != nullptr) {
            ctx->midpointStates[0] = nullptr;
            FENKJ_DeleteDecoderInfo(mid);
            KAVROFENK_OsFree(mid);
        }
    }
    KAVROFENK_DestroyJpegInfo(ctx);
    KAVROFENK_DestroyDecInfo(ctx);
    return 0;
}
