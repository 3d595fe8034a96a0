// The inverse-DCT kernel record and the slot choice of a decode.
#include "jpeg/idct/idct_dsp.h"

#include "jpeg/idct/idct_cells.h"
#include "jpeg/idct/idct_common.h"
#include "jpeg/idct/idct_vector.h"
#include "platform/cpu_features.h"

namespace kavro_idct {

namespace {

// Value-initialises the record first, so the `sized` pairs not assigned here (8x2, 8x1, 4x1, 2x8,
// 1x4 and 1x8) stay null, which sizedKernel passes on as "no kernel". makeForProcessor starts from
// this record, so an entry that an instruction set doesn't replace still holds a working scalar
// kernel.
IdctDsp makeScalar() {
    IdctDsp s{};
    s.full = pIDctFunc;
    s.fullIslow = pIDctFuncIslow;
    s.scale2to1 = pIDctResizeFunc2to1;
    s.scale4to1 = pIDctResizeFunc4to1;
    s.scale8to1 = pIDctResizeFunc8to1;
    s.scale8to3 = pIDctResizeFunc8to3;
    s.dcOnly = islowDcOnly;
    s.topLeft = FENKJ_DoIdct_islow;
    s.beyondCorner = FENKJ_DoIdct_islow;
    s.halfCorner = FENKJ_DoIdct_4x4;
    s.halfLow = FENKJ_DoIdct_4x4;
    s.quarterLow = FENKJ_DoIdct_2x2;
    s.quarterLowMcu = quarterCells<FENKJ_DoIdct_2x2>;
    s.halfMcu = halfCells<FENKJ_DoIdct_4x4, FENKJ_DoIdct_4x4>;
    s.quarterHalfLowMcu = quarterHalfLowCells<FENKJ_DoIdct_2x2, FENKJ_DoIdct_4x4>;
    s.sized[3][3] = FENKJ_DoIdct_islow;
    s.sized[3][2] = FENKJ_DoIdct_8x4;
    s.sized[2][3] = FENKJ_DoIdct_4x8;
    s.sized[2][2] = FENKJ_DoIdct_4x4;
    s.sized[2][1] = FENKJ_DoIdct_4x2;
    s.sized[1][2] = FENKJ_DoIdct_2x4;
    s.sized[1][1] = FENKJ_DoIdct_2x2;
    s.sized[1][0] = FENKJ_DoIdct_2x1;
    s.sized[0][1] = FENKJ_DoIdct_1x2;
    s.sized[0][0] = FENKJ_DoIdct_1x1;
    return s;
}

// Slot tables holding one kernel in every slot.
template <IdctKernel K>
struct Repeated {
    // Static storage keeps these tables alive for the records that only point at them. The entries
    // are written out by hand: if FENKJ_IDCT_SLOTS grew without more of them here, the extra slots
    // would be null pointers.
    static constexpr IdctKernel full[FENKJ_IDCT_SLOTS] = {K, K, K, K, K, K, K, K, K, K, K, K, K, K, K,
                                                          K, K, K, K, K, K, K, K, K, K, K, K, K, K};
    static constexpr IdctKernel resize[FENKJ_RESIZE_SLOTS] = {K, K, K, K, K, K, K};
};

// The record with the accurate kernel replaced (and its top left corner variant,
// where the instruction set has one).
template <IdctKernel Islow, IdctKernel TopLeft = Islow, IdctKernel BeyondCorner = Islow>
void useVectorIslow(IdctDsp* s) {
    s->full = Repeated<Islow>::full;
    s->fullIslow = Repeated<Islow>::full;
    s->topLeft = TopLeft;
    s->beyondCorner = BeyondCorner;
    s->sized[3][3] = Islow;
}

// ... the half-scale kernel ...
template <IdctKernel Half, IdctKernel HalfCorner = Half, IdctKernel HalfLow = Half>
void useVectorHalf(IdctDsp* s) {
    s->scale2to1 = Repeated<Half>::resize;
    s->sized[2][2] = Half;
    s->halfCorner = HalfCorner;
    s->halfLow = HalfLow;
    // The MCU loop has its kernels compiled in as template arguments, so it must be instantiated
    // again here; otherwise whole-MCU calls would go on running the scalar ones. quarterHalfLowMcu
    // mixes kernels of two scales and is therefore left to makeForProcessor.
    s->halfMcu = halfCells<Half, HalfCorner>;
}

// ... and the quarter-scale kernel.
template <IdctKernel Quarter, IdctKernel QuarterLow = Quarter>
void useVectorQuarter(IdctDsp* s) {
    s->scale4to1 = Repeated<Quarter>::resize;
    s->sized[1][1] = Quarter;
    s->quarterLow = QuarterLow;
    s->quarterLowMcu = quarterCells<QuarterLow>;
}

// The scalar record with the entries the processor's vector kernels replace.
IdctDsp makeForProcessor(uint32_t features) {
    IdctDsp s = makeScalar();
#if KAVRO_VECTOR_KERNELS && (defined(__x86_64__) || defined(__i386__))
    // Only one branch runs, with the wider set tested first. Entries that neither branch touches,
    // such as dcOnly, scale8to1 and scale8to3, stay scalar.
    if ((features & kavro_platform::kCpuAvx2) != 0) {
        useVectorIslow<islowAvx2, islowTopLeftAvx2, islowBeyondCornerAvx2>(&s);
        useVectorHalf<halfAvx2, halfCornerAvx2, halfLowAvx2>(&s);
        useVectorQuarter<quarterAvx2, quarterLowAvx2>(&s);
        // Has to follow useVectorQuarter and useVectorHalf, which store the generic per-block
        // loops in quarterLowMcu and halfMcu.
        s.quarterLowMcu = quarterLowMcuAvx2;
        s.halfMcu = halfMcuAvx2;
        s.quarterHalfLowMcu = quarterHalfLowMcuAvx2;
        s.sized[3][2] = wide8x4Avx2;
        s.sized[2][1] = wide4x2Avx2;
    } else if ((features & kavro_platform::kCpuSse2) != 0) {
        useVectorIslow<islowSse2, islowTopLeftSse2, islowBeyondCornerSse2>(&s);
        useVectorHalf<halfSse2, halfCornerSse2, halfLowSse2>(&s);
        useVectorQuarter<quarterSse2, quarterLowSse2>(&s);
        s.quarterHalfLowMcu = quarterHalfLowCells<quarterLowSse2, halfLowSse2>;
        s.sized[3][2] = wide8x4Sse2;
    }
#elif KAVRO_VECTOR_KERNELS && (defined(__arm__) || defined(__aarch64__))
    if ((features & kavro_platform::kCpuNeon) != 0) {
        // With one template argument the defaults apply, so the corner and low variants are the
        // general kernel itself.
        useVectorIslow<islowNeon>(&s);
        useVectorHalf<halfNeon>(&s);
        useVectorQuarter<quarterNeon>(&s);
        s.quarterHalfLowMcu = quarterHalfLowCells<quarterNeon, halfNeon>;
        s.sized[3][2] = wide8x4Neon;
        s.sized[2][1] = wide4x2Neon;
    }
#else
    (void)features;
#endif
    return s;
}

// log2 of a cell side of 1, 2, 4 or 8; -1 for any other size.
int sideIndex(int32_t n) {
    switch (n) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        default: return -1;
    }
}

// 1088 / m for m = 1..1088 (the coefficient limits of quarterMultipliers), entry 0
// for m = 0.
struct CoefficientLimits {
    uint16_t of[kQuarterBound + 1];
    CoefficientLimits() {
        // A zero multiplier gives a zero product for any coefficient, so the limit is the largest
        // 16-bit value.
        of[0] = 65535;
        // The division rounds down, which keeps the product within the bound: m = 300 gives 3,
        // since 3 * 300 = 900 fits and 4 * 300 = 1200 does not.
        for (int32_t m = 1; m <= kQuarterBound; ++m) of[m] = static_cast<uint16_t>(kQuarterBound / m);
    }
};

}  // namespace

