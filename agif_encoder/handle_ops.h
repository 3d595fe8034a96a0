// Handle operations that only the encoder's own code and the bindings call,
// the allocation wrappers and the canvas helpers.
#pragma once

#include <kavro_export.h>
#include <kavro_agif_encoder.h>
#include <kavro_internal/agif_encoder_ops.h>
#include <kavro_internal/fenk_os.h>

extern "C" {

KAVRO_EXPORT void setFrameRate(AGIFEncHandle* handle, float framesPerSecond);
KAVRO_EXPORT void setDither(AGIFEncHandle* handle, int32_t flag);
KAVRO_EXPORT void setThreshold(AGIFEncHandle* handle, int32_t value);
KAVRO_EXPORT void setTransPair(AGIFEncHandle* handle, int32_t flag);
KAVRO_EXPORT void setMaxResolution(AGIFEncHandle* handle, int32_t pixels);
KAVRO_EXPORT int32_t startFD(AGIFEncHandle* handle, int32_t descriptor);
KAVRO_EXPORT int32_t startArray(AGIFEncHandle* handle);
KAVRO_EXPORT uint8_t* finishAGIFEncoderArray(AGIFEncHandle* handle, int32_t* lengthOut, int32_t writeTrailer);
KAVRO_EXPORT int32_t getKagifVersion(void);

// Allocation wrappers (no logging). Sizes below 0, or whose byte count does not
// fit, give null.
KAVRO_EXPORT uint8_t* KavroByteArraySet(int32_t count);
KAVRO_EXPORT uint8_t* KavroByteArrayReset(uint8_t* block, int32_t count);
KAVRO_EXPORT int32_t* KavroIntArraySet(int32_t count);
KAVRO_EXPORT int32_t** KavroIntTwoDimArraySet(int32_t rows, int32_t columns);
KAVRO_EXPORT void KavroFreeArray(void* block);
KAVRO_EXPORT void KavroFreeIntTwoDimArray(int32_t** rows, int32_t count);

// The screen the canvas mirrors: the logical screen when both sides are set,
// else the frame size.
KAVRO_EXPORT void effectiveScreenSize(const AGIFEncHandle* handle, int32_t* width, int32_t* height);
// Makes the canvas match the effective screen: (re)allocated zero-filled when it
// is missing or its dimensions differ; `clear` also zeroes a canvas that is kept.
// 1, or 0 when it cannot be allocated (the canvas is then null).
KAVRO_EXPORT int32_t ensureCanvas(AGIFEncHandle* handle, int32_t clear);
// The part of the frame rectangle that lies on the canvas, as canvas columns
// [x0, x1) and rows [y0, y1). 0 when nothing overlaps (or there is no canvas).
KAVRO_EXPORT int32_t canvasFrameRect(const AGIFEncHandle* handle, int32_t* x0, int32_t* y0, int32_t* x1,
                        int32_t* y1);

}  // extern "C"

namespace kavro_agif {
// A frame or screen size the encoder accepts: each side 1..65535 and one
// 4-byte-per-pixel buffer of it within INT32_MAX bytes.
bool sizeAcceptable(int64_t width, int64_t height);
}  // namespace kavro_agif
