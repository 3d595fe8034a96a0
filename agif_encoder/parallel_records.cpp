// Frame records and private handles of the parallel path: the settings each
// frame is queued with, the private handle that encodes it, and the copy
// budget that bounds what waits for the workers.
#include "agif_encoder/encoder_log.h"
#include "agif_encoder/handle_ops.h"
#include "agif_encoder/parallel_path.h"

#include <kavrofenk_os.h>

#include <cstring>

namespace kavro_agif {

int32_t captureRecordSettings(const AGIFEncHandle* parent, FrameRecord* record) {
    record->delay = parent->delay;
    record->threshold = parent->threshold;
    record->transPair = parent->transPair;
    record->frameLeft = parent->frameLeft;
    record->frameTop = parent->frameTop;
    record->dispose = parent->dispose;
    record->transparent = parent->transparent;
    record->transparentIndex = parent->transparentIndex;
    record->transparentIndexSet = parent->transparentIndexSet;
    record->quality = parent->quality;
    record->qualitySet = parent->qualitySet;
    record->repeat = parent->repeat;
    record->dither = parent->dither;
    record->globalWidth = parent->globalWidth;
    record->globalHeight = parent->globalHeight;
    record->userTable = nullptr;
    record->userTableBytes = 0;
    if (parent->userTable != nullptr && parent->userTableBytes > 0) {
        // The caller palette is only guaranteed alive until the add returns.
        size_t bytes = static_cast<size_t>(parent->userTableBytes);
        record->userTable = static_cast<uint8_t*>(KAVROFENK_OsMalloc(bytes));
        if (record->userTable == nullptr) {
            KAGIF_LOG_FAIL();
            return 0;
        }
        std::memcpy(record->userTable, parent->userTable, bytes);
        record->userTableBytes = parent->userTableBytes;
    }
    return 1;
}

void applyRecordSettings(AGIFEncHandle* priv, const FrameRecord* record) {
    priv->frameLeft = record->frameLeft;
    priv->frameTop = record->frameTop;
    priv->dispose = record->dispose;
    priv->transparent = record->transparent;
    priv->transparentIndex = record->transparentIndex;
    priv->transparentIndexSet = record->transparentIndexSet;
    priv->quality = record->quality;
    priv->qualitySet = record->qualitySet;
    priv->dither = record->dither;
    priv->threshold = record->threshold;
    priv->transPair = record->transPair;
    priv->userTable = record->userTable;
    priv->userTableBytes = record->userTableBytes;
}

AGIFEncHandle* newPrivateHandle(const FrameRecord* record, int32_t delay) {
    auto* priv = static_cast<AGIFEncHandle*>(KAVROFENK_OsMalloc(sizeof(AGIFEncHandle)));
    if (priv == nullptr) {
        KAGIF_LOG_ALLOC(static_cast<int64_t>(sizeof(AGIFEncHandle)));
        return nullptr;
    }
    std::memset(priv, 0, sizeof *priv);
    initKavroHandle(priv);
    priv->delay = delay;
    priv->repeat = record->repeat;
    applyRecordSettings(priv, record);
    // The frame size is the one the record was copied with (never a substitute).
    priv->frameWidth = record->width;
    priv->frameHeight = record->height;
    priv->sizeSet = 1;
    if (record->globalWidth > 0 && record->globalHeight > 0) {
        priv->globalWidth = record->globalWidth;
        priv->globalHeight = record->globalHeight;
    }
    priv->started = 1;
    if (record->transparent == KAVRO_AGIF_TRANSPARENT_AUTO && !ensureCanvas(priv, 1)) {
        KAVROFENK_OsFree(priv);
        return nullptr;
    }
    return priv;
}

void dropPrivateHandle(AGIFEncHandle* priv) {
    if (priv == nullptr) return;
    priv->userTable = nullptr;  // the record's copy, freed with the record
    finishAGIFEncoder(priv, 0);  // frees its buffers; the sink it wrote to is only detached
    KAVROFENK_OsFree(priv);
}

void releaseRecordCopy(TPCtx* ctx, FrameRecord* record) {
    if (!record->counted) return;
    KAVROFENK_OsFree(record->pixels);
    KAVROFENK_OsFree(record->userTable);
    record->pixels = nullptr;
    record->userTable = nullptr;
    record->counted = 0;
    pthread_mutex_lock(&ctx->budgetMutex);
    ctx->queuedFrames -= 1;
    ctx->queuedBytes -= record->pixelBytes;
    pthread_cond_broadcast(&ctx->budgetFreed);
    pthread_mutex_unlock(&ctx->budgetMutex);
}

void markFailed(TPCtx* ctx) { storeRelease(&ctx->failed, 1); }

void markBroken(TPCtx* ctx) {
    storeRelease(&ctx->broken, 1);
    markFailed(ctx);
}

}  // namespace kavro_agif
