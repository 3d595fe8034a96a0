// Sequential MCU decoders for the reduced scales: each block's DC value and its AC
// coefficients up to a fixed zigzag position are decoded and stored, the rest of the
// block is passed over with the skip tables without computing any value (at 1/2 the
// fast path decodes the rest too, through the whole steps, and drops it: cheaper
// there than a second loop).
#include "jpeg/common/constant_tables.h"
#include "jpeg/common/mode_capability.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/entropy/mcu_common.h"

#include <iterator>

using namespace kavro_entropy;

namespace {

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

// One block on the careful path: the DC difference into *pred (stored as coefficient
// 0), the AC symbols decoded while the zigzag position is at most K (a symbol there
// may carry its coefficient up to K + 15), then the rest passed over. K = 0: DC only.
template <int K>
BlockResult decodeReducedBlock(CarefulSource& src, const DerivedTbl* dc, const DerivedTbl* ac, const AcSkipTbl* skip,
                               int16_t* block, int32_t* pred, uint32_t* last) {
    int32_t diff;
    BlockResult r = decodeDcDifference(src, dc, &diff);
    if (r != kBlockOk) return r;
    *pred = addWrapped(*pred, diff);
    block[0] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(*pred)));
    uint32_t lastK = 0;
    int k = 1;
    if (K != kDcOnly) {
        do {
            src.ensure();
            int symbol;
            int32_t value;
            if (!src.step(ac, false, &symbol, &value)) {
                *last = lastK;  // what was stored before the input ended
                return kBlockEnded;
            }
            if ((symbol & 15) == 0) {
                if (symbol != 0xF0) {
                    *last = lastK;
                    return kBlockOk;  // end of block: nothing to pass over
                }
                k += 16;
                continue;
            }
            k += symbol >> 4;
            block[FENKJ_NATURAL_ORDER[k]] = static_cast<int16_t>(value);
            lastK = static_cast<uint32_t>(k);
            ++k;
        } while (k <= K);
    }
    *last = lastK;
    if (k - 1 < 63 && !passAc(src.d, src.s, ac, skip, static_cast<uint32_t>(k - 1))) return kBlockEnded;
    return kBlockOk;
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
    uint32_t lastK = 0;
    int16_t scratch[64];
    uint32_t k = 1;  // the next zigzag position
    while (k < 64) {
        f.ensure();
        int32_t value;
        const uint32_t symbol = static_cast<uint32_t>(f.step(ac, false, &value));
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

// `kept` when `choose` is 1, else `scratch`, without a branch (a branch here would
// go either way at random).
inline int16_t* chooseSlot(uint32_t choose, int16_t* kept, int16_t* scratch) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(kept), b = reinterpret_cast<uintptr_t>(scratch);
    return reinterpret_cast<int16_t*>(b ^ ((a ^ b) & (uintptr_t{0} - choose)));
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
    uint32_t lastK = 0;
    uint32_t k = 1;  // the next zigzag position
    uint32_t before = 0, lastEntry = 0;
    bool endOfBlock = false;
    int16_t scratch[1];
    // The kept codes (at most K), unrolled: each step's exits are branches of their
    // own, which predict better than one loop end. Where the pair steps serve, one
    // read takes up to two codes: the first is read while the position is at most K,
    // the second is stored only when it also is (else it is passed over here).
#pragma GCC unroll 4
    while (k <= static_cast<uint32_t>(K)) {
        f.ensure();
        if constexpr (K == kPairStepsAt) {
            const uint64_t e = pairs[f.top >> (64 - FENKJ_HUFF_STEP_BITS)];
            if ((e & 0x20u) != 0) {
                f.take(static_cast<int>(e & 31u));
                const uint32_t at = k + ((static_cast<uint32_t>(e) >> 8) & 15u);
                const uint32_t stores1 = (static_cast<uint32_t>(e) >> 12) & 1u;
                *chooseSlot(stores1, block + natural[at & 63u], scratch) =
                    static_cast<int16_t>(static_cast<uint16_t>(e >> 32));
                lastK = stores1 != 0 ? at : lastK;
                if ((e & 0x2000u) != 0) return lastK;  // end of block: nothing to pass over
                const uint32_t at2 = at + 1 + ((static_cast<uint32_t>(e) >> 24) & 15u);
                const uint32_t stores2 =
                    (static_cast<uint32_t>(e) >> 28) & static_cast<uint32_t>(at + 1 <= static_cast<uint32_t>(K));
                *chooseSlot(stores2, block + natural[at2 & 63u], scratch) =
                    static_cast<int16_t>(static_cast<uint16_t>(e >> 48));
                lastK = stores2 != 0 ? at2 : lastK;
                k = at + 1 + ((static_cast<uint32_t>(e) >> 16) & 31u);
                continue;
            }
        }
        int32_t value;
        const int symbol = f.step(ac, false, &value);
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
    for (;;) {
        // (the bits of the last chain stay in the word for an undo: no refill first)
        if (k >= 64) break;
        f.ensure();
        const uint32_t w = wide[f.top >> (64 - WL)];
        if (w != 0) {
            before = k;
            lastEntry = w;
            f.take(static_cast<int>(w & 31u));
            k += (w >> 5) & 127u;
            if ((w & 0x1000u) != 0) {
                endOfBlock = true;
                break;
            }
        } else {
            lastEntry = 0;
            int32_t value;
            const int symbol = f.step(ac, false, &value);
            if ((symbol & 15) == 0 && symbol != 0xF0) {
                endOfBlock = true;
                break;
            }
            k += static_cast<uint32_t>(symbol >> 4) + 1;
        }
    }
    // k - 1 is the position of the last coefficient passed over.
    if (lastEntry != 0 && (endOfBlock ? k > 63 : k > 64)) {
        f.cnt += static_cast<int32_t>(lastEntry & 31u);
        f.top = f.buf << (64 - f.cnt);
        k = before;
        while (k < 64) {
            f.ensure();
            int32_t value;
            const int symbol = f.step(ac, false, &value);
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
    f.ensure();
    int32_t diff;
    if (f.step(dc, true, &diff) > 15) return false;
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

// The blocks of one MCU. The bit state, the DC predictions and the window position
// are stored, and the MCU counted down, only when every block was decoded, as the
// full-size decoder does. 1/8 rejects a DC value outside -2047..2047.
template <int K, bool WriteLast, bool CheckDc>
McuOutcome decodeReducedMcu(JpegDecoder* d, int16_t** blocks) {
    EntropyDecoder* e = d->entropy;
    BitState s;
    load(d, s);
    FailedWindow window(d, s);
    if (s.cnt < 0 && !settleNegative(d, s)) return endedOutcome(s);
    int32_t pred[4] = {e->dcPred[0], e->dcPred[1], e->dcPred[2], e->dcPred[3]};
    const uint32_t n = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    for (uint32_t b = 0; b < n;) {
        if (e->blockDcTables[b] == nullptr || e->blockAcTables[b] == nullptr || e->blockSkipTables[b] == nullptr)
            return kMcuFailed;
        // A skip step may leave the bit count negative; the fast path starts from a
        // count of 0 or more.
        if (s.cnt >= 0 && (fastAllowed(d, s) || fastAllowedAcrossWindow(d, s))) {
            // A run of blocks on the fast path, while the window keeps the reserve.
            TopFastBits f(s);
            const uint8_t* const natural = FENKJ_NATURAL_ORDER;
            do {
                const DerivedTbl* dc = e->blockDcTables[b];
                const DerivedTbl* ac = e->blockAcTables[b];
                const AcSkipTbl* skip = e->blockSkipTables[b];
                if (dc == nullptr || ac == nullptr || skip == nullptr) return kMcuFailed;
                uint32_t last = 0;
                if (!decodeReducedBlockFast<K>(f, dc, ac, skip, natural, blocks[b],
                                               &pred[d->blockComponent[b] & 3], &last))
                    return kMcuFailed;
                if (CheckDc && (blocks[b][0] > 2047 || blocks[b][0] < -2047)) return kMcuFailed;
                if (WriteLast) d->lastNonZero[b] = last;
                ++b;
            } while (b < n && fastRunMayGoOn(s, f));
            leaveFast(f, s);
            if (!crossIntoNextWindow(d, s)) return kMcuFailed;
            continue;
        }
        uint32_t last = 0;
        CarefulSource src{d, s};
        BlockResult r = decodeReducedBlock<K>(src, e->blockDcTables[b], e->blockAcTables[b], e->blockSkipTables[b],
                                              blocks[b], &pred[d->blockComponent[b] & 3], &last);
        if (r == kBlockEnded) {
            // An MCU ended where the input may still deliver counts as decoded: the
            // last index of the block cut short says what it holds, as for the others.
            if (WriteLast) d->lastNonZero[b] = last;
            return endedOutcome(s);
        }
        if (r == kBlockFailed) return kMcuFailed;
        if (CheckDc && (blocks[b][0] > 2047 || blocks[b][0] < -2047)) return kMcuFailed;
        if (WriteLast) d->lastNonZero[b] = last;
        ++b;
    }
    window.stored();
    store(d, s);
    for (int i = 0; i < 4; ++i) e->dcPred[i] = pred[i];
    countDownRestart(e);
    return kMcuDone;
}

// Restart step, snapshot and the insufficient shortcut around one MCU.
template <int K, bool WriteLast, bool CheckDc>
int decodeReduced(JpegDecoder* d, int16_t** blocks) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) return 0;
    if (!restartIfDue(d)) return 0;
    EntropyState* snapshot = recordSnapshot(d);
    if (e->insufficient) {
        countDownRestart(e);
        markValid(snapshot);
        return 1;
    }
    McuOutcome outcome = decodeReducedMcu<K, WriteLast, CheckDc>(d, blocks);
    if (outcome == kMcuDone) markValid(snapshot);
    return resultOf(outcome);
}

// The restoring twins of a region decode with a map. At a snapshot column the
// recorded state is put back (a snapshot outside the table or not marked valid fails
// the MCU; a restore whose window is loaded and whose stream has not moved reads no
// input and leaves the bit state as it stands, which is the recorded one); elsewhere
// the restart step runs when due. Then the MCU is decoded as by the plain decoders;
// no snapshot is recorded or marked.
template <int K, bool WriteLast>
int decodeReducedRegion(JpegDecoder* d, int16_t** blocks) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) return 0;
    if (!restoreOrRestart(d)) return 0;
    if (e->insufficient) {
        countDownRestart(e);
        return 1;
    }
    return resultOf(decodeReducedMcu<K, WriteLast, false>(d, blocks));
}

}  // namespace

