/* The encoder's operations on a handle, which the exported KavroAGIFEnc*
 * functions and the transcoder drive. Exported under their own names; a caller
 * of kavro_agif_encoder.h does not need them. Compiles as C. */
#ifndef KAVRO_INTERNAL_AGIF_ENCODER_OPS_H
#define KAVRO_INTERNAL_AGIF_ENCODER_OPS_H

#include <stdint.h>

#include <kavro_export.h>

#include <kavro_agif_encoder.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One caller-owned handle carries all the state between these calls: initKavroHandle prepares it,
   the setters adjust it, then start, one addFrameB per frame and finishAGIFEncoder produce the
   stream. The void setters cannot report a refused value. */
KAVRO_EXPORT void initKavroHandle(AGIFEncHandle* handle);
KAVRO_EXPORT void setUserTable(AGIFEncHandle* handle, const uint8_t* table, int32_t bytes);
KAVRO_EXPORT void resetUserTable(AGIFEncHandle* handle);
/* The handle's delay field counts hundredths of a second, so 1000 ms is kept as 100. */
KAVRO_EXPORT void setDelay(AGIFEncHandle* handle, int32_t milliseconds);
KAVRO_EXPORT void setDispose(AGIFEncHandle* handle, int32_t method);
KAVRO_EXPORT void setRepeat(AGIFEncHandle* handle, int32_t count);
KAVRO_EXPORT void setTransparent(AGIFEncHandle* handle, int32_t mode);
KAVRO_EXPORT void setTransparentIndex(AGIFEncHandle* handle, int32_t index);
KAVRO_EXPORT void setQuality(AGIFEncHandle* handle, int32_t factor);
KAVRO_EXPORT void setPosition(AGIFEncHandle* handle, int32_t left, int32_t top);
KAVRO_EXPORT int32_t setSize(AGIFEncHandle* handle, int32_t width, int32_t height);
KAVRO_EXPORT int32_t setGlobalSize(AGIFEncHandle* handle, int32_t width, int32_t height);
/* The three words reach the callback through the sink's userWords, in this order.
   EncodeCallBackProc, for one, reads them as JNIEnv*, stream and jmethodID, so they must stay
   valid while frames are written. */
KAVRO_EXPORT int32_t setWriteFunc(AGIFEncHandle* handle, uintptr_t word0, uintptr_t word1, uintptr_t word2,
                     AGIFEncWriteFunc callback);
KAVRO_EXPORT uint32_t EncodeBufferCallBackProc(EncodeBufferCtx* context, uint32_t length, const uint8_t* bytes);
KAVRO_EXPORT int32_t start(AGIFEncHandle* handle, const char* path);
KAVRO_EXPORT int32_t addFrameB(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width, int32_t height);
/* After writeTrailer 0 the caller owns the detached sink and its buffer, and must free both. */
KAVRO_EXPORT int32_t finishAGIFEncoder(AGIFEncHandle* handle, int32_t writeTrailer);

#ifdef __cplusplus
}
#endif

#endif
