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

// Null restores the default (KAVROFENK_OsThreadCreate; no observer).
void setThreadStarter(ThreadStarter starter);
void setHandoffObserver(HandoffObserver observer);

int startThread(OsThreadRoutine routine, void* argument, OsThreadId* identifier);
void reportHandoff(const DecInfo* context, int answer);

}  // namespace kavro_jpeg
