// Snapshot tables: one row of EntropyState entries per MCU row of a scan (times the
// vertical sampling factor of its first component), one entry per snapshot interval.
#include "jpeg/control/control.h"

#include <cstdint>
#include <cstdlib>

namespace {

// A table is one zeroed block: the row pointers, then the rows one after the other.
// calloc hands over fresh pages without writing them, so the rows a pass never
// reaches (a table has v rows per MCU row of the frame, a progressive scan's table
// uses one per iMCU row) cost no page and no clearing.
void freeTable(EntropyState** table) { std::free(table); }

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

    const size_t pointers = rows > 0 ? static_cast<size_t>(rows) : 1;
    const size_t rowEntries = perRow;
    // Row pointers fill a multiple of 8 bytes, so the entries after them stay aligned.
    static_assert(alignof(EntropyState) <= sizeof(EntropyState*), "entries aligned after the row pointers");
    const uint64_t bytes = pointers * sizeof(EntropyState*) +
                           static_cast<uint64_t>(rows > 0 ? rows : 0) * rowEntries * sizeof(EntropyState);
    if (bytes != static_cast<size_t>(bytes)) return nullptr;  // beyond a 32-bit address space
    auto** table = static_cast<EntropyState**>(std::calloc(static_cast<size_t>(bytes), 1));
    if (table == nullptr) return nullptr;
    auto* entries = reinterpret_cast<EntropyState*>(table + pointers);
    for (int32_t r = 0; r < rows; ++r) table[r] = entries + static_cast<size_t>(r) * rowEntries;
    decoder->scanEntropyRows[index] = rows;
    decoder->scanEntropyColumns[index] = perRow;
    return table;
}

void _deleteEntropyState(JpegDecoder* decoder) {
    if (decoder->entropyStates == nullptr) return;
    freeTable(decoder->entropyStates);
    decoder->entropyStates = nullptr;
}

void _deleteEntropyStateForProg(JpegDecoder* decoder) {
    // A scan the pass stopped before has no table, but later scans may have one.
    for (int k = 0; k < FENKJ_MAX_SCANS; ++k) {
        if (decoder->scanEntropyStates[k] == nullptr) continue;
        freeTable(decoder->scanEntropyStates[k]);
        decoder->scanEntropyStates[k] = nullptr;
    }
}

}  // extern "C"
