// Refinement scans of a progressive image (Ah > 0): one more bit of every DC
// coefficient, and AC bands with correction bits, newly non-zero coefficients of
// plus or minus 1 << Al and end-of-band runs. A failed AC block takes back the
// coefficients it made non-zero.
#include "jpeg/entropy/prog_common.h"
#include "jpeg/entropy/prog_run.h"


using namespace kavro_entropy;

namespace {

// A correction bit (0 or 1) applied to a coefficient that is already non-zero: its
// magnitude gains p1 when the bit is set and the coefficient lacks that bit (without
// a branch: the bits go either way at random).
inline void applyCorrection(int16_t* coef, uint32_t bit, int32_t p1) {
    const int32_t c = *coef;
    const uint32_t apply = 0u - (bit & static_cast<uint32_t>((c & p1) == 0));
    const uint32_t step = static_cast<uint32_t>(c >= 0 ? p1 : -p1) & apply;
    *coef = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(c) + step));
}

// A correction bit for a coefficient that is already non-zero.
template <class Source>
inline bool correct(Source& src, int16_t* coef, int32_t p1, int32_t /*m1*/) {
    uint32_t bit;
    if (!src.bit(&bit)) return false;
    applyCorrection(coef, bit, p1);
    return true;
}

// The positions a block made non-zero in this call; at most one per zigzag index.
struct UndoList {
    uint32_t pos[64];
    uint32_t count = 0;
    void add(uint32_t p) {
        if (count < 64) pos[count++] = p;
    }
    void undo(int16_t* block) {
        while (count > 0) block[pos[--count]] = 0;
    }
};

// One block of an AC refinement scan; false when the input ended (new coefficients
// taken back).
template <class Source>
bool refineBlock(Source& src, const DerivedTbl* t, uint32_t ss, uint32_t se, uint32_t al, int16_t* block,
                 uint32_t* run) {
    const int32_t p1 = static_cast<int32_t>(1u << (al & 15));
    const int32_t m1 = -p1;
    uint32_t k = ss;
    uint32_t eob = *run;
    UndoList undo;
    if (eob == 0) {
        for (; k <= se; ++k) {
            int sym;
            if (!src.symbol(t, &sym)) {
                undo.undo(block);
                return false;
            }
            int32_t r = sym >> 4;
            int32_t value = 0;
            if ((sym & 15) != 0) {
                uint32_t bit;
                if (!src.bit(&bit)) {
                    undo.undo(block);
                    return false;
                }
                value = bit != 0 ? p1 : m1;
            } else if (r != 15) {
                eob = 1u << r;
                if (r != 0) {
                    uint32_t bits;
                    if (!src.bits(r, &bits)) {
                        undo.undo(block);
                        return false;
                    }
                    eob += bits;
                }
                break;
            }
            // Pass the coefficients that already have history (each gets a
            // correction bit) and r zero ones; the new value lands on the next zero.
            do {
                int16_t* coef = &block[FENKJ_NATURAL_ORDER[k]];
                if (*coef != 0) {
                    if (!correct(src, coef, p1, m1)) {
                        undo.undo(block);
                        return false;
                    }
                } else {
                    if (--r < 0) break;
                }
                ++k;
            } while (k <= se);
            if (value != 0) {
                const uint32_t pos = naturalAt(k);
                block[pos] = static_cast<int16_t>(value);
                undo.add(pos);
            }
        }
    }
    if (eob > 0) {
        // The rest of the band in a block covered by a run: correction bits only.
        for (; k <= se; ++k) {
            int16_t* coef = &block[FENKJ_NATURAL_ORDER[k]];
            if (*coef != 0 && !correct(src, coef, p1, m1)) {
                undo.undo(block);
                return false;
            }
        }
        --eob;
    }
    *run = eob;
    return true;
}

// Zigzag indices lo..hi (lo <= hi <= 63) as mask bits.
inline uint64_t bandBits(uint32_t lo, uint32_t hi) {
    const uint64_t upTo = hi >= 63 ? ~uint64_t{0} : (uint64_t{1} << (hi + 1)) - 1;
    return upTo & (~uint64_t{0} << lo);
}

