// The fast-path block decoders of the reduced scales, and runs of MCUs: the MCU
// columns of a row decoded in one call, each MCU exactly as its reduced-scale MCU
// decoder (FENKJ_DecodeMcu_2to1, _4to1, _8to1) decodes it alone, with the bit word
// and the DC predictions kept in locals from one MCU to the next while the window
// holds the reserve of a whole MCU. Each decoded MCU is handed to the caller's
// consumer before the next is decoded, so that the work on one MCU's blocks (the
// transform) overlaps the decoding of the next.
#pragma once

#include "jpeg/common/constant_tables.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/entropy/mcu_common.h"

namespace kavro_entropy {

// Kept AC positions: 1/2 up to 18, 3/8 up to 8, 1/4 up to 4; 1/8 and below none.
constexpr int kDcOnly = 0;

// From this last kept position on (1/2) the fast path decodes every code rather than
// passing over the codes past it with skip chains (measured on the benchmark images
// and photos at 4:2:0, 4:2:2 and 4:4:4: faster at 1/2, slower at 3/8, 1/4 and 1/8).
constexpr int kKeepMostFrom = 16;

// The last kept position whose fast path reads the pair steps (1/4).
constexpr int kPairStepsAt = 4;

// Leaving the fast path at the end of an MCU: the whole bytes beyond 32 valid bits
// go back at once when no marker zeros were put in and none of the raw bytes given
// back (or the one before them) is FF; otherwise byte by byte as FastBits does.
__attribute__((always_inline)) inline void leaveFast(FastBits& f, BitState& s) {
    if (f.cnt > 32 && f.zeros == 0 && f.p - f.start >= 8) {
        const int n = (f.cnt - 32 + 7) >> 3;  // 1..4
        uint64_t x;
        __builtin_memcpy(&x, f.p - 8, sizeof(x));
        const uint64_t t = ~x;
        const uint64_t ff = (t - 0x0101010101010101ull) & ~t & 0x8080808080808080ull;
        // The last n + 1 raw bytes lie in the highest bytes of x on a little-endian
        // load, the lowest on a big-endian one: test all eight.
        if (ff == 0) {
            f.p -= n;
            f.buf >>= 8 * n;
            f.cnt -= 8 * n;
        }
    }
    f.leave(s);
}

// The AC data of one block on the fast path where most of its codes are kept (1/2):
// every code through the whole steps (code and value in one read, the long way where
// the table has none) in one loop, the coefficients of codes read while the zigzag
// position is at most K stored, the others written to a scratch row. One loop with
// one end costs less here than a second loop of skip chains after K, whose start is
// a branch that goes either way at random from block to block.
template <int K>
__attribute__((always_inline)) inline uint32_t decodeKeptAcAllSteps(TopFastBits& f, const DerivedTbl* ac,
                                                                    const uint8_t* natural, int16_t* block) {
    constexpr int L = FENKJ_HUFF_STEP_BITS;
    uint32_t lastK = 0;
    int16_t scratch[64];
    uint32_t k = 1;  // the next zigzag position
    // The next step's entry is read as soon as a step's bits are taken, before its
    // exits are known (read again after a fill that the look-up needed).
    if (f.cnt < L) f.refillInline();
    uint32_t next = ac->steps[f.top >> (64 - L)];
    while (k < 64) {
        if (f.cnt < L) {
            f.refillInline();
            next = ac->steps[f.top >> (64 - L)];
        }
        int32_t value;
        uint32_t symbol;
        const uint32_t e = next;
        if ((e & 0x20u) != 0) {
            f.take(static_cast<int>(e & 31u));
            next = ac->steps[f.top >> (64 - L)];
            value = static_cast<int16_t>(static_cast<uint16_t>(e >> 16));
            symbol = (e >> 8) & 0xFFu;
        } else {
            symbol = static_cast<uint32_t>(f.stepFilled(ac, false, &value));
            next = ac->steps[f.top >> (64 - L)];
        }
        if ((symbol & 15) == 0) {
            if (symbol != 0xF0) break;  // an end of block (any run below 15)
            k += 16;
            continue;
        }
        const bool keep = k <= static_cast<uint32_t>(K);
        k += symbol >> 4;
        *(keep ? block + natural[k] : scratch + (k & 63)) = static_cast<int16_t>(value);
        lastK = keep ? k : lastK;
        ++k;
    }
    return lastK;
}

// The AC data of one block on the fast path where most of its codes are passed over
// (1/4, 3/8, 1/8), in a single loop: while the zigzag position is at most K a whole
// step (code and value in one read, the long way where the table has none) stores
// its coefficient; past K one read of the wide skip steps passes over a chain of
// codes, a full decode over a code too long for it. When the last chain ran past
// position 63 (its end of block, or its last codes, belong to the next block) it is
// undone and redecoded code by code. Returns the zigzag position of the last
// coefficient stored.
template <int K>
__attribute__((always_inline)) inline uint32_t decodeKeptAcSkipChains(TopFastBits& f, const DerivedTbl* ac,
                                                                      const uint16_t* wide, const uint64_t* pairs,
                                                                      const uint8_t* natural, int16_t* block) {
    constexpr int WL = FENKJ_SKIP_WIDE_BITS;
    constexpr int PL = FENKJ_HUFF_STEP_BITS;
    uint32_t lastK = 0;
    uint32_t k = 1;  // the next zigzag position
    uint32_t before = 0, lastEntry = 0;
    bool endOfBlock = false;
    // The entries of the next step are read as soon as the bits of this one are
    // taken, before its exits are known: the wide entry (a chain past K) always, the
    // pair entry where the pair steps serve. A mispredicted exit then finds the entry
    // the other way needs already read. An entry read with fewer valid bits than its
    // look-up needs is read again after the fill.
    uint32_t nextWide = 0;
    uint64_t nextPair = 0;
    // The kept codes (at most K), unrolled: each step's exits are branches of their
    // own, which predict better than one loop end. Where the pair steps serve, one
    // read takes up to two codes: the first is read while the position is at most K,
    // the second is stored only when it also is (else it is passed over here).
    if constexpr (K == kPairStepsAt) {
        if (f.cnt < PL) f.refillInline();
        nextPair = pairs[f.top >> (64 - PL)];
    }
#pragma GCC unroll 4
    while (k <= static_cast<uint32_t>(K)) {
        if constexpr (K == kPairStepsAt) {
            // A pair step takes at most its 10 bits; the whole step below needs 32.
            if (f.cnt < PL) {
                f.refillInline();
                nextPair = pairs[f.top >> (64 - PL)];
            }
            const uint64_t e = nextPair;
            if ((e & 0x20u) != 0) {
                f.take(static_cast<int>(e & 31u));
                nextPair = pairs[f.top >> (64 - PL)];
                nextWide = wide[f.top >> (64 - WL)];
                const uint32_t at = k + ((static_cast<uint32_t>(e) >> 8) & 15u);
                // The values are stored without a choice of slot: an entry's value is 0
                // where its code stores none (an end of block, a run of 16, no second
                // code), and a second code past K stores 0. A 0 lands on a position
                // after every one stored so far in the block, which is still clear.
                const uint32_t stores1 = (static_cast<uint32_t>(e) >> 12) & 1u;
                block[natural[at & 63u]] = static_cast<int16_t>(static_cast<uint16_t>(e >> 32));
                lastK = stores1 != 0 ? at : lastK;
                if ((e & 0x2000u) != 0) return lastK;  // end of block: nothing to pass over
                const uint32_t at2 = at + 1 + ((static_cast<uint32_t>(e) >> 24) & 15u);
                const uint32_t second = at + 1 <= static_cast<uint32_t>(K) ? 0xFFFFu : 0u;
                const uint32_t stores2 = (static_cast<uint32_t>(e) >> 28) & second & 1u;
                block[natural[at2 & 63u]] = static_cast<int16_t>(static_cast<uint16_t>((e >> 48) & second));
                lastK = stores2 != 0 ? at2 : lastK;
                k = at + 1 + ((static_cast<uint32_t>(e) >> 16) & 31u);
                continue;
            }
        }
        f.ensureInline();
        int32_t value;
        const int symbol = f.stepInline(ac, false, &value);
        if constexpr (K == kPairStepsAt) nextPair = pairs[f.top >> (64 - PL)];
        nextWide = wide[f.top >> (64 - WL)];
        if ((symbol & 15) == 0) {
            if (symbol != 0xF0) return lastK;  // end of block: nothing to pass over
            k += 16;
            continue;
        }
        k += static_cast<uint32_t>(symbol >> 4);
        block[natural[k]] = static_cast<int16_t>(value);
        lastK = k;
        ++k;
    }
    if constexpr (K == kDcOnly) nextWide = wide[f.top >> (64 - WL)];
    // (the bits of the last chain stay in the word for an undo: no refill first)
    if (k < 64) {
        // The look-up needs WL valid bits; a chain takes at most its WL bits and the
        // last code's 15 value bits, the whole step below needs 32. The fill for the
        // take comes after the look-up (it appends below the bits looked up), so that
        // it runs beside the table read rather than before it.
        if (f.cnt < WL) {
            f.refillInline();
            nextWide = wide[f.top >> (64 - WL)];
        }
        for (;;) {
            if constexpr (K == kPairStepsAt) f.refillAlwaysInline();
            else if (f.cnt < WL + 15) f.refillInline();
            const uint32_t w = nextWide;
            if (w != 0) {
                before = k;
                lastEntry = w;
                f.take(static_cast<int>(w & 31u));
                nextWide = wide[f.top >> (64 - WL)];
                k += (w >> 5) & 127u;
                if ((w & 0x1000u) != 0) {
                    endOfBlock = true;
                    break;
                }
            } else {
                lastEntry = 0;
                f.ensureInline();
                int32_t value;
                const int symbol = f.stepInline(ac, false, &value);
                nextWide = wide[f.top >> (64 - WL)];
                if ((symbol & 15) == 0 && symbol != 0xF0) {
                    endOfBlock = true;
                    break;
                }
                k += static_cast<uint32_t>(symbol >> 4) + 1;
            }
            if (k >= 64) break;
            if (f.cnt < WL) {
                f.refillInline();
                nextWide = wide[f.top >> (64 - WL)];
            }
        }
    }
    // k - 1 is the position of the last coefficient passed over.
    if (lastEntry != 0 && (endOfBlock ? k > 63 : k > 64)) {
        f.cnt += static_cast<int32_t>(lastEntry & 31u);
        f.top = f.buf << (64 - f.cnt);
        k = before;
        while (k < 64) {
            f.ensureInline();
            int32_t value;
            const int symbol = f.stepInline(ac, false, &value);
            if ((symbol & 15) == 0 && symbol != 0xF0) break;
            k += static_cast<uint32_t>(symbol >> 4) + 1;
        }
    }
    return lastK;
}

// One block on the fast path: the DC difference into *pred (stored as coefficient 0),
// then the AC data the way that suits the scale. False for a DC symbol above 15.
template <int K>
__attribute__((always_inline)) inline bool decodeReducedBlockFast(TopFastBits& f, const DerivedTbl* dc,
                                                                  const DerivedTbl* ac, const AcSkipTbl* skip,
                                                                  const uint8_t* natural, int16_t* block,
                                                                  int32_t* pred, uint32_t* last) {
    // The word is filled at the block's start without a test of the count (57 bits
    // or more), so that a short block meets no fill test that goes either way at
    // random; the steps after it fill only below the bits they take at most.
    // With the look-up's bits valid, the DC code's whole step is looked up before
    // that fill (which appends below them), so that the fill runs beside the table
    // read.
    constexpr int L = FENKJ_HUFF_STEP_BITS;
    uint32_t e;
    if (f.cnt >= L) {
        e = dc->steps[f.top >> (64 - L)];
        f.refillAlwaysInline();
    } else {
        f.refillAlwaysInline();
        e = dc->steps[f.top >> (64 - L)];
    }
    int32_t diff;
    int symbol;
    if ((e & 0x20u) != 0) {
        f.take(static_cast<int>(e & 31u));
        diff = static_cast<int16_t>(static_cast<uint16_t>(e >> 16));
        symbol = static_cast<int>((e >> 8) & 0xFFu);
    } else {
        symbol = f.stepInline(dc, true, &diff);
    }
    if (symbol > 15) return false;
    *pred = addWrapped(*pred, diff);
    block[0] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(*pred)));
    if constexpr (K >= kKeepMostFrom)
        *last = decodeKeptAcAllSteps<K>(f, ac, natural, block);
    else
        *last = decodeKeptAcSkipChains<K>(
            f, ac, reinterpret_cast<const uint16_t*>(skip + 256),
            reinterpret_cast<const uint64_t*>(reinterpret_cast<const uint8_t*>(skip) + FENKJ_SKIP_PAIR_OFFSET), natural,
            block);
    return true;
}

