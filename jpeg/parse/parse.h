// Marker and header parsing: the next marker segment of the stream, the header up
// to the first scan, and the whole-input load of a progressive callback stream.
#pragma once

#include "jpeg/common/jpeg_types.h"

#ifdef __cplusplus
extern "C" {
#endif

KAVRO_EXPORT uint32_t FENKJ_ParseNextMarker(JpegDecoder* decoder, uint32_t* status);
KAVRO_EXPORT int FENKJ_ParseHeader(JpegDecoder* decoder, void* unused);
/* SOF2 on a callback stream: the whole input becomes one library-owned block. */
KAVRO_EXPORT int FENKJ_LoadCallbackStream(JpegDecoder* decoder);

#ifdef __cplusplus
}
#endif