// One block of an AC refinement scan on its non-zero mask: the bits refineBlock
// reads (a correction bit per coefficient with history that it passes), the mask
// gaining the coefficients it makes non-zero; false when the input ended (the mask
// is then left as it was, as the coefficients are).
template <class Source>
bool refineMaskBlock(Source& src, const DerivedTbl* t, uint32_t ss, uint32_t se, int16_t* block, uint32_t* run) {
    uint64_t mask = loadMask(block);
    uint32_t k = ss;
    uint32_t eob = *run;
    if (eob == 0) {
        for (; k <= se; ++k) {
            int sym;
            if (!src.symbol(t, &sym)) return false;
            int32_t r = sym >> 4;
            bool value = false;
            if ((sym & 15) != 0) {
                uint32_t bit;
                if (!src.bit(&bit)) return false;
                value = true;
            } else if (r != 15) {
                eob = 1u << r;
                if (r != 0) {
                    uint32_t bits;
                    if (!src.bits(r, &bits)) return false;
                    eob += bits;
                }
                break;
            }
            // The new value lands on the (r + 1)-th zero coefficient from k (past the
            // band when there are fewer); each coefficient with history before it
            // takes a correction bit.
            const uint32_t z = selectBit(~mask & bandBits(k, se), static_cast<uint32_t>(r));
            const uint32_t p = z < 64 ? z : se + 1;
            const uint64_t passed = p > k ? mask & bandBits(k, p - 1) : 0;
            if (!src.skip(maskCount(passed))) return false;
            k = p;
            if (value) mask |= maskBit(k);
        }
    }
    if (eob > 0) {
        // The rest of the band in a block covered by a run: correction bits only.
        if (k <= se && !src.skip(maskCount(mask & bandBits(k, se))))
            return false;
        --eob;
    }
    storeMask(block, mask);
    *run = eob;
    return true;
}

// refineMaskBlock as the scan-only pass's runs take it (the careful path with the
// bit state in locals): the same reads in the same order and the same mask, with
// two steps made cheaper. A new value's sign bit is passed together with the
// correction bits after it (no read needs its value), and those are counted from
// the position the zero run ends on: the coefficients from k up to it are its r
// zeros and the ones with history (past the band, the band's ones with history).
template <class Source>
__attribute__((always_inline)) inline bool passMaskBlock(Source& src, const DerivedTbl* t, uint32_t ss, uint32_t se,
                                                         int16_t* block, uint32_t* run) {
    uint64_t mask = loadMask(block);
    uint32_t k = ss;
    uint32_t eob = *run;
    if (eob == 0) {
        for (; k <= se; ++k) {
            int sym;
            if (!src.symbol(t, &sym)) return false;
            const uint32_t r = static_cast<uint32_t>(sym) >> 4;
            const bool value = (sym & 15) != 0;
            if (!value && r != 15) {
                eob = 1u << r;
                if (r != 0) {
                    uint32_t bits;
                    if (!src.bits(static_cast<int>(r), &bits)) return false;
                    eob += bits;
                }
                break;
            }
            const uint32_t z = selectBitFrom(~mask & bandBits(k, se), k, r);
            const uint32_t p = z < 64 ? z : se + 1;
            const uint32_t passed = z < 64 ? p - k - r : maskCount(mask & bandBits(k, se));
            if (!src.pass(value, passed)) return false;
            k = p;
            if (value) mask |= maskBit(k);
        }
    }
    if (eob > 0) {
        if (k <= se && !src.pass(false, maskCount(mask & bandBits(k, se)))) return false;
        --eob;
    }
    storeMask(block, mask);
    *run = eob;
    return true;
}

// The correction bits of the coefficients with history in `history` (mask bits, in
// zigzag order), one per coefficient as correct() reads them.
template <class Source>
inline bool correctMasked(Source& src, int16_t* block, uint64_t history, int32_t p1, int32_t m1) {
    while (history != 0) {
        const uint32_t z = static_cast<uint32_t>(__builtin_ctzll(history));
        history &= history - 1;
        if (!correct(src, &block[FENKJ_NATURAL_ORDER[z]], p1, m1)) return false;
    }
    return true;
}

// The same on the fast path: up to 32 correction bits from one look at the bit word.
inline bool correctMasked(ProgFast& src, int16_t* block, uint64_t history, int32_t p1, int32_t /*m1*/) {
    while (history != 0) {
        src.ensure();
        uint64_t bits = src.f.top;
        int n = 0;
        for (; history != 0 && n < 32; ++n) {
            const uint32_t z = static_cast<uint32_t>(__builtin_ctzll(history));
            history &= history - 1;
            applyCorrection(&block[FENKJ_NATURAL_ORDER[z]], static_cast<uint32_t>(bits >> 63), p1);
            bits <<= 1;
        }
        src.f.take(n);
    }
    return true;
}

