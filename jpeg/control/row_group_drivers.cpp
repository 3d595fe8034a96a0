// Row-group drivers: each call either decodes the next iMCU row into the main buffer
// or hands decoded row groups on to upsampling and output. Two lists of row pointers
// per component keep the row groups around the current one addressable; the bottom
// of the image repeats its last row, and the last row group of an iMCU row is held
// back until the next row is decoded.
#include "jpeg/common/mode_capability.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/control.h"
#include "jpeg/output/output.h"
#include "codec/last_error.h"

#include <iterator>

using namespace kavro_jpeg;

namespace {

constexpr int kFull = FENKJ_STATUS_ROWS_FULL;
constexpr int kRowDone = FENKJ_STATUS_ROW_DONE;
constexpr int kScanDone = FENKJ_STATUS_SCAN_DONE;
constexpr int kInputShort = FENKJ_STATUS_INPUT_SHORT;
constexpr int kError = FENKJ_STATUS_ERROR;
constexpr uint32_t kGroups = 8;  // row groups per iMCU row

uint8_t*** currentList(MainBuffer* mb) { return mb->pointerLists[mb->listSelector & 1]; }

// The last real sample row of each component is repeated over the rows below it.
void bottomRepeat(JpegDecoder* d) {
    MainBuffer* mb = d->mainBuffer;
    uint8_t*** list = currentList(mb);
    for (int c = d->componentCount - 1; c >= 0; --c) {
        const ComponentInfo* comp = &d->components[c];
        const uint32_t v = comp->v;
        if (v == 0 || list[c] == nullptr) continue;
        uint32_t rowsLeft = comp->downsampledHeight % (kGroups * v);
        if (rowsLeft == 0) rowsLeft = kGroups * v;
        if (c == 0) mb->rowGroupsAvail = (rowsLeft - 1) / v + 1;
        uint8_t** rows = list[c];
        for (uint32_t i = 0; i < 2 * v; ++i) rows[rowsLeft + i] = rows[rowsLeft - 1];
    }
}

// After the first iMCU row: the row group above the next row's first group is the
// last group of this one, in both lists.
void wrapAround(JpegDecoder* d) {
    MainBuffer* mb = d->mainBuffer;
    for (int c = 0; c < d->componentCount; ++c) {
        const int32_t v = d->components[c].v;
        for (int l = 0; l < 2; ++l) {
            uint8_t** rows = mb->pointerLists[l] != nullptr ? mb->pointerLists[l][c] : nullptr;
            if (rows == nullptr) continue;
            for (int32_t i = 0; i < v; ++i) {
                rows[i - v] = rows[9 * v + i];
                rows[10 * v + i] = rows[i];
            }
        }
    }
}

bool progressStopped(JpegDecoder* d) {
    return d->progressFn != nullptr && d->progressFn(d->decInfo, d->outputRowCounter) == 0;
}

// The context states shared by the three-state drivers; `status` is that of the
// decode step (0 when the buffer was already full).
int handOn(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail, int status) {
    MainBuffer* mb = d->mainBuffer;
    switch (mb->contextState) {
        case 2:
            FENKJ_SetupUpsample(d, out, counter, avail);
            if (mb->rowGroupCount < mb->rowGroupsAvail) return kFull;
            mb->contextState = 0;
            if (*counter >= avail) return kFull;
            [[fallthrough]];
        case 0:
            mb->rowGroupCount = 0;
            mb->rowGroupsAvail = kGroups - 1;
            if (mb->iMcuRowCount == d->iMcuRows) bottomRepeat(d);
            mb->contextState = 1;
            [[fallthrough]];
        case 1:
            FENKJ_SetupUpsample(d, out, counter, avail);
            if (mb->rowGroupCount < mb->rowGroupsAvail) return kFull;
            if (mb->iMcuRowCount == 1) wrapAround(d);
            mb->listSelector ^= 1;
            mb->bufferFull = 0;
            mb->rowGroupCount = kGroups + 1;
            mb->rowGroupsAvail = kGroups + 2;
            mb->contextState = 2;
            return status;
        default: return status;
    }
}

// The hand-on of the one-state drivers (no postponed row group).
int handOnDirect(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail, int status, bool skip) {
    MainBuffer* mb = d->mainBuffer;
    if (skip) FENKJ_SkipRowUpsample(d, out, counter, avail);
    else FENKJ_SetupUpsample(d, out, counter, avail);
    if (mb->rowGroupCount < mb->rowGroupsAvail) return kFull;
    if (mb->iMcuRowCount == 1) wrapAround(d);
    mb->listSelector ^= 1;
    mb->bufferFull = 0;
    mb->rowGroupCount = kGroups + 1;
    mb->rowGroupsAvail = kGroups + 2;
    return status;
}

void startRow(JpegDecoder* d) {
    MainBuffer* mb = d->mainBuffer;
    ++mb->iMcuRowCount;
    mb->rowGroupCount = 0;
    mb->rowGroupsAvail = kGroups - 1;
    if (mb->iMcuRowCount == d->iMcuRows) bottomRepeat(d);
}

// An iMCU row the input ran short in ends the decode: the data is truncated.
int decodeFailed(int status) {
    if (status == kInputShort) kavroSetError(KAVROFENK_ERR_TRUNCATED);
    return kError;
}

bool usable(const JpegDecoder* d) {
    return d != nullptr && d->mainBuffer != nullptr && d->components != nullptr && d->decInfo != nullptr &&
           d->mainBuffer->pointerLists[0] != nullptr;
}

// The checks of a partial decode before a row group: the other thread's status, then
// the end of the region (rows below it, or all its rows written); 101 ends the band,
// 0 goes on.
int partialChecks(JpegDecoder* d) {
    const DecInfo* ctx = d->decInfo;
    d->iMcuRowsDone = d->mainBuffer->iMcuRowCount;
    (void)FENKJ_CheckOtherThreadStatus(d);
    if (d->oneToOne && d->outputRow > ctx->regionY + ctx->regionHeight - 1) return kScanDone;
    if (static_cast<int64_t>(d->regionRowsWritten) >= ctx->regionHeight) return kScanDone;
    return 0;
}

// The three-state drivers: `step` decodes (or passes over) the next iMCU row and
// returns its status, kEndNow to end the band before it.
constexpr int kEndNow = -1;

// After the input ran short: the row group of the last complete iMCU row that is still
// held back goes on to the output (those rows are decoded whole), then the decode fails.
int handOnBeforeFailing(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail) {
    MainBuffer* mb = d->mainBuffer;
    if (mb->contextState != 2 || mb->rowGroupCount >= mb->rowGroupsAvail) return kError;
    FENKJ_SetupUpsample(d, out, counter, avail);
    return mb->rowGroupCount < mb->rowGroupsAvail ? kFull : kError;
}

template <class Step>
int threeState(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail, Step step) {
    if (!usable(d)) return kError;
    MainBuffer* mb = d->mainBuffer;
    if (mb->inputEnded != 0) return handOnBeforeFailing(d, out, counter, avail);
    int status = kFull;
    if (mb->bufferFull == 0) {
        if (progressStopped(d)) return kError;
        int r = step(d);
        if (r == kEndNow) return kScanDone;
        if (r == kInputShort) {
            decodeFailed(r);
            mb->inputEnded = 1;
            return handOnBeforeFailing(d, out, counter, avail);
        }
        if (r == kError) return kError;
        mb->bufferFull = 1;
        ++mb->iMcuRowCount;
        status = r;
    }
    return handOn(d, out, counter, avail, status);
}

// The one-state drivers whose decode step has no early end: decode the next iMCU
// row when the buffer is empty, then hand on (or pass over) its row groups.
template <class Step>
int oneState(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail, bool skip, Step step) {
    if (!usable(d)) return kError;
    MainBuffer* mb = d->mainBuffer;
    int status = kFull;
    if (mb->bufferFull == 0) {
        if (progressStopped(d)) return kError;
        int r = step(d);
        mb->bufferFull = 1;
        if (r == kInputShort || r == kError) return decodeFailed(r);
        status = r;
        startRow(d);
    }
    return handOnDirect(d, out, counter, avail, status, skip);
}

// The dual-core row steps hand on every row group of an iMCU row in one call. The
// skip flag of each hand-on says whether this decoder decoded the rows: a held-back
// group belongs to the row before, so it is written only when this worker decoded
// that row (the other worker's rows it passed over are stale in its buffer).
bool drainGroups(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail, bool skip) {
    MainBuffer* mb = d->mainBuffer;
    d->outputSkip = skip ? 1 : 0;
    while (mb->rowGroupCount < mb->rowGroupsAvail) {
        const uint32_t groups = mb->rowGroupCount;
        const int32_t next = d->upsampler->nextRowOut;
        FENKJ_SetupUpsample(d, out, counter, avail);
        const bool moved = *counter != 0 || mb->rowGroupCount != groups || d->upsampler->nextRowOut != next;
        d->outputRow = static_cast<uint16_t>(d->outputRow + *counter);
        *counter = 0;
        if (d->outputFailed != 0 || !moved) return false;
    }
    return true;
}

// The end of a dual-core row step: the buffer is handed over to the next row.
void endDualRow(JpegDecoder* d, bool decoded) {
    MainBuffer* mb = d->mainBuffer;
    if (mb->iMcuRowCount == 1) wrapAround(d);
    mb->listSelector ^= 1;
    mb->bufferFull = 0;
    mb->rowGroupCount = kGroups + 1;
    mb->rowGroupsAvail = kGroups + 2;
    d->dualRowDecoded = decoded ? 1 : 0;
}

}  // namespace

