// Decoding by integer sample size for an image-decoder client: the set-up parses the
// header and keeps the state in the context; the decode produces a
// ceil(W / sample) x ceil(H / sample) picture and always ends the state.
#include "codec/codec_math.h"
#include "codec/last_error.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/control.h"

#include <cstring>

using namespace kavro_jpeg;

namespace {

// The set-up's refill block is parked in the context's activeState; the
// StreamBuffer record is the state's.
void release(DecInfo* ctx, JpegDecoder* d) {
    if (d != nullptr) {
        StreamBuffer* sb = d->streamBuffer;
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
        KAVROFENK_OsFree(sb);
    }
    // The window parked when a callback stream was loaded whole is the set-up's own
    // block: released once.
    if (ctx->activeState != nullptr) FENKJ_ReleaseStreamBuffer(ctx->io, static_cast<uint8_t*>(ctx->activeState));
    if (ctx->parkedWindow != nullptr && ctx->parkedWindow != ctx->activeState)
        FENKJ_ReleaseStreamBuffer(ctx->io, ctx->parkedWindow);
    ctx->parkedWindow = nullptr;
    ctx->activeState = nullptr;
    ctx->jpegState = nullptr;
}

// Registered with the parked block: a context destroyed between the set-up and
// the decode releases the state here.
int32_t releaseSampleState(DecInfo* ctx) {
    release(ctx, ctx->jpegState);
    return 1;
}

int64_t ceilSample(int64_t v, uint32_t sample) {
    int64_t r = ceilDiv(v, sample);
    return r < 1 ? 1 : r;
}

int rowsOf(DecInfo* ctx, JpegDecoder* d, RowGroupDriver driver) {
    int64_t limit = d->spanHeight;
    return runRows(ctx, d, driver, static_cast<int64_t>(d->frameHeight) + 1, limit);
}

}  // namespace

extern "C" {

int KAVROFENK_SkiaInitializeJPEG(DecInfo* ctx, uint32_t sample) {
    if (ctx == nullptr || ctx->io == nullptr) return 0;
    kavroClearError();
    if (!kavroSampleSizeAccepted(sample)) return 0;
    auto* sb = static_cast<StreamBuffer*>(KAVROFENK_OsMalloc(sizeof(StreamBuffer)));
    if (sb == nullptr) return 0;
    std::memset(sb, 0, sizeof(*sb));
    sb->io = ctx->io;
    sb->total = ctx->io->size;
    uint8_t* block = FENKJ_AllocateStreamBuffer(ctx->io);
    if (block == nullptr) {
        kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
        KAVROFENK_OsFree(sb);
        return 0;
    }
    sb->buffer = block;
    // The header is read from the image's start, wherever detection left the stream.
    if (KAVROFENK_Seek_IO(ctx->io, ctx->jpegOffset, 0) != ctx->jpegOffset) {
        FENKJ_ReleaseStreamBuffer(ctx->io, block);
        KAVROFENK_OsFree(sb);
        return 0;
    }
    JpegDecoder* d = FENKJ_PreInitialize(ctx, sb);
    if (d == nullptr) {
        kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
        FENKJ_ReleaseStreamBuffer(ctx->io, block);
        KAVROFENK_OsFree(sb);
        return 0;
    }
    ctx->imageWidth = d->frameWidth;
    ctx->imageHeight = d->frameHeight;
    d->requestedWidth = ctx->outputWidth = static_cast<int32_t>(ceilSample(d->frameWidth, sample));
    d->requestedHeight = ctx->outputHeight = static_cast<int32_t>(ceilSample(d->frameHeight, sample));
    // The block is released by the decode (through the stream, so a caller's memory
    // is left alone).
    ctx->activeState = block;
    ctx->activeStateRelease = releaseSampleState;
    ctx->jpegState = d;
    return 1;
}

int KAVROFENK_SkiaDecodeJPEG(DecInfo* ctx, uint8_t* out, uint32_t sample) {
    if (ctx == nullptr || out == nullptr) return 0;
    JpegDecoder* d = ctx->jpegState;
    if (d == nullptr) return 0;
    if (!kavroSampleSizeAccepted(sample)) {
        release(ctx, d);
        return 0;
    }
    DecodeRequest request = bufferRequest(out, static_cast<int32_t>(ceilSample(d->frameWidth, sample)),
                                          static_cast<int32_t>(ceilSample(d->frameHeight, sample)));
    if (d->frameWidth < 1024 || d->frameHeight < 1024) ctx->decodeMode = d->decodeMode = 0;
    if (FENKJ_PostInitialize(ctx, &request, d) == nullptr || d->outputWidth == 0 || d->outputHeight == 0) {
        release(ctx, d);
        return 0;
    }
    int result;
    if (d->markerRecord != nullptr && d->markerRecord->frameKind == 1) {
        d->scanCount = 0;
        int status = rowsOf(ctx, d, d->scaleShift != 0 ? FENKJ_ProcessData_resize : FENKJ_ProcessData);
        if (status == FENKJ_STATUS_CANCELLED) result = FENKJ_STATUS_CANCELLED;
        else if (status != FENKJ_STATUS_ERROR) result = 1;
        else result = 2 * static_cast<int64_t>(d->outputRow) >= d->spanHeight ? 1 : 0;
    } else {
        int status = readProgressiveScans(d);
        if (status == FENKJ_STATUS_OK && abortRequested(ctx)) status = FENKJ_STATUS_CANCELLED;
        if (status == FENKJ_STATUS_OK)
            status = rowsOf(ctx, d, d->scaleShift != 0 ? FENKJ_ProgProcessData_resize : FENKJ_ProgProcessData);
        if (status == FENKJ_STATUS_CANCELLED) {
            result = FENKJ_STATUS_CANCELLED;
        } else {
            result = status == FENKJ_STATUS_ERROR ? 0 : 1;
            if (result == 0) kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
        }
    }
    release(ctx, d);
    return result;
}

}  // extern "C"
