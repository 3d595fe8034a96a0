// Progressive MCU decoders that record or restore an entropy snapshot before decoding
// as their base decoder: the recording ones serve the scan-only pass of a region map,
// the restoring ones start a scan's MCU row of a region window from the snapshot at
// or left of the window.
#include "jpeg/entropy/mcu_common.h"
#include "jpeg/entropy/prog_common.h"
#include "jpeg/entropy/prog_run.h"
#include "jpeg/entropy/entropy.h"

namespace kavro_entropy {

namespace {

// The snapshot of the current scan's table for the current MCU, when its column has
// one and the entry lies inside the table.
EntropyState* progSlot(const JpegDecoder* d) {
    const int32_t index = d->currentTableIndex;
    if (index < 0 || index >= FENKJ_MAX_SCANS) return nullptr;
    EntropyState** table = d->scanEntropyStates[index];
    const uint32_t interval = d->snapshotInterval;
    if (table == nullptr || interval == 0 || d->mcuColumn % interval != 0) return nullptr;
    const uint32_t row = d->iMcuRowsDone, column = d->mcuColumn / interval;
    if (d->scanEntropyRows[index] <= 0 || row >= static_cast<uint32_t>(d->scanEntropyRows[index]) ||
        column >= d->scanEntropyColumns[index])
        return nullptr;
    return &table[row][column];
}

bool hasTable(const JpegDecoder* d) {
    const int32_t index = d->currentTableIndex;
    return index >= 0 && index < FENKJ_MAX_SCANS && d->scanEntropyStates[index] != nullptr;
}

// Records before the restart check, so that an MCU starting a restart interval is
// recorded with its marker still to come.
bool record(JpegDecoder* d) {
    if (!hasTable(d) || d->entropy == nullptr || d->streamBuffer == nullptr || d->io == nullptr) return false;
    EntropyState* st = progSlot(d);
    if (st != nullptr) writeSnapshot(d, st);
    return true;
}

// At a snapshot column the snapshot must be there and valid, and its window must
// load; elsewhere nothing is restored.
bool restore(JpegDecoder* d) {
    if (!hasTable(d) || d->entropy == nullptr || d->io == nullptr || d->streamBuffer == nullptr) return false;
    if (d->iMcuRowsDone >= d->iMcuRows) return false;
    if (d->snapshotInterval == 0 || d->mcuColumn % d->snapshotInterval != 0) return true;
    const EntropyState* st = progSlot(d);
    if (!restoreFrom(d, st, true)) return false;
    d->eobRun = st->eobRun;  // an end-of-band run pending at the snapshot
    return true;
}

}  // namespace

bool progRestoreRegion(JpegDecoder* d) { return d != nullptr && restore(d); }
bool progRecordSnapshot(JpegDecoder* d) { return d != nullptr && record(d); }

int progAcFirstMaskScan(JpegDecoder* d, int16_t** blocks) { return record(d) ? progAcFirstMask(d, blocks) : 0; }
int progAcRefineMaskScan(JpegDecoder* d, int16_t** blocks) { return record(d) ? progAcRefineMask(d, blocks) : 0; }

}  // namespace kavro_entropy

using namespace kavro_entropy;

extern "C" {

int FENKJ_ProgDecodeMcu_DCScan(JpegDecoder* d, int16_t** blocks) {
    return record(d) ? FENKJ_ProgDecodeMcu_DC(d, blocks) : 0;
}
int FENKJ_ProgDecodeMcu_ACScan(JpegDecoder* d, int16_t** blocks) {
    return record(d) ? FENKJ_ProgDecodeMcu_AC(d, blocks) : 0;
}
int FENKJ_ProgDecodeMcuRefine_DCScan(JpegDecoder* d, int16_t** blocks) {
    return record(d) ? FENKJ_ProgDecodeMcuRefine_DC(d, blocks) : 0;
}
int FENKJ_ProgDecodeMcuRefine_ACScan(JpegDecoder* d, int16_t** blocks) {
    return record(d) ? FENKJ_ProgDecodeMcuRefine_AC(d, blocks) : 0;
}

int FENKJ_ProgDecodeMcu_DCRegion(JpegDecoder* d, int16_t** blocks) {
    return restore(d) ? FENKJ_ProgDecodeMcu_DC(d, blocks) : 0;
}
int FENKJ_ProgDecodeMcu_ACRegion(JpegDecoder* d, int16_t** blocks) {
    return restore(d) ? FENKJ_ProgDecodeMcu_AC(d, blocks) : 0;
}
int FENKJ_ProgDecodeMcuRefine_DCRegion(JpegDecoder* d, int16_t** blocks) {
    return restore(d) ? FENKJ_ProgDecodeMcuRefine_DC(d, blocks) : 0;
}
int FENKJ_ProgDecodeMcuRefine_ACRegion(JpegDecoder* d, int16_t** blocks) {
    return restore(d) ? FENKJ_ProgDecodeMcuRefine_AC(d, blocks) : 0;
}

}  // extern "C"
