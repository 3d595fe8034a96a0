// Pieces shared by the sequential MCU decoders: decoding one block, decoding the
// blocks of an MCU, passing over an MCU, and the entropy snapshots.
#pragma once

#include "jpeg/entropy/bit_reader.h"
#include "jpeg/common/constant_tables.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/entropy/failed_window.h"

namespace kavro_entropy {

// How an MCU ended.
enum McuOutcome {
    kMcuDone,       // decoded; the state is stored
    kMcuFailed,     // result 0, nothing stored
    kMcuEndedRetry  // the input ended but may still deliver: result 1, nothing stored
};

inline int resultOf(McuOutcome outcome) { return outcome == kMcuFailed ? 0 : 1; }

inline McuOutcome endedOutcome(const BitState& s) { return s.endResult == 0 ? kMcuFailed : kMcuEndedRetry; }

inline void countDownRestart(EntropyDecoder* e) {
    e->restartsToGo = static_cast<int32_t>(static_cast<uint32_t>(e->restartsToGo) - 1u);
}

inline int32_t addWrapped(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

enum BlockResult { kBlockOk, kBlockEnded, kBlockFailed };

// Bit sources of the block decoder: the careful path (which can run out of input)
// and the fast path (which cannot).
struct CarefulSource {
    JpegDecoder* d;
    BitState& s;
    void ensure() {}
    bool symbol(const DerivedTbl* t, int* sym) { return decodeCareful(d, s, t, sym); }
    bool bits(int n, uint32_t* v) { return bitsCareful(d, s, n, v); }
    // A code and its value (see FastBits::step). With 16 bits or more valid the
    // code-by-code steps would take no byte before the value's last bit, so the
    // table's whole-step entry stands for them; else one after the other.
    bool step(const DerivedTbl* t, bool dc, int* sym, int32_t* value) {
        if (s.cnt >= 16) {
            constexpr int L = FENKJ_HUFF_STEP_BITS;
            const uint32_t e = t->steps[(s.buf >> (s.cnt - L)) & ((1u << L) - 1u)];
            if ((e & 0x20u) != 0) {
                s.cnt -= static_cast<int32_t>(e & 31u);
                *sym = static_cast<int>((e >> 8) & 0xFFu);
                *value = static_cast<int16_t>(static_cast<uint16_t>(e >> 16));
                return true;
            }
        }
        if (!symbol(t, sym)) return false;
        const int size = dc ? (*sym > 15 ? 0 : *sym) : *sym & 15;
        *value = 0;
        if (size == 0) return true;
        uint32_t v;
        if (!bits(size, &v)) return false;
        *value = extend(v, size);
        return true;
    }
};

template <class Bits>
struct FastSourceOf {
    Bits& f;
    __attribute__((always_inline)) void ensure() { f.ensure(); }
    __attribute__((always_inline)) bool symbol(const DerivedTbl* t, int* sym) {
        *sym = f.symbol(t);
        return true;
    }
    __attribute__((always_inline)) bool bits(int n, uint32_t* v) {
        *v = f.bits(n);
        return true;
    }
    __attribute__((always_inline)) bool step(const DerivedTbl* t, bool dc, int* sym, int32_t* value) {
        *sym = f.step(t, dc, value);
        return true;
    }
};

// Stores a decoded AC value at zigzag position k; false when nothing was stored.
struct PlainStore {
    bool operator()(int16_t* block, int k, int32_t value) const {
        block[FENKJ_NATURAL_ORDER[k]] = static_cast<int16_t>(value);
        return true;
    }
};

// The DC difference of one block; a DC symbol above 15 fails the block.
template <class Source>
inline BlockResult decodeDcDifference(Source& src, const DerivedTbl* dc, int32_t* diff) {
    src.ensure();
    int symbol;
    if (!src.step(dc, true, &symbol, diff)) return kBlockEnded;
    return symbol > 15 ? kBlockFailed : kBlockOk;
}

// Decodes one block: the DC difference into *pred (stored as coefficient 0, shifted
// left by al) and the AC coefficients of zigzag positions kStart..kEnd. *last gets
// the zigzag position of the last coefficient stored (0 for a DC-only block).
template <class Source, class Store = PlainStore>
__attribute__((always_inline)) inline BlockResult decodeBlock(Source& src, const DerivedTbl* dc, const DerivedTbl* ac,
                                                              int16_t* block, int32_t* pred, uint32_t* last, int kStart,
                                                              int kEnd, uint32_t al, const Store& storeAc = Store()) {
    int32_t diff;
    BlockResult r = decodeDcDifference(src, dc, &diff);
    if (r != kBlockOk) return r;
    *pred = addWrapped(*pred, diff);
    block[0] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(*pred) << al));
    uint32_t lastK = 0;
    for (int k = kStart; k <= kEnd;) {
        src.ensure();
        int symbol;
        int32_t value;
        if (!src.step(ac, false, &symbol, &value)) return kBlockEnded;
        if ((symbol & 15) == 0) {
            if (symbol != 0xF0) break;  // an end of block (any run below 15)
            k += 16;
            continue;
        }
        k += symbol >> 4;
        if (storeAc(block, k, value)) lastK = static_cast<uint32_t>(k);
        ++k;
    }
    *last = lastK;
    return kBlockOk;
}

