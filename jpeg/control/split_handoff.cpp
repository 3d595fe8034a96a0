// The two-thread split's coordination: the take-over of the lower part by the upper
// thread when the worker has not started in time, and the hand-off by which the
// upper thread publishes its entropy state for the lower one to adopt. Both partners
// are children of the context that owns the split; its mutex guards their split
// states and the hand-off record, and is never held while decoding.
#include "jpeg/common/mode_capability.h"
#include "jpeg/control/control.h"
#include "jpeg/control/control_internal.h"
#include "jpeg/control/thread_seam.h"
#include "jpeg/entropy/mcu_common.h"

#include <kavro_internal/fenk_os.h>

namespace {

// The owner of the split the context is part of, or null: the whole-image split's
// partners are siblings (the two-part region decode, whose lower part is a child of
// the upper one, takes its parts by claims instead).
DecInfo* splitOwner(const DecInfo* ctx) {
    if (ctx == nullptr || ctx->parent == nullptr || ctx->partner == nullptr) return nullptr;
    if (ctx->partner->parent != ctx->parent || ctx->partner->partner != ctx) return nullptr;
    return ctx->parent;
}

using Locked = kavro_jpeg::OwnerLock;

// The stream window a published state needs: its read point inside the bytes that
// end at its stream position.
bool adoptable(const IOStream* io, uint32_t position, int64_t bytesLeft) {
    if (io == nullptr || io->size <= 0 || position > static_cast<uint32_t>(io->size)) return false;
    const uint32_t window = position < FENKJ_WINDOW_BYTES ? position : FENKJ_WINDOW_BYTES;
    return bytesLeft >= 0 && bytesLeft <= window;
}

int publish(JpegDecoder* d, DecInfo* owner, DecInfo* partner) {
    // With restart markers the lower part passes the rows above it over by their
    // markers, a whole interval at a time; a state from the middle of an interval
    // would put it one interval off.
    if (d->restartInterval != 0) return FENKJ_STATUS_ERROR;
    Locked lock(owner);
    if (partner->splitState != 0) return FENKJ_HANDOFF_IDLE;
    const int64_t r = d->inputiMcuRow;
    if (r >= static_cast<int64_t>(d->iMcuRows / 2) - 1) return FENKJ_STATUS_ERROR;
    const EntropyDecoder* e = d->entropy;
    const StreamBuffer* sb = d->streamBuffer;
    if (e == nullptr || sb == nullptr || d->io == nullptr) return FENKJ_STATUS_ERROR;
    const uint32_t position = static_cast<uint32_t>(d->io->position);
    // A state the partner could not reload is not published (an earlier one stands).
    if (!adoptable(d->io, position, sb->available)) return FENKJ_HANDOFF_IDLE;
    HandoffSnapshot& h = owner->handoff;
    h.handoffRow = static_cast<uint32_t>(r);
    h.ioPosition = position;
    h.bytesLeft = sb->available;
    kavro_jpeg::captureEntropyState(d, h);
    return FENKJ_HANDOFF_PUBLISHED;
}

int adopt(JpegDecoder* d, DecInfo* owner) {
    Locked lock(owner);
    const HandoffSnapshot& h = owner->handoff;
    if (h.handoffRow == 0) return FENKJ_HANDOFF_IDLE;
    if (h.handoffRow > d->inputiMcuRow) return FENKJ_HANDOFF_SKIP_ROW;
    if (h.handoffRow < d->inputiMcuRow) return FENKJ_HANDOFF_BEHIND;
    EntropyDecoder* e = d->entropy;
    if (e == nullptr || !kavro_entropy::reloadWindow(d, h.ioPosition, static_cast<uint32_t>(h.bytesLeft))) {
        // The rows above were passed over: this part cannot be decoded now.
        d->outputFailed = 1;
        return FENKJ_STATUS_ERROR;
    }
    kavro_jpeg::restoreEntropyState(d, h);
    return FENKJ_HANDOFF_ADOPTED;
}

}  // namespace

extern "C" {

int FENKJ_CheckOtherThreadStatus(JpegDecoder* d) {
    DecInfo* ctx = d != nullptr ? d->decInfo : nullptr;
    DecInfo* owner = splitOwner(ctx);
    if (owner == nullptr) return FENKJ_STATUS_ERROR;
    DecInfo* partner = ctx->partner;
    if (ctx->splitRole == 1) {
        const int64_t t = static_cast<int64_t>(static_cast<double>(d->iMcuRows) * 0.6 - 1.0);
        if (t >= 0 && d->inputiMcuRow < t) return FENKJ_STATUS_ERROR;
        Locked lock(owner);
        if (partner->splitState != 0) return FENKJ_STATUS_ERROR;
        partner->splitState = 1;
        // This thread decodes on to the bottom of the partner's rows, right below.
        ctx->regionHeight += partner->regionHeight;
        return FENKJ_STATUS_OK;
    }
    if (ctx->splitRole == 2) {
        Locked lock(owner);
        if (ctx->splitState == 1) return FENKJ_STATUS_SCAN_DONE;
        if (ctx->splitState == 0) ctx->splitState = 2;
        return FENKJ_STATUS_ERROR;
    }
    return FENKJ_STATUS_ERROR;
}

int FENKJ_LookUpOtherThread(JpegDecoder* d) {
    DecInfo* ctx = d != nullptr ? d->decInfo : nullptr;
    DecInfo* owner = splitOwner(ctx);
    if (owner == nullptr) return FENKJ_STATUS_ERROR;
    int answer = FENKJ_STATUS_ERROR;
    if (ctx->splitRole == 1) answer = publish(d, owner, ctx->partner);
    else if (ctx->splitRole == 2) answer = adopt(d, owner);
    kavro_jpeg::reportHandoff(ctx, answer);
    return answer;
}

}  // extern "C"

namespace kavro_jpeg {

void captureEntropyState(const JpegDecoder* d, HandoffSnapshot& h) {
    const EntropyDecoder* e = d->entropy;
    h.insufficient = e->insufficient;
    h.bitBuffer = e->bitBuffer;
    h.bitCount = e->bitCount;
    for (int i = 0; i < 4; ++i) h.dcPred[i] = e->dcPred[i];
    h.restartsToGo = e->restartsToGo;
    h.unreadMarker = d->unreadMarker;
    h.nextRestart = d->markerRecord != nullptr ? d->markerRecord->nextRestart : 0;
}

void restoreEntropyState(JpegDecoder* d, const HandoffSnapshot& h) {
    EntropyDecoder* e = d->entropy;
    e->insufficient = h.insufficient;
    e->bitBuffer = h.bitBuffer;
    e->bitCount = h.bitCount;
    for (int i = 0; i < 4; ++i) e->dcPred[i] = h.dcPred[i];
    e->restartsToGo = h.restartsToGo;
    d->unreadMarker = h.unreadMarker;
    if (d->markerRecord != nullptr) d->markerRecord->nextRestart = static_cast<uint8_t>(h.nextRestart & 7);
}

namespace {
const void* const kTwoThread[] = {routineAddress(&FENKJ_LookUpOtherThread)};
}  // namespace
extern const ModeCapability kTwoThreadDecoding = {"two-thread decoding", true, kTwoThread, 1};
}  // namespace kavro_jpeg
