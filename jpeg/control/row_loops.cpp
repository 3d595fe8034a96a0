// Row loops: call a row-group driver once per output row until the rows wanted are
// produced, the image or window is done, the decode fails or it is cancelled. A
// driver that stops making progress fails the decode instead of spinning.
#include "jpeg/control/control_internal.h"
#include "jpeg/control/control.h"
#include "jpeg/control/thread_seam.h"

using namespace kavro_jpeg;

namespace kavro_jpeg {

// Progress of one driver call: output rows, iMCU rows decoded, row groups handed on
// or a change of the context state.
struct ProgressMark {
    uint32_t outputRow, iMcuRows, groups, state, listSelector;
    static ProgressMark of(const JpegDecoder* d) {
        const MainBuffer* mb = d->mainBuffer;
        return {d->outputRow, mb != nullptr ? mb->iMcuRowCount : 0, mb != nullptr ? mb->rowGroupCount : 0,
                mb != nullptr ? mb->contextState : 0u, mb != nullptr ? mb->listSelector : 0u};
    }
    bool operator==(const ProgressMark& o) const {
        return outputRow == o.outputRow && iMcuRows == o.iMcuRows && groups == o.groups && state == o.state &&
               listSelector == o.listSelector;
    }
};

// A few consecutive calls without progress are a stalled driver.
int runRows(DecInfo* ctx, JpegDecoder* d, RowGroupDriver driver, int64_t end, int64_t limit) {
    if (RowLoopHook hook = rowLoopHook();
        hook != nullptr && (driver == FENKJ_ProcessData || driver == FENKJ_ProcessData_resize))
        return hook(ctx, d, driver == FENKJ_ProcessData_resize ? 1 : 0);
    int status = FENKJ_STATUS_ROWS_FULL;
    uint8_t* rows[1] = {d->outPixels};
    int idle = 0;
    while (d->outputRow < limit) {
        if (abortRequested(ctx)) return FENKJ_STATUS_CANCELLED;
        ProgressMark before = ProgressMark::of(d);
        uint32_t counter = 0;
        status = driver(d, rows, &counter, 1);
        d->outputRow = static_cast<uint16_t>(d->outputRow + counter);
        if (status == FENKJ_STATUS_ERROR || status == FENKJ_STATUS_SCAN_DONE) return status;
        // The output stage found it cannot produce the output.
        if (d->outputFailed != 0) return FENKJ_STATUS_ERROR;
        if (d->outputRow >= end) return status;
        if (ProgressMark::of(d) == before) {
            if (++idle >= 4) return FENKJ_STATUS_ERROR;
        } else {
            idle = 0;
        }
    }
    return status;
}

}  // namespace kavro_jpeg

extern "C" {

int FENKJ_Decode_Dualcore_1to1(DecInfo* ctx, DecodeRequest* /*request*/, JpegDecoder* d, int32_t end) {
    if (ctx == nullptr || d == nullptr || d->mainBuffer == nullptr) return FENKJ_STATUS_ERROR;
    RowGroupDriver driver = FENKJ_ProcessData;
    int64_t stop = end;
    if (d->cloneLevel != 0 && d->mcuHeight != 0) {
        d->mainBuffer->iMcuRowCount = static_cast<uint32_t>(ctx->regionY / d->mcuHeight);
        d->outputRow = static_cast<uint16_t>(d->mcuHeight * d->mainBuffer->iMcuRowCount);
        stop = static_cast<int64_t>(ctx->regionY) + ctx->regionHeight;
        driver = FENKJ_ProcessDataRegion;
    } else if (ctx->regionMode != 0) {
        if (ctx->splitRole == 2 && FENKJ_CheckOtherThreadStatus(d) == FENKJ_STATUS_SCAN_DONE)
            return FENKJ_STATUS_SCAN_DONE;
        driver = FENKJ_ProcessDataPartial;
    }
    // The crop window of a cover fit ends cropY rows further down.
    int64_t limit = static_cast<int64_t>(d->cropY) + d->spanHeight;
    if (limit > d->scaledHeight) limit = d->scaledHeight;
    return runRows(ctx, d, driver, stop, limit);
}

int FENKJ_Decode_Dualcore_Nowait(DecInfo* ctx, void* /*unused*/, JpegDecoder* d, int32_t end, int32_t scaled) {
    if (ctx == nullptr || d == nullptr) return FENKJ_STATUS_ERROR;
    if (d->markerRecord != nullptr && d->markerRecord->frameKind == 2) return 0;
    return runRows(ctx, d, scaled != 0 ? FENKJ_ProcessData_resize : FENKJ_ProcessData, end, d->spanHeight);
}

int FENKJ_Decode_Dualcore_8to1(DecInfo* ctx, void* /*unused*/, JpegDecoder* d, int32_t end) {
    if (ctx == nullptr || d == nullptr) return FENKJ_STATUS_ERROR;
    if (d->componentCount > 3) return FENKJ_STATUS_ERROR;
    if (d->markerRecord != nullptr && d->markerRecord->frameKind == 2) return 0;
    return runRows(ctx, d, FENKJ_ProcessData_resize, end, d->spanHeight);
}

int FENKJ_Decode_Dualcore_Nto1(void* /*unused1*/, void* /*unused2*/, JpegDecoder* d) {
    if (d == nullptr || d->componentCount > 3) return FENKJ_STATUS_ERROR;
    if (d->markerRecord != nullptr && d->markerRecord->frameKind == 2) return FENKJ_STATUS_ERROR;
    return 0;
}

}  // extern "C"
