// Adding one frame on the caller's thread: checks, the private copy, conversion
// into the quantiser's input, analysis and the frame's blocks.
#include "agif_encoder/frame_pipeline.h"

#include "agif_encoder/block_writers.h"
#include "agif_encoder/encoder_log.h"
#include "agif_encoder/handle_ops.h"
#include "agif_encoder/parallel_path.h"

#include <kavrofenk_os.h>

namespace {

// RGB_565 widened to 8 bits per channel (the low bits stay 0).
inline void widen565(const uint8_t* p, uint8_t* r, uint8_t* g, uint8_t* b) {
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    *r = static_cast<uint8_t>((v >> 8) & 0xF8);
    *g = static_cast<uint8_t>((v & 0x7E0) >> 3);
    *b = static_cast<uint8_t>((v << 3) & 0xFF);
}

// The converted input buffer (4 bytes per pixel), made when the frame needs one.
bool allocateAnalysisBuffer(AGIFEncHandle* handle, int32_t pixels) {
    if (handle->analysisPixels != nullptr) return true;
    handle->analysisPixels = static_cast<uint8_t*>(KAVROFENK_OsMalloc(static_cast<size_t>(pixels) * 4));
    if (handle->analysisPixels != nullptr) return true;
    KAGIF_LOG_FAIL();
    return false;
}

bool sinkLost(const AGIFEncHandle* handle) {
    const EncodeBufferCtx* context = handle->writeContext;
    return context != nullptr && context->buffer == nullptr && context->capacity != 0;
}

}  // namespace

namespace kavro_agif {
void releaseFrameInputs(AGIFEncHandle* handle) {
    if (handle->analysisPixels != nullptr && handle->analysisPixels != handle->framePixels) {
        KAVROFENK_OsFree(handle->analysisPixels);  // a converted copy
    }
    if (handle->framePixelsOwned) KAVROFENK_OsFree(handle->framePixels);
    handle->analysisPixels = nullptr;
    handle->framePixels = nullptr;
    handle->framePixelsOwned = 0;
    handle->callerPixels = nullptr;
}
}  // namespace kavro_agif

extern "C" int32_t prepareIndexedPixels(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width,
                                        int32_t height) {
    if (handle == nullptr || pixels == nullptr || !handle->started) return 0;
    if (!handle->sizeSet) setSize(handle, width, height);
    if (!handle->sizeSet) return 0;  // the frame's size was refused
    if (format != KAVRO_AGIF_FORMAT_RGBA_8888 && format != KAVRO_AGIF_FORMAT_RGB_565) return 0;
    // The pipeline reads frameWidth x frameHeight pixels from the start of the
    // buffer: a buffer of fewer pixels is refused.
    if (width < 1 || height < 1 ||
        static_cast<int64_t>(width) * height < static_cast<int64_t>(handle->frameWidth) * handle->frameHeight) {
        KAGIF_LOG_FAIL();
        return 0;
    }
    size_t bytesPerPixel = format == KAVRO_AGIF_FORMAT_RGBA_8888 ? 4 : 2;
    size_t bytes = static_cast<size_t>(handle->frameWidth) * static_cast<size_t>(handle->frameHeight) * bytesPerPixel;
    kavro_agif::releaseFrameInputs(handle);
    // Dithering and the automatic transparency's repainting (on RGBA input the
    // quantiser reads the frame pixels themselves) work on a private copy, so
    // the caller's pixels stay untouched.
    bool repaints = handle->transparent == KAVRO_AGIF_TRANSPARENT_AUTO && !handle->qualitySet && format == KAVRO_AGIF_FORMAT_RGBA_8888;
    if (handle->dither || repaints) {
        handle->framePixels = static_cast<uint8_t*>(KAVROFENK_OsMalloc(bytes));
        if (handle->framePixels == nullptr) {
            KAGIF_LOG_FAIL();
            return 0;
        }
        KAVROFENK_OsMemcpy(handle->framePixels, pixels, bytes);
        handle->framePixelsOwned = 1;
    } else {
        handle->framePixels = static_cast<uint8_t*>(pixels);
    }
    handle->callerPixels = static_cast<const uint8_t*>(pixels);
    handle->framePixelBytes = static_cast<int32_t>(bytes);
    if (!getImagePixels(handle, format) || !analyzePixels(handle, format)) {
        kavro_agif::releaseFrameInputs(handle);
        return 0;
    }
    return 1;
}

