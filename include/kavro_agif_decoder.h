/* GIF and animated-GIF decoding: frame decoding onto a persistent canvas,
 * the frame property getters and the animated-GIF decoder's exported
 * interface. The sample-size entry points are internals
 * (kavro_internal/agif_sample_size.h). Compiles as C. */
#ifndef KAVRO_AGIF_DECODER_H
#define KAVRO_AGIF_DECODER_H

#include <stdint.h>

#include <kavro_export.h>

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
KAVRO_EXPORT AGIFDecodeResult KAVROFENKI_DecodeAGIF(DecInfo* context, uint32_t* out, int32_t width, int32_t height);

/* Decodes the first image without a canvas into a width x height buffer
 * (32-bit pixels for formats 7 and 8, index bytes for format 13), centred.
 * 1 or 0. */
KAVRO_EXPORT int32_t KAVROFENKI_DecodeGIF(DecInfo* context, void* out, int32_t width, int32_t height);

/* Releases an animation in progress (the context's activeState) and clears
 * it. 1; 0 for a null context. */
KAVRO_EXPORT int32_t KAVROFENKI_DeleteGIFInfo(DecInfo* context);

/* ---- Frame property getters -------------------------------------------
 * They read the values the decoder published in the context about the frame
 * just decoded; 0 (or null) for a null context. */

/* After detection: the animation's total display time; after a frame decode:
 * that frame's delay (milliseconds). */
KAVRO_EXPORT int32_t KAVROFENKI_GetAGIFDelayTime(DecInfo* context);
/* The context's colour count times 3. */
KAVRO_EXPORT int32_t KAVROFENKI_GetAGIFColorTableSize(DecInfo* context);
/* The context's colour table (owned by the context), or null. */
KAVRO_EXPORT uint32_t* KAVROFENKI_GetAGIFColorTable(DecInfo* context);
KAVRO_EXPORT int32_t KAVROFENKI_GetAGIFColorTableState(DecInfo* context);
/* The loop count: always 0 by design (the decoder does not read it). */
KAVRO_EXPORT int32_t KAVROFENKI_GetAGIFRepeat(DecInfo* context);
/* The rectangle getters return 1, or 0 for a null context (outputs untouched):
 * the frame's position, its size (the global size while no frame is known) and
 * the global size, in output pixels. */
KAVRO_EXPORT int32_t KAVROFENKI_GetCoordinate(DecInfo* context, int32_t* left, int32_t* top);
KAVRO_EXPORT int32_t KAVROFENKI_GetImageSize(DecInfo* context, int32_t* width, int32_t* height);
KAVRO_EXPORT int32_t KAVROFENKI_GetGlobalSize(DecInfo* context, int32_t* width, int32_t* height);
/* 1 when the still-image decode found a transparent colour. */
KAVRO_EXPORT int32_t KAVROFENKI_GetTransparent(DecInfo* context);
KAVRO_EXPORT int32_t KAVROFENKI_GetTransparentIndex(DecInfo* context);
/* The disposal method of the frame just decoded. */
KAVRO_EXPORT int32_t KAVROFENKI_GetDispose(DecInfo* context);
/* The background colour entry of an animation in progress (as a 32-bit pixel),
 * 0 without one. */
KAVRO_EXPORT uint32_t KAVROFENKI_GetBgrColor(DecInfo* context);
/* A zero-filled array of `count` 32-bit words from malloc (free it with
 * free), or null when count is outside 1..4 or the allocation fails. */
KAVRO_EXPORT uint32_t* KAVROFENKI_SetDecodeAGIFBuffer(void* unused1, void* unused2, int32_t count);

/* ---- Animated-GIF decoder interface (the handle is the context) --------
 * Frames are 32-bit pixels, bytes R, G, B, A: a width x height frame needs
 * width * height * 4 bytes. */

/* GIF screens are 1..5000 pixels a side (larger: null, error 5); frames placed or
 * sized beyond 10000 are skipped. */
/* Opens the GIF file at `path`: a context the caller releases with
 * KavroAGIFDecFinish, or null when the file cannot be opened or is no GIF. */
KAVRO_EXPORT DecInfo* KavroAGIFDecInitHandle(const char* path);
/* As KavroAGIFDecInitHandle over a private copy of `length` bytes (the caller
 * keeps its bytes; the copy is freed by KavroAGIFDecFinish). */
KAVRO_EXPORT DecInfo* KavroAGIFDecInitByteArrayHandle(const uint8_t* bytes, int32_t length);
/* As KAVROFENKI_GetAGIFDelayTime. */
KAVRO_EXPORT int32_t KavroAGIFDecGetDelayTime(DecInfo* context);
/* The logical screen's size; 0 for a null context. */
KAVRO_EXPORT int32_t KavroAGIFDecGetWidth(DecInfo* context);
KAVRO_EXPORT int32_t KavroAGIFDecGetHeight(DecInfo* context);
/* The number of frames detection found; 0 for a null context. */
KAVRO_EXPORT int32_t KavroAGIFDecGetNumOfFrame(DecInfo* context);
/* Non-zero: transparent pixels stay transparent (value 0) instead of showing
 * the canvas colour; 0 back to the default. */
KAVRO_EXPORT void KavroAGIFDecSetTransparentDec(DecInfo* context, int32_t enabled);
/* As KAVROFENKI_GetBgrColor. */
KAVRO_EXPORT uint32_t KavroAGIFDecGetBgrColor(DecInfo* context);
/* Decodes the next frame into `buffer` (width * height * 4 bytes), fitted to
 * width x height: 1 more frames follow, 3 the last frame (the next call starts
 * over), 0 on error or for a null buffer or a size of 0. */
KAVRO_EXPORT AGIFDecodeResult KavroAGIFDecDecodeFrame(DecInfo* context, uint32_t* buffer, int32_t width, int32_t height);
/* Releases the animation in progress, the private copy of the input and the
 * context: 1, or 0 for a null context. The context must not be used after. */
KAVRO_EXPORT int32_t KavroAGIFDecFinish(DecInfo* context);
/* size 0: `source` is a file path; otherwise memory of `size` bytes (used in
 * place). The result is a width x height x 4 byte buffer from malloc holding
 * frame `frame` (0-based) as shown; free it with free. Null when the input is
 * no GIF or has no such frame. */
KAVRO_EXPORT uint8_t* KavroAGIFDecodeSpecificFrame(const void* source, int32_t size, int32_t width, int32_t height,
                                                   int32_t unused, int32_t frame);
/* The screen size and frame count of a GIF (source as for
 * KavroAGIFDecodeSpecificFrame): 1, or 0 for no GIF or a null output. */
KAVRO_EXPORT int32_t KavroAGIFGetImageInfo(const void* source, int32_t size, int32_t* width, int32_t* height,
                                           int32_t* frameCount);

#ifdef __cplusplus
}
#endif

#endif
