// Helpers shared by the decoding control of the JPEG decoder: the cancel flag, the
// routines of decoding modes not built yet, and integer helpers of the geometry.
#pragma once

#include "jpeg/control/control.h"

#include <kavro_internal/fenk_os.h>

namespace kavro_jpeg {

// The context's cancel flag is written by other threads: read and written atomically.
// The parts of a split decode stop with their owner's cancel as well.
inline int abortRequested(DecInfo* context) {
    if (context == nullptr) return 0;
    if (__atomic_load_n(&context->abortRequest, __ATOMIC_RELAXED) != 0) return 1;
    const DecInfo* owner = context->stripChild != 0 ? context->parent : nullptr;
    return owner != nullptr ? __atomic_load_n(&owner->abortRequest, __ATOMIC_RELAXED) : 0;
}
inline void clearAbort(DecInfo* context) {
    if (context != nullptr) __atomic_store_n(&context->abortRequest, 0, __ATOMIC_RELAXED);
}

// True for a routine of a decoding mode whose capability says it is not built yet (it
// fails when called); mode_capabilities.cpp.
bool isPendingRoutine(const void* routine);

// ceil(a / b) for b > 0.
inline int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The request of a decode into the caller's buffer of w x h (every other field
// zero).
inline DecodeRequest bufferRequest(uint8_t* buffer, int32_t w, int32_t h) {
    DecodeRequest request{};
    request.buffer = buffer;
    request.requestedWidth = w;
    request.requestedHeight = h;
    return request;
}

// The colour-driver choice of a decode: full-size rows, nearest-neighbour (fast) or
// four-point resampling, and whether the output is larger than the decoded image.
struct DriverChoice {
    bool upscale;
    bool fast;
};
DriverChoice driverChoice(const JpegDecoder* d);

// Reads the scans of a progressive image after the first one has been set up:
// allocates the one-iMCU-row coefficient planes, stores every scan (at most
// FENKJ_MAX_SCANS; a further scan is not read) and sets each one up. 200, or 201 with
// the error code set (4 for memory, 2 for a scan that cannot be set up);
// prog_scans.cpp.
int readProgressiveScans(JpegDecoder* decoder);
// The same in steps: the planes (200 or 201), then one scan per call: 200 when a
// further scan was set up, 101 when the scans are read, 201 on failure.
int beginProgressiveScans(JpegDecoder* decoder);
int readNextProgressiveScan(JpegDecoder* decoder);
// Moves the window past a scan's entropy-coded data, refilling it as it goes, to the
// FF of the next marker other than FF 00 or a restart marker (or to the input's end).
void passScanData(StreamBuffer* sb);

// Whether the decode of this state would reach a routine that is not built yet.
bool decodePathPending(const JpegDecoder* d);

// The 1/16-scale decoder of a state: the three-component decoders serve exactly the
// 4:2:2 (2x1), 4:4:4 and 4:2:0 layouts; every other layout takes the generic one.
iMcuDecodeFn sixteenthScaleDecoder(const JpegDecoder* d);

// Whether the image takes one of the averaging 1/16 decoders (three-component
// 4:4:4, 4:2:2 or 4:2:0, shift 4).
bool sixteenthAverages(const JpegDecoder* d);

// One output row of such an image from its next two iMCU rows (one on the last of an
// odd count), every MCU through `decoder`, each component's samples placed less its
// left edge left[j]; the rows decoded are counted in iMcuRowsDone.
int averageSixteenthWindow(JpegDecoder* d, uint8_t*** rows, McuDecodeFn decoder, const int64_t* left);

// The region row decoder of 3/8 with a region map: the generic region engine with
// the 3/8 parameter set; imcu_scaled_engines.cpp.
int regionThreeEighthsRow(JpegDecoder* d, uint8_t*** rows);

// The row loop: calls the driver once per output row until outputRow reaches `end`,
// or `limit` rows were produced, or 101 / 201; 6 when cancelled; 201 for a driver
// that stops making progress.
int runRows(DecInfo* ctx, JpegDecoder* d, RowGroupDriver driver, int64_t end, int64_t limit);

// Whether every block of the MCU has its AC skip table (the pass-over needs them);
// imcu_decoders.cpp.
bool skipTablesReady(const JpegDecoder* d);

// The mutex of the context that owns a split or a dual-core decode, held for a scope.
struct OwnerLock {
    explicit OwnerLock(DecInfo* owner) : m(&owner->mutex) { KAVROFENK_OsThreadMutex_Lock(m); }
    ~OwnerLock() { KAVROFENK_OsThreadMutex_Unlock(m); }
    OwnerLock(const OwnerLock&) = delete;
    OwnerLock& operator=(const OwnerLock&) = delete;
    OsThreadMutex* m;
};

// The entropy decoder's state (and the marker state) into and out of a hand-off
// record; split_handoff.cpp.
void captureEntropyState(const JpegDecoder* d, HandoffSnapshot& h);
void restoreEntropyState(JpegDecoder* d, const HandoffSnapshot& h);

// The dual-core worker's held-back row group of its last iMCU row goes on to the
// output (written when the worker decoded that row, passed over when not) before the
// worker jumps ahead; false when the output stage failed. row_group_drivers.cpp.
bool handOnHeldGroup(JpegDecoder* d);
// After a full-size worker jumped to the other worker's state: the other worker's
// held-back group is still to come (it writes it), so this worker's next step passes
// it over first.
void holdOthersGroup(JpegDecoder* d);

// Places the output of a whole-image state in `buffer` as the set-up would have
// (centring, rotation start, planes); with topRow the picture's next row goes to
// the buffer's top row. False when the picture does not fit the buffer.
bool placeWholeImageOutput(JpegDecoder* d, DecInfo* ctx, uint8_t* buffer, bool topRow);

// Decodes the rows above the crop of a cover fit without moving the output position;
// the status of the last driver call (6 when cancelled).
int skipCropRows(DecInfo* ctx, JpegDecoder* d, RowGroupDriver driver);

}  // namespace kavro_jpeg