// Whether rows decode their reduced-scale MCUs in runs; cleared only by the tests
// that compare the runs with the MCU decoders one by one.
extern bool gSequentialRuns;

// Decodes MCU columns `c` .. `end` - 1 of the current MCU row with `decoder`'s
// decoding (K, WriteLast and CheckDc as it has them) into `blocks`, calling
// consume(column) after each MCU the decoder would have returned 1 for, before the
// next one is decoded (the consumer leaves the blocks as clear as it found them).
// Returns the column of the first MCU the decoder returns 0 for, with the decoder's
// state as it leaves it, or `end`.
//
// While the window holds the reserve of a whole MCU before its first marker (or the
// run may go up to a marker, see fastAllowedToMarker), MCUs go the fast way with the
// bit word and the DC predictions kept in locals; the bit
// position after each MCU is the one the MCU decoder reaches (the bits buffered may
// differ, the data read from there is the same). Every other MCU is the decoder's
// own call on the stored state: a due restart, a column whose snapshot is recorded,
// the insufficient flag, a window end (or a closing marker at the input's end)
// nearer than the reserve, a count left negative, a failed MCU or one that took a
// marker's zero bits (decoded again from its start by the decoder, which then gives
// the result and the state).
template <int K, bool WriteLast, bool CheckDc, class Consume>
__attribute__((always_inline)) inline uint32_t reducedRun(JpegDecoder* d, McuDecodeFn decoder, int16_t** blocks,
                                                          uint32_t c, uint32_t end, Consume& consume) {
    EntropyDecoder* const e = d->entropy;
    const uint32_t n = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    const DerivedTbl* dcT[FENKJ_MAX_BLOCKS_IN_MCU];
    const DerivedTbl* acT[FENKJ_MAX_BLOCKS_IN_MCU];
    const AcSkipTbl* skipT[FENKJ_MAX_BLOCKS_IN_MCU];
    uint32_t comp[FENKJ_MAX_BLOCKS_IN_MCU];
    bool runnable = gSequentialRuns && e != nullptr && d->streamBuffer != nullptr && d->io != nullptr && n != 0;
    for (uint32_t b = 0; runnable && b < n; ++b) {
        dcT[b] = e->blockDcTables[b];
        acT[b] = e->blockAcTables[b];
        skipT[b] = e->blockSkipTables[b];
        comp[b] = d->blockComponent[b] & 3;
        runnable = dcT[b] != nullptr && acT[b] != nullptr && skipT[b] != nullptr;
    }
    // The 4:2:0 MCU (four luma blocks on one set of tables, then Cb and Cr on one
    // other set, the usual layout): its blocks go in three straight runs with their
    // table pointers and DC predictions held in locals.
    const bool lumaFourChromaTwo = runnable && n == 6 && comp[0] == 0 && comp[1] == 0 && comp[2] == 0 &&
                                   comp[3] == 0 && comp[4] == 1 && comp[5] == 2 && dcT[1] == dcT[0] &&
                                   dcT[2] == dcT[0] && dcT[3] == dcT[0] && acT[1] == acT[0] && acT[2] == acT[0] &&
                                   acT[3] == acT[0] && skipT[1] == skipT[0] && skipT[2] == skipT[0] &&
                                   skipT[3] == skipT[0] && dcT[5] == dcT[4] && acT[5] == acT[4] &&
                                   skipT[5] == skipT[4];
    const int32_t need = static_cast<int32_t>(n) * kFastBlockReserve;
    // Columns whose snapshot the decoder records (it finds out the rest).
    const uint32_t interval = e != nullptr && d->cloneLevel != 2 && d->entropyStates != nullptr ? d->snapshotInterval : 0;
    const uint8_t* const natural = FENKJ_NATURAL_ORDER;
    BitState s{};
    TopFastBits f(s);
    int32_t pred[4] = {0, 0, 0, 0};
    bool fast = false;
    // (the word is left through a copy: its own address is never taken)
    const auto leaveRun = [&](TopFastBits g) {
        leaveFast(g, s);
        store(d, s);
        for (int i = 0; i < 4; ++i) e->dcPred[i] = pred[i];
        fast = false;
    };
    while (c < end) {
        const bool alone = !runnable || (d->restartInterval != 0 && e->restartsToGo == 0) ||
                           (interval != 0 && c % interval == 0);
        if (fast && (alone || (!s.toMarker && s.fastRoom - (f.p - f.start) < need))) leaveRun(f);
        if (!fast && !alone && e->insufficient == 0) {
            load(d, s);
            if (s.cnt >= 0 && fastAllowedToMarker(d, s, need, false)) {
                f = TopFastBits(s);
                for (int i = 0; i < 4; ++i) pred[i] = e->dcPred[i];
                fast = true;
            }
        }
        if (fast) {
            const TopFastBits f0 = f;
            const int32_t pred0[4] = {pred[0], pred[1], pred[2], pred[3]};
            bool ok = true;
            // One block: false when it fails.
            const auto block = [&](uint32_t b, const DerivedTbl* dc, const DerivedTbl* ac, const AcSkipTbl* skip,
                                   int32_t* p) __attribute__((always_inline)) {
                uint32_t last = 0;
                if (!decodeReducedBlockFast<K>(f, dc, ac, skip, natural, blocks[b], p, &last) ||
                    (CheckDc && (blocks[b][0] > 2047 || blocks[b][0] < -2047)))
                    return false;
                if (WriteLast) d->lastNonZero[b] = last;
                return true;
            };
            if (lumaFourChromaTwo) {
                const DerivedTbl* const dcY = dcT[0];
                const DerivedTbl* const acY = acT[0];
                const AcSkipTbl* const skipY = skipT[0];
                int32_t predY = pred[0];
                for (uint32_t b = 0; b < 4 && ok; ++b) ok = block(b, dcY, acY, skipY, &predY);
                pred[0] = predY;
                const DerivedTbl* const dcC = dcT[4];
                const DerivedTbl* const acC = acT[4];
                const AcSkipTbl* const skipC = skipT[4];
                for (uint32_t b = 4; b < 6 && ok; ++b) {
                    int32_t predC = pred[b - 3];
                    ok = block(b, dcC, acC, skipC, &predC);
                    pred[b - 3] = predC;
                }
            } else {
                for (uint32_t b = 0; b < n && ok; ++b) ok = block(b, dcT[b], acT[b], skipT[b], &pred[comp[b]]);
            }
            if (s.toMarker && tookMarkerZeros(f)) ok = false;  // the decoder decodes it alone
            if (ok && f.p - f.start > s.left) {
                // Past the window's end: settled into the next window at once, as the
                // decoder does.
                {
                    TopFastBits g = f;
                    leaveFast(g, s);
                    f = g;
                }
                if (!crossIntoNextWindow(d, s)) {
                    // The MCU fails as the decoder's does, nothing of it stored.
                    s.p = f0.start;
                    s.left += static_cast<int32_t>(f.p - f0.start);
                    f = f0;
                    for (int i = 0; i < 4; ++i) pred[i] = pred0[i];
                    leaveRun(f);
                    d->mcuColumn = c;
                    return c;
                }
                store(d, s);
                for (int i = 0; i < 4; ++i) e->dcPred[i] = pred[i];
                fast = false;
            }
            if (ok) {
                countDownRestart(e);
                consume(c);
                ++c;
                continue;
            }
            // Back to the MCU's start: the decoder decodes it again alone.
            f = f0;
            for (int i = 0; i < 4; ++i) pred[i] = pred0[i];
            leaveRun(f);
        }
        d->mcuColumn = c;
        if (decoder(d, blocks) == 0) return c;
        consume(c);
        ++c;
    }
    if (fast) leaveRun(f);
    d->mcuColumn = end - 1;
    return end;
}

