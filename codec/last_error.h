// Atomic access to the process-wide last-error word of the decoding library.
// The word is a plain C int in the public header; concurrent decodes write it,
// so every access inside the library goes through these relaxed atomics.
#pragma once

#include <kavrofenk.h>
#include <kavro_internal/fenk_os.h>

inline void kavroSetError(int code) { __atomic_store_n(&gKAVROFENK_Error, code, __ATOMIC_RELAXED); }

inline void kavroClearError() { kavroSetError(KAVROFENK_ERR_NONE); }

inline int kavroGetError() { return __atomic_load_n(&gKAVROFENK_Error, __ATOMIC_RELAXED); }