// How a run of blocks on the fast path ended.
enum FastRunEnd {
    kRunDone,    // the blocks decoded, the state left in s
    kRunFailed,  // the MCU fails
    kRunRedo     // a run up to a marker took its zero bits or failed: undone, for the careful path
};

// A run of blocks b.. (< n) of an MCU on the fast path as fastAllowedToMarker let it
// in: block(f, b) decodes block b (false: the MCU fails), while fastRunMayGoOn or, up
// to a marker, to the MCU's end; then leave(f, s) leaves the fast path. A run up to a
// marker that took any of the marker's zero bits, or failed, is undone: s, b and the
// DC predictions `pred` are put back as they were at its start (kRunRedo).
template <class Block, class Leave>
__attribute__((always_inline)) inline FastRunEnd runFastBlocks(JpegDecoder* d, BitState& s, uint32_t& b, uint32_t n,
                                                               int32_t* pred, Block&& block, Leave&& leave) {
    // The run reads s but writes it only when it leaves (the padded copy aside), so an
    // undone run needs back only the read pointer, the block index and the predictions.
    const uint32_t first = b;
    const int32_t predAtStart[4] = {pred[0], pred[1], pred[2], pred[3]};
    MarkerTail tail;
    if (s.tailCopy) tail.enter(s);
    TopFastBits f(s);
    bool ok;
    do {
        ok = block(f, b);
    } while (ok && ++b < n && (s.toMarker || fastRunMayGoOn(s, f)));
    if (s.toMarker && (!ok || tookMarkerZeros(f))) {
        if (s.tailCopy) tail.leave(s);
        b = first;
        for (int i = 0; i < 4; ++i) pred[i] = predAtStart[i];
        return kRunRedo;
    }
    if (!ok) return kRunFailed;
    leave(f, s);
    if (s.tailCopy) tail.leave(s);
    return crossIntoNextWindow(d, s) ? kRunDone : kRunFailed;
}

