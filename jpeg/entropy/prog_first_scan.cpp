// First scans of a progressive image (Ah = 0): DC differences into coefficient 0,
// AC bands with end-of-band runs, and the combined decoder of the DC-only eighth
// scale.
#include "jpeg/common/mode_capability.h"
#include "jpeg/entropy/prog_common.h"
#include "jpeg/entropy/prog_run.h"

#include <iterator>

using namespace kavro_entropy;

namespace {

// DC of one block: false when the input ended.
template <class Source>
inline bool dcBlock(Source& src, const DerivedTbl* t, uint32_t al, int32_t* pred, int16_t* block) {
    int sym;
    int32_t diff;
    if (!src.template step<ValueBits::Low4, true>(t, &sym, &diff)) return false;
    *pred = addWrapped(*pred, diff);
    block[0] = shiftedCoefficient(*pred, al);
    return true;
}

enum AcResult { kAcOk, kAcEnded };

// AC band from..se of one block, each decoded coefficient handed to `store` (its
// zigzag index, its value); an end of band sets `run` to the blocks after this one
// that end at once.
template <class Source, class Store>
__attribute__((always_inline)) inline AcResult acBand(Source& src, const DerivedTbl* t, uint32_t from, uint32_t se, uint32_t al, uint32_t* run,
                       Store store) {
    uint32_t k = from;
    while (k <= se) {
        int sym;
        int32_t value;
        if (!src.template step<ValueBits::Low4, false>(t, &sym, &value)) return kAcEnded;
        const uint32_t r = static_cast<uint32_t>(sym) >> 4;
        const int n = sym & 15;
        if (n != 0) {
            k += r;
            store(k, shiftedCoefficient(value, al));
            ++k;
        } else if (r == 15) {
            k += 16;
        } else {
            uint32_t count = 1u << r;
            if (r != 0) {
                uint32_t bits;
                if (!src.bits(static_cast<int>(r), &bits)) return kAcEnded;
                count += bits;
            }
            *run = count - 1;
            return kAcOk;
        }
    }
    return kAcOk;
}

template <class Source>
inline AcResult acBlock(Source& src, const DerivedTbl* t, uint32_t from, uint32_t se, uint32_t al, int16_t* block,
                        uint32_t* run) {
    return acBand(src, t, from, se, al, run, [block](uint32_t k, int16_t c) { block[naturalAt(k)] = c; });
}

// The same band into the block's non-zero mask: a store overwrites, so the bit
// follows the value stored (which the shift may cut to 0).
template <class Source>
__attribute__((always_inline)) inline AcResult acMaskBlock(Source& src, const DerivedTbl* t, uint32_t from, uint32_t se, uint32_t al,
                            uint64_t* mask, uint32_t* run) {
    return acBand(src, t, from, se, al, run, [mask](uint32_t k, int16_t c) {
        const uint64_t bit = maskBit(k);
        *mask = c != 0 ? (*mask | bit) : (*mask & ~bit);
    });
}

enum Band { kBandDc, kBandAc, kBandBoth };

int decodeFirst(JpegDecoder* d, int16_t** blocks, Band band) {
    if (!progEntry(d)) return 0;
    EntropyDecoder* e = d->entropy;
    const uint32_t count = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    uint32_t run = d->eobRun;
    const bool ac = band != kBandDc;
    // A pending run covering the whole MCU ends it without reading a bit.
    if (ac && run >= count && count != 0) {
        d->eobRun = run - count;
        countDownRestart(e);
        return 1;
    }
    BitState s;
    if (!progLoad(d, s)) return progEnded(d, s);
    int32_t pred[4] = {e->dcPred[0], e->dcPred[1], e->dcPred[2], e->dcPred[3]};
    const bool withDc = band == kBandDc || (band == kBandBoth && d->ss == 0);
    const uint32_t from = withDc ? 1u : d->ss, se = d->se, al = d->al;
    bool tableMissing = false;
    // DC blocks of a DC scan take a few bits each: the careful path alone.
    const uint32_t stop = progBlocks(d, s, 0, count, [ac](uint32_t) { return ac; }, [&](auto& src, uint32_t b) {
        if (ac && run > 0) {
            --run;
            return true;
        }
        if (withDc) {
            const DerivedTbl* t = e->blockDcTables[b];
            if (t == nullptr) {
                tableMissing = true;
                return false;
            }
            if (!dcBlock(src, t, al, &pred[d->blockComponent[b] & 3], blocks[b])) return false;
        }
        if (!ac || from > se) return true;
        const DerivedTbl* t = e->blockAcTables[b];
        if (t == nullptr) {
                tableMissing = true;
                return false;
            }
        return acBlock(src, t, from, se, al, blocks[b], &run) == kAcOk;
    });
    if (tableMissing) return 0;
    if (stop < count) return progEnded(d, s);
    for (int i = 0; i < 4; ++i) e->dcPred[i] = pred[i];
    if (ac) d->eobRun = run;
    return progDone(d, s);
}

// The first scans' MCUs of a run (see runMcus): a DC scan's blocks, with the
// predictions kept between MCUs, ...
struct DcRunMcu {
    JpegDecoder* d;
    EntropyDecoder* e;
    uint32_t al;
    int32_t pred[4];
    bool missing = false;