// refineBlock on the block's non-zero mask (kept beside the coefficients): the same
// reads in the same order, the coefficients with history found in the mask instead
// of by testing every position; the new coefficients join the mask. A failed block
// takes back its new coefficients and leaves its mask as it was.
template <class Source>
bool refineMaskedBlock(Source& src, const DerivedTbl* t, uint32_t ss, uint32_t se, int32_t p1, int16_t* block,
                       uint64_t* maskSlot, uint32_t* run) {
    const int32_t m1 = -p1;
    uint64_t mask = *maskSlot;
    uint64_t added = 0;
    uint32_t k = ss;
    uint32_t eob = *run;
    if (eob == 0) {
        while (k <= se) {
            int sym;
            int32_t value;
            if (!src.template step<ValueBits::Sign, false>(t, &sym, &value)) goto failed;
            int32_t r = sym >> 4;
            if ((sym & 15) != 0) {
                value = value > 0 ? p1 : m1;
            } else if (r != 15) {
                eob = 1u << r;
                if (r != 0) {
                    uint32_t bits;
                    if (!src.bits(r, &bits)) goto failed;
                    eob += bits;
                }
                break;
            }
            // The new value lands on the (r + 1)-th zero coefficient from k (past the
            // band when there are fewer); each coefficient with history before it
            // takes a correction bit.
            const uint32_t z = selectBit(~mask & bandBits(k, se), static_cast<uint32_t>(r));
            const uint32_t p = z < 64 ? z : se + 1;
            if (p > k && !correctMasked(src, block, mask & bandBits(k, p - 1), p1, m1)) goto failed;
            if (value != 0) {
                block[naturalAt(p)] = static_cast<int16_t>(value);
                const uint64_t bit = maskBit(p);
                mask |= bit;
                added |= bit;
            }
            k = p + 1;
        }
    }
    if (eob > 0) {
        // The rest of the band in a block covered by a run: correction bits only.
        if (k <= se && !correctMasked(src, block, mask & bandBits(k, se), p1, m1)) goto failed;
        --eob;
    }
    *maskSlot = mask;
    *run = eob;
    return true;
failed:
    // The mask slot keeps the bits it had: the new coefficients lay on zeros of it
    // (after a new value past the band no bit is read).
    for (uint64_t a = added; a != 0; a &= a - 1) block[FENKJ_NATURAL_ORDER[__builtin_ctzll(a)]] = 0;
    return false;
}

// The refinement scans' MCUs of a run (see runMcus): a DC scan's bit a block, ...
struct DcRunMcu {
    int16_t p1;
    bool missing = false;

    bool fast() const { return true; }
    bool passes() { return false; }
    template <class Source>
    __attribute__((always_inline)) bool decode(Source& src, ProgRun& run) {
        for (uint32_t b = 0; b < run.count; ++b) {
            uint32_t bit;
            if (!src.bit(&bit)) return false;
            if (bit != 0) run.blocks[b][0] = static_cast<int16_t>(run.blocks[b][0] | p1);
        }
        return true;
    }
    void commit(JpegDecoder*) {}
    void reload(JpegDecoder*) {}
};

// ... for the scan-only pass, a DC scan's bits counted alone (its blocks are the MCU
// buffer, which nothing reads: runRecordedMcus), ...
struct DcPassRunMcu : DcRunMcu {
    __attribute__((always_inline)) bool decode(ProgCarefulLocal& src, ProgRun& run) {
        return src.singles(run.count);
    }
};

// ... and an AC scan's block on its mask, the end-of-band run kept between MCUs.
struct AcRunMcu {
    const DerivedTbl* t;
    uint32_t ss, se;
    int32_t p1;
    uint32_t run;
    bool missing = false;

    bool fast() const { return t != nullptr; }
    bool passes() { return false; }
    template <class Source>
    bool decode(Source& src, ProgRun& r) {
        missing = t == nullptr;
        return !missing && refineMaskedBlock(src, t, ss, se, p1, r.blocks[0], r.masks[0], &run);
    }
    void commit(JpegDecoder* d) { d->eobRun = run; }
    void reload(JpegDecoder* d) { run = d->eobRun; }
};

// ... and, for the scan-only pass, an AC scan's block on its mask alone (as
// progAcRefineMask; runRecordedMcus).
struct AcMaskRunMcu : AcRunMcu {
    __attribute__((always_inline)) bool decode(ProgCarefulLocal& src, ProgRun& r) {
        missing = t == nullptr;
        return !missing && passMaskBlock(src, t, ss, se, r.blocks[0], &run);
    }
};

enum Kind { kDc, kAcFirstBlock, kAcEveryBlock };

