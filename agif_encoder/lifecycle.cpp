// Starting and finishing an encode on the handle's sink.
#include "agif_encoder/block_writers.h"
#include "agif_encoder/encoder_log.h"
#include "agif_encoder/frame_pipeline.h"
#include "agif_encoder/handle_ops.h"
#include "agif_encoder/output_sink.h"
#include "agif_encoder/parallel_path.h"

#include <kavrofenk_os.h>

#include <cstdio>

namespace {

constexpr int32_t kDefaultMaxResolution = 5242880;
constexpr uint8_t kSignature[6] = {'G', 'I', 'F', '8', '9', 'a'};

// Callback mode needs a sink record. After a finish freed or detached it, the
// default memory sink is set up again; a caller's own callback cannot be given
// a record it never made, so the start is refused.
bool ensureSinkContext(AGIFEncHandle* handle) {
    if (handle->writeContext != nullptr) return true;
    if (handle->writeCallback == nullptr || handle->writeCallback == EncodeBufferCallBackProc) {
        return setWriteFunc(handle, 0, 0, 0, nullptr) == 1;
    }
    KAGIF_LOG_FAIL();
    return false;
}

void markStarted(AGIFEncHandle* handle) {
    handle->started = 1;
    if (handle->maxResolution == 0) handle->maxResolution = kDefaultMaxResolution;
}

// The held bytes of the memory sink go to the file, else the descriptor, else
// the output array. False when they could not all be delivered.
bool deliverHeldBytes(AGIFEncHandle* handle) {
    EncodeBufferCtx* context = handle->writeContext;
    if (context == nullptr || context->buffer == nullptr || context->used <= 0) return true;
    size_t used = static_cast<size_t>(context->used);
    if (handle->outFile != nullptr) {
        const kavro_agif::Sink file = kavro_agif::stdioSink(handle->outFile);
        bool ok = kavro_agif::sinkWrite(file, context->buffer, used);
        return kavro_agif::sinkFlush(file) && ok;
    }
    if (handle->outFd > 0) return kavro_agif::sinkWrite(kavro_agif::descriptorSink(handle->outFd), context->buffer, used);
    int64_t needed = static_cast<int64_t>(handle->outputLength) + context->used;
    if (needed > handle->outputCapacity) {
        int64_t grown = static_cast<int64_t>(handle->outputCapacity) + context->used;
        uint8_t* larger = grown > INT32_MAX ? nullptr : KavroByteArrayReset(handle->outputArray, static_cast<int32_t>(grown));
        if (larger == nullptr) {
            KAGIF_LOG_ALLOC(grown);
            return false;
        }
        handle->outputArray = larger;
        handle->outputCapacity = static_cast<int32_t>(grown);
    }
    KAVROFENK_OsMemcpy(handle->outputArray + handle->outputLength, context->buffer, used);
    handle->outputLength += context->used;
    return true;
}

int32_t writeTrailerAndClose(AGIFEncHandle* handle) {
    const uint8_t trailer = 0x3B;
    int32_t ok = writeString(handle, &trailer, 1);
    if (!kavro_agif::sinkFlush(kavro_agif::handleSink(handle))) ok = 0;
    if (handle->outputMode == KAVRO_AGIF_OUTPUT_CALLBACK) {
        EncodeBufferCtx* context = handle->writeContext;
        if (!deliverHeldBytes(handle)) ok = 0;
        if (context != nullptr) {
            KAVROFENK_OsFree(context->buffer);
            KAVROFENK_OsFree(context);
        }
        handle->writeContext = nullptr;
    }
    return ok;
}

// Step common to every finish: the handle is ready for the next encode, with
// its settings kept. Closing the file can still fail (buffered bytes).
int32_t releaseEncode(AGIFEncHandle* handle) {
    int32_t ok = 1;
    handle->started = 0;
    handle->writeContext = nullptr;  // detached, not freed: its installer owns it now
    if (handle->fileOpened && handle->outFile != nullptr && KavroFileClose(handle->outFile) != 0) ok = 0;
    handle->transparentIndex = 0;
    handle->transparentIndexSet = 0;
    handle->outFile = nullptr;
    kavro_agif::releaseFrameInputs(handle);
    KAVROFENK_OsFree(handle->canvas);
    handle->canvas = nullptr;
    handle->canvasWidth = 0;
    handle->canvasHeight = 0;
    KAVROFENK_OsFree(handle->indexPixels);
    handle->indexPixels = nullptr;
    handle->indexCapacity = 0;
    KAVROFENK_OsFree(handle->colourTable);
    handle->colourTable = nullptr;
    handle->colourTableBytes = 0;
    handle->fileOpened = 0;
    handle->firstFrame = 1;
    for (void*& moments : handle->globalMoments) {
        KAVROFENK_OsFree(moments);
        moments = nullptr;
    }
    KAVROFENK_OsFree(handle->globalTagTable);
    handle->globalTagTable = nullptr;
    return ok;
}

int32_t finishStream(AGIFEncHandle* handle, int32_t writeTrailer) {
    int32_t ok = 1;
    // What the worker pool still holds goes out first, before the sink is
    // closed or (without the trailer) detached; then the pool is gone.
    kavro_agif::drainParallelPath(handle);
    if (writeTrailer) {
        if (handle->started) {
            ok = writeTrailerAndClose(handle);
        } else if (handle->writeContext != nullptr) {
            // A sink that never carried a started stream (a start failed): the
            // complete finish releases it, as it does after a stream.
            KAVROFENK_OsFree(handle->writeContext->buffer);
            KAVROFENK_OsFree(handle->writeContext);
            handle->writeContext = nullptr;
        }
    }
    kavro_agif::freeParallelContext(handle);
    if (handle->writeFailed) ok = 0;
    if (!releaseEncode(handle)) ok = 0;
    return ok;
}

}  // namespace