    bool fast() const {
        for (uint32_t b = 0; b < d->blocksPerMcu && b < FENKJ_MAX_BLOCKS_IN_MCU; ++b)
            if (e->blockDcTables[b] == nullptr) return false;
        return true;
    }
    bool passes() { return false; }
    template <class Source>
    __attribute__((always_inline)) bool decode(Source& src, ProgRun& run) {
        missing = false;
        for (uint32_t b = 0; b < run.count; ++b) {
            const DerivedTbl* t = e->blockDcTables[b];
            if (t == nullptr) {
                missing = true;
                return false;
            }
            if (!dcBlock(src, t, al, &pred[d->blockComponent[b] & 3], run.blocks[b])) return false;
        }
        return true;
    }
    void commit(JpegDecoder*) {
        for (int i = 0; i < 4; ++i) e->dcPred[i] = pred[i];
    }
    void reload(JpegDecoder*) {
        for (int i = 0; i < 4; ++i) pred[i] = e->dcPred[i];
    }
};

// ... and an AC scan's block, its mask following the coefficients stored (a store
// overwrites, so the bit follows the value, which the shift may cut to 0), the
// end-of-band run kept between MCUs.
struct AcRunMcu {
    const DerivedTbl* t;
    uint32_t ss, se, al;
    uint32_t run;
    bool missing = false;

    bool fast() const { return t != nullptr; }
    bool passes() {
        if (run == 0) return false;
        --run;
        return true;
    }
    template <class Source>
    bool decode(Source& src, ProgRun& r) {
        missing = t == nullptr;
        if (missing) return false;
        int16_t* block = r.blocks[0];
        uint64_t mask = *r.masks[0];
        const AcResult res = acBand(src, t, ss, se, al, &run, [block, &mask](uint32_t k, int16_t c) {
            block[naturalAt(k)] = c;
            const uint64_t bit = maskBit(k);
            mask = c != 0 ? (mask | bit) : (mask & ~bit);
        });
        *r.masks[0] = mask;
        return res == kAcOk;
    }
    void commit(JpegDecoder* d) { d->eobRun = run; }
    void reload(JpegDecoder* d) { run = d->eobRun; }
};

// ... and, for the scan-only pass, an AC scan's block on its mask alone (as
// progAcFirstMask; runRecordedMcus).
struct AcMaskRunMcu : AcRunMcu {
    __attribute__((always_inline)) bool decode(ProgCarefulLocal& src, ProgRun& r) {
        missing = t == nullptr;
        if (missing) return false;
        uint64_t mask = loadMask(r.blocks[0]);
        const AcResult res = acMaskBlock(src, t, ss, se, al, &mask, &run);
        storeMask(r.blocks[0], mask);
        return res == kAcOk;
    }
};

// BitReadState <-> BitState: the window and marker are the decoder's.
void fromRecord(JpegDecoder* d, uint32_t buffer, int32_t bitsLeft, BitState& s) {
    load(d, s);
    s.buf = buffer;
    s.cnt = bitsLeft;
}

void toRecord(JpegDecoder* d, BitReadState* state, const BitState& s) {
    d->streamBuffer->buffer = const_cast<uint8_t*>(s.p);
    d->streamBuffer->available = s.left;
    d->unreadMarker = s.marker;
    if (s.insufficient) d->entropy->insufficient = 1;
    state->bitBuffer = s.buf;
    state->bitsLeft = static_cast<uint8_t>(s.cnt);
}

}  // namespace

namespace kavro_entropy {

bool gProgressiveFastPath = true;
bool gProgressiveRuns = true;

// An AC first scan's MCU into the blocks' non-zero masks: what FENKJ_ProgDecodeMcu_AC
// decodes, the masks following the coefficients it would store (a failed MCU keeps
// what it stored, as the coefficients do).
int progAcFirstMask(JpegDecoder* d, int16_t** blocks) {
    if (d == nullptr || blocks == nullptr || !progEntry(d)) return 0;
    EntropyDecoder* e = d->entropy;
    const uint32_t count = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    uint32_t run = d->eobRun;
    if (run >= count && count != 0) {
        d->eobRun = run - count;
        countDownRestart(e);
        return 1;
    }
    BitState s;
    if (!progLoad(d, s)) return progEnded(d, s);
    const uint32_t ss = d->ss, se = d->se, al = d->al;
    bool tableMissing = false;
    // The masks' blocks are cheap to decode: entering the fast path costs more than
    // it saves, and the pass reads every scan's whole data.
    const uint32_t stop = progBlocks(d, s, 0, count, [](uint32_t) { return false; }, [&](auto& src, uint32_t b) {
        if (run > 0) {
            --run;
            return true;
        }
        if (ss > se) return true;
        const DerivedTbl* t = e->blockAcTables[b];
        if (t == nullptr) {
                tableMissing = true;
                return false;
            }
        uint64_t mask = loadMask(blocks[b]);
        const AcResult r = acMaskBlock(src, t, ss, se, al, &mask, &run);
        storeMask(blocks[b], mask);
        return r == kAcOk;
    });
    if (tableMissing) return 0;
    if (stop < count) return progEnded(d, s);
    d->eobRun = run;
    return progDone(d, s);
}

uint32_t progFirstRun(JpegDecoder* d, ProgRun& run, uint32_t column, uint32_t end, int* result) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) {
        *result = 0;
        return column;
    }
    if (d->ss == 0) {
        DcRunMcu mcu{d, e, d->al, {e->dcPred[0], e->dcPred[1], e->dcPred[2], e->dcPred[3]}};
        return run.record ? runRecordedMcus(d, run, column, end, result, mcu)
                          : runMcus(d, run, column, end, result, mcu);
    }
    const AcRunMcu ac{e->blockAcTables[0], d->ss, d->se, d->al, d->eobRun};
    if (run.record) {
        AcMaskRunMcu mcu{ac};
        return runRecordedMcus(d, run, column, end, result, mcu);
    }
    AcRunMcu mcu = ac;
    return runMcus(d, run, column, end, result, mcu);
}

}  // namespace kavro_entropy

