// The parallel path: preparing the pool, queueing copied frames (one task per
// frame, or per group of 8 in automatic mode) and completing it at the finish.
#include "agif_encoder/parallel_path.h"

#include "agif_encoder/encoder_log.h"
#include "agif_encoder/frame_pipeline.h"
#include "agif_encoder/handle_ops.h"

#include <kavrofenk_os.h>
#include <kavro_internal/fenk_os.h>

#include <cstring>

namespace {

EncodeBufferCtx* newGroupBuffer() {
    auto* buffer = static_cast<EncodeBufferCtx*>(KAVROFENK_OsMalloc(sizeof(EncodeBufferCtx)));
    if (buffer != nullptr) std::memset(buffer, 0, sizeof *buffer);
    return buffer;
}

void freeGroupBuffers(TPCtx* ctx) {
    for (int32_t i = 0; i < kParallelRecords; i += kGroupFrames) {
        EncodeBufferCtx* buffer = ctx->records[i].groupBuffer;
        if (buffer == nullptr) continue;
        KAVROFENK_OsFree(buffer->buffer);
        KAVROFENK_OsFree(buffer);
        ctx->records[i].groupBuffer = nullptr;
    }
}

// Frees the context and what it holds. The pool must be stopped already.
void destroyContext(AGIFEncHandle* handle, TPCtx* ctx) {
    if (ctx->records != nullptr) {
        for (int32_t i = 0; i < kParallelRecords; ++i) {
            KAVROFENK_OsFree(ctx->records[i].pixels);
            KAVROFENK_OsFree(ctx->records[i].userTable);
        }
        freeGroupBuffers(ctx);
        KAVROFENK_OsFree(ctx->records);
    }
    pthread_cond_destroy(&ctx->budgetFreed);
    pthread_mutex_destroy(&ctx->budgetMutex);
    KAVROFENK_OsThreadMutex_Close(&handle->writerMutex);
    KAVROFENK_OsFree(ctx);
}

// Runs the tasks still queued on the calling thread, in queue order, then
// stops the pool and joins its workers.
void drainPool(AGIFEncHandle* handle) {
    kavro_threadpool* pool = handle->pool;
    if (pool == nullptr) return;
    for (;;) {
        pthread_mutex_lock(&pool->taskMutex);
        kavro_threadpool_task* task = kavro_threadpool_queue_dequeue(&pool->taskQueue);
        pthread_mutex_unlock(&pool->taskMutex);
        if (task == nullptr) break;
        kavro_threadpool_routine routine = task->routine;
        void* argument = task->argument;
        kavro_threadpool_task_init(task);
        if (routine != nullptr) routine(argument);
    }
    kavro_threadpool_free(pool, 1);
    handle->pool = nullptr;
}

// Back to the sequential path for the rest of the encode (nothing is queued).
void dismantle(AGIFEncHandle* handle) {
    drainPool(handle);
    destroyContext(handle, handle->parallelContext);
    handle->parallelContext = nullptr;
}

// Waits while the copies handed to the workers exceed the bounds. Frames of the
// group being collected are not in the workers' hands, so they never make an
// add wait on their own.
void waitForBudget(TPCtx* ctx, int64_t bytes) {
    pthread_mutex_lock(&ctx->budgetMutex);
    while (ctx->queuedFrames > ctx->heldFrames &&
           (ctx->queuedFrames + 1 > kQueuedFramesLimit || ctx->queuedBytes + bytes > kQueuedBytesLimit)) {
        pthread_cond_wait(&ctx->budgetFreed, &ctx->budgetMutex);
    }
    ctx->queuedFrames += 1;
    ctx->queuedBytes += bytes;
    pthread_mutex_unlock(&ctx->budgetMutex);
}

// The frames of the group being collected pass to the workers.
void handOverHeld(TPCtx* ctx) {
    pthread_mutex_lock(&ctx->budgetMutex);
    ctx->heldFrames = 0;
    ctx->heldBytes = 0;
    pthread_mutex_unlock(&ctx->budgetMutex);
}

// A group that cannot be queued: its copies are released and it counts as failed.
void failGroup(TPCtx* ctx, FrameRecord* first) {
    int32_t m = first->count - first->index;
    for (int32_t k = 0; k < m; ++k) kavro_agif::releaseRecordCopy(ctx, first + k);
    storeRelease(&first->state, kGroupFailed);
}

// Queues group g (frames 8g .. count - 1); when the pool refuses it, it runs here.
int32_t queueGroup(AGIFEncHandle* handle, TPCtx* ctx, int32_t g, int32_t count, bool inPlace) {
    FrameRecord* first = kavro_agif::groupRecord(ctx, g);
    first->count = count;
    handOverHeld(ctx);
    storeRelease(&ctx->groupsQueued, g + 1);
    if (first->groupBuffer == nullptr) first->groupBuffer = newGroupBuffer();
    if (first->groupBuffer == nullptr) {
        KAGIF_LOG_FAIL();
        failGroup(ctx, first);
        kavro_agif::markFailed(ctx);
        return 0;
    }
    if (!inPlace && kavro_threadpool_add_task(handle->pool, _addTranspFrameTP, first, 1) == 1) return 1;
    _addTranspFrameTP(first);
    return 1;
}

int32_t queueFrame(AGIFEncHandle* handle, TPCtx* ctx, FrameRecord* record) {
    const int32_t k = record->index;
    // Frames the calling thread wrote before this path took over carry the header.
    if (k == 0) ctx->headerWritten = handle->firstFrame ? 0 : 1;
    if (!ctx->automatic) {
        if (k == 0 && handle->outputMode == KAVRO_AGIF_OUTPUT_CALLBACK && handle->writeContext != nullptr) {
            // Set once, before any task writes to the shared sink: it grows
            // rather than spills while the tasks write to it.
            handle->writeContext->spillFile = handle->outFile;
            handle->writeContext->noSpill = 1;
        }
        if (kavro_threadpool_add_task(handle->pool, _addFrameTP, record, 1) != 1) {
            // Not queued: the frame leaves no trace, so no later task waits for it.
            KAGIF_LOG_FAIL();
            kavro_agif::releaseRecordCopy(ctx, record);
            return 0;
        }
        ctx->framesAdded += 1;
        return 1;
    }
    storeRelease(&record->state, kGroupPending);
    ctx->heldFrames += 1;
    ctx->heldBytes += record->pixelBytes;
    ctx->framesAdded += 1;
    if ((k + 1) % kGroupFrames != 0) return 1;
    return queueGroup(handle, ctx, k / kGroupFrames, k + 1, false);
}

}  // namespace

