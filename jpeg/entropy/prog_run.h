// Runs of progressive MCUs: the MCU columns of one scan's MCU row decoded in one call,
// each MCU exactly as the scan's MCU decoder (FENKJ_ProgDecodeMcu_DC, _AC,
// FENKJ_ProgDecodeMcuRefine_DC, _AC) decodes it alone, with the bit state kept in
// locals from one MCU to the next and the fast bit path kept across MCUs while the
// window keeps its reserve. The AC scans keep every block's non-zero mask beside its
// coefficients (bit k set when the coefficient of zigzag index k is non-zero), so
// that a refinement scan visits only the coefficients with history instead of
// walking every zigzag position of its band.
#pragma once

#include "jpeg/entropy/prog_common.h"

namespace kavro_entropy {

// The blocks of the current MCU, their masks, and how far each moves per MCU column.
// For the scan-only pass of a region map (`record`) the AC scans' block slots hold
// only the masks (loadMask), there are no mask words, and every MCU takes the
// careful path, as the pass's MCU decoders do: the snapshots it records are then
// theirs.
struct ProgRun {
    int16_t* blocks[FENKJ_MAX_BLOCKS_IN_MCU];
    uint64_t* masks[FENKJ_MAX_BLOCKS_IN_MCU];
    uint32_t step[FENKJ_MAX_BLOCKS_IN_MCU];      // coefficients
    uint32_t maskStep[FENKJ_MAX_BLOCKS_IN_MCU];  // masks
    uint32_t count;
    bool record = false;

