// MCU decoders that record or restore entropy snapshots: the scan-only pass decoder,
// the region decoder that starts a window row from a snapshot, and the exported
// recording decoder of the two-decoder path.
#include "jpeg/entropy/mcu_common.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/entropy/failed_window.h"

#include <cstdio>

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

namespace {

// Other streams read every window into the decoder's block: the window that ends at
// `position` is read into it again (a piece at a time, as a caller stream may
// deliver less than asked) and the read point put `left` bytes before its end.
bool readWindowBack(JpegDecoder* d, int32_t position, int32_t left) {
    IOStream* io = d->io;
    const int32_t w = position < FENKJ_WINDOW_BYTES ? position : FENKJ_WINDOW_BYTES;
    if (left < 0 || left > w || d->windowBase == nullptr) return false;
    if (KAVROFENK_Seek_IO(io, position - w, SEEK_SET) != position - w) return false;
    int32_t got = 0;
    while (got < w) {
        const int32_t n = KAVROFENK_Read_IO(io, d->windowBase + got, static_cast<uint32_t>(w - got));
        if (n <= 0) return false;
        got += n;
    }
    d->windowPosition = static_cast<uint32_t>(position);
    d->streamBuffer->buffer = d->windowBase + (w - left);
    d->streamBuffer->available = left;
    return true;
}

}  // namespace

void settleFailedWindow(JpegDecoder* d, int32_t position, uint8_t* base, const BitState& reached) {
    IOStream* io = d->io;
    StreamBuffer* sb = d->streamBuffer;
    if (io == nullptr || sb == nullptr || io->position == position) return;
    if (d->entropy != nullptr) d->entropy->markerWindowEnd = nullptr;  // the search was another window's
    // The bytes the MCU took: from the stored read point to where it stopped.
    const int64_t taken =
        (static_cast<int64_t>(io->position) - reached.left) - (static_cast<int64_t>(position) - sb->available);
    const bool inputOver = reached.ended && reached.endResult == 0;
    if (!inputOver && taken <= kFailedWindowPutBack) {
        if (io->type == KAVROFENK_IO_MEMORY || io->type == KAVROFENK_IO_OWNED_MEMORY) {
            // The old window is a view of the input: the stream goes back to its end.
            if (KAVROFENK_Seek_IO(io, position, SEEK_SET) == position) {
                d->windowBase = base;
                return;
            }
        } else if (readWindowBack(d, position, sb->available)) {
            return;
        } else {
            // Put back failed: the block and the stream are no longer the reached
            // window's; the window is left empty where the stream stands.
            sb->available = 0;
            return;
        }
    }
    sb->buffer = const_cast<uint8_t*>(reached.p);
    sb->available = reached.left > 0 ? reached.left : 0;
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