extern "C" int32_t start(AGIFEncHandle* handle, const char* path) {
    if (handle == nullptr || handle->outputMode == KAVRO_AGIF_OUTPUT_DESCRIPTOR) return 0;
    if (handle->started) {
        KAGIF_LOG_FAIL();  // an encode is running: finish it first
        return 0;
    }
    if (path == nullptr) {
        if (handle->outputMode == KAVRO_AGIF_OUTPUT_STDIO || !ensureSinkContext(handle)) return 0;
        handle->outFd = 0;  // memory output: the held bytes are not for an old descriptor
        handle->writeFailed = 0;
        if (!writeString(handle, kSignature, sizeof kSignature)) return 0;
    } else {
        if (handle->outputMode == KAVRO_AGIF_OUTPUT_CALLBACK && !ensureSinkContext(handle)) return 0;
        FILE* stream = std::fopen(path, "wb");
        if (stream == nullptr) return 0;
        handle->outFile = stream;
        handle->fileOpened = 1;
        if (handle->writeContext != nullptr) handle->writeContext->spillFile = stream;
        handle->writeFailed = 0;
        if (!writeString(handle, kSignature, sizeof kSignature)) {
            std::fclose(stream);
            handle->outFile = nullptr;
            handle->fileOpened = 0;
            if (handle->writeContext != nullptr) handle->writeContext->spillFile = nullptr;
            return 0;
        }
    }
    markStarted(handle);
    return 1;
}

extern "C" int32_t startFD(AGIFEncHandle* handle, int32_t descriptor) {
    if (handle == nullptr || descriptor < 1) return 0;
    if (handle->started) {
        KAGIF_LOG_FAIL();
        return 0;
    }
    if (handle->outputMode == KAVRO_AGIF_OUTPUT_CALLBACK && !ensureSinkContext(handle)) return 0;
    handle->outFd = descriptor;
    if (handle->outputMode == KAVRO_AGIF_OUTPUT_STDIO) handle->outputMode = KAVRO_AGIF_OUTPUT_DESCRIPTOR;
    handle->writeFailed = 0;
    if (!writeString(handle, kSignature, sizeof kSignature)) return 0;
    markStarted(handle);
    return 1;
}

extern "C" int32_t startArray(AGIFEncHandle* handle) {
    if (handle == nullptr || handle->outputMode != KAVRO_AGIF_OUTPUT_CALLBACK) return 0;
    if (handle->started) {
        KAGIF_LOG_FAIL();
        return 0;
    }
    if (!ensureSinkContext(handle)) return 0;
    if (handle->outputArray == nullptr) {
        handle->outputArray = KavroByteArraySet(4096);
        if (handle->outputArray == nullptr) {
            KAGIF_LOG_FAIL();
            return 0;
        }
        handle->outputCapacity = 4096;
        handle->outputLength = 0;
    }
    handle->outFd = 0;  // the held bytes go to the array, not to an old descriptor
    handle->writeFailed = 0;
    if (!writeString(handle, kSignature, sizeof kSignature)) return 0;
    markStarted(handle);
    return 1;
}

extern "C" int32_t finishAGIFEncoder(AGIFEncHandle* handle, int32_t writeTrailer) {
    if (handle == nullptr) return 0;
    return finishStream(handle, writeTrailer);
}

extern "C" uint8_t* finishAGIFEncoderArray(AGIFEncHandle* handle, int32_t* lengthOut, int32_t writeTrailer) {
    if (handle == nullptr) return nullptr;
    int32_t ok = finishStream(handle, writeTrailer);
    uint8_t* array = handle->outputArray;
    int32_t length = handle->outputLength;
    handle->outputArray = nullptr;
    handle->outputCapacity = 0;
    handle->outputLength = 0;
    if (!ok) {
        // Never hand out a stream that lost bytes.
        KavroFreeArray(array);
        array = nullptr;
        length = 0;
    }
    if (lengthOut != nullptr) *lengthOut = length;
    return array;
}
