// Iterative decoding: a decode started once, its progressive scans read in steps,
// then rows asked for a few at a time into the caller's buffer until the picture is
// complete; the state lives in the context's activeState between calls and every
// end (finish, failure, cancel, abort) releases it with its window.
#include "codec/codec_math.h"
#include "codec/last_error.h"
#include "jpeg/control/iter.h"
#include "jpeg/control/region.h"

#include <cstring>

using namespace kavro_jpeg;

namespace {

constexpr int kOk = FENKJ_STATUS_OK;
constexpr int kError = FENKJ_STATUS_ERROR;
constexpr int kScanDone = FENKJ_STATUS_SCAN_DONE;
constexpr int kCancelled = FENKJ_STATUS_CANCELLED;

// Called by the context's destroy, which clears the routine first: the state in
// activeState is ours.
int32_t releaseRegistered(DecInfo* ctx) {
    if (ctx == nullptr) return 0;
    ctx->activeStateRelease = releaseRegistered;
    releaseIterState(ctx);
    return 1;
}

bool sequential(const JpegDecoder* d) { return d->markerRecord != nullptr && d->markerRecord->frameKind == 1; }

// Progressive inputs yield after these scans, by input size.
bool yieldAfterScan(int32_t inputSize, int32_t scans) {
    static const int32_t kSmall[] = {1, 4};
    static const int32_t kMedium[] = {1, 2, 3, 10};
    static const int32_t kLarge[] = {1, 2, 3, 5, 7, 10};
    const int32_t* list = kSmall;
    size_t n = 2;
    if (inputSize > 10485760) {
        list = kLarge;
        n = 6;
    } else if (inputSize > 4194304) {
        list = kMedium;
        n = 4;
    }
    for (size_t i = 0; i < n; ++i)
        if (list[i] == scans) return true;
    return false;
}

// The start of one frame: the state kept in activeState with the window the start
// used. The main image is started with the AC skip tables; a context in region mode
// records no map during the start.
int startFrame(DecInfo* ctx, StreamWindow& win, uint8_t* out, int32_t w, int32_t h, bool mainImage) {
    const uint32_t options = ctx->options;
    const int32_t regionWidth = ctx->regionWidth, regionHeight = ctx->regionHeight;
    if (mainImage) ctx->options |= KAVROFENK_OPT_AC_SKIP_TABLES;
    ctx->options &= ~static_cast<uint32_t>(KAVROFENK_OPT_REGION_MODE);
    int r = FENKJ_JPEGDecIterInit(ctx, win.sb, out, w, h);
    ctx->options = options;
    JpegDecoder* d = activeIterState(ctx);
    if (r == 1 && d != nullptr && d->iterRecord != nullptr) {
        d->iterRecord->window = win;
        d->iterRecord->ownsWindow = true;
        d->iterRecord->regionWidth = regionWidth;
        d->iterRecord->regionHeight = regionHeight;
        iterSavePosition(d);
    } else if (ctx->regionMode == 0) {
        ctx->regionWidth = regionWidth;
        ctx->regionHeight = regionHeight;
    }
    return r;
}

// The finished decode as the base of region decodes: a map of snapshots made by
// one scan-only pass over the image (the rows decoded for the caller record none),
// of every scan of a progressive image.
int makeRegionBase(DecInfo* ctx) {
    if (ctx->jpegState != nullptr) return 1;  // the context has a base already
    // A map word left by a map that could not be made is dropped.
    KAVROFENK_OsFree(ctx->regionMap);
    ctx->regionMap = nullptr;
    // The context becomes a region context, as one opened in region mode.
    const uint32_t options = ctx->options;
    ctx->options |= KAVROFENK_OPT_REGION_MODE;
    int r = FENKJ_CreateRegionMap(ctx, nullptr, 0, 0);
    if (r != 1) ctx->options = options;
    return r == 1 ? 1 : 0;
}

// Rows of one call into the placed output; 4, 1, 0 or 6.
int decodeRows(DecInfo* ctx, JpegDecoder* d, uint32_t rows) {
    JpegIterRecord* rec = d->iterRecord;
    const RowGroupDriver driver = iterDriver(d);
    const int64_t limit = iterRowLimit(d);
    const uint32_t first = d->outputRowCounter;
    int idle = 0;
    bool failed = false;
    while (!rec->finished && d->outputRow < limit) {
        if (abortRequested(ctx)) {
            releaseIterState(ctx);
            return kCancelled;
        }
        const IterMark before = IterMark::of(d);
        const uint32_t counterBefore = d->outputRowCounter;
        uint8_t* out[1] = {d->outPixels};
        uint32_t counter = 0;
        int status = driver(d, out, &counter, 1);
        d->outputRow = static_cast<uint16_t>(d->outputRow + counter);
        rec->nextRow += static_cast<int32_t>(d->outputRowCounter - counterBefore);
        if (status == kError || d->outputFailed != 0) {
            failed = true;
            break;
        }
        if (status == kScanDone || d->outputRow >= limit || d->outputRow >= d->frameHeight) {
            rec->finished = true;
            break;
        }
        idle = IterMark::of(d) == before ? idle + 1 : 0;
        if (idle >= 4) {
            failed = true;
            break;
        }
        if (d->outputRowCounter - first >= rows) {
            iterSavePosition(d);
            return 4;
        }
    }
    if (failed) {
        releaseIterState(ctx);
        return 0;
    }
    return iterFinish(ctx);
}

}  // namespace

