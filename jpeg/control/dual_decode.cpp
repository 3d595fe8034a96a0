// The dual-core worker body. The context's mutex guards the claim table and the
// hand-off record; decoding, passing over and writing rows run without it. A worker
// writes only rows it decoded: the rows it passes over go through the output stage
// with the skip flag set, which moves the output position without writing.
#include "jpeg/control/dual_decode.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/control.h"
#include "jpeg/control/thread_seam.h"
#include "jpeg/entropy/mcu_common.h"

#include <kavro_internal/fenk_os.h>

using namespace kavro_jpeg;

namespace {

constexpr int kScanDone = FENKJ_STATUS_SCAN_DONE;
constexpr int kError = FENKJ_STATUS_ERROR;

using Locked = OwnerLock;

// A decoder the worker can drive: a whole-image sequential decode, unrotated and
// uncropped, with every record of the row steps in place and the AC skip tables its
// pass-over needs (made for contexts opened with KAVROFENK_OPT_AC_SKIP_TABLES, and for
// scaled decodes).
bool suitable(const JpegDecoder* d) {
    const DecInfo* own = d->decInfo;
    return own != nullptr && d->mainBuffer != nullptr && d->imcu != nullptr && d->entropy != nullptr &&
           d->streamBuffer != nullptr && d->io != nullptr && d->upsampler != nullptr && d->markerRecord != nullptr &&
           d->markerRecord->frameKind == 1 && own->regionMode == 0 && own->regionMap == nullptr &&
           d->cloneLevel == 0 && d->regionRecording == 0 && d->rotation == FENKJ_ROTATE_0 && d->cropY == 0 &&
           d->spanHeight > 0 && skipTablesReady(d);
}

// The state after this worker's last row, for the other worker to jump to.
void publishRow(const JpegDecoder* d, HandoffSnapshot& h, int32_t count) {
    h.handoffCount = count;
    h.handoffOutputRow = d->outputRow;
    // The rows the buffer has taken (the full-size step counts them in the buffer).
    h.handoffRowsDone = d->mainBuffer->iMcuRowCount;
    h.handoffOutputPointer = d->outPixels;
    h.handoffOutU = d->outU;
    h.handoffOutV = d->outV;
    h.handoffRowsWritten = d->outputRowCounter;
    h.handoffSourceRow = d->sourceRow;
    h.handoffRowsToGo = d->upsampler->rowsToGo;
    h.handoffCheckpoint = d->checkpointRows[0];
    h.handoffRow = d->inputiMcuRow;
    h.handoffOutputiMcuRow = d->outputiMcuRow;
    h.ioPosition = static_cast<uint32_t>(d->io->position);
    h.bytesLeft = d->streamBuffer->available;
    captureEntropyState(d, h);
}

// Whether this decoder can reload the published window into its own buffer: the read
// point inside the bytes that end at the published position, never before them.
bool adoptable(const JpegDecoder* d, const HandoffSnapshot& h) {
    const IOStream* io = d->io;
    if (h.handoffCount <= 0 || io->size <= 0 || h.ioPosition > static_cast<uint32_t>(io->size)) return false;
    const uint32_t window = h.ioPosition < FENKJ_WINDOW_BYTES ? h.ioPosition : FENKJ_WINDOW_BYTES;
    return h.bytesLeft >= 0 && static_cast<uint32_t>(h.bytesLeft) <= window && h.handoffRow <= d->iMcuRows;
}

// Jumps to the published state. The held-back group of this worker's last row goes
// out first (nobody else writes it). False when the worker cannot go on.
bool adoptRow(JpegDecoder* d, const HandoffSnapshot& h, bool scaled) {
    if (!handOnHeldGroup(d)) return false;
    if (!kavro_entropy::reloadWindow(d, h.ioPosition, static_cast<uint32_t>(h.bytesLeft))) return false;
    restoreEntropyState(d, h);
    d->outputRow = static_cast<uint16_t>(h.handoffOutputRow);
    d->iMcuRowsDone = h.handoffRowsDone;
    d->mainBuffer->iMcuRowCount = h.handoffRowsDone;
    d->inputiMcuRow = h.handoffRow;
    d->outputiMcuRow = h.handoffOutputiMcuRow;
    if (d->inputiMcuRow < d->iMcuRows) FENKJ_SetupiMcu(d);
    d->outPixels = h.handoffOutputPointer;
    d->outU = h.handoffOutU;
    d->outV = h.handoffOutV;
    d->outputRowCounter = h.handoffRowsWritten;
    d->sourceRow = h.handoffSourceRow;
    d->upsampler->rowsToGo = h.handoffRowsToGo;
    d->checkpointRows[0] = h.handoffCheckpoint;
    d->outputSkip = 1;
    d->dualRowDecoded = 0;
    if (!scaled) holdOthersGroup(d);
    return true;
}

using DualStep = int (*)(JpegDecoder*, uint8_t**, uint32_t*, uint32_t, int32_t);

int runStep(JpegDecoder* d, DualStep step, bool skip) {
    uint8_t* rows[1] = {d->outPixels};
    uint32_t counter = 0;
    const int status = step(d, rows, &counter, 1, skip ? 1 : 0);
    d->outputRow = static_cast<uint16_t>(d->outputRow + counter);
    return status;
}

}  // namespace

extern "C" {

int dualdecode_jpeg(DualDecodeArgs* args) {
    if (args == nullptr || args->decoder == nullptr || args->context == nullptr || args->claims == nullptr) return 0;
    JpegDecoder* d = args->decoder;
    DecInfo* owner = args->context;
    if (!suitable(d)) return 0;
    d->outputSkip = 0;
    d->dualRowDecoded = 0;
    const DualStep step = args->scaled != 0 ? FENKJ_ProcessDataMCU_resize : FENKJ_ProcessMCU;
    int32_t count = 0;
    int status = 0;
    while (status != kScanDone && status != kError) {
        if (d->outputRow >= d->spanHeight || abortRequested(owner) || abortRequested(d->decInfo)) break;
        reportDualStep(d, kDualLookUp, d->outputRow);
        const uint32_t row = d->outputRow;
        enum { kDecode, kPassOver, kJump, kStop } action = kStop;
        HandoffSnapshot published;
        {
            Locked lock(owner);
            // The table holds one mark per output row.
            const uint32_t mark = row < static_cast<uint32_t>(d->spanHeight) ? args->claims[row] : 2;
            if (mark == 0) {
                args->claims[row] = 1;
                action = kDecode;
            } else if (mark == 1) {
                published = owner->handoff;
                action = count >= published.handoffCount || !adoptable(d, published) ? kPassOver : kJump;
            }
        }
        if (action == kStop) break;
        if (action == kDecode) {
            reportDualStep(d, kDualClaimed, row);
            status = runStep(d, step, false);
            ++count;
            if (status == kError) break;
            Locked lock(owner);
            publishRow(d, owner->handoff, count);
        } else if (action == kPassOver) {
            reportDualStep(d, kDualPassOver, row);
            ++count;
            status = runStep(d, step, true);
        } else {
            if (!adoptRow(d, published, args->scaled != 0)) break;
            count = published.handoffCount;
            reportDualStep(d, kDualJumped, row);
        }
    }
    d->outputSkip = 0;
    return 0;
}

}  // extern "C"