extern "C" int32_t addFrameB(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width, int32_t height) {
    if (handle == nullptr) return 0;
    if (handle->parallelContext != nullptr && handle->parallelContext->framesAdded > 0) {
        // The workers write to the sink until the finish: a frame written here
        // now would land among theirs.
        KAGIF_LOG_FAIL();
        return 0;
    }
    if (handle->started && (handle->writeFailed || sinkLost(handle))) return 0;  // the stream is already broken
    if (!prepareIndexedPixels(handle, pixels, format, width, height)) return 0;
    int32_t ok = 1;
    if (handle->globalPaletteMode != 1) {
        ok = kavro_agif::writeFrame(handle, handle->firstFrame);
        if (ok) handle->firstFrame = 0;
    }
    kavro_agif::releaseFrameInputs(handle);
    if (!ok || handle->writeFailed || sinkLost(handle)) return 0;
    return 1;
}

extern "C" int32_t getImagePixels(AGIFEncHandle* handle, int32_t format) {
    int32_t n = handle->frameWidth * handle->frameHeight;
    handle->analysisBytes = n * 3;
    const uint8_t* src = handle->framePixels;
    if (handle->qualitySet) {
        handle->transparent = -1;  // the NeuQuant path encodes no transparency
        if (!allocateAnalysisBuffer(handle, n)) return 0;
        uint8_t* dst = handle->analysisPixels;
        for (int32_t i = 0; i < n; ++i, dst += 3) {
            if (format == KAVRO_AGIF_FORMAT_RGBA_8888) {
                const uint8_t* p = src + 4 * static_cast<size_t>(i);
                dst[0] = p[2], dst[1] = p[1], dst[2] = p[0];
            } else {
                widen565(src + 2 * static_cast<size_t>(i), &dst[2], &dst[1], &dst[0]);
            }
        }
        return 1;
    }
    if (format == KAVRO_AGIF_FORMAT_RGBA_8888) {
        handle->analysisPixels = handle->framePixels;
        return 1;
    }
    if (!allocateAnalysisBuffer(handle, n)) return 0;
    uint8_t* dst = handle->analysisPixels;
    for (int32_t i = 0; i < n; ++i, dst += 4) {
        widen565(src + 2 * static_cast<size_t>(i), &dst[0], &dst[1], &dst[2]);
        dst[3] = 255;
    }
    return 1;
}

extern "C" int32_t analyzePixels(AGIFEncHandle* handle, int32_t format) {
    int32_t n = handle->analysisBytes / 3;
    KAVROFENK_OsFree(handle->colourTable);
    handle->colourTable = nullptr;
    handle->colourTableBytes = 0;
    if (handle->indexPixels == nullptr || n > handle->indexCapacity) {
        auto* grown = static_cast<uint8_t*>(KAVROFENK_OsRealloc(handle->indexPixels, static_cast<size_t>(n)));
        if (grown == nullptr) {
            KAGIF_LOG_ALLOC(n);
            return 0;
        }
        handle->indexPixels = grown;
        handle->indexCapacity = n;
    }
    if (handle->transparent == KAVRO_AGIF_TRANSPARENT_AUTO && handle->firstFrame) {
        if (handle->globalWidth == 0) handle->globalWidth = handle->frameWidth;
        if (handle->globalHeight == 0) handle->globalHeight = handle->frameHeight;
    }
    if (handle->qualitySet) return analyzeNeuQuantPixels(handle);
    return kavro_agif::analyzeWuPixels(handle, format);
}
