// Construction of a JPEG decoder state over a decoding context and a stream buffer,
// and of the region clone that shares a base state's tables.
#include "codec/last_error.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/parse/parse.h"
#include "jpeg/control/control.h"

#include <cstring>

namespace {

JpegDecoder* newState(DecInfo* context, StreamBuffer* sb) {
    auto* d = static_cast<JpegDecoder*>(KAVROFENK_OsMalloc(sizeof(JpegDecoder)));
    if (d == nullptr) {
        kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    std::memset(d, 0, sizeof(*d));
    d->decInfo = context;
    context->jpegStateRelease = FENKJ_DestroyJpegInfo;
    d->progressFn = context->checkFn;
    d->outputFormat = context->outputFormat;
    d->regionRecording = context->options & KAVROFENK_OPT_REGION_MODE;
    d->decodeMode = context->decodeMode;
    d->streamBuffer = sb;
    d->windowBase = sb->buffer;
    d->io = sb->io;
    d->sourceRow = 0;
    return d;
}

}  // namespace

extern "C" {

// Snapshots fall every 16 MCUs, or on restart boundaries when the interval divides
// 16 (a common divisor of the interval and 16 otherwise). An interval below 4 would
// make the snapshot table as large as one entry per MCU or two; those take 16.
uint32_t FENKJ_GetSnapshotInterval(uint32_t restartInterval, uint32_t mcusPerRow) {
    uint32_t interval;
    if (restartInterval == 0 || restartInterval == mcusPerRow) interval = 16;
    else if (restartInterval <= 16) interval = restartInterval;
    else interval = static_cast<uint32_t>(FENKJ_GetGCD(static_cast<int32_t>(restartInterval), 16));
    return interval < 4 ? 16 : interval;
}

JpegDecoder* FENKJ_PreInitialize(DecInfo* context, StreamBuffer* sb) {
    if (context == nullptr || sb == nullptr) return nullptr;
    JpegDecoder* d = newState(context, sb);
    if (d == nullptr) return nullptr;
    if (FENKJ_ParseHeader(d, nullptr) != FENKJ_STATUS_OK) {
        KAVROFENK_OsFree(d);
        return nullptr;
    }
    kavro_jpeg::clearAbort(context);
    return d;
}

JpegDecoder* FENKJ_Initialize(DecInfo* context, StreamBuffer* sb, DecodeRequest* request) {
    if (context == nullptr || request == nullptr) return nullptr;
    context->outputWidth = request->requestedWidth;
    JpegDecoder* d = FENKJ_PreInitialize(context, sb);
    if (d == nullptr) return nullptr;
    if (FENKJ_PostInitialize(context, request, d) == nullptr) {
        FENKJ_DeleteDecoderInfo(d);
        KAVROFENK_OsFree(d);
        return nullptr;
    }
    d->snapshotInterval = FENKJ_GetSnapshotInterval(d->restartInterval, d->mcusPerRow);
    return d;
}

// The clone reads its base's header: it shares the tables and component records and
// owns only its record, its marker record and what its own decode allocates.
JpegDecoder* FENKJ_RegionPreInitialize(DecInfo* child, StreamBuffer* sb, JpegDecoder* base) {
    if (child == nullptr || sb == nullptr || base == nullptr) return nullptr;
    JpegDecoder* d = newState(child, sb);
    if (d == nullptr) return nullptr;
    d->cloneLevel = 2;
    d->colorSpace = base->colorSpace;
    d->markerRecord = static_cast<MarkerRecord*>(FENK_FakeMalloc(d, sizeof(MarkerRecord)));
    if (d->markerRecord == nullptr) {
        KAVROFENK_OsFree(d);
        kavroSetError(KAVROFENK_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (base->markerRecord != nullptr) std::memcpy(d->markerRecord, base->markerRecord, sizeof(MarkerRecord));
    else std::memset(d->markerRecord, 0, sizeof(MarkerRecord));
    // The base's Huffman tables are listed but not counted, so the clone never frees them.
    int32_t tables = base->huffmanAllocationCount;
    if (tables < 0) tables = 0;
    if (tables > FENKJ_ALLOCATION_SLOTS) tables = FENKJ_ALLOCATION_SLOTS;
    for (int32_t i = 0; i < tables; ++i) d->huffmanAllocations[i] = base->huffmanAllocations[i];
    d->huffmanAllocationCount = 0;
    for (int i = 0; i < 4; ++i) {
        d->dcTables[i] = base->dcTables[i];
        d->acTables[i] = base->acTables[i];
        d->quantTables[i] = base->quantTables[i];
        d->scanComponents[i] = base->scanComponents[i];
    }
    d->components = base->components;
    d->restartInterval = base->restartInterval;
    d->frameWidth = base->frameWidth;
    d->frameHeight = base->frameHeight;
    d->componentCount = base->componentCount;
    d->maxH = base->maxH;
    d->maxV = base->maxV;
    d->scanComponentCount = base->scanComponentCount;
    d->ss = base->ss;
    d->se = base->se;
    d->ah = base->ah;
    d->al = base->al;
    d->lastScanComponent = base->lastScanComponent;
    d->snapshotInterval = base->snapshotInterval;
    kavro_jpeg::clearAbort(child);
    return d;
}

// On a failed geometry the clone has already been deleted and freed by
// FENKJ_RegionPostInitialize; it is not released a second time here.
JpegDecoder* FENKJ_RegionInitialize(DecInfo* context, StreamBuffer* sb, DecodeRequest* request,
                                    JpegDecoder* base) {
    JpegDecoder* d = FENKJ_RegionPreInitialize(context, sb, base);
    if (d == nullptr) return nullptr;
    d->cloneLevel = 2;
    if (FENKJ_RegionPostInitialize(context, request, d, base) == nullptr) return nullptr;
    uint32_t interval = d->snapshotInterval != 0 ? d->snapshotInterval : 16;
    d->snapshotsPerRow = (interval + d->mcusPerRow) / interval;
    uint32_t v = d->scanComponents[0] != nullptr ? d->scanComponents[0]->v : 1;
    d->snapshotRows = v * d->mcuRows;
    return d;
}

// Declared in kavrofenk.h; marked here too so the JPEG side exports what it defines.
KAVRO_EXPORT int32_t FENKJ_DestroyJpegInfo(DecInfo* context) {
    if (context == nullptr) return 0;
    if (context->jpegState != nullptr) {
        FENKJ_DeleteDecoderInfo(context->jpegState);
        KAVROFENK_OsFree(context->jpegState);
        context->jpegState = nullptr;
    }
    return 1;
}

}  // extern "C"
