// The region map of a context opened in region mode: one scan-only pass over the
// whole image, at full size, that decodes only what keeps the entropy state right and
// records an EntropyState every few MCU columns. The decoder of that pass stays in
// the context's jpegState and owns the snapshot tables that later region decodes
// (through region clones) restore from.
#include "codec/last_error.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/common/mode_capability.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/control.h"
#include "jpeg/control/region.h"
#include "jpeg/control/stream_window.h"
#include "jpeg/entropy/entropy.h"

#include <cstring>

using namespace kavro_jpeg;

namespace {

constexpr int kOk = FENKJ_STATUS_OK;
constexpr int kError = FENKJ_STATUS_ERROR;
constexpr int kRowDone = FENKJ_STATUS_ROW_DONE;
constexpr int kScanDone = FENKJ_STATUS_SCAN_DONE;
constexpr int kInputShort = FENKJ_STATUS_INPUT_SHORT;

void dropState(DecInfo* ctx, JpegDecoder* d) {
    if (ctx->jpegState == d) ctx->jpegState = nullptr;
    FENKJ_DeleteDecoderInfo(d);
    KAVROFENK_OsFree(d);
}

// Snapshots of the first MCU rows that the pass must have recorded: entry 0 and every
// entry whose column lies before the row's last MCU, in each MCU row of the first
// iMCU row.
bool firstRowsRecorded(const JpegDecoder* d) {
    const EntropyState* const* table = d->entropyStates;
    const uint32_t interval = d->snapshotInterval;
    if (table == nullptr || interval == 0 || d->mcusPerRow <= 1) return true;
    const uint32_t v = d->scanComponents[0] != nullptr ? d->scanComponents[0]->v : 1;
    const uint32_t rows = v < d->snapshotRows ? v : d->snapshotRows;
    const uint32_t lastColumn = (d->mcusPerRow - 2) / interval;
    for (uint32_t y = 0; y < rows; ++y) {
        if (d->scanComponentCount >= 2 && y != 0) break;  // interleaved: one MCU row per iMCU row
        for (uint32_t j = 0; j <= lastColumn && j < d->snapshotsPerRow; ++j)
            if ((table[y][j].stateFlags & FENKJ_SNAP_VALID) == 0) return false;
    }
    return true;
}

// The pass writes no sample rows: the upsampler's row buffers are released until the
// next output set-up.
void releaseRowBuffers(JpegDecoder* d) {
    Upsampler* up = d->upsampler;
    if (up == nullptr || d->components == nullptr) return;
    for (int c = 0; c < d->componentCount && c < 4; ++c) {
        if (up->colorBuf[c] == nullptr || d->components[c].needed == 0 || up->colorBufWidth[c] == 0) continue;
        FENKJ_FreeSampleArry(up->colorBuf[c], 0);
        up->colorBuf[c] = nullptr;
        up->colorBufWidth[c] = 0;
    }
}

int scanSequential(DecInfo* ctx, JpegDecoder* d) {
    if (d->entropyStates == nullptr) {
        d->currentTableIndex = 0;
        d->entropyStates = _createEntropyState(d);
        if (d->entropyStates == nullptr) {
            kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
            return kError;
        }
    }
    int r = kOk;
    while (d->outputRow < d->spanHeight) {
        if (abortRequested(ctx)) return FENKJ_STATUS_CANCELLED;
        uint32_t counter = 0;
        r = FENKJ_ProcessDataScan(d, &counter, 0, 0);
        d->outputRow = static_cast<uint16_t>(d->outputRow + counter);
        if (r == kScanDone || r == kError) break;
    }
    return r;
}

// Progressive: every scan is stored and set up, then each iMCU row decodes every
// scan with its snapshots recorded. A map whose scans need more snapshot tables than
// the decoder keeps row counts for is refused.
int scanProgressive(DecInfo* ctx, JpegDecoder* d) {
    if (readProgressiveScans(d) != kOk) return kError;
    if (FENKJ_GetSnapshotNumber(d, d->scanCount) > FENKJ_MAX_SCANS) {
        kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
        return kError;
    }
    int r = kOk;
    while (d->outputRow < d->spanHeight) {
        if (abortRequested(ctx)) return FENKJ_STATUS_CANCELLED;
        uint32_t counter = 0;
        r = FENKJ_ProgProcessDataScan(d, nullptr, &counter, 0);
        // No rows are handed on: the pass's position is the top of the next iMCU row,
        // which the decoders' end-of-input rule compares with the image height.
        const uint64_t row = static_cast<uint64_t>(d->mainBuffer->iMcuRowCount) * d->mcuHeight;
        d->outputRow = static_cast<uint16_t>(row < d->frameHeight ? row : d->frameHeight);
        if (r == kError || r == kScanDone || d->outputRow >= d->frameHeight) break;
    }
    d->inputiMcuRow = 0;
    d->outputiMcuRow = 0;
    d->mainBuffer->iMcuRowCount = 0;
    return r == kError ? kError : kScanDone;
}

}  // namespace