extern "C" int32_t setMaxTaskTP(AGIFEncHandle* handle, int32_t workers) {
    if (handle == nullptr || workers <= 1) return 0;
    if (handle->parallelContext != nullptr) {
        if (handle->parallelContext->framesAdded > 0) {
            KAGIF_LOG_FAIL();  // frames are on their way: finish this encode first
            return 0;
        }
        dismantle(handle);
    }
    if (workers > kParallelMaxWorkers) workers = kParallelMaxWorkers;
    auto* ctx = static_cast<TPCtx*>(KAVROFENK_OsMalloc(sizeof(TPCtx)));
    if (ctx == nullptr) {
        KAGIF_LOG_FAIL();
        return 0;
    }
    std::memset(ctx, 0, sizeof *ctx);
    size_t recordBytes = sizeof(FrameRecord) * kParallelRecords;
    ctx->records = static_cast<FrameRecord*>(KAVROFENK_OsMalloc(recordBytes));
    if (ctx->records == nullptr) {
        KAGIF_LOG_FAIL();
        KAVROFENK_OsFree(ctx);
        return 0;
    }
    std::memset(ctx->records, 0, recordBytes);
    // The locks exist before any path can reach them.
    if (KAVROFENK_OsThreadMutex_Init(&handle->writerMutex, nullptr) != 0) {
        KAGIF_LOG_FAIL();
        KAVROFENK_OsFree(ctx->records);
        KAVROFENK_OsFree(ctx);
        return 0;
    }
    if (pthread_mutex_init(&ctx->budgetMutex, nullptr) != 0 || pthread_cond_init(&ctx->budgetFreed, nullptr) != 0) {
        KAGIF_LOG_FAIL();
        KAVROFENK_OsThreadMutex_Close(&handle->writerMutex);
        KAVROFENK_OsFree(ctx->records);
        KAVROFENK_OsFree(ctx);
        return 0;
    }
    handle->writerBusy = 0;
    ctx->automatic = handle->transparent == KAVRO_AGIF_TRANSPARENT_AUTO ? 1 : 0;
    ctx->taskCount = ctx->automatic ? workers + 1 : workers;
    kavro_threadpool* pool = kavro_threadpool_init(ctx->taskCount);
    if (pool == nullptr) {
        destroyContext(handle, ctx);  // frames take the sequential path
        return 1;
    }
    if (ctx->automatic) {
        for (int32_t g = 0; g < ctx->taskCount; ++g) {
            FrameRecord* first = kavro_agif::groupRecord(ctx, g);
            first->groupBuffer = newGroupBuffer();
            if (first->groupBuffer == nullptr) {
                KAGIF_LOG_FAIL();
                kavro_threadpool_free(pool, 1);
                destroyContext(handle, ctx);
                return 0;
            }
        }
        if (handle->writeCallback == nullptr) handle->writeCallback = EncodeBufferCallBackProc;
    }
    handle->parallelContext = ctx;
    handle->pool = pool;
    return 1;
}

