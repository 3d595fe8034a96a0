// Full-size sequential MCU decoding into coefficient blocks, and the dequantising
// variant.
#include "jpeg/entropy/mcu_common.h"
#include "jpeg/common/constant_tables.h"
#include "jpeg/entropy/entropy.h"

using namespace kavro_entropy;

namespace {

// The value scaled by the block's ratio at zigzag position k (13-bit fixed point,
// rounding towards zero), stored only when not 0. 64-bit product: ratios may be as
// large as 16-bit quantisers.
struct DequantisingStore {
    const int32_t* ratio;
    bool operator()(int16_t* block, int k, int32_t value) const {
        int64_t product = static_cast<int64_t>(ratio[k < 64 ? k : 63]) * value;
        int64_t c = (product < 0 ? product + 8191 : product) >> 13;
        if (c == 0) return false;
        block[FENKJ_NATURAL_ORDER[k]] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(c)));
        return true;
    }
};

}  // namespace

extern "C" {

int FENKJ_DecodeMcu(JpegDecoder* d, int16_t** blocks) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) return 0;
    if (d->restartInterval != 0) {
        if (!restartIfDue(d)) return 0;
        // Above a region, whole restart intervals are passed over by their markers.
        if (d->cloneLevel == 0 && d->regionRecording == 0 && FENKJ_SkipMcuUsingRST(d) != 0) return 1;
    }
    EntropyState* snapshot = recordSnapshot(d);
    if (e->insufficient) {
        countDownRestart(e);
        markValid(snapshot);
        return 1;
    }
    McuOutcome outcome = decodeMcuBlocks(d, blocks, 0, 1, 63, 0);
    if (outcome == kMcuDone) markValid(snapshot);
    return resultOf(outcome);
}

// Careful path only; AC values are scaled by the block's ratio table (13-bit fixed
// point by zigzag position) and only non-zero results are stored.
int FENKJ_FastDecodeMcu(JpegDecoder* d, int16_t** blocks) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) return 0;
    if (!restartIfDue(d)) return 0;
    if (e->insufficient) {
        countDownRestart(e);
        return 1;
    }
    uint32_t firstBlock = 0;
    if (takeEndOfBandRun(d, &firstBlock)) return 1;
    BitState s;
    load(d, s);
    FailedWindow window(d, s);
    if (s.cnt < 0 && !settleNegative(d, s)) return resultOf(endedOutcome(s));
    int32_t pred[4] = {e->dcPred[0], e->dcPred[1], e->dcPred[2], e->dcPred[3]};
    int kStart = static_cast<int>(d->ss) + 1;
    int kEnd = d->se < 63 ? static_cast<int>(d->se) : 63;
    uint32_t n = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    CarefulSource src{d, s};
    for (uint32_t b = firstBlock; b < n; ++b) {
        const int32_t* ratio = e->blockRatios[b];
        if (e->blockDcTables[b] == nullptr || e->blockAcTables[b] == nullptr || ratio == nullptr) return 0;
        uint32_t last = 0;
        BlockResult r = decodeBlock(src, e->blockDcTables[b], e->blockAcTables[b], blocks[b],
                                    &pred[d->blockComponent[b] & 3], &last, kStart, kEnd, 0, DequantisingStore{ratio});
        if (r == kBlockEnded) return resultOf(endedOutcome(s));
        if (r == kBlockFailed) return 0;
        d->lastNonZero[b] = last;
    }
    window.stored();
    store(d, s);
    for (int i = 0; i < 4; ++i) e->dcPred[i] = pred[i];
    countDownRestart(e);
    return 1;
}

}  // extern "C"