// Decodes blocks firstBlock.. of the MCU and, when all went well, stores the bit
// state, the DC predictions and the window position and counts the MCU down.
// Inlined, so that the callers' constant positions and shift fold into the loops.
__attribute__((always_inline)) inline McuOutcome decodeMcuBlocks(JpegDecoder* d, int16_t** blocks,
                                                                 uint32_t firstBlock, int kStart, int kEnd,
                                                                 uint32_t al) {
    EntropyDecoder* e = d->entropy;
    BitState s;
    load(d, s);
    FailedWindow window(d, s);
    if (s.cnt < 0 && !settleNegative(d, s)) return endedOutcome(s);
    int32_t pred[4] = {e->dcPred[0], e->dcPred[1], e->dcPred[2], e->dcPred[3]};
    uint32_t n = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    bool careful = false;  // a run up to a marker was undone: the rest of the MCU goes the careful way
    for (uint32_t b = firstBlock; b < n;) {
        if (e->blockDcTables[b] == nullptr || e->blockAcTables[b] == nullptr) return kMcuFailed;
        if (!careful && fastAllowedToMarker(d, s)) {
            const auto block = [&](TopFastBits& f, uint32_t k) __attribute__((always_inline)) {
                const DerivedTbl* dc = e->blockDcTables[k];
                const DerivedTbl* ac = e->blockAcTables[k];
                uint32_t last = 63;
                FastSourceOf<TopFastBits> src{f};
                const bool ok = dc != nullptr && ac != nullptr &&
                                decodeBlock(src, dc, ac, blocks[k], &pred[d->blockComponent[k] & 3], &last, kStart,
                                            kEnd, al) == kBlockOk;
                d->lastNonZero[k] = ok ? last : 63;
                return ok;
            };
            const auto leave = [](TopFastBits& f, BitState& t) { f.leave(t); };
            const FastRunEnd end = runFastBlocks(d, s, b, n, pred, block, leave);
            if (end == kRunFailed) return kMcuFailed;
            careful = end == kRunRedo;
            continue;
        }
        uint32_t last = 0;
        CarefulSource src{d, s};
        BlockResult r = decodeBlock(src, e->blockDcTables[b], e->blockAcTables[b], blocks[b],
                                    &pred[d->blockComponent[b] & 3], &last, kStart, kEnd, al);
        if (r != kBlockOk) {
            // The block may hold coefficients up to any position: an MCU that ends
            // here may still be transformed (the input may deliver later).
            d->lastNonZero[b] = 63;
            return r == kBlockEnded ? endedOutcome(s) : kMcuFailed;
        }
        d->lastNonZero[b] = last;
        ++b;
    }
    window.stored();
    store(d, s);
    for (int i = 0; i < 4; ++i) e->dcPred[i] = pred[i];
    countDownRestart(e);
    return kMcuDone;
}

// Passes over the AC data of one block from position `start` (the zigzag position of
// the last coefficient taken): one skip-table read per chain of short codes, a full
// decode of a code where the table has no entry, and a code-by-code redecode when the
// last chain ran past position 63 (its end of block, or its last codes, belong to the
// next block). Over a bit source that offers:
//   bool skipEntry(const AcSkipTbl*, uint32_t* entry): the entry of the next 8 bits,
//        false when the table cannot be read now (or has no entry there);
//   void take(int bits), void giveBack(int bits);
//   bool code(const DerivedTbl*, uint32_t* positions, bool* endOfBlock): one code the
//        full way, false when the input ended.
template <class Bits>
__attribute__((always_inline)) inline bool passAcWith(Bits& bits, const DerivedTbl* ac, const AcSkipTbl* skip,
                                                      uint32_t start) {
    uint32_t positions = start, before = start;
    uint32_t lastEntry = 0;  // the skip entry of the last step, 0 when it was a full decode
    bool endOfBlock = false;
    while (positions < 63 && !endOfBlock) {
        uint32_t entry;
        if (bits.skipEntry(skip, &entry)) {
            uint32_t advance = entry >> 16;
            before = positions;
            lastEntry = entry;
            if (advance & 128) {
                endOfBlock = true;
                advance &= 127;
            }
            positions += advance;
            bits.take(static_cast<int>(entry & 0xFFFF));
            continue;
        }
        lastEntry = 0;
        if (!bits.code(ac, &positions, &endOfBlock)) return false;
    }
    if (lastEntry != 0 && (endOfBlock ? positions > 62 : positions > 63)) {
        bits.giveBack(static_cast<int>(lastEntry & 0xFFFF));
        positions = before;
        endOfBlock = false;
        while (positions < 63 && !endOfBlock)
            if (!bits.code(ac, &positions, &endOfBlock)) return false;
    }
    return true;
}

// Passes over the AC data of one block on the careful path; false when the input
// ended.
bool passAc(JpegDecoder* d, BitState& s, const DerivedTbl* ac, const AcSkipTbl* skip, uint32_t start);

// Passes over one MCU with the careful path (DC differences into the predictions,
// AC data with the skip tables); no coefficient is written, except, when asked, each
// block's DC difference (low 16 bits, the first FENKJ_DUAL_DC_SLOTS blocks) and its DC
// value as coefficient 0 of the block.
McuOutcome skipMcuBlocks(JpegDecoder* d, int16_t* dcDiffs = nullptr, int16_t** dcBlocks = nullptr);

// The leading blocks an end-of-band run leaves untouched; true when it covers the
// whole MCU (which is then counted down and done).
inline bool takeEndOfBandRun(JpegDecoder* d, uint32_t* firstBlock) {
    uint32_t n = d->blocksPerMcu;
    uint32_t run = d->eobRun;
    if (run >= n) {
        d->eobRun = run - n;
        countDownRestart(d->entropy);
        return true;
    }
    *firstBlock = run;
    d->eobRun = 0;
    return false;
}

