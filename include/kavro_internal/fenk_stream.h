/* Internals of the decoding framework that the library's decoders share: the
 * refill window over an input stream, the quick JPEG header scanners, detection
 * over a window, the progress counter and the JPEG decoder's teardown. Exported
 * under their own names; a caller of kavrofenk.h does not need them. Compiles as C. */
#ifndef KAVRO_INTERNAL_FENK_STREAM_H
#define KAVRO_INTERNAL_FENK_STREAM_H

#include <stdint.h>

#include <kavro_export.h>

#include <kavrofenk.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of one refill block of the stream buffer. */
#define KAVROFENK_BLOCK_SIZE 16384

/* Result codes of the quick JPEG scanners. */
#define KAVROFENK_SCAN_OK 200
#define KAVROFENK_SCAN_FAILED 201

/* FENKJ_CheckBuffer results. */
#define KAVROFENK_BUFFER_SHORT 0
#define KAVROFENK_BUFFER_REFILLED 1
#define KAVROFENK_BUFFER_AVAILABLE 2

/* ------------------------------------------------------------------------ */
/* Stream buffer and quick JPEG scanners                                    */
/* ------------------------------------------------------------------------ */

/* A refill window over an IOStream; lives on its user's stack. */
typedef struct StreamBuffer {
    IOStream* io;
    int32_t streamPos;     /* bytes taken from the stream since set-up */
    int32_t total;         /* the stream's size, copied in by the owner */
    int32_t readIndex;     /* index in buffer of the next unread byte */
    int32_t available;     /* unread bytes from readIndex on */
    uint8_t* buffer;       /* a 16384-byte block, or a window into memory input */
} StreamBuffer;

/* The block to give to FENKJ_ReleaseStreamBuffer is the pointer this returns,
 * not the (possibly moved) buffer field of the StreamBuffer. */
KAVRO_EXPORT uint8_t* FENKJ_AllocateStreamBuffer(IOStream* stream);
KAVRO_EXPORT void FENKJ_ReleaseStreamBuffer(IOStream* stream, uint8_t* buffer);
KAVRO_EXPORT int32_t FENKJ_CheckBuffer(StreamBuffer* buffer, int32_t need);

/* Result words of the quick scanners. */
enum {
    KAVROFENK_SCAN_WIDTH = 0,
    KAVROFENK_SCAN_HEIGHT = 1,
    KAVROFENK_SCAN_PROGRESSIVE = 2,
    KAVROFENK_SCAN_RESTART = 3,
    KAVROFENK_SCAN_MAX_H = 4,
    KAVROFENK_SCAN_MAX_V = 5,
    KAVROFENK_SCAN_COMPONENTS = 6,
    KAVROFENK_SCAN_WORDS = 7
};

KAVRO_EXPORT int32_t FENKJ_SimpleParser(StreamBuffer* buffer, int32_t mode, int32_t* result);
KAVRO_EXPORT int32_t FENKJ_GetHInfo(IOStream* stream, struct ImageInfo* info);
KAVRO_EXPORT int32_t FENKJ_EOIParser(StreamBuffer* buffer, int32_t mode, int32_t* result);
KAVRO_EXPORT int32_t FENKJ_GetEOIOffset(IOStream* stream, struct ImageInfo* info);

/* ------------------------------------------------------------------------ */
/* Format detection over a stream buffer                                    */
/* ------------------------------------------------------------------------ */

KAVRO_EXPORT ImageType FENK_Parse(DecInfo* context, StreamBuffer* buffer, ImageInfo* info);
KAVRO_EXPORT ImageType FENK_ParseJPEGOffset(DecInfo* context, StreamBuffer* buffer, ImageInfo* info);
KAVRO_EXPORT ImageType FENK_GetImageType(DecInfo* context, StreamBuffer* buffer);
KAVRO_EXPORT ImageType __FENK_ParserGIF(DecInfo* context, StreamBuffer* buffer, ImageInfo* info,
                           int32_t minDelay);
KAVRO_EXPORT ImageType __FENK_ParserWBMP(DecInfo* context, StreamBuffer* buffer);

/* ------------------------------------------------------------------------ */
/* Progress check and JPEG teardown                                         */
/* ------------------------------------------------------------------------ */

/* The process-wide counter of the progress check (KAVROFENK_CheckFn): the
 * callback runs when it stands at 3, after which it restarts at 1. Shared by
 * every decode of the process and accessed by the library atomically. */
KAVRO_EXPORT extern int gKAVROFENK_ProgressCount;

/* Provided by the JPEG decoder: deletes and frees jpegState and clears it;
 * 1, or 0 for a null context. */
KAVRO_EXPORT int32_t FENKJ_DestroyJpegInfo(DecInfo* context);

#ifdef __cplusplus
}
#endif

#endif