int decodeRefine(JpegDecoder* d, int16_t** blocks, Kind kind) {
    if (!progEntry(d)) return 0;
    EntropyDecoder* e = d->entropy;
    const uint32_t count = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    BitState s;
    if (!progLoad(d, s)) return progEnded(d, s);
    const bool dc = kind == kDc || (kind == kAcEveryBlock && d->ss == 0);
    if (dc) {
        const int16_t p1 = static_cast<int16_t>(1u << (d->al & 15));
        // One bit a block, read straight from the buffer: the careful path alone.
        ProgCareful src{d, s};
        for (uint32_t b = 0; b < count; ++b) {
            uint32_t bit;
            if (!src.bit(&bit)) return progEnded(d, s);
            if (bit != 0) blocks[b][0] = static_cast<int16_t>(blocks[b][0] | p1);
        }
        return progDone(d, s);
    }
    if (d->ss > d->se && d->eobRun == 0) return progDone(d, s);
    const uint32_t n = kind == kAcFirstBlock ? (count != 0 ? 1u : 0u) : count;
    const uint32_t ss = d->ss, se = d->se, al = d->al;
    uint32_t run = d->eobRun;
    bool tableMissing = false;
    const uint32_t stop = progBlocks(d, s, 0, n, [&run](uint32_t) { return run == 0; }, [&](auto& src, uint32_t b) {
        const DerivedTbl* t = e->blockAcTables[b];
        if (t == nullptr) {
            tableMissing = true;
            return false;
        }
        return refineBlock(src, t, ss, se, al, blocks[b], &run);
    });
    if (tableMissing) return 0;
    if (stop < n) return progEnded(d, s);
    d->eobRun = run;
    return progDone(d, s);
}

}  // namespace

namespace kavro_entropy {

uint32_t progRefineRun(JpegDecoder* d, ProgRun& run, uint32_t column, uint32_t end, int* result) {
    EntropyDecoder* e = d->entropy;
    if (e == nullptr) {
        *result = 0;
        return column;
    }
    if (d->ss == 0) {
        const DcRunMcu dc{static_cast<int16_t>(1u << (d->al & 15))};
        if (run.record) {
            DcPassRunMcu mcu{dc};
            return runRecordedMcus(d, run, column, end, result, mcu);
        }
        DcRunMcu mcu = dc;
        return runMcus(d, run, column, end, result, mcu);
    }
    const AcRunMcu ac{e->blockAcTables[0], d->ss, d->se, static_cast<int32_t>(1u << (d->al & 15)), d->eobRun};
    if (run.record) {
        AcMaskRunMcu mcu{ac};
        return runRecordedMcus(d, run, column, end, result, mcu);
    }
    AcRunMcu mcu = ac;
    return runMcus(d, run, column, end, result, mcu);
}

// An AC refinement scan's MCU on the non-zero masks (see refineMaskBlock).
int progAcRefineMask(JpegDecoder* d, int16_t** blocks) {
    if (d == nullptr || blocks == nullptr || !progEntry(d)) return 0;
    EntropyDecoder* e = d->entropy;
    const uint32_t count = d->blocksPerMcu <= FENKJ_MAX_BLOCKS_IN_MCU ? d->blocksPerMcu : FENKJ_MAX_BLOCKS_IN_MCU;
    BitState s;
    if (!progLoad(d, s)) return progEnded(d, s);
    if (d->ss > d->se && d->eobRun == 0) return progDone(d, s);
    const uint32_t n = count != 0 ? 1u : 0u;
    const uint32_t ss = d->ss, se = d->se;
    uint32_t run = d->eobRun;
    bool tableMissing = false;
    // The careful path alone, as for the first scans' masks.
    const uint32_t stop = progBlocks(d, s, 0, n, [](uint32_t) { return false; }, [&](auto& src, uint32_t b) {
        const DerivedTbl* t = e->blockAcTables[b];
        if (t == nullptr) {
            tableMissing = true;
            return false;
        }
        return refineMaskBlock(src, t, ss, se, blocks[b], &run);
    });
    if (tableMissing) return 0;
    if (stop < n) return progEnded(d, s);
    d->eobRun = run;
    return progDone(d, s);
}

}  // namespace kavro_entropy

extern "C" {

int FENKJ_ProgDecodeMcuRefine_DC(JpegDecoder* d, int16_t** blocks) {
    return d != nullptr && blocks != nullptr ? decodeRefine(d, blocks, kDc) : 0;
}

int FENKJ_ProgDecodeMcuRefine_AC(JpegDecoder* d, int16_t** blocks) {
    return d != nullptr && blocks != nullptr ? decodeRefine(d, blocks, kAcFirstBlock) : 0;
}

int FENKJ_ProgDecodeMcuRefine(JpegDecoder* d, int16_t** blocks) {
    return d != nullptr && blocks != nullptr ? decodeRefine(d, blocks, kAcEveryBlock) : 0;
}

}  // extern "C"