void quarterMultipliers(const int32_t* mult, uint16_t out[kQuarterWords]) {
    static const CoefficientLimits limits;
    // Of rows 0 to 4, the 2 x 2 transform reads only these three; rows 5 to 7 are zero in the
    // blocks these words serve.
    static const int kRows[3] = {0, 1, 3};
    for (int k = 0; k < 3; ++k)
        for (int u = 0; u < 8; ++u) {
            // Widened to 64 bits so that negating the smallest 32-bit value below cannot overflow.
            const int64_t m = mult[8 * kRows[k] + u];
            const int64_t saturated = m > 32767 ? 32767 : m < -32768 ? -32768 : m;
            out[8 * k + u] = static_cast<uint16_t>(saturated);
            const int64_t magnitude = m < 0 ? -m : m;
            // A multiplier beyond the bound gets limit 0, so only a zero coefficient passes. This
            // also covers every saturated multiplier: 40000 is stored as 32767, but its limit is
            // 0.
            out[24 + 8 * k + u] = magnitude > kQuarterBound ? 0 : limits.of[magnitude];
        }
    // Folding the constant into the multiplier gives the same result as cornerCell2x2, which
    // multiplies by it after dequantising, because unsigned products agree modulo 2^32. For
    // mult[8] = 16 the word is 475072, stored as 16320 in out[52] and 7 in out[53].
    const uint32_t corner[4] = {static_cast<uint32_t>(mult[0]), static_cast<uint32_t>(mult[1]),
                                static_cast<uint32_t>(mult[8]) * static_cast<uint32_t>(FIX_3_624509785),
                                static_cast<uint32_t>(mult[9]) * static_cast<uint32_t>(FIX_3_624509785)};
    for (int i = 0; i < 4; ++i) {
        out[48 + 2 * i] = static_cast<uint16_t>(corner[i]);
        out[49 + 2 * i] = static_cast<uint16_t>(corner[i] >> 16);
    }
}

