// Teardown of a JPEG decoder state: releases every block the state owns (a region
// clone leaves its base's tables alone) and clears the pointers, so a second call
// does nothing. The record itself and the stream buffer belong to the caller.
#include "jpeg/common/constant_tables.h"
#include "jpeg/common/aligned_alloc.h"
#include "jpeg/control/control.h"
#include "jpeg/control/iter.h"

namespace {

template <class T>
void fakeFree(T*& p) {
    FENK_FakeFree(p);
    p = nullptr;
}

template <class T>
void osFree(T*& p) {
    KAVROFENK_OsFree(p);
    p = nullptr;
}

// The range tables are used through a pointer 256 bytes into their block.
void freeRangeTable(uint8_t*& table) {
    if (table == nullptr) return;
    KAVROFENK_OsFree(table - FENKJ_RANGE_TABLE_OFFSET);
    table = nullptr;
}

void releaseOutputStage(JpegDecoder* d, bool owned) {
    MainBuffer* main = d->mainBuffer;
    Upsampler* up = d->upsampler;
    ComponentInfo* comps = d->components;
    int count = d->componentCount <= FENKJ_MAX_COMPONENTS ? d->componentCount : FENKJ_MAX_COMPONENTS;
    for (int c = count - 1; c >= 0; --c) {
        if (comps != nullptr && owned) fakeFree(comps[c].multipliers);
        // A clone's own multipliers in its copy of the component records.
        if (comps != nullptr && !owned && comps == d->componentsCopy && c < 32 && (d->ownedMultipliers & (1u << c)) != 0) {
            fakeFree(comps[c].multipliers);
            comps[c].multipliers = nullptr;
        }
        if (main != nullptr) {
            FENKJ_FreeSampleArry(main->sampleRows[c], main->alignOffset[c]);
            main->sampleRows[c] = nullptr;
            fakeFree(main->pointerBlocks[c]);
        }
        if (up != nullptr && up->colorBuf[c] != nullptr && comps != nullptr && comps[c].needed) {
            FENKJ_FreeSampleArry(up->colorBuf[c], 0);
            up->colorBuf[c] = nullptr;
        }
    }
    if (main != nullptr) {
        fakeFree(main->pointerLists[0]);
        main->pointerLists[1] = nullptr;
        fakeFree(d->mainBuffer);
    }
    if (up != nullptr) KAVROFENK_OsFree(up->skipSink);
    fakeFree(d->upsampler);
}

}  // namespace

extern "C" {

void FENKJ_DeleteDecoderInfo(JpegDecoder* d) {
    if (d == nullptr) return;
    bool owned = d->cloneLevel < 2;

    osFree(d->dcAccumulator);
    // A region clone reads its base's snapshot tables; only their owner frees them.
    if (owned) {
        _deleteEntropyState(d);
        _deleteEntropyStateForProg(d);
    }
    osFree(d->auxTable);

    releaseOutputStage(d, owned);

    if (d->entropy != nullptr) {
        for (int i = 0; i < 4; ++i) {
            if (owned) FENK_FakeFree(d->entropy->skipTables[i]);
            d->entropy->skipTables[i] = nullptr;
            d->entropy->skipTableCopies[i] = nullptr;
        }
        fakeFree(d->entropy);
    }

    int32_t tables = d->huffmanAllocationCount;
    for (int32_t i = 0; i < FENKJ_ALLOCATION_SLOTS; ++i) {
        if (owned && i < tables) FENK_FakeFree(d->huffmanAllocations[i]);
        d->huffmanAllocations[i] = nullptr;
    }
    d->huffmanAllocationCount = 0;
    int32_t blocks = d->allocationCount;
    for (int32_t i = 0; i < FENKJ_ALLOCATION_SLOTS; ++i) {
        if (owned && i < blocks) FENK_FakeFree(d->allocations[i]);
        d->allocations[i] = nullptr;
    }
    d->allocationCount = 0;
    for (int i = 0; i < 4; ++i) {
        d->dcTables[i] = nullptr;
        d->acTables[i] = nullptr;
    }

    if (d->imcu != nullptr) {
        fakeFree(d->imcu->coefficientBuffer);
        fakeFree(d->imcu);
    }

    fakeFree(d->markerRecord);
    for (int i = 0; i < 4; ++i) {
        if (owned) FENK_FakeFree(d->quantTables[i]);
        d->quantTables[i] = nullptr;
    }

    // The chroma clamp table is a block of its own only with the alternative range
    // (otherwise the pointer is the range table's).
    if (d->chromaRangeLimit != d->rangeLimit) {
        if (owned) freeRangeTable(d->chromaRangeLimit);
        d->chromaRangeLimit = nullptr;
    }
    // The sample clamp table is shared by every decoder: never freed.
    d->rangeLimit = nullptr;
    d->chromaRangeLimit = nullptr;

    fakeFree(d->outputDrivers);
    if (d->componentsCopy != nullptr) {
        if (d->components == d->componentsCopy) d->components = nullptr;
        fakeFree(d->componentsCopy);
    }
    if (owned) FENK_FakeFree(d->components);
    d->components = nullptr;
    for (int i = 0; i < 4; ++i) d->scanComponents[i] = nullptr;

    osFree(d->accumRows[0]);
    osFree(d->accumRows[1]);
    fakeFree(d->coefficientBlock);
    for (int i = 0; i < 4; ++i) d->coefficientPlanes[i] = nullptr;
    osFree(d->auxBlock);

    int32_t scans = d->scanCount < FENKJ_MAX_SCANS ? d->scanCount : FENKJ_MAX_SCANS;
    for (int32_t i = 0; i < scans; ++i) osFree(d->scanInfos[i]);
    kavro_jpeg::releaseIterRecord(d);
}

// Teardown of a region clone together with what it shares with its base: only
// sound when the base is discarded with it (the library itself ends clones with
// FENKJ_DeleteDecoderInfo after detaching the shared snapshot tables).
void FENKJ_RegionDeleteDecoderInfo(JpegDecoder* d) {
    if (d == nullptr) return;
    for (int32_t i = 0; i < FENKJ_ALLOCATION_SLOTS; ++i) d->huffmanAllocations[i] = nullptr;
    for (int i = 0; i < 4; ++i) {
        d->dcTables[i] = nullptr;
        d->quantTables[i] = nullptr;
        d->scanComponents[i] = nullptr;
    }
    _deleteEntropyState(d);
    d->cloneLevel = 0;
    FENKJ_DeleteDecoderInfo(d);
}

}  // extern "C"
