// Saved scans: what a progressive or region decode needs to leave a scan and resume
// it later (its parameters, the entropy decoder, the input offset, its components).
#include "jpeg/control/control_internal.h"
#include "jpeg/control/control.h"

#include <cstring>

namespace {

// Offset of the first byte the decoder has not consumed: the stream position less the bytes still
// waiting in the window. With the position at 5000 and 1200 bytes available, the result is 3800.
// Without a stream or window it is 0.
uint32_t inputOffset(const JpegDecoder* d) {
    if (d->io == nullptr || d->streamBuffer == nullptr) return 0;
    return static_cast<uint32_t>(d->io->position) - static_cast<uint32_t>(d->streamBuffer->available);
}

}  // namespace

extern "C" {

// Allocates the record and hands it over through the slot, which becomes null when the allocation
// fails, so the slot has to be checked before use.
void FENKJ_SetupScanInfo(JpegDecoder* d, ScanInfo** slot) {
    if (d == nullptr || slot == nullptr) return;
    auto* info = static_cast<ScanInfo*>(KAVROFENK_OsMalloc(sizeof(ScanInfo)));
    *slot = info;
    if (info == nullptr) return;
    std::memset(info, 0, sizeof(*info));
    info->scanComponentCount = d->scanComponentCount;
    info->componentIndex = d->lastScanComponent;
    info->ss = d->ss;
    info->se = d->se;
    info->ah = d->ah;
    info->al = d->al;
    if (d->entropy != nullptr) info->entropy = *d->entropy;
    info->inputOffset = inputOffset(d);
    info->eobRun = d->eobRun;
    info->unreadMarker = 0;
    // Only four component copies are made even if the stored count is larger; entries with a null
    // source stay zeroed from the memset. The copies are shallow, so a copy's multipliers pointer
    // still refers to the component's own table.
    uint32_t n = d->scanComponentCount <= 4 ? d->scanComponentCount : 4;
    for (uint32_t i = 0; i < n; ++i)
        if (d->scanComponents[i] != nullptr) info->components[i] = *d->scanComponents[i];
    std::memcpy(info->blockComponent, d->blockComponent, sizeof(info->blockComponent));
    info->blocksPerMcu = d->blocksPerMcu;
    info->mcuRows = d->mcuRows;
    info->mcusPerRow = d->mcusPerRow;
    info->nextRestart = 0;
    info->restartInterval = d->restartInterval;
}

// Refreshes a record that FENKJ_SetupScanInfo has filled, touching only what moves while the scan
// is decoded; the scan parameters and component copies are left alone.
void FENKJ_SaveScanInfo(JpegDecoder* d, ScanInfo* info) {
    if (d == nullptr || info == nullptr) return;
    info->eobRun = d->eobRun;
    info->unreadMarker = d->unreadMarker;
    if (d->entropy != nullptr) {
        // Decoding changes only the bit state, the predictions and the restart count:
        // the tables the scan was set up with stay as they were stored.
        EntropyDecoder* e = &info->entropy;
        const EntropyDecoder* now = d->entropy;
        e->insufficient = now->insufficient;
        e->bitBuffer = now->bitBuffer;
        e->bitCount = now->bitCount;
        for (int i = 0; i < 4; ++i) e->dcPred[i] = now->dcPred[i];
        e->restartsToGo = now->restartsToGo;
    }
    // The offset and the bit state above describe the same point in the input, so they have to be
    // saved together.
    info->inputOffset = inputOffset(d);
    if (d->markerRecord != nullptr) info->nextRestart = d->markerRecord->nextRestart;
}

// Returns 1 once the scan is active again and 0 on null arguments or a failed seek or read. The
// scan parameters and entropy state are overwritten before the input is touched, so a 0 leaves the
// decoder partly switched to this scan.
int FENKJ_LoadScanInfo(JpegDecoder* d, ScanInfo* info) {
    if (d == nullptr || info == nullptr) return 0;
    d->scanComponentCount = static_cast<uint8_t>(info->scanComponentCount);
    d->lastScanComponent = info->componentIndex;
    d->ss = info->ss;
    d->se = info->se;
    d->ah = info->ah;
    d->al = info->al;
    d->unreadMarker = info->unreadMarker;
    d->blocksPerMcu = info->blocksPerMcu;
    d->mcusPerRow = info->mcusPerRow;
    d->mcuRows = info->mcuRows;
    d->eobRun = info->eobRun;
    if (d->entropy != nullptr) *d->entropy = info->entropy;
    if (d->markerRecord != nullptr) d->markerRecord->nextRestart = info->nextRestart;
    d->restartInterval = info->restartInterval;
    // A scan that cannot be re-entered leaves nothing in the window: its decoders
    // must never read a stale one.
    if (d->streamBuffer != nullptr) d->streamBuffer->available = 0;
    if (d->io == nullptr || KAVROFENK_Seek_IO(d->io, static_cast<int32_t>(info->inputOffset), 0) !=
                                static_cast<int32_t>(info->inputOffset))
        return 0;
    // The window is refilled at its base.
    int32_t got = KAVROFENK_Read_IO2(d->io, &d->windowBase, FENKJ_WINDOW_BYTES);
    // Only a negative count fails; a read of zero bytes goes on with an empty window.
    if (got < 0) return 0;
    if (d->streamBuffer != nullptr) {
        d->streamBuffer->available = got;
        d->streamBuffer->buffer = d->windowBase;
        d->streamBuffer->readIndex = 0;
    }
    std::memcpy(d->blockComponent, info->blockComponent, sizeof(d->blockComponent));
    uint32_t n = info->scanComponentCount <= 4 ? info->scanComponentCount : 4;
    // These pointers lead into the record itself, so it must stay allocated for as long as the
    // scan is being decoded.
    for (uint32_t i = 0; i < n; ++i) d->scanComponents[i] = &info->components[i];
    if (d->firstScanComponents == 1 && d->components != nullptr) {
        const ComponentInfo* copy = &info->components[0];
        if (copy->index < d->componentCount) {
            ComponentInfo* c = &d->components[copy->index];
            c->dcSelector = copy->dcSelector;
            c->acSelector = copy->acSelector;
            c->mcuBlocksWide = copy->mcuBlocksWide;
            c->mcuBlocksHigh = copy->mcuBlocksHigh;
            c->mcuBlockCount = copy->mcuBlockCount;
            c->mcuSampleWidth = copy->mcuSampleWidth;
            c->lastColWidth = copy->lastColWidth;
            c->lastRowHeight = copy->lastRowHeight;
            // Separate tables are synchronised by content and each side keeps its pointer; a
            // shared table needs no copy.
            if (c->multipliers != nullptr && copy->multipliers != nullptr && c->multipliers != copy->multipliers)
                std::memcpy(c->multipliers, copy->multipliers, sizeof(MultiplierTbl));
        }
    }
    // Runs last, when the scan's parameters, components and input window are all back in place.
    FENKJ_SetupiMcu(d);
    return 1;
}

}  // extern "C"