extern "C" {

int FENKJ_DecodeMcu_2to1Region(JpegDecoder* d, int16_t** blocks) { return decodeReducedRegion<18, true>(d, blocks); }

int FENKJ_DecodeMcu_4to1Region(JpegDecoder* d, int16_t** blocks) { return decodeReducedRegion<4, false>(d, blocks); }

// No DC range check here: a DC value outside -2047..2047 is stored and decoding goes
// on.
int FENKJ_DecodeMcu_8to1Region(JpegDecoder* d, int16_t** blocks) {
    return decodeReducedRegion<kDcOnly, false>(d, blocks);
}

int FENKJ_DecodeMcu_2to1(JpegDecoder* d, int16_t** blocks) { return decodeReduced<18, true, false>(d, blocks); }

int FENKJ_DecodeMcu_4to1(JpegDecoder* d, int16_t** blocks) { return decodeReduced<4, false, false>(d, blocks); }

int FENKJ_DecodeMcu_8to1(JpegDecoder* d, int16_t** blocks) {
    return decodeReduced<kDcOnly, false, true>(d, blocks);
}

// 3/8 has no restoring twin: with a region map (map level not 0) the decoder puts
// itself back onto the recorded state at every snapshot column it meets.
int FENKJ_DecodeMcu_8to3(JpegDecoder* d, int16_t** blocks) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) return 0;
    if (d->cloneLevel != 0 && snapshotSlot(d) != nullptr) {
        if (!restoreSnapshot(d)) return 0;
        if (e->insufficient) {
            countDownRestart(e);
            return 1;
        }
        return resultOf(decodeReducedMcu<8, false, false>(d, blocks));
    }
    if (!restartIfDue(d)) return 0;
    EntropyState* snapshot = d->cloneLevel == 0 ? recordSnapshot(d) : nullptr;
    if (e->insufficient) {
        countDownRestart(e);
        markValid(snapshot);
        return 1;
    }
    McuOutcome outcome = decodeReducedMcu<8, false, false>(d, blocks);
    if (outcome == kMcuDone) markValid(snapshot);
    return resultOf(outcome);
}

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kScaled[] = {routineAddress(&FENKJ_DecodeMcu_2to1), routineAddress(&FENKJ_DecodeMcu_4to1),
                               routineAddress(&FENKJ_DecodeMcu_8to1), routineAddress(&FENKJ_DecodeMcu_8to3)};
const void* const kRegionScaled[] = {routineAddress(&FENKJ_DecodeMcu_2to1Region),
                                     routineAddress(&FENKJ_DecodeMcu_4to1Region),
                                     routineAddress(&FENKJ_DecodeMcu_8to1Region)};
}  // namespace

extern const ModeCapability kScaledMcuDecoding = {"scaled MCU decoding", true, kScaled, std::size(kScaled)};
extern const ModeCapability kRegionScaledMcuDecoding = {"region-scaled MCU decoding", true, kRegionScaled,
                                                        std::size(kRegionScaled)};

}  // namespace kavro_jpeg
