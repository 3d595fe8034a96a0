// Sequential MCU decoders for the reduced scales: each block's DC value and its AC
// coefficients up to a fixed zigzag position are decoded and stored, the rest of the
// block is passed over with the skip tables without computing any value (at 1/2 the
// fast path decodes the rest too, through the whole steps, and drops it: cheaper
// there than a second loop).
#include "jpeg/common/constant_tables.h"
#include "jpeg/common/mode_capability.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/entropy/mcu_common.h"
#include "jpeg/entropy/scaled_run.h"

#include <iterator>

using namespace kavro_entropy;

namespace kavro_entropy {

bool gSequentialRuns = true;

}  // namespace kavro_entropy

namespace {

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
    bool careful = false;  // a run up to a marker was undone: the rest of the MCU goes the careful way
    for (uint32_t b = 0; b < n;) {
        if (e->blockDcTables[b] == nullptr || e->blockAcTables[b] == nullptr || e->blockSkipTables[b] == nullptr)
            return kMcuFailed;
        // A skip step may leave the bit count negative; the fast path starts from a
        // count of 0 or more.
        if (!careful && s.cnt >= 0 && fastAllowedToMarker(d, s)) {
            const auto block = [&](TopFastBits& f, uint32_t k) __attribute__((always_inline)) {
                const DerivedTbl* dc = e->blockDcTables[k];
                const DerivedTbl* ac = e->blockAcTables[k];
                const AcSkipTbl* skip = e->blockSkipTables[k];
                uint32_t last = 0;
                if (dc == nullptr || ac == nullptr || skip == nullptr ||
                    !decodeReducedBlockFast<K>(f, dc, ac, skip, FENKJ_NATURAL_ORDER, blocks[k],
                                               &pred[d->blockComponent[k] & 3], &last) ||
                    (CheckDc && (blocks[k][0] > 2047 || blocks[k][0] < -2047)))
                    return false;
                if (WriteLast) d->lastNonZero[k] = last;
                return true;
            };
            const auto leave = [](TopFastBits& f, BitState& t) { leaveFast(f, t); };
            const FastRunEnd end = runFastBlocks(d, s, b, n, pred, block, leave);
            if (end == kRunFailed) return kMcuFailed;
            careful = end == kRunRedo;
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