extern "C" int32_t addFrameTP(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width, int32_t height) {
    if (handle == nullptr) return 0;
    TPCtx* ctx = handle->parallelContext;
    if (ctx == nullptr) return addFrameB(handle, pixels, format, width, height);
    if (pixels == nullptr || !handle->started) return 0;
    const int64_t p = static_cast<int64_t>(width) * height;
    if (ctx->framesAdded == 0 && p > handle->maxResolution) {
        dismantle(handle);  // too large for the copies: the whole encode goes sequentially
        return addFrameB(handle, pixels, format, width, height);
    }
    if (p > handle->maxResolution || ctx->framesAdded >= kParallelRecords || ctx->records == nullptr ||
        (format != KAVRO_AGIF_FORMAT_RGBA_8888 && format != KAVRO_AGIF_FORMAT_RGB_565) ||
        !kavro_agif::sizeAcceptable(width, height)) {
        KAGIF_LOG_FAIL();
        return 0;
    }
    if (loadAcquire(&ctx->broken)) return 0;  // the stream can take no more frames
    if (!handle->sizeSet) {
        setSize(handle, width, height);  // the first frame fixes the size, as on the sequential path
        if (!handle->sizeSet) return 0;
    }
    // Every frame is read as the handle's frame size from the start of the
    // buffer, as on the sequential path; a buffer of fewer pixels is refused.
    const int32_t fw = handle->frameWidth;
    const int32_t fh = handle->frameHeight;
    if (p < static_cast<int64_t>(fw) * fh) {
        KAGIF_LOG_FAIL();
        return 0;
    }
    const int32_t k = ctx->framesAdded;
    if (ctx->automatic && k % kGroupFrames != 0) {
        const FrameRecord* first = &ctx->records[k - k % kGroupFrames];
        if (first->width != fw || first->height != fh) {
            KAGIF_LOG_FAIL();  // a group's frames share one size
            return 0;
        }
    }
    const int64_t bytes = static_cast<int64_t>(fw) * fh * (format == KAVRO_AGIF_FORMAT_RGBA_8888 ? 4 : 2);
    FrameRecord* record = &ctx->records[k];
    waitForBudget(ctx, bytes);
    record->counted = 1;
    record->pixelBytes = bytes;
    record->pixels = static_cast<uint8_t*>(KAVROFENK_OsMalloc(static_cast<size_t>(bytes)));
    if (record->pixels == nullptr || !kavro_agif::captureRecordSettings(handle, record)) {
        KAGIF_LOG_ALLOC(bytes);
        kavro_agif::releaseRecordCopy(ctx, record);
        return 0;
    }
    KAVROFENK_OsMemcpy(record->pixels, pixels, static_cast<size_t>(bytes));
    record->format = format;
    record->width = fw;
    record->height = fh;
    record->index = k;
    record->parent = handle;
    return queueFrame(handle, ctx, record);
}

namespace kavro_agif {

void drainParallelPath(AGIFEncHandle* handle) {
    TPCtx* ctx = handle->parallelContext;
    if (ctx == nullptr) return;
    if (ctx->automatic && ctx->framesAdded % kGroupFrames != 0) {
        // The last group, not complete, is encoded here.
        queueGroup(handle, ctx, ctx->framesAdded / kGroupFrames, ctx->framesAdded, true);
    }
    drainPool(handle);
    if (ctx->automatic) writeOutGroups(handle, ctx);  // what no flusher took yet
    if (loadAcquire(&ctx->failed)) handle->writeFailed = 1;
}

void freeParallelContext(AGIFEncHandle* handle) {
    TPCtx* ctx = handle->parallelContext;
    if (ctx == nullptr) return;
    drainPool(handle);
    destroyContext(handle, ctx);
    handle->parallelContext = nullptr;
}

}  // namespace kavro_agif
