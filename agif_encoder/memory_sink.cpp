// The memory sink: setWriteFunc and the default write callback, a buffer that
// grows (or spills to a file) one MiB at a time.
#include "agif_encoder/encoder_log.h"
#include "agif_encoder/handle_ops.h"

#include <kavrofenk_os.h>

#include <cstdio>

namespace {
constexpr int32_t kSinkStep = 1 << 20;
}

extern "C" int32_t setWriteFunc(AGIFEncHandle* handle, uintptr_t word0, uintptr_t word1, uintptr_t word2,
                                AGIFEncWriteFunc callback) {
    if (handle == nullptr) return 0;
    EncodeBufferCtx* context = handle->writeContext;
    if (context == nullptr) {
        context = static_cast<EncodeBufferCtx*>(KAVROFENK_OsMalloc(sizeof(EncodeBufferCtx)));
        if (context == nullptr) {
            KAGIF_LOG_FAIL();
            return 0;
        }
    } else {
        // The handle owns the bytes of its attached sink; a new set-up starts empty.
        KAVROFENK_OsFree(context->buffer);
    }
    context->userWords[0] = word0;
    context->userWords[1] = word1;
    context->userWords[2] = word2;
    context->spillFile = handle->outFile;
    context->capacity = 0;
    context->used = 0;
    context->buffer = nullptr;
    context->noSpill = 0;
    handle->writeContext = context;
    handle->outputMode = KAVRO_AGIF_OUTPUT_CALLBACK;
    handle->writeCallback = callback != nullptr ? callback : EncodeBufferCallBackProc;
    return 1;
}

extern "C" uint32_t EncodeBufferCallBackProc(EncodeBufferCtx* context, uint32_t length, const uint8_t* bytes) {
    if (context == nullptr) return 0;
    if (length == 0) return 1;
    if (bytes == nullptr) return 0;
    if (context->buffer == nullptr) {
        if (context->capacity != 0) return 0;  // the buffer was lost by an earlier failure
        context->buffer = static_cast<uint8_t*>(KAVROFENK_OsMalloc(kSinkStep));
        if (context->buffer == nullptr) {
            KAGIF_LOG_FAIL();
            return 0;
        }
        context->capacity = kSinkStep;
        context->used = 0;
    }
    if (static_cast<int64_t>(context->used) + length > context->capacity && context->spillFile != nullptr &&
        context->noSpill == 0 && context->used > 0) {
        size_t held = static_cast<size_t>(context->used);
        if (std::fwrite(context->buffer, 1, held, context->spillFile) != held) return 0;
        context->used = 0;
    }
    // Grow by whole steps until the bytes fit (a single step for every write the
    // encoder itself makes).
    while (static_cast<int64_t>(context->used) + length > context->capacity) {
        int64_t grown = static_cast<int64_t>(context->capacity) + kSinkStep;
        uint8_t* larger = grown > INT32_MAX
                              ? nullptr
                              : static_cast<uint8_t*>(KAVROFENK_OsRealloc(context->buffer, static_cast<size_t>(grown)));
        if (larger == nullptr) {
            KAVROFENK_OsFree(context->buffer);
            context->buffer = nullptr;
            KAGIF_LOG_ALLOC(grown);
            return 0;
        }
        context->buffer = larger;
        context->capacity = static_cast<int32_t>(grown);
    }
    KAVROFENK_OsMemcpy(context->buffer + context->used, bytes, length);
    context->used += static_cast<int32_t>(length);
    return 1;
}