extern "C" {

int FENKJ_ProgDecodeMcu_DC(JpegDecoder* d, int16_t** blocks) {
    return d != nullptr && blocks != nullptr ? decodeFirst(d, blocks, kBandDc) : 0;
}

int FENKJ_ProgDecodeMcu_AC(JpegDecoder* d, int16_t** blocks) {
    return d != nullptr && blocks != nullptr ? decodeFirst(d, blocks, kBandAc) : 0;
}

int FENKJ_ProgDecodeMcu(JpegDecoder* d, int16_t** blocks) {
    return d != nullptr && blocks != nullptr ? decodeFirst(d, blocks, kBandBoth) : 0;
}

// Fills until more than 24 bits are buffered (zero bits past a marker, at least
// `needed`); nothing is stored when the input ends.
int FENKJ_ReadBits(BitReadState* state, uint32_t buffer, int32_t bitsLeft, int32_t needed) {
    if (state == nullptr || state->decoder == nullptr) return 0;
    JpegDecoder* d = state->decoder;
    if (d->entropy == nullptr || d->streamBuffer == nullptr || d->io == nullptr) return 0;
    if (needed < 0) needed = 0;
    if (needed > 25) needed = 25;
    BitState s;
    fromRecord(d, buffer, bitsLeft < 0 ? 0 : bitsLeft, s);
    while (s.cnt <= 24 && canAppend(s)) appendByte(d, s);
    if (s.ended) return progEnded(d, s);
    if (s.cnt < needed) supply(s, needed);
    toRecord(d, state, s);
    return 1;
}

int FENKJ_DecodeHuffMan(BitReadState* state, uint32_t buffer, int32_t bitsLeft, const DerivedTbl* t,
                        int32_t minBits) {
    if (state == nullptr || state->decoder == nullptr || t == nullptr) return -1;
    if (minBits < 1) minBits = 1;
    if (minBits > 16) minBits = 16;
    if (bitsLeft < minBits) {
        if (FENKJ_ReadBits(state, buffer, bitsLeft, minBits) == 0) return -1;
        buffer = state->bitBuffer;
        bitsLeft = state->bitsLeft;
        if (bitsLeft < minBits) return -1;
    }
    int l = minBits;
    uint32_t code = lowBits(buffer >> (bitsLeft - l), l);
    bitsLeft -= l;
    while (l <= 16 && static_cast<int32_t>(code) > t->maxCode[l]) {
        ++l;
        if (bitsLeft <= 0) {
            if (FENKJ_ReadBits(state, buffer, bitsLeft, 1) == 0) return -1;
            buffer = state->bitBuffer;
            bitsLeft = state->bitsLeft;
            if (bitsLeft <= 0) return -1;
        }
        code = (code << 1) | lowBits(buffer >> (bitsLeft - 1), 1);
        --bitsLeft;
    }
    state->bitBuffer = buffer;
    state->bitsLeft = static_cast<uint8_t>(bitsLeft);
    if (l > 16) return 0;
    return t->sourceTable->symbols[(code + static_cast<uint32_t>(t->valueOffset[l])) & 0xFF];
}

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kProgressive[] = {
    routineAddress(&FENKJ_ProgDecodeMcu),          routineAddress(&FENKJ_ProgDecodeMcu_DC),
    routineAddress(&FENKJ_ProgDecodeMcu_AC),       routineAddress(&FENKJ_ProgDecodeMcuRefine_DC),
    routineAddress(&FENKJ_ProgDecodeMcuRefine_AC), routineAddress(&FENKJ_ProgDecodeMcuRefine)};
}  // namespace

extern const ModeCapability kProgressiveMcuDecoding = {"progressive MCU decoding", true, kProgressive,
                                                       std::size(kProgressive)};

}  // namespace kavro_jpeg