// The restart step at the start of an MCU: false when the input failed.
inline bool restartIfDue(JpegDecoder* d) {
    return d->restartInterval == 0 || d->entropy->restartsToGo != 0 || FENKJ_ProcessRestartMarker(d) != 0;
}

// --- Snapshots -------------------------------------------------------------------

// The snapshot of the current MCU, when the table holds one for its column.
inline EntropyState* snapshotSlot(const JpegDecoder* d) {
    EntropyState** table = d->entropyStates;
    uint32_t interval = d->snapshotInterval;
    if (table == nullptr || interval == 0 || d->mcuColumn % interval != 0) return nullptr;
    uint32_t v = d->scanComponents[0] != nullptr ? d->scanComponents[0]->v : 1;
    uint64_t row = static_cast<uint64_t>(d->iMcuRowsDone) * v + d->mcuRowInIMcu;
    uint32_t column = d->mcuColumn / interval;
    if (row >= d->snapshotRows || column >= d->snapshotsPerRow) return nullptr;
    return &table[row][column];
}

// Writes the entropy state at the start of an MCU into a snapshot (the flags other
// than the insufficient bit are the caller's).
inline void writeSnapshot(const JpegDecoder* d, EntropyState* st) {
    const EntropyDecoder* e = d->entropy;
    st->stateFlags = static_cast<uint8_t>(st->stateFlags | (e->insufficient ? FENKJ_SNAP_INSUFFICIENT : 0));
    st->bitCount = static_cast<uint8_t>(static_cast<uint32_t>(e->bitCount) & 0xFF);
    st->bitBuffer = e->bitBuffer;
    for (int i = 0; i < 4; ++i)
        st->dcPred[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(e->dcPred[i])));
    st->bytesLeft = static_cast<uint16_t>(d->streamBuffer->available);
    st->restartsToGo = static_cast<uint16_t>(static_cast<uint32_t>(e->restartsToGo));
    st->ioPosition = static_cast<uint32_t>(d->io->position);
    st->unreadMarker = d->unreadMarker;
    st->eobRun = d->eobRun;
    st->nextRestart = d->markerRecord != nullptr ? d->markerRecord->nextRestart : 0;
}

// Records the entropy state at the start of an MCU. A region clone reads its base's
// snapshots but never writes them.
inline EntropyState* recordSnapshot(JpegDecoder* d) {
    if (d->cloneLevel == 2) return nullptr;
    EntropyState* st = snapshotSlot(d);
    if (st == nullptr) return nullptr;
    if (d->restartInterval == 0) st->stateFlags |= FENKJ_SNAP_NO_RESTARTS;
    writeSnapshot(d, st);
    return st;
}

inline void markValid(EntropyState* st) {
    if (st != nullptr) st->stateFlags |= FENKJ_SNAP_VALID;
}

// Points the stream buffer at the `bytesLeft` bytes that end at stream position
// `position`, reloading the window that ends there unless it is the one loaded last
// (the decoder's own window: a read never lands in the caller's input), or always
// with `reload`. False when the read point would lie before the window or the window
// cannot be loaded.
bool reloadWindow(JpegDecoder* d, uint32_t position, uint32_t bytesLeft, bool reload = false);

// Restores the entropy state of the current MCU's snapshot, reloading the window
// that ends at its stream position unless it is the one loaded last. False when the
// snapshot is missing or invalid, or its window cannot be loaded.
bool restoreSnapshot(JpegDecoder* d);

// Restores a valid snapshot; `reload`: the window is read again even when the last
// restore loaded the one that ends at the same stream position (another reader of
// the window may have refilled it since).
bool restoreFrom(JpegDecoder* d, const EntropyState* st, bool reload);

// The start of an MCU of a region decode with a map: at a snapshot column the
// recorded state is put back (it already holds the state after any restart there),
// elsewhere the restart step runs when due. False when either fails.
inline bool restoreOrRestart(JpegDecoder* d) {
    const uint32_t interval = d->snapshotInterval;
    if (interval != 0 && d->mcuColumn % interval == 0) return restoreSnapshot(d);
    return restartIfDue(d);
}

}  // namespace kavro_entropy
