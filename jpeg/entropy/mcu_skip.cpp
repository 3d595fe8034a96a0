// Passing over MCUs without writing coefficients: DC differences keep the
// predictions right, AC data is passed over with the skip tables.
#include "jpeg/entropy/mcu_common.h"
#include "jpeg/entropy/entropy.h"

namespace kavro_entropy {

namespace {

// One AC symbol decoded the careful way; run/size into the position count.
// Returns false when bits past the end of the input were needed.
bool passSymbol(JpegDecoder* d, BitState& s, const DerivedTbl* ac, uint32_t* positions, bool* endOfBlock) {
    int symbol;
    if (!decodeCareful(d, s, ac, &symbol)) return false;
    int run = symbol >> 4, size = symbol & 15;
    if (size == 0) {
        if (run == 15) *positions += 16;
        else *endOfBlock = true;
        return true;
    }
    uint32_t v;
    if (!bitsCareful(d, s, size, &v)) return false;
    *positions += static_cast<uint32_t>(run) + 1;
    return true;
}

// Passes over the AC data of one block.
bool passAc(JpegDecoder* d, BitState& s, const DerivedTbl* ac, const AcSkipTbl* skip) {
    uint32_t positions = 0, before = 0;
    uint32_t lastEntry = 0;  // the skip entry of the last step, 0 when it was a careful one
    bool endOfBlock = false;
    while (positions < 63 && !endOfBlock) {
        fillForCode(d, s);
        if (s.marker == 0 && !s.ended && s.cnt >= 8) {
            uint32_t entry = skip[(s.buf >> (s.cnt - 8)) & 0xFF];
            if (entry != 0) {
                uint32_t advance = entry >> 16;
                before = positions;
                lastEntry = entry;
                if (advance & 128) {
                    endOfBlock = true;
                    advance &= 127;
                }
                positions += advance;
                s.cnt -= static_cast<int32_t>(entry & 0xFFFF);
                continue;
            }
        }
        lastEntry = 0;
        if (!passSymbol(d, s, ac, &positions, &endOfBlock)) return false;
    }
    // A chain that ran past the block's 63 positions (an end of block after them is
    // the next block's DC code) is undone and decoded one code at a time.
    if (lastEntry != 0 && (endOfBlock ? positions > 62 : positions > 63)) {
        s.cnt += static_cast<int32_t>(lastEntry & 0xFFFF);
        positions = before;
        endOfBlock = false;
        while (positions < 63 && !endOfBlock)
            if (!passSymbol(d, s, ac, &positions, &endOfBlock)) return false;
    }
    return true;
}

}  // namespace

McuOutcome skipMcuBlocks(JpegDecoder* d) {
    EntropyDecoder* e = d->entropy;
    BitState s;
    load(d, s);
    int32_t pred[4] = {e->dcPred[0], e->dcPred[1], e->dcPred[2], e->dcPred[3]};
    uint32_t n = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    for (uint32_t b = 0; b < n; ++b) {
        const DerivedTbl* dc = e->blockDcTables[b];
        const DerivedTbl* ac = e->blockAcTables[b];
        const AcSkipTbl* skip = e->blockSkipTables[b];
        if (dc == nullptr || ac == nullptr || skip == nullptr) return kMcuFailed;
        int32_t diff;
        CarefulSource src{d, s};
        BlockResult r = decodeDcDifference(src, dc, &diff);
        if (r == kBlockEnded) return endedOutcome(s);
        if (r == kBlockFailed) return kMcuFailed;
        int32_t* p = &pred[d->blockComponent[b] & 3];
        *p = addWrapped(*p, diff);
        if (!passAc(d, s, ac, skip)) return endedOutcome(s);
    }
    store(d, s);
    for (int i = 0; i < 4; ++i) e->dcPred[i] = pred[i];
    countDownRestart(e);
    return kMcuDone;
}

}  // namespace kavro_entropy

using namespace kavro_entropy;

extern "C" int FENKJ_SkipMcu(JpegDecoder* d, int16_t** /*blocks*/) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) return 0;
    if (d->restartInterval != 0) {
        if (!restartIfDue(d)) return 0;
        if (d->cloneLevel == 0 && d->regionRecording == 0 && FENKJ_SkipMcuUsingRST(d) != 0) return 1;
    }
    if (e->insufficient) {
        countDownRestart(e);
        return 1;
    }
    return resultOf(skipMcuBlocks(d));
}
