/* The GIF decoder's sample-size entry points for an image-decoder client
 * (header set-up at an integer sample size, colour information) and the
 * iterative stubs. Exported under their own names; a caller of
 * kavro_agif_decoder.h does not need them. Compiles as C. */
#ifndef KAVRO_INTERNAL_AGIF_SAMPLE_SIZE_H
#define KAVRO_INTERNAL_AGIF_SAMPLE_SIZE_H

#include <stdint.h>

#include <kavro_export.h>

#include <kavrofenk.h>

#ifdef __cplusplus
extern "C" {
#endif

KAVRO_EXPORT int32_t KAVROFENKI_ParseGIFHeader_SKIA(IOStream* stream, DecInfo* context, int32_t sampleSize,
                                       void* animated);
KAVRO_EXPORT int32_t KAVROFENKI_SetGIF_SKIA(DecInfo* context, int32_t width, int32_t height);
KAVRO_EXPORT int32_t KAVROFENKI_GetColorInfo(DecInfo* context, int32_t* count, int32_t* transparentIndex,
                                int32_t* delay);
KAVRO_EXPORT uint32_t* KAVROFENKI_GetColorMap(DecInfo* context);
KAVRO_EXPORT void KAVROFENKI_DeleteGIFInfo_SKIA(void** buffers, int32_t count);
KAVRO_EXPORT int32_t KAVROFENKI_AborAGIF(DecInfo* context);
KAVRO_EXPORT int32_t KAVROFENKI_DecodeAGIFIter(void);
KAVRO_EXPORT int32_t KAVROFENKI_AbortGIFIter(void);

#ifdef __cplusplus
}
#endif

#endif
