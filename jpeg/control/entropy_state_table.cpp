// Snapshot tables: one row of EntropyState entries per MCU row of a scan (times the
// vertical sampling factor of its first component), one entry per snapshot interval.
#include "jpeg/control/control.h"

#include <cstring>

namespace {

void freeTable(EntropyState** table, int32_t rows) {
    if (table == nullptr) return;
    for (int32_t r = 0; r < rows; ++r) KAVROFENK_OsFree(table[r]);
    KAVROFENK_OsFree(table);
}

}  // namespace

extern "C" {

// A new zeroed table for the current scan, or null when it cannot be made (no
// interval, a table index beyond the row-count list, or an allocation failure).
EntropyState** _createEntropyState(JpegDecoder* decoder) {
    uint32_t interval = decoder->snapshotInterval;
    int32_t index = decoder->currentTableIndex;
    if (interval == 0 || index < 0 || index >= FENKJ_MAX_SCANS) return nullptr;
    uint32_t v = decoder->scanComponents[0] != nullptr ? decoder->scanComponents[0]->v : 1;
    uint64_t rows64 = static_cast<uint64_t>(v) * decoder->mcuRows;
    uint32_t perRow = (decoder->mcusPerRow + interval) / interval;
    if (rows64 > 0x7FFFFFFF) return nullptr;
    int32_t rows = static_cast<int32_t>(rows64);
    decoder->snapshotRows = static_cast<uint32_t>(rows);
    decoder->snapshotsPerRow = perRow;

    size_t pointers = rows > 0 ? static_cast<size_t>(rows) : 1;
    auto** table = static_cast<EntropyState**>(KAVROFENK_OsMalloc(pointers * sizeof(EntropyState*)));
    if (table == nullptr) return nullptr;
    std::memset(table, 0, pointers * sizeof(EntropyState*));
    size_t rowBytes = static_cast<size_t>(perRow) * sizeof(EntropyState);
    for (int32_t r = 0; r < rows; ++r) {
        table[r] = static_cast<EntropyState*>(KAVROFENK_OsMalloc(rowBytes));
        if (table[r] == nullptr) {
            freeTable(table, r);
            return nullptr;
        }
        std::memset(table[r], 0, rowBytes);
    }
    decoder->scanEntropyRows[index] = rows;
    decoder->scanEntropyColumns[index] = perRow;
    return table;
}

void _deleteEntropyState(JpegDecoder* decoder) {
    if (decoder->entropyStates == nullptr) return;
    freeTable(decoder->entropyStates, decoder->scanEntropyRows[0]);
    decoder->entropyStates = nullptr;
}

void _deleteEntropyStateForProg(JpegDecoder* decoder) {
    // A scan the pass stopped before has no table, but later scans may have one.
    for (int k = 0; k < FENKJ_MAX_SCANS; ++k) {
        if (decoder->scanEntropyStates[k] == nullptr) continue;
        freeTable(decoder->scanEntropyStates[k], decoder->scanEntropyRows[k]);
        decoder->scanEntropyStates[k] = nullptr;
    }
}

}  // extern "C"
