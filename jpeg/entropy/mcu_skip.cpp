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

}  // namespace

namespace {

// The careful path as the bit source of the AC pass-over.
struct CarefulBits {
    JpegDecoder* d;
    BitState& s;
    bool skipEntry(const AcSkipTbl* skip, uint32_t* entry) {
        fillForCode(d, s);
        if (s.marker != 0 || s.ended || s.cnt < 8) return false;
        *entry = skip[(s.buf >> (s.cnt - 8)) & 0xFF];
        return *entry != 0;
    }
    void take(int n) { s.cnt -= n; }
    void giveBack(int n) { s.cnt += n; }
    bool code(const DerivedTbl* ac, uint32_t* positions, bool* endOfBlock) {
        return passSymbol(d, s, ac, positions, endOfBlock);
    }
};

}  // namespace

bool passAc(JpegDecoder* d, BitState& s, const DerivedTbl* ac, const AcSkipTbl* skip, uint32_t start) {
    CarefulBits bits{d, s};
    return passAcWith(bits, ac, skip, start);
}

namespace {

// The fast path as the bit source of the AC pass-over: a skip-table read per chain of
// short codes, the decode's whole-step read (code and value bits at once) otherwise.
// Inlined always: a call would take the bit word's address and keep its fields in
// memory through the pass.
struct FastSkipBits {
    TopFastBits& f;
    __attribute__((always_inline)) bool skipEntry(const AcSkipTbl* skip, uint32_t* entry) {
        f.ensureInline();
        *entry = skip[f.top >> 56];
        return *entry != 0;
    }
    __attribute__((always_inline)) void take(int n) { f.take(n); }
    __attribute__((always_inline)) void giveBack(int n) {
        f.cnt += n;
        f.top = f.buf << (64 - f.cnt);
    }
    __attribute__((always_inline)) bool code(const DerivedTbl* ac, uint32_t* positions, bool* endOfBlock) {
        f.ensureInline();
        int32_t value;
        const int symbol = f.stepInline(ac, false, &value);
        if ((symbol & 15) == 0) {
            if (symbol == 0xF0) *positions += 16;
            else *endOfBlock = true;
            return true;
        }
        *positions += static_cast<uint32_t>(symbol >> 4) + 1;
        return true;
    }
};

}  // namespace

McuOutcome skipMcuBlocks(JpegDecoder* d, int16_t* dcDiffs, int16_t** dcBlocks) {
    EntropyDecoder* e = d->entropy;
    BitState s;
    load(d, s);
    FailedWindow window(d, s);
    int32_t pred[4] = {e->dcPred[0], e->dcPred[1], e->dcPred[2], e->dcPred[3]};
    uint32_t n = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    auto keepDc = [&](uint32_t b, int32_t diff) {
        int32_t* p = &pred[d->blockComponent[b] & 3];
        *p = addWrapped(*p, diff);
        if (dcDiffs != nullptr && b < FENKJ_DUAL_DC_SLOTS) dcDiffs[b] = static_cast<int16_t>(static_cast<uint16_t>(diff));
        if (dcBlocks != nullptr && dcBlocks[b] != nullptr)
            dcBlocks[b][0] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(*p)));
    };
    for (uint32_t b = 0; b < n;) {
        const DerivedTbl* dc = e->blockDcTables[b];
        const DerivedTbl* ac = e->blockAcTables[b];
        const AcSkipTbl* skip = e->blockSkipTables[b];
        if (dc == nullptr || ac == nullptr || skip == nullptr) return kMcuFailed;
        if (s.cnt >= 0 && fastAllowed(d, s)) {
            // A run of blocks on the fast path, while the window keeps the reserve.
            TopFastBits f(s);
            do {
                dc = e->blockDcTables[b];
                ac = e->blockAcTables[b];
                if (dc == nullptr || ac == nullptr || e->blockSkipTables[b] == nullptr) return kMcuFailed;
                int32_t diff;
                FastSourceOf<TopFastBits> src{f};
                if (decodeDcDifference(src, dc, &diff) != kBlockOk) return kMcuFailed;
                keepDc(b, diff);
                FastSkipBits bits{f};
                passAcWith(bits, ac, e->blockSkipTables[b], 0);
                ++b;
            } while (b < n && fastRunMayGoOn(s, f));
            f.leave(s);
            continue;
        }
        int32_t diff;
        CarefulSource src{d, s};
        BlockResult r = decodeDcDifference(src, dc, &diff);
        if (r == kBlockEnded) return endedOutcome(s);
        if (r == kBlockFailed) return kMcuFailed;
        keepDc(b, diff);
        if (!passAc(d, s, ac, skip, 0)) return endedOutcome(s);
        ++b;
    }
    window.stored();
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