void halfMultipliers(const int32_t* mult, uint16_t out[kHalfWords]) {
    for (int i = 0; i < 64; ++i) {
        const int32_t m = mult[i];
        out[i] = static_cast<uint16_t>(m > 32767 ? 32767 : m < -32768 ? -32768 : m);
    }
    // Copies from the words just written, so the corner is already saturated and this loop must
    // come second. For example, out[73] (v = 2, u = 1) repeats out[17].
    for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 4; ++u) out[64 + 4 * v + u] = out[8 * v + u];
}

// Ties the table's arrays to the word counts, since fillCellWords would write past a shorter
// array.
static_assert(sizeof(MultiplierTbl::quarterWords) == kQuarterWords * sizeof(uint16_t), "quarter words");
static_assert(sizeof(MultiplierTbl::halfWords) == kHalfWords * sizeof(uint16_t), "half words");

// The words are derived from `values`, so they must be filled again whenever those change.
void fillCellWords(MultiplierTbl* table) {
    quarterMultipliers(table->values, table->quarterWords);
    halfMultipliers(table->values, table->halfWords);
}

const IdctDsp& idctScalarDsp() {
    static const IdctDsp dsp = makeScalar();
    return dsp;
}

const IdctDsp& idctDsp() {
    // The features are read once, on the first call; a later change to them does not alter this
    // record.
    static const IdctDsp dsp = makeForProcessor(kavro_platform::kernelFeatures());
    return dsp;
}

// Builds a new record on each call. Masking with the processor's own features keeps a requested
// but absent instruction set from being chosen; 0 gives the scalar record.
IdctDsp idctDspFor(uint32_t features) { return makeForProcessor(features & kavro_platform::cpuFeatures()); }

IdctKernel sizedKernel(const IdctDsp& dsp, int32_t width, int32_t height) {
    const int i = sideIndex(width), j = sideIndex(height);
    // Null arises in two ways: a side that is not 1, 2, 4 or 8, or a valid pair without a kernel,
    // such as 8 x 2.
    return i < 0 || j < 0 ? nullptr : dsp.sized[i][j];
}

void chooseIdctSlots(JpegDecoder* d, bool scaling) {
    const IdctDsp& dsp = idctDsp();
    if (scaling) {
        // Here a slot is indexed by component, whereas without scaling it is indexed by a block's
        // last zigzag index.
        for (int c = 0; c < d->componentCount; ++c) {
            const ComponentInfo& comp = d->components[c];
            IdctKernel k = sizedKernel(dsp, comp.dctWidth, comp.dctHeight);
            if (k != nullptr) d->idctMethods[c] = k;
        }
        return;
    }
    const IdctKernel* table;
    int count = FENKJ_RESIZE_SLOTS;
    switch (d->scaleShift) {
        case 0:
            // The accurate table needs both the option and a frame kind of 1; markerRecord may be
            // null, so it is tested before it is read.
            table = (d->decInfo->options & KAVROFENK_OPT_ISLOW_TABLE) != 0 && d->markerRecord != nullptr &&
                            d->markerRecord->frameKind == 1
                        ? dsp.fullIslow
                        : dsp.full;
            count = FENKJ_IDCT_SLOTS;
            break;
        case 1: table = dsp.scale2to1; break;
        case 2: table = dsp.scale4to1; break;
        // Shift 3 serves both 3/8 and 1/8, and the numerator tells them apart.
        case 3: table = d->scaleNumerator == 3 ? dsp.scale8to3 : dsp.scale8to1; break;
        // The 1/16 and smaller scales decode DC values only; their slots get the 1x1
        // kernel so that no slot a decoder may index is ever empty.
        default: table = dsp.scale8to1; break;
    }
    for (int i = 0; i < count; ++i) d->idctMethods[i] = table[i];
    // At full size every slot holds the accurate kernel; each slot takes its variant
    // for blocks of the slot's extent.
    if (d->scaleShift == 0) {
        // The three assignments split the slots by last index without a gap: 0 takes dcOnly, 1 to
        // 9 topLeft, and 10 onwards beyondCorner. They must follow the table copy, which would
        // overwrite them.
        d->idctMethods[0] = dsp.dcOnly;
        for (uint32_t i = 1; i <= kTopLeftLastIndex; ++i) d->idctMethods[i] = dsp.topLeft;
        for (uint32_t i = kTopLeftLastIndex + 1; i < FENKJ_IDCT_SLOTS; ++i) d->idctMethods[i] = dsp.beyondCorner;
    }
}

}  // namespace kavro_idct