namespace kavro_jpeg {

IterMark IterMark::of(const JpegDecoder* d) {
    const MainBuffer* mb = d->mainBuffer;
    return {d->outputRow,
            d->outputRowCounter,
            mb != nullptr ? mb->iMcuRowCount : 0,
            mb != nullptr ? mb->rowGroupCount : 0,
            mb != nullptr ? mb->contextState : 0u,
            mb != nullptr ? mb->listSelector : 0u,
            mb != nullptr ? mb->bufferFull : 0u};
}

bool IterMark::operator==(const IterMark& o) const {
    return outputRow == o.outputRow && counter == o.counter && iMcuRows == o.iMcuRows && groups == o.groups &&
           state == o.state && list == o.list && full == o.full;
}

JpegDecoder* activeIterState(DecInfo* ctx) {
    if (ctx == nullptr || ctx->activeState == nullptr || ctx->activeStateRelease != releaseRegistered)
        return nullptr;
    return static_cast<JpegDecoder*>(ctx->activeState);
}

void releaseIterRecord(JpegDecoder* d) {
    JpegIterRecord* rec = d->iterRecord;
    if (rec == nullptr) return;
    d->iterRecord = nullptr;
    KAVROFENK_OsFree(rec->bandBlock);
    if (rec->ownsWindow) {
        if (rec->window.block != nullptr) FENKJ_ReleaseStreamBuffer(rec->window.io, rec->window.block);
        KAVROFENK_OsFree(rec->window.sb);
        if (d->streamBuffer == rec->window.sb) d->streamBuffer = nullptr;
    }
    KAVROFENK_OsFree(rec);
}

void releaseIterState(DecInfo* ctx) {
    JpegDecoder* d = activeIterState(ctx);
    ctx->activeState = nullptr;
    ctx->activeStateRelease = nullptr;
    if (d == nullptr) return;
    if (ctx->jpegState == d) ctx->jpegState = nullptr;
    if (d->iterRecord != nullptr && d->iterRecord->ownsWindow && ctx->regionMode == 0) {
        ctx->regionWidth = d->iterRecord->regionWidth;
        ctx->regionHeight = d->iterRecord->regionHeight;
    }
    // The window a progressive decode over a callback stream set aside when it loaded
    // the whole input is the start's own block or one more: released once.
    uint8_t* block = d->iterRecord != nullptr && d->iterRecord->ownsWindow ? d->iterRecord->window.block : nullptr;
    if (ctx->parkedWindow != nullptr) {
        if (ctx->parkedWindow != block) FENKJ_ReleaseStreamBuffer(ctx->io, ctx->parkedWindow);
        ctx->parkedWindow = nullptr;
    }
    FENKJ_DeleteDecoderInfo(d);
    KAVROFENK_OsFree(d);
}

RowGroupDriver iterDriver(const JpegDecoder* d) {
    if (sequential(d)) return d->scaleShift != 0 ? FENKJ_ProcessData_resize : FENKJ_ProcessData;
    return d->scaleShift != 0 ? FENKJ_ProgProcessData_resize : FENKJ_ProgProcessData;
}

int64_t iterRowLimit(const JpegDecoder* d) {
    int64_t limit = static_cast<int64_t>(d->cropY) + d->spanHeight;
    return limit > d->scaledHeight ? d->scaledHeight : limit;
}

bool iterScansReady(JpegDecoder* d) {
    JpegIterRecord* rec = d->iterRecord;
    if (sequential(d) || rec->scansReady) return true;
    if (d->prepareStep == 0) {
        if (beginProgressiveScans(d) != kOk) return false;
        d->prepareStep = 1;
    }
    int r = kOk;
    while (r == kOk) r = readNextProgressiveScan(d);
    if (r != kScanDone) return false;
    rec->scansReady = true;
    return true;
}

int iterStart(DecInfo* ctx, JpegDecoder* d) {
    JpegIterRecord* rec = d->iterRecord;
    if (rec->started) return FENKJ_STATUS_ROWS_FULL;
    rec->started = true;
    d->scanCount = sequential(d) ? 0 : d->scanCount;
    const uint32_t counter = d->outputRowCounter;
    int status = skipCropRows(ctx, d, iterDriver(d));
    // The rows above the crop are not the picture's.
    d->outputRowCounter = counter;
    return status;
}

void iterRestorePosition(JpegDecoder* d) {
    JpegIterRecord* rec = d->iterRecord;
    if (rec == nullptr || rec->ioPosition < 0 || d->io == nullptr) return;
    if (d->io->position != rec->ioPosition) (void)KAVROFENK_Seek_IO(d->io, rec->ioPosition, 0);
}

void iterSavePosition(JpegDecoder* d) {
    if (d->iterRecord != nullptr && d->io != nullptr) d->iterRecord->ioPosition = d->io->position;
}

int iterFinish(DecInfo* ctx) {
    JpegDecoder* d = activeIterState(ctx);
    if (d == nullptr) return 0;
    const bool table = d->iterRecord != nullptr && d->iterRecord->wantTable;
    releaseIterState(ctx);
    return table ? makeRegionBase(ctx) : 1;
}

}  // namespace kavro_jpeg

