// MCU routines of two entropy decoders walking one sequential scan: the first one
// records its state after every MCU, the second one searches those records for the
// point where both stand at the same bit of the input; and the pass-over without
// restart processing of the dual-core worker's skipped rows.
#include "jpeg/entropy/mcu_common.h"
#include "jpeg/entropy/entropy.h"

using namespace kavro_entropy;

namespace {

DualMcuRecord* currentTable(const JpegDecoder* d) {
    return d->dualTableIndex < 2 ? d->dualTables[d->dualTableIndex] : nullptr;
}

// The search of the second decoder at a snapshot column. Ends for good (state 0) on a
// match or when the records run out; otherwise it goes on at the next column.
void synchronise(JpegDecoder* d) {
    if (d->dualSyncState != 1 || d->snapshotInterval == 0 || d->mcuColumn % d->snapshotInterval != 0) return;
    const DualMcuRecord* R = currentTable(d);
    const EntropyDecoder* e = d->entropy;
    // The count is advanced by the first decoder, possibly on another thread, after
    // each record is written.
    const uint32_t count = __atomic_load_n(&d->dualCount, __ATOMIC_ACQUIRE);
    const int64_t n = count < d->dualCapacity ? count : d->dualCapacity;
    int64_t k = d->dualSearchIndex;
    auto giveUp = [&] {
        d->dualSearchIndex = static_cast<uint32_t>(k);
        d->dualSyncState = 0;
        d->dualMatched = 0;
    };
    if (R == nullptr || d->io == nullptr || d->streamBuffer == nullptr) return giveUp();
    const int64_t pos = d->io->position, avail = d->streamBuffer->available;
    auto end = [&](int64_t i) { return static_cast<int64_t>(R[i].ioPosition) + R[i].bytesLeft; };
    while (k < n && static_cast<int64_t>(R[k].ioPosition) < pos) ++k;
    if (k >= n) return giveUp();
    d->dualSearchIndex = static_cast<uint32_t>(k);
    if (static_cast<int64_t>(R[k].ioPosition) != pos) return;
    if (avail < R[k].bytesLeft) {
        while (k < n && pos + avail < end(k)) ++k;
        if (k >= n) return giveUp();
        d->dualSearchIndex = static_cast<uint32_t>(k);
    }
    while (static_cast<int32_t>(R[k].bitCount) > e->bitCount) {
        if (pos + avail != end(k)) return;
        if (++k >= n) return giveUp();
        d->dualSearchIndex = static_cast<uint32_t>(k);
    }
    if (pos + avail != end(k) || static_cast<int32_t>(R[k].bitCount) != e->bitCount || R[k].bitBuffer != e->bitBuffer)
        return;
    d->dualSyncState = 0;
    if (k + static_cast<int64_t>(d->mcusPerRow) < n - 4) {
        d->dualMatched = 1;
        d->dualSearchIndex = static_cast<uint32_t>(k + 2);
        d->dualRestartDiff = e->restartsToGo - R[k].restartsToGo;
    } else {
        d->dualMatched = 0;
    }
}

}  // namespace

extern "C" {

int FENKJ_SkipMcuDual(JpegDecoder* d, int16_t** /*blocks*/) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) return 0;
    if (e->insufficient || d->blocksPerMcu == 0) {
        countDownRestart(e);
        return 1;
    }
    return resultOf(skipMcuBlocks(d));
}

int FENKJ_DecodeMcuDualDecodeDC(JpegDecoder* d, int16_t** /*blocks*/, int /*noMark*/, uint32_t /*rowsDone*/) {
    EntropyDecoder* e = d->entropy;
    DualMcuRecord* table = currentTable(d);
    // A full table is never written past.
    if (e == nullptr || table == nullptr || d->dualCount >= d->dualCapacity) return 0;
    int16_t diffs[FENKJ_DUAL_DC_SLOTS] = {};
    if (!e->insufficient) {
        if (skipMcuBlocks(d, diffs) == kMcuFailed) return 0;
    } else {
        countDownRestart(e);
    }
    DualMcuRecord& r = table[d->dualCount];
    r.bytesLeft = static_cast<uint16_t>(d->streamBuffer->available);
    r.ioPosition = static_cast<uint32_t>(d->io->position);
    r.unreadMarker = d->unreadMarker;
    r.nextRestart = d->markerRecord != nullptr ? d->markerRecord->nextRestart : 0;
    r.stateFlags = static_cast<uint8_t>((e->insufficient ? 1 : 0) | 6);
    r.bitCount = static_cast<uint8_t>(static_cast<uint32_t>(e->bitCount) & 0xFF);
    r.zero = 0;
    r.bitBuffer = e->bitBuffer;
    for (int i = 0; i < FENKJ_DUAL_DC_SLOTS; ++i) r.dcDiff[i] = diffs[i];
    const uint32_t count = d->dualCount + 1;
    __atomic_store_n(&d->dualCount, count, __ATOMIC_RELEASE);
    return count < d->dualCapacity ? 1 : 0;
}

int FENKJ_DecodeMcu_skip_dual(JpegDecoder* d) {
    if (d->entropy == nullptr) return 0;
    synchronise(d);
    return FENKJ_SkipMcuDual(d, nullptr);
}

int FENKJ_DecodeMcu_8to1_dual(JpegDecoder* d, int16_t** blocks) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) return 0;
    EntropyState* snapshot = nullptr;
    const bool column = d->snapshotInterval != 0 && d->mcuColumn % d->snapshotInterval == 0;
    if (d->entropyStates != nullptr && !column) {
        if (e->insufficient) {
            countDownRestart(e);
            return 1;
        }
    } else {
        if (d->entropyStates != nullptr) snapshot = recordSnapshot(d);
        synchronise(d);
    }
    if (e->insufficient || d->blocksPerMcu == 0) {
        markValid(snapshot);
        countDownRestart(e);
        return 1;
    }
    const McuOutcome outcome = skipMcuBlocks(d, nullptr, blocks);
    if (outcome == kMcuDone) markValid(snapshot);
    return resultOf(outcome);
}

}  // extern "C"