    void next() {
        for (uint32_t b = 0; b < count; ++b) {
            blocks[b] += step[b];
            if (masks[b] != nullptr) masks[b] += maskStep[b];
        }
    }
};

// Whether rows that are output decode the scans in runs; cleared only by the tests
// that compare the runs' outcome with the MCU decoders' one by one.
extern bool gProgressiveRuns;

// Whether the current scan's MCUs may be decoded in runs: a band inside a block (the
// parser refuses any other), one block per MCU in an AC scan.
inline bool progRunnable(const JpegDecoder* d) {
    if (d->ss > d->se || d->se > 63 || d->entropy == nullptr) return false;
    return d->ss == 0 || d->blocksPerMcu == 1;
}

// Decodes MCU columns `column` .. `end` - 1 of the current scan (progRunnable) into
// the run's blocks, which move one column per MCU. Stops at the first MCU whose
// decoder would not have returned 1 after decoding it whole: returns its column,
// with the decoder's result in *result (0, or 1 for an input that ended under it but
// may deliver more), the decoder's state as that decoder would have left it, and the
// run's blocks at that column. Returns `end` when every MCU went through.
uint32_t progFirstRun(JpegDecoder* d, ProgRun& run, uint32_t column, uint32_t end, int* result);
uint32_t progRefineRun(JpegDecoder* d, ProgRun& run, uint32_t column, uint32_t end, int* result);

// What the region decoders restore before the first MCU of a scan's row of a window
// (the snapshot at a snapshot column), and what the scan-only pass records before
// the MCU of a snapshot column; false fails that MCU.
bool progRestoreRegion(JpegDecoder* d);
bool progRecordSnapshot(JpegDecoder* d);

// The most input one MCU of a runnable scan can take on the fast path: an AC scan's
// MCU is one block; a DC scan's block takes at most a 17-bit code and 15 value bits
// (a refinement one bit), so a DC scan's MCU of up to FENKJ_MAX_BLOCKS_IN_MCU blocks
// stays well within the reserve of one AC block.
static_assert(FENKJ_MAX_BLOCKS_IN_MCU * 32 * 2 / 8 + 24 <= kProgBlockReserve, "DC MCU within the block reserve");

// The run loop shared by the scan kinds. `Mcu` holds the scan's state kept in the
// decoder between MCUs (predictions, end-of-band run) and offers:
//   passes(): an MCU that an end-of-band run ends without reading a bit;
//   decode(source, run): the MCU's blocks, false when the input ended under them or
//     a table is missing (missing set); fast(): whether its tables allow the fast path
//     (a missing table fails before any bit is read only on the careful path);
//   commit(d) / reload(d): its state into / from the decoder.
// The restart step of a run (as progEntry): the marker read with the bit state
// stored, predictions and the end-of-band run started again, the state loaded back;
// false when the marker could not be read.
template <class Mcu>
__attribute__((always_inline)) inline bool restartInRun(JpegDecoder* d, BitState& s, Mcu& mcu) {
    store(d, s);
    if (FENKJ_ProcessRestartMarker(d) == 0) {
        load(d, s);
        return false;
    }
    for (int i = 0; i < 4; ++i) d->entropy->dcPred[i] = 0;
    d->eobRun = 0;
    mcu.reload(d);
    load(d, s);
    return true;
}

// An MCU an end-of-band run ends without reading a bit: counted and done.
template <class Mcu>
__attribute__((always_inline)) inline bool passesWhole(JpegDecoder* d, Mcu& mcu) {
    if (!mcu.passes()) return false;
    mcu.commit(d);
    countDownRestart(d->entropy);
    return true;
}

// The start of a run: false when it ends at once (nothing to decode, *result 1; or
// the decoder lacks its entropy state or input, *result 0, mcuColumn at c).
inline bool runMayStart(JpegDecoder* d, uint32_t c, uint32_t end, int* result) {
    *result = 1;
    if (c >= end) return false;
    if (d->entropy == nullptr || d->streamBuffer == nullptr || d->io == nullptr) {
        d->mcuColumn = c;
        *result = 0;
        return false;
    }
    return true;
}

template <class Mcu>
uint32_t runMcus(JpegDecoder* d, ProgRun& run, uint32_t c, uint32_t end, int* result, Mcu& mcu) {
    if (!runMayStart(d, c, end, result)) return c < end ? c : end;
    EntropyDecoder* e = d->entropy;
    BitState s;
    load(d, s);
    TopFastBits f(s);
    bool fast = false;
    const bool fastTables = !run.record && mcu.fast();
    for (; c < end; ++c, run.next()) {
        // A restart marker starts a new interval (as progEntry).
        if (d->restartInterval != 0 && e->restartsToGo == 0) {
            if (fast) {
                f.leave(s);
                fast = false;
            }
            if (!restartInRun(d, s, mcu)) {
                *result = 0;
                break;
            }
        }
        if (s.insufficient != 0) {  // set on the careful path only
            countDownRestart(e);
            *result = 0;
            break;
        }
        if (passesWhole(d, mcu)) continue;
        if (fast && !fastRunMayGoOn(s, f)) {
            f.leave(s);
            fast = false;
        }
        if (!fast) {
            // What loading the stored state gives the MCU decoder (progLoad).
            s.ended = false;
            s.endResult = 0;
            s.fastRoom = 0;
            if (fastTables && progFastAllowed(d, s)) {
                f = TopFastBits(s);
                fast = true;
            }
        }
        if (fast) {
            ProgFast src{f};
            mcu.decode(src, run);  // cannot fail: the window holds the MCU, the tables are there
            mcu.commit(d);
            countDownRestart(e);
            continue;
        }
        const BitState good = s;
        bool ok = s.cnt >= 0 || settleNegative(d, s);
        if (ok) {
            ProgCareful src{d, s};
            ok = mcu.decode(src, run);
        }
        if (!ok) {
            *result = mcu.missing ? 0 : progEnded(d, s);
            s = good;
            mcu.reload(d);
            break;
        }
        mcu.commit(d);
        countDownRestart(e);
    }
    if (fast) f.leave(s);
    store(d, s);
    d->mcuColumn = c < end ? c : end - 1;
    return c;
}

// settleNegative on a copy of the caller's state (kept out of line, rare).
__attribute__((noinline)) inline bool settleNegativeOutOfLine(JpegDecoder* d, BitState* s) {
    return settleNegative(d, *s);
}

// runMcus for the scan-only pass of a region map (run.record): every MCU on the
// careful path, step for step as runMcus takes it there, with the bit state held in
// locals across the run (ProgCarefulLocal) instead of being handed from MCU to MCU
// through memory. `Mcu` decodes from a ProgCarefulLocal.
template <class Mcu>
uint32_t runRecordedMcus(JpegDecoder* d, ProgRun& run, uint32_t c, uint32_t end, int* result, Mcu& mcu) {
    if (!runMayStart(d, c, end, result)) return c < end ? c : end;
    EntropyDecoder* e = d->entropy;
    ProgCarefulLocal src{d, {}};
    load(d, src.s);
    for (; c < end; ++c, run.next()) {
        if (d->restartInterval != 0 && e->restartsToGo == 0 && !restartInRun(d, src.s, mcu)) {
            *result = 0;
            break;
        }
        if (src.s.insufficient != 0) {
            countDownRestart(e);
            *result = 0;
            break;
        }
        if (passesWhole(d, mcu)) continue;
        src.s.ended = false;
        src.s.endResult = 0;
        src.s.fastRoom = 0;
        const BitState good = src.s;
        bool ok = true;
        if (src.s.cnt < 0) {
            BitState t = src.s;
            ok = settleNegativeOutOfLine(d, &t);
            src.s = t;
        }
        if (ok) ok = mcu.decode(src, run);
        if (!ok) {
            *result = mcu.missing ? 0 : progEnded(d, src.s);
            src.s = good;
            mcu.reload(d);
            break;
        }
        mcu.commit(d);
        countDownRestart(e);
    }
    store(d, src.s);
    d->mcuColumn = c < end ? c : end - 1;
    return c;
}

}  // namespace kavro_entropy