extern "C" {

int FENKJ_RegionDecodeSingleiMcuScan(JpegDecoder* d, uint8_t*** /*rows*/, int noMark, int mode) {
    if (d == nullptr || d->imcu == nullptr) return kError;
    // The two-decoder DC pass needs the two-decoder records, which this decoder
    // does not build: only the plain scan-only decoder runs here.
    if (mode != 0) return kError;
    iMcuController* ic = d->imcu;
    for (uint32_t y = ic->mcuRow; y < ic->mcuRowsPerIMcu; ++y) {
        for (uint32_t c = 0; c < d->mcusPerRow; ++c) {
            d->mcuColumn = c;
            if (d->iMcuRowsDone >= d->mcuRows) return kScanDone;
            d->mcuRowInIMcu = y;
            if (FENKJ_DecodeMcuScan(d, ic->blocks, noMark) == 0) {
                ++d->iMcuRowsDone;
                if (static_cast<int32_t>(d->spanHeight) - static_cast<int32_t>(d->outputRow) < 16) return kScanDone;
                ic->mcuRow = y;
                ic->resumeColumn = c;
                return kInputShort;
            }
            if (d->iMcuRowsDone >= d->mcuRows) return kScanDone;
        }
    }
    ++d->iMcuRowsDone;
    ++d->inputiMcuRow;
    ++d->outputiMcuRow;
    if (d->inputiMcuRow >= d->iMcuRows) return kScanDone;
    FENKJ_SetupiMcu(d);
    return kRowDone;
}

int FENKJ_ProcessDataScan(JpegDecoder* d, uint32_t* counter, int noMark, int mode) {
    if (d == nullptr || counter == nullptr || d->mainBuffer == nullptr) return kError;
    MainBuffer* mb = d->mainBuffer;
    int r = 0;
    if (mb->bufferFull == 0) {
        if (d->progressFn != nullptr && d->progressFn(d->decInfo, d->outputRowCounter) == 0) return kError;
        r = FENKJ_RegionDecodeSingleiMcuScan(d, mb->pointerLists[mb->listSelector], noMark, mode);
        if (r == kInputShort || r == kError) return kError;
        if (r == kScanDone) return kScanDone;
        ++mb->iMcuRowCount;
    }
    ++d->outputRowCounter;
    d->driverRepeat = 0;
    *counter = 1;
    mb->bufferFull = 0;
    mb->rowGroupCount = 9;
    mb->rowGroupsAvail = 10;
    mb->listSelector ^= 1;
    mb->contextState = 2;
    return r;
}

int FENKJ_ScanImage(DecInfo* ctx, StreamBuffer* sb, DecodeRequest* request) {
    if (ctx == nullptr || sb == nullptr || request == nullptr) return kError;
    JpegDecoder* d = FENKJ_Initialize(ctx, sb, request);
    if (d == nullptr) {
        kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
        return kError;
    }
    ctx->jpegState = d;
    const bool sequential = d->markerRecord != nullptr && d->markerRecord->frameKind == 1;
    const bool progressive = d->markerRecord != nullptr && d->markerRecord->frameKind == 2;
    // The snapshot tables and the region rows serve at most three components of
    // sampling factors up to 3.
    if (d->componentCount > 3 || d->maxH > 3 || d->maxV > 3 || (!sequential && !progressive)) {
        dropState(ctx, d);
        kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
        return kError;
    }
    int r = sequential ? scanSequential(ctx, d) : scanProgressive(ctx, d);
    if (r == FENKJ_STATUS_CANCELLED) {
        // A cancelled pass leaves no half-recorded tables behind.
        dropState(ctx, d);
        return FENKJ_STATUS_CANCELLED;
    }
    if ((r == kOk || r == kScanDone) && !firstRowsRecorded(d)) r = kError;
    releaseRowBuffers(d);
    if (r == kError) {
        dropState(ctx, d);
        if (kavroGetError() == KAVROFENK_ERR_NONE) kavroSetError(KAVROFENK_ERR_DECODER_SETUP);
        return kError;
    }
    if (sequential) d->scanCount = 0;
    d->outputRow = d->frameHeight;
    return kOk;
}

int FENKJ_ScanJPEG4Region(DecInfo* ctx, uint8_t* out, int32_t w, int32_t h) {
    kavroClearError();
    if (ctx == nullptr || ctx->io == nullptr) return 0;
    StreamWindow win;
    if (!win.open(ctx)) {
        win.close(ctx);
        return 0;
    }
    int r = 0;
    if (win.seek(ctx->jpegOffset)) {
        DecodeRequest request;
        std::memset(&request, 0, sizeof(request));
        // The pass produces no pixels: the caller's buffer is not handed on.
        (void)out;
        request.requestedWidth = w;
        request.requestedHeight = h;
        r = FENKJ_ScanImage(ctx, win.sb, &request);
    }
    win.close(ctx);
    return r == kOk ? 1 : 0;
}

int FENKJ_CreateRegionMap(DecInfo* ctx, uint8_t* out, int32_t /*w*/, int32_t /*h*/) {
    if (ctx == nullptr || ctx->regionMap != nullptr) return 0;
    auto* word = static_cast<uint32_t*>(KAVROFENK_OsMalloc(sizeof(uint32_t)));
    if (word == nullptr) {
        kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
        return 0;
    }
    *word = 0;
    ctx->regionMap = word;
    ctx->regionMode = 0;
    // The map always covers the whole image at full size; a context that has not
    // been through detection reads the frame size first.
    if (ctx->imageWidth <= 0 || ctx->imageHeight <= 0) {
        ImageInfo info;
        if (KAVROFENK_JpgParser(ctx, &info) == 0) return 0;
    }
    int r = FENKJ_ScanJPEG4Region(ctx, out, ctx->imageWidth, ctx->imageHeight);
    if (r == 0 || ctx->jpegState == nullptr) return 0;
    *word = 1;
    ctx->regionMode = 1;
    ctx->jpegState->regionRecording = 0;
    ctx->jpegState->cloneLevel = 1;
    return r;
}

// Thread bodies of the scan-only pass: the two-decoder pass up to the decoder's stop
// position, and the plain pass of a mid-point decoder.
int scan_jpeg(ScanJobArgs* args) {
    if (args == nullptr || args->decoder == nullptr || args->context == nullptr) return 0;
    JpegDecoder* d = args->decoder;
    DecInfo* ctx = args->context;
    if (d->dualCount == 0 && d->dualTables[d->dualTableIndex & 1] == nullptr) return 0;
    while (d->outputRow < d->spanHeight && !abortRequested(ctx) && d->dualSyncState != 4) {
        uint32_t counter = 0;
        int r = FENKJ_ProcessDataScan(d, &counter, 1, args->mode);
        d->outputRow = static_cast<uint16_t>(d->outputRow + counter);
        if (r == kScanDone || r == kError) break;
        const uint32_t position = d->io != nullptr ? static_cast<uint32_t>(d->io->position) : 0;
        if (position > d->dualStop) break;
        if (d->streamBuffer->available <= 0 && position == d->dualStop) break;
    }
    d->dualSyncState = 3;
    return 0;
}

int scan_jpeg_mid_point(ScanJobArgs* args) {
    if (args == nullptr || args->decoder == nullptr || args->context == nullptr) return 0;
    JpegDecoder* d = args->decoder;
    d->dualSyncState = 0;
    while (d->outputRow < d->spanHeight && !abortRequested(args->context)) {
        uint32_t counter = 0;
        int r = FENKJ_ProcessDataScan(d, &counter, 0, 0);
        d->outputRow = static_cast<uint16_t>(d->outputRow + counter);
        if (r == kScanDone || r == kError) break;
    }
    return 0;
}

int KAVROFENK_ScanHuffmanInfo(DecInfo* ctx) {
    kavroClearError();
    if (ctx == nullptr || ctx->io == nullptr) return 0;
    if ((ctx->options & KAVROFENK_OPT_REGION_MODE) == 0 || ctx->regionMap != nullptr) return 0;
    return FENKJ_CreateRegionMap(ctx, nullptr, ctx->imageWidth, ctx->imageHeight);
}

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kRegionMap[] = {routineAddress(&FENKJ_CreateRegionMap)};
}  // namespace

extern const ModeCapability kRegionMapDecoding = {"region-map decoding", true, kRegionMap, 1};

}  // namespace kavro_jpeg
