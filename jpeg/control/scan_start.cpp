// Start-of-pass set-up: the scan's entropy side, the quality clamp, every
// component's quantisation and multiplier tables, the sample clamp tables, the
// iMCU-row controller and the routines the drivers call.
#include "jpeg/control/control_internal.h"
#include "jpeg/common/constant_tables.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/control/control.h"
#include "jpeg/entropy/entropy.h"
#include "jpeg/idct/idct_dsp.h"

#include <cstring>

using namespace kavro_jpeg;

namespace {

constexpr int kOk = FENKJ_STATUS_OK;
constexpr int kError = FENKJ_STATUS_ERROR;

void qualityClamp(JpegDecoder* d) {
    if (d->decodeMode != KAVROFENK_MODE_QUALITY_CLAMP || d->components == nullptr) return;
    const QuantTbl* q = d->components[0].quantTable;
    if (q == nullptr) return;
    for (int k = 63; k >= 1; --k)
        if (2u * q->values[k] < FENKJ_QUALITY85_LUMA[k]) d->qualityClamp = 1;
}

// The component's quantisation table: its own, else the table its selector names,
// else a new quality-85 table in that slot (luminance for component 0). An existing
// table of another component is never overwritten.
QuantTbl* tableOf(JpegDecoder* d, ComponentInfo* c, int index) {
    if (c->quantTable != nullptr) return c->quantTable;
    uint32_t slot = c->quantSelector & 3;
    if (d->quantTables[slot] == nullptr) {
        if (d->cloneLevel == 2) return nullptr;
        auto* t = static_cast<QuantTbl*>(FENK_FakeMalloc(d, sizeof(QuantTbl)));
        if (t == nullptr) return nullptr;
        std::memset(t, 0, sizeof(*t));
        const uint16_t* q85 = index == 0 ? FENKJ_QUALITY85_LUMA : FENKJ_QUALITY85_CHROMA;
        for (int k = 0; k < 64; ++k) t->values[k] = q85[k];
        d->quantTables[slot] = t;
    }
    c->quantTable = d->quantTables[slot];
    return c->quantTable;
}

int componentTables(JpegDecoder* d) {
    if (d->components == nullptr) return kError;
    EntropyDecoder* e = d->entropy;
    const bool sequential = d->markerRecord != nullptr && d->markerRecord->frameKind == 1;
    int nextBlock = d->blocksPerMcu;
    for (int ci = d->componentCount - 1; ci >= 0; --ci) {
        ComponentInfo* c = &d->components[ci];
        QuantTbl* q = tableOf(d, c, ci);
        if (q == nullptr) return kError;
        // A region clone computes its own multipliers (its scale may differ): the
        // base's tables are read by other clones at the same time.
        const JpegDecoder* base = d->cloneLevel == 2 && d->decInfo != nullptr ? d->decInfo->jpegState : nullptr;
        const bool copied = d->componentsCopy != nullptr && d->components == d->componentsCopy && ci < 32;
        const bool own = copied && (d->ownedMultipliers & (1u << ci)) != 0;
        if (c->multipliers == nullptr || (copied && !own)) {
            c->multipliers = static_cast<MultiplierTbl*>(FENK_FakeMalloc(d, sizeof(MultiplierTbl)));
            if (c->multipliers == nullptr) return kError;
            if (copied) d->ownedMultipliers |= 1u << ci;
        }
        int32_t* m = c->multipliers->values;
        if (d->scaleNumerator == 3) {
            for (int k = 0; k < 64; ++k) m[k] = (static_cast<int32_t>(FENKJ_AAN_SCALES[k]) * q->values[k]) >> 2;
        } else {
            for (int k = 0; k < 64; ++k) m[k] = q->values[k];
        }
        kavro_idct::fillCellWords(c->multipliers);
        if (d->scaleShift == 0 && sequential && d->qualityClamp) {
            // The clamp ratios live in the quantisation table, which a clone shares with
            // its base: a base in the same mode computed them at its own set-up.
            const bool computed = base != nullptr && base->qualityClamp != 0;
            const uint16_t* q85 = ci == 0 ? FENKJ_QUALITY85_LUMA : FENKJ_QUALITY85_CHROMA;
            for (int z = 63; z >= 1 && !computed; --z) {
                int k = FENKJ_NATURAL_ORDER[z];
                q->clampRatios[z] = q->values[k] < q85[k] ? static_cast<int32_t>((uint32_t{q->values[k]} << 13) / q85[k])
                                                          : 8192;
            }
            // Per-block tables from the last block of the MCU downward.
            for (uint32_t k = 0; k < c->mcuBlockCount && nextBlock > 0; ++k) {
                --nextBlock;
                e->blockMultipliers[nextBlock] = c->multipliers;
                e->blockRatios[nextBlock] = q->clampRatios;
            }
        }
    }
    return kOk;
}

int rangeTables(JpegDecoder* d) {
    if (d->cloneLevel == 2) {
        const JpegDecoder* base = d->decInfo != nullptr ? d->decInfo->jpegState : nullptr;
        if (base == nullptr || base->rangeLimit == nullptr) return kError;
        d->rangeLimit = base->rangeLimit;
        d->chromaRangeLimit = base->chromaRangeLimit;
        return kOk;
    }
    // The sample clamp table is the process's one constant table.
    if (d->rangeLimit == nullptr) d->rangeLimit = sharedSampleClampTable();
    const bool alternative = d->decInfo != nullptr && (d->decInfo->options & KAVROFENK_OPT_ALT_CHROMA_RANGE) != 0;
    if (alternative) {
        if (d->chromaRangeLimit == nullptr || d->chromaRangeLimit == d->rangeLimit) {
            auto* block = static_cast<uint8_t*>(KAVROFENK_OsMalloc(FENKJ_RANGE_TABLE_BYTES));
            if (block == nullptr) return kError;
            FENKJ_FillChromaRangeTbl(block);
            d->chromaRangeLimit = block + FENKJ_RANGE_TABLE_OFFSET;
        }
    } else {
        d->chromaRangeLimit = d->rangeLimit;
    }
    return kOk;
}

int controller(JpegDecoder* d) {
    if (d->imcu == nullptr) {
        d->imcu = static_cast<iMcuController*>(FENK_FakeMalloc(d, sizeof(iMcuController)));
        if (d->imcu == nullptr) return kError;
        std::memset(d->imcu, 0, sizeof(iMcuController));
    }
    iMcuController* ic = d->imcu;
    ic->resumeColumn = 0;
    ic->mcuRow = 1;
    if (ic->coefficientBuffer == nullptr) {
        size_t bytes = FENKJ_MAX_BLOCKS_IN_MCU * 64 * sizeof(int16_t);
        ic->coefficientBuffer = static_cast<int16_t*>(FENK_FakeMalloc(d, bytes));
        if (ic->coefficientBuffer == nullptr) return kError;
        std::memset(ic->coefficientBuffer, 0, bytes);
    }
    for (int b = 0; b < FENKJ_MAX_BLOCKS_IN_MCU; ++b) ic->blocks[b] = ic->coefficientBuffer + 64 * b;
    return kOk;
}

// The iMCU-row decoder, band engine and MCU decoder slots for the per-component DCT
// flag, the region map and the scale shift. At full size the fast slot takes the full
// MCU decoder (the half-scale decoder drops coefficients past zigzag position 18);
// shifts 4 to 6 leave the slots as they are (no decoder of these shifts uses them).
void installRoutines(JpegDecoder* d) {
    iMcuController* ic = d->imcu;
    const bool map = d->decInfo != nullptr && d->decInfo->regionMap != nullptr;
    const uint32_t s = d->scaleShift;
    McuDecodeFn* slots = d->mcuDecoders;
    if (d->dctScaling) {
        ic->bandEngine = FENKJ_PartialDecompressOnepass;
        ic->decodeRow = map ? FENKJ_RegionDecompressOnepass : FENKJ_DecompressOnepass;
        static const McuDecodeFn kFast[4] = {FENKJ_DecodeMcu, FENKJ_DecodeMcu_2to1, FENKJ_DecodeMcu_4to1,
                                             FENKJ_DecodeMcu_8to1};
        static const McuDecodeFn kFirst[4] = {FENKJ_DecodeMcuRegion, FENKJ_DecodeMcu_2to1Region,
                                              FENKJ_DecodeMcu_4to1Region, FENKJ_DecodeMcu_8to1Region};
        if (s <= 3) {
            if (map) {
                slots[FENKJ_MCU_FIRST_COLUMN] = kFirst[s];
                slots[FENKJ_MCU_CAREFUL] = FENKJ_DecodeMcuRegion;
            } else {
                slots[FENKJ_MCU_CAREFUL] = FENKJ_DecodeMcu;
            }
            slots[FENKJ_MCU_FAST] = kFast[s];
        }
        return;
    }
    ic->bandEngine = FENKJ_PartialDecodeSingleiMcuResizeNto1;
    static const iMcuDecodeFn kPlain[4] = {nullptr, FENKJ_DecodeSingleiMcuResize2to1,
                                           FENKJ_DecodeSingleiMcuResize4to1, FENKJ_DecodeSingleiMcuResize8to1};
    static const iMcuDecodeFn kRegion[4] = {FENKJ_RegionDecodeSingleiMcu, FENKJ_RegionDecodeSingleiMcuResize2to1,
                                            FENKJ_RegionDecodeSingleiMcuResize4to1,
                                            FENKJ_RegionDecodeSingleiMcuResize8to1};
    if (s <= 3) {
        iMcuDecodeFn f = map ? kRegion[s] : kPlain[s];
        // 3/8 from a map: the generic region engine with the 3/8 parameter set.
        if (map && s == 3 && d->scaleNumerator == 3) f = regionThreeEighthsRow;
        if (f != nullptr) ic->decodeRow = f;
    } else if (map && s < FENKJ_RESIZE_SLOTS) {
        // Region rows from a map at 1/16 to 1/64 (the region driver calls the slot at
        // every shift).
        ic->decodeRow = pRegionDecodingResize[s];
    }
}

int initDecBeforeScan(JpegDecoder* d, bool midPoint) {
    int r = midPoint ? FENKJ_SetupScanForMidPoint(d) : FENKJ_SetupScan(d);
    if (r != kOk) return r;
    qualityClamp(d);
    if (componentTables(d) != kOk) return kError;
    if (d->scanCount == 0) {
        if (rangeTables(d) != kOk) return kError;
        if (controller(d) != kOk) return kError;
    }
    if (d->imcu == nullptr) return kError;
    installRoutines(d);
    d->inputiMcuRow = 0;
    FENKJ_SetupiMcu(d);
    return kOk;
}

}  // namespace

extern "C" {

int FENKJ_InitDecBeforeScan(JpegDecoder* decoder) {
    return decoder != nullptr ? initDecBeforeScan(decoder, false) : kError;
}

int FENKJ_InitDecBeforeScanForMidPoint(JpegDecoder* decoder) {
    return decoder != nullptr ? initDecBeforeScan(decoder, true) : kError;
}

}  // extern "C"
