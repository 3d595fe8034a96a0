// The points where the split decodes start their worker threads and where the
// two-thread hand-off answers a row decoder. Tests replace the thread starter (to
// start a worker late or not at all) and watch the hand-off answers, to force the
// interleavings a scheduler rarely gives; the library uses the defaults.
#pragma once

#include "jpeg/common/jpeg_types.h"

#include <kavro_internal/fenk_os.h>

namespace kavro_jpeg {

// Starts `routine` on `argument`; 1 started (identifier written), 0 not started.
using ThreadStarter = int (*)(OsThreadRoutine routine, void* argument, OsThreadId* identifier);
// Told every answer of the hand-off look-up (after the owner's mutex is released).
using HandoffObserver = void (*)(const DecInfo* context, int answer);

// Takes over the row loop of a whole-image sequential decode once its decoder is set
// up (a test runs dual-core workers on it); its result is the loop's status.
using RowLoopHook = int (*)(DecInfo* context, JpegDecoder* decoder, int scaled);
// Told by the dual-core worker before each claim look-up (kDualLookUp), after it
// claimed a row, before decoding it (kDualClaimed), before it passes a row over
// (kDualPassOver) and after it jumped to the other worker's state (kDualJumped); a
// test may hold the worker there.
enum DualStepEvent { kDualLookUp = 0, kDualClaimed = 1, kDualPassOver = 2, kDualJumped = 3 };
using DualStepHook = void (*)(const JpegDecoder* decoder, int event, uint32_t row);

// Null restores the default (KAVROFENK_OsThreadCreate; no observer; no hooks).
void setThreadStarter(ThreadStarter starter);
void setHandoffObserver(HandoffObserver observer);
void setRowLoopHook(RowLoopHook hook);
void setDualStepHook(DualStepHook hook);

int startThread(OsThreadRoutine routine, void* argument, OsThreadId* identifier);
void reportHandoff(const DecInfo* context, int answer);
RowLoopHook rowLoopHook();
void reportDualStep(const JpegDecoder* decoder, int event, uint32_t row);

}  // namespace kavro_jpeg
