// Allocation of decoding contexts, shared by the constructors and the handle layer.
#pragma once

#include <kavrofenk.h>

// A zero-filled context counted as live until KAVROFENK_DestroyDecInfo; null
// (with the out-of-memory error) when it cannot be allocated.
DecInfo* kavroNewDecInfo();

// Frees a context that never got a stream.
void kavroFreeDecInfo(DecInfo* d);