// The run of the reduced-scale MCU decoder `decoder` (0 when it has none).
template <class Consume>
inline uint32_t runReducedMcus(JpegDecoder* d, McuDecodeFn decoder, int16_t** blocks, uint32_t c, uint32_t end,
                               Consume& consume) {
    if (decoder == FENKJ_DecodeMcu_4to1) return reducedRun<4, false, false>(d, decoder, blocks, c, end, consume);
    if (decoder == FENKJ_DecodeMcu_2to1) return reducedRun<18, true, false>(d, decoder, blocks, c, end, consume);
    return reducedRun<kDcOnly, false, true>(d, decoder, blocks, c, end, consume);
}

// Columns c..stop - 1 of a row in runs of `decoder`: each MCU it decodes goes to
// consume(column); one it fails goes to failed(column), which either stops the row
// (true: returns false, c at that column) or lets it go on, the MCU handed to consume
// as it was left. Returns true with c at stop.
template <class Consume, class Failed>
inline bool runReducedColumns(JpegDecoder* d, McuDecodeFn decoder, int16_t** blocks, uint32_t& c, uint32_t stop,
                              Consume& consume, Failed&& failed) {
    while (c < stop) {
        c = runReducedMcus(d, decoder, blocks, c, stop, consume);
        if (c >= stop) break;
        if (failed(c)) return false;
        consume(c);
        ++c;
    }
    return true;
}

inline bool hasReducedRuns(McuDecodeFn decoder) {
    return gSequentialRuns && (decoder == FENKJ_DecodeMcu_4to1 || decoder == FENKJ_DecodeMcu_2to1 ||
                               decoder == FENKJ_DecodeMcu_8to1);
}

}  // namespace kavro_entropy
