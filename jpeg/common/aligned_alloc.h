// The decoder's memory: 16-byte aligned blocks, sample arrays, the allocation list
// of a decoder state, and small integer helpers of the sizes.
#pragma once

#include "jpeg/common/jpeg_types.h"

#ifdef __cplusplus
extern "C" {
#endif

KAVRO_EXPORT void* FENK_FakeMalloc(void* context, size_t size);
KAVRO_EXPORT void FENK_FakeFree(void* block);
KAVRO_EXPORT uint8_t** FENKJ_AllocSampleArry(void* context, uint32_t width, uint32_t rows, int32_t* alignOut);
/* Releases an array from FENKJ_AllocSampleArry (its row block first). */
KAVRO_EXPORT void FENKJ_FreeSampleArry(uint8_t** array, int32_t alignOffset);
KAVRO_EXPORT uint32_t round_up_pow2(uint32_t value, uint32_t power);
KAVRO_EXPORT int32_t FENKJ_GetGCD(int32_t a, int32_t b);
/* Appends a block to the state's allocation list; 0 when the list is full. */
KAVRO_EXPORT int FENKJ_AppendAllocation(JpegDecoder* decoder, void* block);

#ifdef __cplusplus
}
#endif
