// Entropy side of a scan's set-up: the Huffman decoder record, the MCU geometry of
// the scan, the block-to-component map and the derived tables of the tables the scan
// uses; and the per-iMCU-row reset of the controller.
#include "jpeg/control/control_internal.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/control/control.h"
#include "jpeg/entropy/entropy.h"

#include <cstring>

using namespace kavro_jpeg;

namespace {

constexpr int kOk = FENKJ_STATUS_OK;
constexpr int kError = FENKJ_STATUS_ERROR;

// Strict checks of FENKJ_SetupScan; the mid-point twin trusts its caller and uses the
// sequential tables already in place.
struct Mode {
    bool strict;
};

bool progressive(const JpegDecoder* d) { return d->markerRecord != nullptr && d->markerRecord->frameKind == 2; }

// A sequential scan's component without a quantisation table in its slot: with slot
// 0 filled that is refused; otherwise the lowest filled slot among 1..3 is copied
// into every slot below it.
int quantFallback(JpegDecoder* d, const ComponentInfo* c) {
    if (d->quantTables[c->quantSelector] != nullptr) return kOk;
    if (d->quantTables[0] != nullptr) return kError;
    int lowest = -1;
    for (int i = 1; i <= 3 && lowest < 0; ++i)
        if (d->quantTables[i] != nullptr) lowest = i;
    if (lowest < 0) return kError;
    for (int i = lowest - 1; i >= 0; --i) {
        auto* t = static_cast<QuantTbl*>(FENK_FakeMalloc(d, sizeof(QuantTbl)));
        if (t == nullptr) return kError;
        std::memcpy(t, d->quantTables[i + 1], sizeof(QuantTbl));
        d->quantTables[i] = t;
    }
    return kOk;
}

// Builds the derived tables one scan component decodes with. A sequential scan needs
// both; a progressive DC first scan only its DC table, a DC refinement none and an
// AC scan only its AC table. Progressive scans get tables of their own, so a scan that
// is resumed later still finds the tables it was set up with.
// A sequential table that an earlier component of the scan (`position` components
// before this one) already built is not built again.
int buildTables(JpegDecoder* d, ComponentInfo* c, Mode mode, uint32_t position = 0) {
    EntropyDecoder* e = d->entropy;
    if (!progressive(d)) {
        if (!mode.strict) return kOk;
        bool dcBuilt = false, acBuilt = false;
        for (uint32_t k = 0; k < position && k < FENKJ_MAX_COMPONENTS; ++k) {
            const ComponentInfo* o = d->scanComponents[k];
            if (o == nullptr) continue;
            dcBuilt = dcBuilt || o->dcSelector == c->dcSelector;
            acBuilt = acBuilt || o->acSelector == c->acSelector;
        }
        if (!dcBuilt && FENKJ_PrepareDerivedTbl(d, 1, c->dcSelector, &e->dcTables[c->dcSelector], e) != kOk)
            return kError;
        if (!acBuilt && FENKJ_PrepareDerivedTbl(d, 0, c->acSelector, &e->acTables[c->acSelector], e) != kOk)
            return kError;
        return kOk;
    }
    if (d->ss == 0) {
        if (d->ah == 0 && FENKJ_P_PrepareDerivedTbl(d, 1, c->dcSelector, &e->dcTables[c->dcSelector], e) != kOk)
            return kError;
        return kOk;
    }
    return FENKJ_P_PrepareDerivedTbl(d, 0, c->acSelector, &e->acTables[c->acSelector], e) == kOk ? kOk : kError;
}

// Appends a scan component's blocks to the MCU (per-block tables, map entry slot).
bool appendBlocks(JpegDecoder* d, const ComponentInfo* c, uint32_t slot) {
    EntropyDecoder* e = d->entropy;
    uint32_t first = d->blocksPerMcu;
    if (first + c->mcuBlockCount > FENKJ_MAX_BLOCKS_IN_MCU) return false;
    for (uint32_t k = 0; k < c->mcuBlockCount; ++k) {
        uint32_t b = first + k;
        e->blockDcTables[b] = e->dcTables[c->dcSelector & 3];
        e->blockAcTables[b] = e->acTables[c->acSelector & 3];
        e->blockSkipTables[b] = e->skipTables[c->acSelector & 3];
        d->blockComponent[b] = slot;
    }
    d->blocksPerMcu = static_cast<uint8_t>(first + c->mcuBlockCount);
    return true;
}

void copyBaseTables(JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    const JpegDecoder* base = ctx != nullptr ? ctx->jpegState : nullptr;
    if (base == nullptr || base == d || base->entropy == nullptr) return;
    for (int i = 0; i < 4; ++i) {
        d->entropy->dcTables[i] = base->entropy->dcTables[i];
        d->entropy->acTables[i] = base->entropy->acTables[i];
        d->entropy->skipTables[i] = base->entropy->skipTables[i];
    }
}

// The one-component geometry: one block per MCU, the component's block grid.
int singleComponentGeometry(JpegDecoder* d, ComponentInfo* c, Mode mode) {
    d->mcusPerRow = c->widthInBlocks;
    d->mcuRows = c->heightInBlocks;
    c->mcuBlocksWide = c->mcuBlocksHigh = c->mcuBlockCount = 1;
    c->mcuSampleWidth = 8;
    c->lastColWidth = 1;
    if (c->v == 0) {
        if (mode.strict) return kError;
        c->lastRowHeight = 1;
    } else {
        c->lastRowHeight = c->heightInBlocks % c->v;
        if (c->lastRowHeight == 0) c->lastRowHeight = c->v;
    }
    return kOk;
}

int setupScan(JpegDecoder* d, Mode mode) {
    if (d->scanCount != 0 && d->entropy != nullptr) {
        EntropyDecoder* e = d->entropy;
        e->insufficient = 0;
        e->restartsToGo = 0;
        e->bitBuffer = 0;
        e->bitCount = 0;
    } else if (d->entropy == nullptr) {
        d->entropy = static_cast<EntropyDecoder*>(FENK_FakeMalloc(d, sizeof(EntropyDecoder)));
        if (d->entropy == nullptr) return kError;
        std::memset(d->entropy, 0, sizeof(EntropyDecoder));
    } else {
        // A record set up again from the start keeps the tables it holds (the skip
        // tables are released through it).
        EntropyDecoder keep = *d->entropy;
        std::memset(d->entropy, 0, sizeof(EntropyDecoder));
        std::memcpy(d->entropy->dcTables, keep.dcTables, sizeof(keep.dcTables));
        std::memcpy(d->entropy->acTables, keep.acTables, sizeof(keep.acTables));
        std::memcpy(d->entropy->skipTables, keep.skipTables, sizeof(keep.skipTables));
        std::memcpy(d->entropy->skipTableCopies, keep.skipTableCopies, sizeof(keep.skipTableCopies));
    }
    EntropyDecoder* e = d->entropy;
    d->eobRun = 0;
    d->blocksPerMcu = 0;
    const uint32_t ns = d->scanComponentCount;
    if (ns < 1 || ns > 4) return kError;

    if (ns == 1 && progressive(d)) {
        ComponentInfo* c = d->firstScanComponents == 1 ? d->scanComponents[0]
                                                       : d->scanComponents[d->lastScanComponent & 3];
        if (c == nullptr) c = d->scanComponents[0];
        if (c == nullptr) return kError;
        if (singleComponentGeometry(d, c, Mode{true}) != kOk) return kError;
        if (c->quantSelector > 3 || d->quantTables[c->quantSelector] == nullptr) return kError;
        c->quantTable = d->quantTables[c->quantSelector];
        if (buildTables(d, c, mode) != kOk) return kError;
        d->blocksPerMcu = 0;
        if (!appendBlocks(d, c, 0)) return kError;
        d->blockComponent[0] = c->index;
        e->restartsToGo = static_cast<int32_t>(d->restartInterval);
        return kOk;
    }

    const bool shared = d->cloneLevel == 2;
    if (ns == 1) {
        ComponentInfo* c = d->scanComponents[0];
        if (c == nullptr) return kError;
        if (shared) {
            d->mcusPerRow = c->widthInBlocks;
            d->mcuRows = c->heightInBlocks;
            copyBaseTables(d);
        } else {
            if (singleComponentGeometry(d, c, mode) != kOk) return kError;
            if (c->quantSelector > 3) {
                if (mode.strict) return kError;
            } else {
                if (quantFallback(d, c) != kOk) return kError;
                c->quantTable = d->quantTables[c->quantSelector];
            }
            if (buildTables(d, c, mode) != kOk) return kError;
        }
        if (!appendBlocks(d, c, 0)) return kError;
        e->restartsToGo = static_cast<int32_t>(d->restartInterval);
        return kOk;
    }

    if (d->mcuWidth == 0 || d->mcuHeight == 0) return kError;
    d->mcusPerRow = static_cast<uint32_t>(ceilDiv(d->frameWidth, d->mcuWidth));
    d->mcuRows = static_cast<uint32_t>(ceilDiv(d->frameHeight, d->mcuHeight));
    if (shared) copyBaseTables(d);
    for (uint32_t i = 0; i < ns; ++i) {
        ComponentInfo* c = d->scanComponents[i];
        if (c == nullptr) return kError;
        if (!shared) {
            c->mcuBlocksWide = c->h;
            c->mcuBlocksHigh = c->v;
            c->mcuBlockCount = static_cast<uint32_t>(c->h) * c->v;
            c->mcuSampleWidth = d->dctScaling ? c->h * static_cast<uint32_t>(c->dctWidth) : 8u * c->h;
            if (mode.strict && (i >= d->componentCount || d->components[i].v < c->v)) return kError;
            if (c->h == 0 || c->v == 0) return kError;
            c->lastColWidth = c->widthInBlocks % c->h;
            if (c->lastColWidth == 0) c->lastColWidth = c->h;
            c->lastRowHeight = c->heightInBlocks % c->v;
            if (c->lastRowHeight == 0) c->lastRowHeight = c->v;
            if (c->quantSelector > 3) {
                if (mode.strict) return kError;
            } else if (!progressive(d)) {
                if (quantFallback(d, c) != kOk) return kError;
                c->quantTable = d->quantTables[c->quantSelector];
            } else {
                c->quantTable = d->quantTables[c->quantSelector];
            }
            if (buildTables(d, c, mode, i) != kOk) return kError;
        }
        if (!appendBlocks(d, c, i)) return kError;
    }
    e->restartsToGo = static_cast<int32_t>(d->restartInterval);
    return kOk;
}

}  // namespace

extern "C" {

int FENKJ_SetupScan(JpegDecoder* decoder) { return decoder != nullptr ? setupScan(decoder, Mode{true}) : kError; }

int FENKJ_SetupScanForMidPoint(JpegDecoder* decoder) {
    return decoder != nullptr ? setupScan(decoder, Mode{false}) : kError;
}

void FENKJ_SetupiMcu(JpegDecoder* d) {
    iMcuController* ic = d->imcu;
    if (ic == nullptr) return;
    if (d->scanComponentCount >= 2) {
        ic->mcuRowsPerIMcu = 1;
    } else {
        const ComponentInfo* c = d->scanComponents[0];
        uint32_t v = c != nullptr ? c->v : 1;
        bool last = d->iMcuRows == 0 || d->inputiMcuRow >= d->iMcuRows - 1;
        ic->mcuRowsPerIMcu = (last && c != nullptr) ? c->lastRowHeight : v;
    }
    ic->resumeColumn = 0;
    ic->mcuRow = 0;
}

}  // extern "C"
