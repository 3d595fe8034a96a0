// The dual-core worker: two workers, each with its own decoder over the same image,
// share the iMCU rows of one decode through a claim table, passing over the rows the
// other worker took or jumping ahead by adopting the state it published. The library
// starts no such worker; callers start two on `dualdecode_jpeg`.
#pragma once

#include "jpeg/common/jpeg_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DualDecodeArgs {
    JpegDecoder* decoder; /* the worker's own decoder, set up for a whole-image decode */
    DecInfo* context;     /* owns the mutex and the hand-off record both workers share */
    uint32_t* claims;     /* one mark per output row (the decoder's spanHeight), zeroed */
    void* unused;
    int32_t scaled;       /* non-zero: the decoder decodes at a reduced size */
} DualDecodeArgs;

/* Decodes the rows this worker claims, passing over or jumping the others; returns 0.
 * The caller zeroes the claim table and the context's hand-off record first. */
KAVRO_EXPORT int dualdecode_jpeg(DualDecodeArgs* args);

#ifdef __cplusplus
}
#endif
