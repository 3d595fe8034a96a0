// GIF89a block writers and the output channels of the handle.
#pragma once

#include <kavro_export.h>
#include <kavro_agif_encoder.h>

#include <sys/types.h>

struct LZWEncoderCtx;

extern "C" {

KAVRO_EXPORT int32_t writeLSD(AGIFEncHandle* handle);
KAVRO_EXPORT int32_t writePalette(AGIFEncHandle* handle);
KAVRO_EXPORT int32_t writeNetscapeExt(AGIFEncHandle* handle);
KAVRO_EXPORT int32_t writeGraphicCtrlExt(AGIFEncHandle* handle);
KAVRO_EXPORT int32_t writeImageDesc(AGIFEncHandle* handle, int32_t firstFrame);
KAVRO_EXPORT int32_t writeShort(AGIFEncHandle* handle, int32_t value);
// Every byte of the stream goes through here, to the channel of `outputMode`.
// 1 when all bytes were taken; a failure also sets the handle's writeFailed.
KAVRO_EXPORT int32_t writeString(AGIFEncHandle* handle, const void* bytes, int32_t length);
KAVRO_EXPORT int32_t writePixels(AGIFEncHandle* handle);
KAVRO_EXPORT int32_t writeIndexedPixels(AGIFEncHandle* handle, const void* pixels, int32_t format, int32_t width,
                           int32_t height, int32_t firstFrame);

// stdio and descriptor wrappers.
KAVRO_EXPORT size_t KavroFileWrite(const void* buffer, size_t size, size_t count, FILE* stream);
// Writes all size x count bytes, retrying short writes and EINTR; the byte
// count written, or -1 on failure.
KAVRO_EXPORT ssize_t KavroFDWrite(const void* buffer, size_t size, size_t count, int descriptor);
KAVRO_EXPORT int KavroFileClose(FILE* stream);
KAVRO_EXPORT int KavroFileFlush(FILE* stream);
KAVRO_EXPORT FILE* KavroFileOpen(const char* path, const char* mode);
KAVRO_EXPORT size_t KavroFileRead(void* buffer, size_t size, size_t count, FILE* stream);

}  // extern "C"

namespace kavro_agif {
// Writes one frame's blocks (screen descriptor, global table and loop extension
// on the first frame; graphic control extension; image descriptor; local table
// on later frames; image data). The compressor is set up before any byte of the
// frame is written, so a failure there writes nothing. 1 or 0.
int32_t writeFrame(AGIFEncHandle* handle, int32_t firstFrame);
// The blocks of writeFrame before the image data.
void writeFrameHeader(AGIFEncHandle* handle, int32_t firstFrame);
// Writes the bytes a memory sink holds through the handle's channel, in
// writes of at most 1 MiB. 1, or 0 when a write failed.
int32_t writeHeldBytes(AGIFEncHandle* handle, const EncodeBufferCtx* held);
}  // namespace kavro_agif
