// The per-frame task of the parallel path: quantise and compress on a private
// handle in parallel with the other tasks, then wait for the previous frame and
// write the frame's blocks straight to the parent's sink. The compressed image
// data does not depend on what the stream holds before it, so only writing it
// out waits its turn. The first frame that reaches the stream writes the
// screen descriptor, whichever index it has.
#include "agif_encoder/block_writers.h"
#include "agif_encoder/frame_pipeline.h"
#include "agif_encoder/parallel_path.h"

#include <kavrofenk_os.h>
#include <kavro_internal/fenk_os.h>

#include <cstring>

namespace {

// The private handle writes through the parent's channel.
void useParentSink(AGIFEncHandle* priv, const AGIFEncHandle* parent) {
    priv->outputMode = parent->outputMode;
    priv->writeCallback = parent->writeCallback;
    priv->writeContext = parent->writeContext;
    priv->outFile = parent->outFile;
    priv->outFd = parent->outFd;
}

void waitForPredecessor(TPCtx* ctx, int32_t index) {
    if (index <= 0) return;
    const FrameRecord* previous = &ctx->records[index - 1];
    while (loadAcquire(&previous->state) == 0) KAVROFENK_OsSleep(10);
}

}  // namespace

extern "C" void* _addFrameTP(void* argument) {
    auto* record = static_cast<FrameRecord*>(argument);
    AGIFEncHandle* parent = record->parent;
    TPCtx* ctx = parent->parallelContext;
    EncodeBufferCtx imageData;
    std::memset(&imageData, 0, sizeof imageData);
    imageData.noSpill = 1;
    AGIFEncHandle* priv = kavro_agif::newPrivateHandle(record, record->delay);
    bool ok = priv != nullptr;
    if (ok) {
        priv->outputMode = KAVRO_AGIF_OUTPUT_CALLBACK;  // the image data goes to this task's own buffer first
        priv->writeCallback = EncodeBufferCallBackProc;
        priv->writeContext = &imageData;
        ok = prepareIndexedPixels(priv, record->pixels, record->format, record->width, record->height) == 1 &&
             writePixels(priv) == 1 && !priv->writeFailed;
    }
    waitForPredecessor(ctx, record->index);
    // From here on this task alone writes to the parent's sink.
    if (ok && loadAcquire(&ctx->broken)) ok = false;
    if (ok) {
        useParentSink(priv, parent);
        int32_t first = ctx->headerWritten ? 0 : 1;
        priv->firstFrame = first;
        kavro_agif::writeFrameHeader(priv, first);
        ok = kavro_agif::writeHeldBytes(priv, &imageData) == 1 && !priv->writeFailed;
        if (ok) ctx->headerWritten = 1;
        if (priv->writeFailed) kavro_agif::markBroken(ctx);
    }
    if (!ok) kavro_agif::markFailed(ctx);
    KAVROFENK_OsFree(imageData.buffer);
    kavro_agif::dropPrivateHandle(priv);
    kavro_agif::releaseRecordCopy(ctx, record);
    storeRelease(&record->state, 1);
    return nullptr;
}