namespace kavro_jpeg {

bool handOnHeldGroup(JpegDecoder* d) {
    if (!usable(d)) return false;
    MainBuffer* mb = d->mainBuffer;
    if (mb->contextState != 2) return true;
    uint8_t* rows[1] = {d->outPixels};
    uint32_t counter = 0;
    const bool ok = drainGroups(d, rows, &counter, 1, d->dualRowDecoded == 0);
    mb->contextState = 0;
    d->dualRowDecoded = 0;
    return ok;
}

void holdOthersGroup(JpegDecoder* d) {
    MainBuffer* mb = d->mainBuffer;
    mb->contextState = 2;
    mb->bufferFull = 0;
    mb->rowGroupCount = kGroups + 1;
    mb->rowGroupsAvail = kGroups + 2;
    d->dualRowDecoded = 0;
}

}  // namespace kavro_jpeg

extern "C" {

int FENKJ_ProcessMCU(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail, int32_t skip) {
    if (!usable(d)) return kError;
    MainBuffer* mb = d->mainBuffer;
    int status = kFull;
    if (mb->bufferFull == 0) {
        if (progressStopped(d)) return kError;
        const int r = skip != 0 ? FENKJ_SkipSingleiMcu(d, currentList(mb)) : FENKJ_DecodeSingleiMcu(d, currentList(mb));
        if (r == kInputShort || r == kError) return decodeFailed(r);
        mb->bufferFull = 1;
        ++mb->iMcuRowCount;
        status = r;
    }
    d->outputRow = static_cast<uint16_t>(d->outputRow + *counter);
    *counter = 0;
    if (mb->contextState == 2) {
        if (!drainGroups(d, out, counter, avail, d->dualRowDecoded == 0)) return kError;
        mb->contextState = 0;
    }
    if (mb->contextState == 0) {
        mb->rowGroupCount = 0;
        mb->rowGroupsAvail = kGroups - 1;
        if (mb->iMcuRowCount == d->iMcuRows) bottomRepeat(d);
        mb->contextState = 1;
    }
    if (!drainGroups(d, out, counter, avail, skip != 0)) return kError;
    endDualRow(d, skip == 0);
    mb->contextState = 2;
    return status;
}

int FENKJ_ProcessDataMCU_resize(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail, int32_t skip) {
    if (!usable(d)) return kError;
    MainBuffer* mb = d->mainBuffer;
    int status = kFull;
    if (mb->bufferFull == 0) {
        if (progressStopped(d)) return kError;
        d->iMcuRowsDone = mb->iMcuRowCount;
        const int r = skip != 0 ? FENKJ_SkipSingleiMcu(d, currentList(mb))
                                : FENKJ_DecodeSingleiMcu_resize(d, currentList(mb));
        mb->bufferFull = 1;
        if (r == kInputShort || r == kError) return decodeFailed(r);
        status = r;
        startRow(d);
    }
    d->outputRow = static_cast<uint16_t>(d->outputRow + *counter);
    *counter = 0;
    if (!drainGroups(d, out, counter, avail, skip != 0)) return kError;
    endDualRow(d, skip == 0);
    return status;
}

int FENKJ_ProcessData(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail) {
    return threeState(d, out, counter, avail, [](JpegDecoder* s) {
        return FENKJ_DecodeSingleiMcu(s, currentList(s->mainBuffer));
    });
}

// Full-size progressive decoding: the three-state driver over the progressive
// iMCU-row decode.
int FENKJ_ProgProcessData(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail) {
    return threeState(d, out, counter, avail, [](JpegDecoder* s) {
        s->iMcuRowsDone = s->mainBuffer->iMcuRowCount;
        return FENKJ_ProgDecodeSingleiMcu(s, currentList(s->mainBuffer));
    });
}

int FENKJ_ProcessDataRegion(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail) {
    return threeState(d, out, counter, avail, [](JpegDecoder* s) {
        const DecInfo* ctx = s->decInfo;
        s->iMcuRowsDone = s->mainBuffer->iMcuRowCount;
        if (s->outputRow >= ctx->regionY + ctx->regionHeight) return kRowDone;
        if (s->imcu == nullptr || s->imcu->decodeRow == nullptr) return kError;
        return s->imcu->decodeRow(s, currentList(s->mainBuffer));
    });
}

int FENKJ_ProcessDataPartial(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail) {
    return threeState(d, out, counter, avail, [](JpegDecoder* s) {
        if (partialChecks(s) == kScanDone) return kEndNow;
        return FENKJ_PartialDecodeSingleiMcu(s, currentList(s->mainBuffer));
    });
}

int FENKJ_ProcessData_resize(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail) {
    if (!usable(d)) return kError;
    MainBuffer* mb = d->mainBuffer;
    const DecInfo* ctx = d->decInfo;
    int status = kFull;
    if (mb->bufferFull == 0) {
        if (progressStopped(d)) return kError;
        int r;
        if (ctx->regionMap != nullptr) {
            d->iMcuRowsDone = mb->iMcuRowCount;
            if (d->outputRow >= ctx->regionY + ctx->regionHeight && ctx->regionY + ctx->regionHeight != d->outputHeight &&
                ctx->sampleSize <= 7)
                r = kRowDone;
            else
                r = FENKJ_RegionDecodeSingleiMcu_resize(d, currentList(mb), mb->iMcuRowCount);
        } else if (ctx->regionMode != 0) {
            if (partialChecks(d) == kScanDone) return kScanDone;
            r = FENKJ_PartialDecodeSingleiMcu_resize(d, currentList(mb));
        } else {
            r = FENKJ_DecodeSingleiMcu_resize(d, currentList(mb));
        }
        mb->bufferFull = 1;
        if (r == kInputShort || r == kError) return decodeFailed(r);
        status = r;
        startRow(d);
    }
    return handOnDirect(d, out, counter, avail, status, false);
}

// Scaled progressive decoding: the progressive iMCU-row decode under the driver
// without a postponed row group (every scaled row step covers the whole iMCU row).
int FENKJ_ProgProcessData_resize(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail) {
    return oneState(d, out, counter, avail, false, [](JpegDecoder* s) {
        s->iMcuRowsDone = s->mainBuffer->iMcuRowCount;
        return FENKJ_ProgDecodeSingleiMcu(s, currentList(s->mainBuffer));
    });
}

int FENKJ_ProcessDataSkipRow(JpegDecoder* d, uint8_t** out, uint32_t* counter, uint32_t avail) {
    return oneState(d, out, counter, avail, true, [](JpegDecoder* s) {
        return s->scaleShift != 0 ? FENKJ_DecodeSingleiMcu_resize(s, currentList(s->mainBuffer))
                                  : FENKJ_DecodeSingleiMcu(s, currentList(s->mainBuffer));
    });
}

}  // extern "C"

namespace kavro_jpeg {

namespace {
const void* const kProgressive[] = {routineAddress(&FENKJ_ProgProcessData)};
const void* const kScaledProgressive[] = {routineAddress(&FENKJ_ProgProcessData_resize)};
}  // namespace

// Full-size progressive decoding (the scaled drivers are a mode of their own).
extern const ModeCapability kProgressiveDecoding = {"progressive decoding", true, kProgressive,
                                                    std::size(kProgressive)};
extern const ModeCapability kScaledProgressiveDecoding = {"scaled progressive decoding", true, kScaledProgressive,
                                                          std::size(kScaledProgressive)};

}  // namespace kavro_jpeg
