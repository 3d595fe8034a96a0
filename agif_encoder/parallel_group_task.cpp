// The group task of the parallel path (automatic transparency): up to 8
// frames encoded on one private handle, whose canvas and transparency start
// afresh with the group, into the group's own memory buffer; then the ready
// buffers go out in order through the parent's sink, one flusher at a time.
#include "agif_encoder/block_writers.h"
#include "agif_encoder/encoder_log.h"
#include "agif_encoder/frame_pipeline.h"
#include "agif_encoder/parallel_path.h"

#include <kavrofenk_os.h>
#include <kavro_internal/fenk_os.h>

namespace {

void freeGroupBuffer(FrameRecord* first) {
    if (first->groupBuffer == nullptr) return;
    KAVROFENK_OsFree(first->groupBuffer->buffer);
    KAVROFENK_OsFree(first->groupBuffer);
    first->groupBuffer = nullptr;
}

int32_t groupFrameCount(const FrameRecord* first) {
    int32_t m = first->count % kGroupFrames;
    return m == 0 ? kGroupFrames : m;
}

// Encodes the group's frames into its buffer. The result is the group's state.
int32_t encodeGroup(TPCtx* ctx, FrameRecord* first) {
    const int32_t group = first->index / kGroupFrames;
    const int32_t m = groupFrameCount(first);
    EncodeBufferCtx* buffer = first->groupBuffer;
    if (buffer == nullptr) return kGroupFailed;
    AGIFEncHandle* priv = kavro_agif::newPrivateHandle(first, first->delay);  // the group's delay is its first frame's
    if (priv == nullptr) return kGroupFailed;
    buffer->spillFile = nullptr;  // the bytes stay in the buffer until their turn
    buffer->noSpill = 1;
    buffer->used = 0;
    priv->outputMode = KAVRO_AGIF_OUTPUT_CALLBACK;
    priv->writeCallback = EncodeBufferCallBackProc;
    priv->writeContext = buffer;
    bool wroteAny = false;
    for (int32_t k = 0; k < m; ++k) {
        FrameRecord* record = first + k;
        kavro_agif::applyRecordSettings(priv, record);
        priv->transparent = 0;
        bool ok = record->width == priv->frameWidth && record->height == priv->frameHeight;
        if (!ok) KAGIF_LOG_FAIL();  // a group's frames share one size
        ok = ok && prepareIndexedPixels(priv, record->pixels, record->format, record->width, record->height) == 1;
        if (ok) {
            // Only the first frame of the whole stream carries the screen descriptor.
            int32_t header = group == 0 && !wroteAny && !ctx->headerWritten ? 1 : 0;
            ok = writeIndexedPixels(priv, record->pixels, record->format, record->width, record->height, header) == 1;
            if (ok) {
                priv->firstFrame = 0;  // the next frame is compared with this one
                wroteAny = true;
            }
        }
        if (!ok) kavro_agif::markFailed(ctx);
        kavro_agif::releaseRecordCopy(ctx, record);
        if (priv->writeFailed) break;  // the buffer lost bytes: the group cannot go out
    }
    bool lost = priv->writeFailed != 0;
    for (int32_t k = 0; k < m; ++k) kavro_agif::releaseRecordCopy(ctx, first + k);
    kavro_agif::dropPrivateHandle(priv);
    // Without the first group's screen descriptor no later group can be shown.
    if (lost || (group == 0 && !wroteAny && !ctx->headerWritten)) return kGroupFailed;
    return kGroupReady;
}

}  // namespace

namespace kavro_agif {

void writeOutGroups(AGIFEncHandle* parent, TPCtx* ctx) {
    const int32_t queued = loadAcquire(&ctx->groupsQueued);
    while (ctx->nextGroup < queued && !loadAcquire(&ctx->broken)) {
        FrameRecord* first = groupRecord(ctx, ctx->nextGroup);
        int32_t state = loadAcquire(&first->state);
        if (state == kGroupPending) return;  // written out later, in order
        if (state == kGroupReady) {
            // The group's bytes through the parent's own channel, after what went before.
            if (!writeHeldBytes(parent, first->groupBuffer)) {
                KAGIF_LOG_FAIL();
                markBroken(ctx);
            }
            freeGroupBuffer(first);
            storeRelease(&first->state, kGroupWritten);
        } else if (state == kGroupFailed) {
            freeGroupBuffer(first);
            markFailed(ctx);
            // No screen descriptor: nothing more can follow.
            if (ctx->nextGroup == 0 && !ctx->headerWritten) markBroken(ctx);
        }
        ctx->nextGroup += 1;
    }
}

void flushGroups(AGIFEncHandle* parent, TPCtx* ctx) {
    for (;;) {
        KAVROFENK_OsThreadMutex_Lock(&parent->writerMutex);
        if (parent->writerBusy) {
            KAVROFENK_OsThreadMutex_Unlock(&parent->writerMutex);
            return;  // the flusher at work also takes what this group made ready
        }
        parent->writerBusy = 1;
        KAVROFENK_OsThreadMutex_Unlock(&parent->writerMutex);

        writeOutGroups(parent, ctx);

        KAVROFENK_OsThreadMutex_Lock(&parent->writerMutex);
        parent->writerBusy = 0;
        // A group that became ready while the flag was held found it taken.
        bool more = ctx->nextGroup < loadAcquire(&ctx->groupsQueued) && !loadAcquire(&ctx->broken) &&
                    loadAcquire(&groupRecord(ctx, ctx->nextGroup)->state) != kGroupPending;
        KAVROFENK_OsThreadMutex_Unlock(&parent->writerMutex);
        if (!more) return;
    }
}

}  // namespace kavro_agif

extern "C" void* _addTranspFrameTP(void* argument) {
    auto* first = static_cast<FrameRecord*>(argument);
    AGIFEncHandle* parent = first->parent;
    TPCtx* ctx = parent->parallelContext;
    int32_t state = encodeGroup(ctx, first);
    if (state == kGroupFailed) {
        KAGIF_LOG_FAIL();
        for (int32_t k = 0; k < groupFrameCount(first); ++k) kavro_agif::releaseRecordCopy(ctx, first + k);
    }
    storeRelease(&first->state, state);
    kavro_agif::flushGroups(parent, ctx);
    return nullptr;
}

extern "C" int32_t _writeToFile(AGIFEncHandle* handle) {
    if (handle == nullptr || handle->parallelContext == nullptr || !handle->parallelContext->automatic) return 0;
    TPCtx* ctx = handle->parallelContext;
    for (;;) {  // the writer flag, as a flusher takes it
        KAVROFENK_OsThreadMutex_Lock(&handle->writerMutex);
        bool mine = !handle->writerBusy;
        if (mine) handle->writerBusy = 1;
        KAVROFENK_OsThreadMutex_Unlock(&handle->writerMutex);
        if (mine) break;
        KAVROFENK_OsSleep(10);
    }
    // Every group queued so far becomes ready in time; nothing marks a last
    // group, so the loop ends with the last one queued.
    for (;;) {
        kavro_agif::writeOutGroups(handle, ctx);
        if (ctx->nextGroup >= loadAcquire(&ctx->groupsQueued) || loadAcquire(&ctx->broken)) break;
        if (ctx->nextGroup > 0 && kavro_agif::groupRecord(ctx, ctx->nextGroup - 1)->lastGroup == 1) break;
        KAVROFENK_OsSleep(10);
    }
    KAVROFENK_OsThreadMutex_Lock(&handle->writerMutex);
    handle->writerBusy = 0;
    KAVROFENK_OsThreadMutex_Unlock(&handle->writerMutex);
    return 0;
}
