// MCU decoders that record or restore entropy snapshots: the scan-only pass decoder,
// the region decoder that starts a window row from a snapshot, and the exported
// recording decoder of the two-decoder path.
#include "jpeg/entropy/mcu_common.h"
#include "jpeg/entropy/entropy.h"

namespace kavro_entropy {

bool reloadWindow(JpegDecoder* d, uint32_t position, uint32_t bytesLeft, bool reload) {
    IOStream* io = d->io;
    // The window is the bytes that end at the recorded stream position; the read
    // point must lie inside it.
    if (io == nullptr || d->streamBuffer == nullptr || io->size <= 0 || position > static_cast<uint32_t>(io->size))
        return false;
    uint32_t w = position < FENKJ_WINDOW_BYTES ? position : FENKJ_WINDOW_BYTES;
    if (bytesLeft > w) return false;
    if (reload || d->windowPosition != position || static_cast<uint32_t>(io->position) != position) {
        int32_t start = static_cast<int32_t>(position - w);
        if (KAVROFENK_Seek_IO(io, start, 0) != start) return false;
        if (KAVROFENK_Read_IO2(io, &d->windowBase, w) != static_cast<int32_t>(w)) return false;
        d->windowPosition = position;
        if (d->entropy != nullptr) d->entropy->markerWindowEnd = nullptr;  // the marker search is the old window's
    }
    d->streamBuffer->buffer = d->windowBase + (w - bytesLeft);
    d->streamBuffer->available = static_cast<int32_t>(bytesLeft);
    return true;
}

bool restoreSnapshot(JpegDecoder* d) { return restoreFrom(d, snapshotSlot(d), false); }

bool restoreFrom(JpegDecoder* d, const EntropyState* st, bool reload) {
    if (st == nullptr || (st->stateFlags & FENKJ_SNAP_VALID) == 0) return false;
    if (!reloadWindow(d, st->ioPosition, st->bytesLeft, reload)) return false;
    EntropyDecoder* e = d->entropy;
    e->insufficient = (st->stateFlags & FENKJ_SNAP_INSUFFICIENT) ? 1 : 0;
    e->bitCount = st->bitCount > 32 ? static_cast<int8_t>(st->bitCount) : st->bitCount;
    e->bitBuffer = st->bitBuffer;
    for (int i = 0; i < 4; ++i) e->dcPred[i] = st->dcPred[i];
    // With restart markers the count lies in 0..interval (up to 65535).
    e->restartsToGo = d->restartInterval != 0 ? static_cast<int32_t>(st->restartsToGo)
                                              : static_cast<int16_t>(st->restartsToGo);
    d->unreadMarker = st->unreadMarker;
    if (d->markerRecord != nullptr) d->markerRecord->nextRestart = static_cast<uint8_t>(st->nextRestart & 7);
    return true;
}

}  // namespace kavro_entropy

using namespace kavro_entropy;

extern "C" {

int FENKJ_DecodeMcuScan(JpegDecoder* d, int16_t** /*blocks*/, int noMark) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) return 0;
    if (!restartIfDue(d)) return 0;
    EntropyState* snapshot = recordSnapshot(d);
    if (e->insufficient) {
        countDownRestart(e);
        if (noMark == 0) markValid(snapshot);
        return 1;
    }
    McuOutcome outcome = skipMcuBlocks(d);
    if (outcome == kMcuDone && noMark == 0) markValid(snapshot);
    return resultOf(outcome);
}

int FENKJ_DecodeMcuRegion(JpegDecoder* d, int16_t** blocks) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) return 0;
    if (!restoreOrRestart(d)) return 0;
    if (e->insufficient) {
        countDownRestart(e);
        return 1;
    }
    uint32_t firstBlock = 0;
    if (takeEndOfBandRun(d, &firstBlock)) return 1;
    int kEnd = d->se < 63 ? static_cast<int>(d->se) : 63;
    return resultOf(decodeMcuBlocks(d, blocks, firstBlock, static_cast<int>(d->ss) + 1, kEnd, d->al & 15));
}

int FENKJ_DecodeMcu_1to1_dual(JpegDecoder* d, int16_t** blocks) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) return 0;
    if (!restartIfDue(d)) return 0;
    EntropyState* snapshot = recordSnapshot(d);
    if (e->insufficient) return 0;
    uint32_t firstBlock = 0;
    if (takeEndOfBandRun(d, &firstBlock)) {
        markValid(snapshot);
        return 1;
    }
    int kEnd = d->se < 63 ? static_cast<int>(d->se) : 63;
    McuOutcome outcome = decodeMcuBlocks(d, blocks, firstBlock, static_cast<int>(d->ss) + 1, kEnd, d->al & 15);
    if (outcome == kMcuDone) markValid(snapshot);
    return resultOf(outcome);
}

}  // extern "C"