extern "C" {

int FENKJ_DecodeImageIterInit(DecInfo* ctx, StreamBuffer* sb, DecodeRequest* request) {
    if (ctx == nullptr || sb == nullptr || request == nullptr) return 0;
    JpegDecoder* d = FENKJ_Initialize(ctx, sb, request);
    if (d == nullptr) {
        if (kavroGetError() == KAVROFENK_ERR_NONE) kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
        return 0;
    }
    if (d->outputWidth == 0 || d->outputHeight == 0) {
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
        return kOk;
    }
    auto* rec = static_cast<JpegIterRecord*>(KAVROFENK_OsMalloc(sizeof(JpegIterRecord)));
    if (rec == nullptr) {
        kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
        return 0;
    }
    std::memset(static_cast<void*>(rec), 0, sizeof(*rec));
    rec->ioPosition = -1;
    d->iterRecord = rec;
    d->prepareStep = 0;
    d->firstBand = 1;
    ctx->activeState = d;
    ctx->activeStateRelease = releaseRegistered;
    return kOk;
}

int FENKJ_JPEGDecIterInit(DecInfo* ctx, StreamBuffer* sb, uint8_t* out, int32_t w, int32_t h) {
    DecodeRequest request = bufferRequest(out, w, h);
    request.deferredOutput = 1;
    return FENKJ_DecodeImageIterInit(ctx, sb, &request) == kOk ? 1 : 0;
}

int FENKJ_JPEGDecIterInitProg(JpegDecoder* d) {
    if (d == nullptr) return kError;
    if (d->iterRecord == nullptr || !iterScansReady(d)) {
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
        return kError;
    }
    return kOk;
}

int KAVROFENK_InitJPEGIter(DecInfo* ctx, uint8_t* out, int32_t w, int32_t h) {
    kavroClearError();
    if (ctx == nullptr || ctx->io == nullptr) return 0;
    // A decode in progress ends here; a state another decoder keeps is left alone.
    if (activeIterState(ctx) != nullptr) releaseIterState(ctx);
    if (ctx->activeState != nullptr) return 0;
    if (ctx->sampleSize != 0 && !kavroSampleSizeAccepted(ctx->sampleSize)) {
        kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
        return 0;
    }
    if (w <= 0 || h <= 0) return 0;
    StreamWindow win;
    if (!win.open(ctx)) {
        win.close(ctx);
        return 0;
    }
    int result = 0;
    if (win.seek(ctx->jpegOffset)) result = decodeChosenImage(ctx, win, out, w, h, startFrame);
    JpegDecoder* d = activeIterState(ctx);
    if (result == 1 && d != nullptr && d->iterRecord->ownsWindow && d->iterRecord->window.sb == win.sb) return 1;
    // No state keeps the window: a failed start, a picture of no size, or a thumbnail
    // decoded whole and turned.
    if (d != nullptr) releaseIterState(ctx);
    win.close(ctx);
    return result == 1 ? 1 : 0;
}

int KAVROFENK_PrepareJPEGIter(DecInfo* ctx, int32_t w, int32_t h) {
    if (ctx == nullptr) return 0;
    JpegDecoder* d = activeIterState(ctx);
    if (d == nullptr) {
        ctx->options |= 1u;
        if (KAVROFENK_InitJPEGIter(ctx, nullptr, w, h) != 1) return 0;
        d = activeIterState(ctx);
        if (d == nullptr) return 0;
        d->prepareStep = 0;
        // Mid-points of an earlier decode do not describe this one.
        KAVROFENK_OsFree(ctx->midpoints[0]);
        ctx->midpoints[0] = nullptr;
    }
    d->firstBand = 1;
    if (d->maxH > 3 || d->maxV > 3) {
        releaseIterState(ctx);
        return 0;
    }
    JpegIterRecord* rec = d->iterRecord;
    if (sequential(d) || rec->scansReady) return 1;
    iterRestorePosition(d);
    if (d->prepareStep == 0) {
        if (beginProgressiveScans(d) != kOk) {
            releaseIterState(ctx);
            return 0;
        }
        d->prepareStep = 1;
        return 4;
    }
    for (;;) {
        int r = readNextProgressiveScan(d);
        if (r == kError) {
            releaseIterState(ctx);
            return 0;
        }
        if (d->prepareStep < 0xFF) ++d->prepareStep;
        if (r == kScanDone) {
            rec->scansReady = true;
            iterSavePosition(d);
            return 1;
        }
        if (yieldAfterScan(d->io->size, d->scanCount)) {
            iterSavePosition(d);
            return 4;
        }
    }
}

int KAVROFENK_DecodeJPEGIter(DecInfo* ctx, uint8_t* out, int32_t /*w*/, int32_t /*h*/, uint32_t flags,
                             int32_t rows) {
    JpegDecoder* d = activeIterState(ctx);
    if (d == nullptr) return 0;
    JpegIterRecord* rec = d->iterRecord;
    // Rows come in pairs (the two-row writers of 4:2:0 images).
    if (rows <= 0 || (rows & 1) != 0) {
        releaseIterState(ctx);
        return 0;
    }
    iterRestorePosition(d);
    if (!iterScansReady(d)) {
        releaseIterState(ctx);
        return 0;
    }
    if (!rec->started || (flags & 1u) != 0) {
        // A new buffer takes the picture's next rows from its top row; a turned
        // picture is written column by column and cannot move to another buffer.
        const bool retarget = rec->started;
        if (out == nullptr || (retarget && d->rotation != FENKJ_ROTATE_0) ||
            !placeWholeImageOutput(d, ctx, out, retarget)) {
            releaseIterState(ctx);
            return 0;
        }
    }
    if ((flags & 2u) != 0 && d->componentCount <= 3) rec->wantTable = true;
    if (!rec->started) {
        int status = iterStart(ctx, d);
        if (status == kCancelled) {
            releaseIterState(ctx);
            return kCancelled;
        }
        if (status == kError || status == kScanDone) {
            releaseIterState(ctx);
            return 0;
        }
    }
    return decodeRows(ctx, d, static_cast<uint32_t>(rows));
}

int32_t KAVROFENK_GetCurOutputRow(DecInfo* ctx) {
    JpegDecoder* d = activeIterState(ctx);
    return d != nullptr ? d->outputRow : 0;
}

int KAVROFENK_AbortJPEGIter(DecInfo* ctx) {
    if (ctx == nullptr) return 3;
    bool pending;
    if (JpegDecoder* d = activeIterState(ctx)) {
        pending = d->outputRow < d->spanHeight || d->entropyStates == nullptr;
        releaseIterState(ctx);
    } else {
        // Another decoder's state in activeState (a sample-size set-up) is not ours.
        if (ctx->activeState != nullptr || ctx->jpegState == nullptr) return 3;
        JpegDecoder* base = ctx->jpegState;
        // A progressive map keeps a table per scan.
        pending = base->outputRow < base->spanHeight ||
                  (base->entropyStates == nullptr && base->scanEntropyStates[0] == nullptr);
        FENKJ_DeleteDecoderInfo(base);
        KAVROFENK_OsFree(base);
        ctx->jpegState = nullptr;
    }
    KAVROFENK_OsFree(ctx->regionMap);
    ctx->regionMap = nullptr;
    ctx->regionMode = 0;
    return pending ? 4 : 1;
}

}  // extern "C"
