// Allocation of decoding contexts, shared by the constructors and the handle layer.
#pragma once

#include <kavrofenk.h>

// A zero-filled context counted as live until KAVROFENK_DestroyDecInfo; null
// (with the out-of-memory error) when it cannot be allocated.
DecInfo* kavroNewDecInfo();

// Frees a context that never got a stream.
void kavroFreeDecInfo(DecInfo* d);

// Hangs a decoder state in activeState together with the routine of its owner
// that releases it (and clears activeState).
void kavroHoldActiveState(DecInfo* d, void* state, DecStateRelease release);

// Releases what activeState still holds through the routine registered with it;
// nothing when the state is gone or no routine was registered.
void kavroReleaseActiveState(DecInfo* d);
