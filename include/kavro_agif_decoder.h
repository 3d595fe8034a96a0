/* GIF and animated-GIF decoding: frame decoding onto a persistent canvas,
 * the frame property getters, the sample-size entry points and the
 * animated-GIF decoder's exported interface. Compiles as C. */
#ifndef KAVRO_AGIF_DECODER_H
#define KAVRO_AGIF_DECODER_H

#include <stdint.h>

#include <kavrofenk.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result of decoding one animated-GIF frame. After the last frame the
 * decoder state is released and the next call starts at the first frame. */
typedef int32_t AGIFDecodeResult;
enum {
    AGIF_DECODE_ERROR = 0,  /* error, or the last frame failed */
    AGIF_DECODE_MORE = 1,   /* a frame was decoded and more follow */
    AGIF_DECODE_LAST = 3    /* the last frame was decoded */
};

/* ---- Frame decoding ---------------------------------------------------- */

/* Composes the next frame on the canvas and writes the whole picture, of
 * the context's outputWidth x outputHeight pixels, as 32-bit pixels of the
 * context's format (7 RGBA8888 or 8 BGRA8888) at the start of `out`, whose
 * rows are `width` pixels apart (outputWidth apart with the option 0x100).
 * `width` x `height` is the requested size, that of the first call of an
 * animation; the picture is fitted inside it (see the option bits 0x700). */
AGIFDecodeResult KAVROFENKI_DecodeAGIF(DecInfo* context, uint32_t* out, int32_t width, int32_t height);

/* Decodes the first image without a canvas into a width x height buffer
 * (32-bit pixels for formats 7 and 8, index bytes for format 13), centred.
 * 1 or 0. */
int32_t KAVROFENKI_DecodeGIF(DecInfo* context, void* out, int32_t width, int32_t height);

/* Releases an animation in progress (the context's activeState) and clears
 * it. 1; 0 for a null context. */
int32_t KAVROFENKI_DeleteGIFInfo(DecInfo* context);

/* ---- Frame property getters ------------------------------------------- */

int32_t KAVROFENKI_GetAGIFDelayTime(DecInfo* context);
int32_t KAVROFENKI_GetAGIFColorTableSize(DecInfo* context);
uint32_t* KAVROFENKI_GetAGIFColorTable(DecInfo* context);
int32_t KAVROFENKI_GetAGIFColorTableState(DecInfo* context);
/* The loop count: always 0 by design (the decoder does not read it). */
int32_t KAVROFENKI_GetAGIFRepeat(DecInfo* context);
/* The rectangle getters return 1, or 0 for a null context (outputs untouched). */
int32_t KAVROFENKI_GetCoordinate(DecInfo* context, int32_t* left, int32_t* top);
int32_t KAVROFENKI_GetImageSize(DecInfo* context, int32_t* width, int32_t* height);
int32_t KAVROFENKI_GetGlobalSize(DecInfo* context, int32_t* width, int32_t* height);
int32_t KAVROFENKI_GetTransparent(DecInfo* context);
int32_t KAVROFENKI_GetTransparentIndex(DecInfo* context);
int32_t KAVROFENKI_GetDispose(DecInfo* context);
uint32_t KAVROFENKI_GetBgrColor(DecInfo* context);
/* A zero-filled array of `count` 32-bit words from malloc (free it with
 * free), or null when count is outside 1..4 or the allocation fails. */
uint32_t* KAVROFENKI_SetDecodeAGIFBuffer(void* unused1, void* unused2, int32_t count);

/* ---- Sample-size entry points and stubs -------------------------------- */

int32_t KAVROFENKI_ParseGIFHeader_SKIA(IOStream* stream, DecInfo* context, int32_t sampleSize,
                                       void* animated);
int32_t KAVROFENKI_SetGIF_SKIA(DecInfo* context, int32_t width, int32_t height);
int32_t KAVROFENKI_GetColorInfo(DecInfo* context, int32_t* count, int32_t* transparentIndex,
                                int32_t* delay);
uint32_t* KAVROFENKI_GetColorMap(DecInfo* context);
void KAVROFENKI_DeleteGIFInfo_SKIA(void** buffers, int32_t count);
int32_t KAVROFENKI_AborAGIF(DecInfo* context);
int32_t KAVROFENKI_DecodeAGIFIter(void);
int32_t KAVROFENKI_AbortGIFIter(void);

/* ---- Animated-GIF decoder interface (the handle is the context) -------- */

/* GIF screens are 1..5000 pixels a side (larger: null, error 5); frames placed or
 * sized beyond 10000 are skipped. */
DecInfo* KavroAGIFDecInitHandle(const char* path);
DecInfo* KavroAGIFDecInitByteArrayHandle(const uint8_t* bytes, int32_t length);
int32_t KavroAGIFDecGetDelayTime(DecInfo* context);
int32_t KavroAGIFDecGetWidth(DecInfo* context);
int32_t KavroAGIFDecGetHeight(DecInfo* context);
int32_t KavroAGIFDecGetNumOfFrame(DecInfo* context);
void KavroAGIFDecSetTransparentDec(DecInfo* context, int32_t enabled);
uint32_t KavroAGIFDecGetBgrColor(DecInfo* context);
AGIFDecodeResult KavroAGIFDecDecodeFrame(DecInfo* context, uint32_t* buffer, int32_t width, int32_t height);
int32_t KavroAGIFDecFinish(DecInfo* context);
/* size 0: `source` is a file path; otherwise memory of `size` bytes (used in
 * place). The result is a width x height x 4 byte buffer from malloc holding
 * frame `frame` (0-based) as shown; free it with free. */
uint8_t* KavroAGIFDecodeSpecificFrame(const void* source, int32_t size, int32_t width, int32_t height,
                                      int32_t unused, int32_t frame);
int32_t KavroAGIFGetImageInfo(const void* source, int32_t size, int32_t* width, int32_t* height,
                              int32_t* frameCount);

#ifdef __cplusplus
}
#endif

#endif
