/* Animated GIF (GIF89a) encoder: the encoder handle, the memory sink and the
 * exported KavroAGIFEnc* interface. Compiles as C.
 *
 * One encode: KavroAGIFEncInitHandle on caller memory of sizeof(AGIFEncHandle)
 * bytes, setters, a start (file path, descriptor, or memory after
 * KavroAGIFEncSetWriteFunc(h, 2) and KavroAGIFEncStartArray), one
 * KavroAGIFEncAddFrame per frame, then KavroAGIFEncFinish or
 * KavroAGIFEncFinishArray. The handle can be started again afterwards. */
#ifndef KAVRO_AGIF_ENCODER_H
#define KAVRO_AGIF_ENCODER_H

#include <stdint.h>
#include <stdio.h>

#include <kavro_export.h>

#include "kavrofenk_os.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pixel formats of added frames (the Android bitmap format numbers). */
#define KAVRO_AGIF_FORMAT_RGBA_8888 1 /* bytes R, G, B, A */
#define KAVRO_AGIF_FORMAT_RGB_565 4   /* one 16-bit value: R bits 11-15, G 5-10, B 0-4 */

/* Output channel of a handle (its outputMode). */
#define KAVRO_AGIF_OUTPUT_STDIO 0      /* a stdio stream (outFile) */
#define KAVRO_AGIF_OUTPUT_CALLBACK 1   /* the write callback (writeCallback on writeContext) */
#define KAVRO_AGIF_OUTPUT_DESCRIPTOR 2 /* an open file descriptor (outFd) */

/* Transparency modes of KavroAGIFEncSetTransparent (any other value: per-pixel
 * alpha for RGBA frames, that 0xRRGGBB colour for RGB_565 frames). */
#define KAVRO_AGIF_TRANSPARENT_NONE (-1)
#define KAVRO_AGIF_TRANSPARENT_AUTO 0 /* pixels unchanged on screen become transparent */

/* The KavroAGIFEncSetWriteFunc mode that installs the memory sink. */
#define KAVRO_AGIF_WRITE_MEMORY 2

#define KAVRO_AGIF_VERSION 11013

/* Largest frame or screen side accepted. A size is also refused when one
 * 4-byte-per-pixel buffer of it would exceed INT32_MAX bytes. */
#define KAVRO_AGIF_MAX_SIDE 65535

/* The memory sink behind the default write callback (EncodeBufferCallBackProc).
 * Whoever detaches it with finishAGIFEncoder(h, 0) reads `buffer` and `used`
 * and frees both (buffer with free()). */
typedef struct EncodeBufferCtx {
    uintptr_t userWords[3]; /* the caller words given to setWriteFunc */
    int32_t capacity;       /* bytes allocated in buffer */
    int32_t used;           /* bytes held */
    uint8_t* buffer;        /* the held bytes; null until the first write */
    FILE* spillFile;        /* a full buffer is written out here; null: grow instead */
    int32_t noSpill;        /* 1: always grow */
} EncodeBufferCtx;

/* A write routine: hands `length` bytes to the sink; returns 1, or 0 on failure. */
typedef uint32_t (*AGIFEncWriteFunc)(EncodeBufferCtx* context, uint32_t length, const uint8_t* bytes);

/* The parallel path's context (defined with the parallel path) and its pool. */
struct TPCtx;
struct kavro_threadpool;

/* The encoder's state. Plain memory owned by the caller; no encoder function frees it. */
typedef struct AGIFEncHandle {
    int32_t globalWidth, globalHeight; /* logical screen size; 0: the frame size */
    int32_t frameWidth, frameHeight;   /* size of every frame */
    int32_t frameLeft, frameTop;       /* frame position on the logical screen */
    int32_t transparent;               /* -1 none, 0 automatic, else alpha (RGBA) / colour 0xRRGGBB (RGB_565) */
    int32_t transparentIndex;          /* palette index named transparent (low byte) */
    int32_t keyCell;                   /* quantiser cell of the automatic key colour, 0: none */
    int32_t transparentIndexSet;
    int32_t transPair;
    int32_t repeat; /* loop count; -1: no NETSCAPE2.0 extension */
    int32_t delay;  /* hundredths of a second */
    int32_t started;
    FILE* outFile;
    const uint8_t* callerPixels; /* the caller's pixels while a frame is added */
    uint8_t* framePixels;        /* pixels being encoded: the caller's, or a private copy */
    int32_t framePixelBytes;
    uint8_t* analysisPixels; /* quantiser input */
    int32_t analysisBytes;   /* pixel count x 3 */
    uint8_t* indexPixels;    /* one palette index per pixel */
    int32_t indexCapacity;
    int32_t colourDepth;
    uint8_t* colourTable; /* R, G, B per entry */
    int32_t colourTableBytes;
    const uint8_t* userTable; /* caller palette (not copied) */
    int32_t userTableBytes;
    int32_t entryUsed[256];
    int32_t paletteSizeBits;
    int32_t dispose; /* -1: derived from the transparency mode */
    int32_t dither;
    int32_t fileOpened;
    int32_t firstFrame;
    int32_t sizeSet;
    int32_t quality;
    int32_t qualitySet;
    AGIFEncWriteFunc writeCallback;
    EncodeBufferCtx* writeContext; /* the sink handed to writeCallback */
    int32_t outputMode;            /* 0 stdio stream, 1 write callback, 2 file descriptor */
    uint8_t* canvas;               /* on-screen canvas, R, G, B, A per pixel */
    struct TPCtx* parallelContext;
    struct kavro_threadpool* pool;
    int32_t maxResolution;
    int32_t outFd;
    int32_t writerBusy;
    OsThreadMutex writerMutex;
    void* globalMoments[5]; /* kept quantiser statistics of the global-palette modes */
    int32_t globalPaletteMode;
    uint8_t savedPaletteRed[256];
    uint8_t savedPaletteGreen[256];
    uint8_t savedPaletteBlue[256];
    uint8_t* globalTagTable;
    uint8_t* outputArray; /* memory output returned by finishAGIFEncoderArray */
    int32_t outputCapacity;
    int32_t outputLength;
    int32_t threshold;
    /* Bookkeeping of this implementation. */
    int32_t canvasWidth, canvasHeight; /* dimensions the canvas was allocated with */
    int32_t framePixelsOwned;          /* 1 when framePixels is a private copy */
    int32_t writeFailed;               /* 1 once a write of the current stream failed */
} AGIFEncHandle;

/* ---- Exported interface ----------------------------------------------
 * Every function takes caller memory of sizeof(AGIFEncHandle) bytes, set up
 * by KavroAGIFEncInitHandle; none frees it. Unless said otherwise a function
 * returns 1 on success and 0 for a null handle or a failure (a refused
 * setting, a failed allocation, a write that did not reach the output). */

/* Sets the handle up with the default settings (no animation running). */
KAVRO_EXPORT int32_t KavroAGIFEncInitHandle(AGIFEncHandle* handle);
/* Uses the caller's palette of `bytes` / 3 R, G, B entries (1 to 256; the table
 * is not copied and must live until the finish) instead of quantising. */
KAVRO_EXPORT int32_t KavroAGIFEncSetUserTable(AGIFEncHandle* handle, const uint8_t* table, int32_t bytes);
/* Back to quantising each frame. */
KAVRO_EXPORT int32_t KavroAGIFEncResetUserTable(AGIFEncHandle* handle);
/* Encodes one frame of width x height pixels after a start: `format`
 * KAVRO_AGIF_FORMAT_RGBA_8888 reads width * height * 4 bytes, RGB_565
 * width * height * 2 bytes, rows packed. The caller keeps the pixels (they are
 * not modified). */
KAVRO_EXPORT int32_t KavroAGIFEncAddFrame(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width,
                                          int32_t height);
/* On the worker pool once KavroAGIFEncSetMaxTaskTP has set it up (the frame is
 * copied, so the caller may reuse the buffer at once; the stream is the same as
 * KavroAGIFEncAddFrame's), else as that. */
KAVRO_EXPORT int32_t KavroAGIFEncAddFrameFast(AGIFEncHandle* handle, void* pixels, int32_t format, int32_t width,
                                              int32_t height);
/* Has no effect: 0. */
KAVRO_EXPORT int32_t KavroAGIFEncAddFrameMP(AGIFEncHandle* handle);
/* Starts an animation written to the file at `path` (created or truncated;
 * closed by the finish). In memory-sink mode the held bytes spill into it. */
KAVRO_EXPORT int32_t KavroAGIFEncStart(AGIFEncHandle* handle, const char* path);
/* Starts an animation held in memory (after KavroAGIFEncSetWriteFunc(h, 2));
 * collect it with KavroAGIFEncFinishArray. */
KAVRO_EXPORT int32_t KavroAGIFEncStartArray(AGIFEncHandle* handle);
/* Starts an animation written to an open descriptor (1 or above), which stays
 * the caller's and is not closed. */
KAVRO_EXPORT int32_t KavroAGIFEncStartFD(AGIFEncHandle* handle, int32_t descriptor);
/* Ends the animation (writeTrailer 1 writes the trailer and closes a file the
 * start opened; 0 detaches the memory sink for its installer) and keeps the
 * settings for the next start. 0 when any write of the stream failed. */
KAVRO_EXPORT int32_t KavroAGIFEncFinish(AGIFEncHandle* handle, int32_t writeTrailer);
/* As KavroAGIFEncFinish for a memory animation: the whole stream in an array
 * from malloc that belongs to the caller (release it with free()), its length
 * in *lengthOut; null rather than an incomplete stream. */
KAVRO_EXPORT uint8_t* KavroAGIFEncFinishArray(AGIFEncHandle* handle, int32_t* lengthOut, int32_t writeTrailer);
/* Largest frame, in pixels, the worker pool takes. */
KAVRO_EXPORT int32_t KavroAGIFEncSetMaxResolution(AGIFEncHandle* handle, int32_t pixels);
/* Delay of each frame in milliseconds (stored in hundredths of a second). */
KAVRO_EXPORT int32_t KavroAGIFEncSetDelay(AGIFEncHandle* handle, int32_t milliseconds);
/* GIF disposal method of the frames; a negative value is ignored. */
KAVRO_EXPORT int32_t KavroAGIFEncSetDispose(AGIFEncHandle* handle, int32_t method);
/* Non-zero: error-diffusion dithering while mapping to the palette. */
KAVRO_EXPORT int32_t KavroAGIFEncSetDither(AGIFEncHandle* handle, int32_t flag);
/* Loop count (0 forever); a negative value is ignored. */
KAVRO_EXPORT int32_t KavroAGIFEncSetRepeat(AGIFEncHandle* handle, int32_t count);
/* Has no effect; returns the handle it was given. */
KAVRO_EXPORT void* KavroAGIFEncSetMaxTask(AGIFEncHandle* handle, int32_t count);
/* Sets up the worker pool (workers of 2 or more, before the first frame; one
 * more worker in automatic-transparency mode). 0 for fewer than 2 workers.
 * The pool takes at most 2000 frames per encode (later adds return 0). While
 * workers hold frames the handle must be finished before its memory is freed. */
KAVRO_EXPORT int32_t KavroAGIFEncSetMaxTaskTP(AGIFEncHandle* handle, int32_t workers);
/* KAVRO_AGIF_TRANSPARENT_NONE, KAVRO_AGIF_TRANSPARENT_AUTO (automatic
 * inter-frame transparency), any other value: per-pixel alpha (RGBA) or that
 * 0xRRGGBB colour transparent (RGB_565). */
KAVRO_EXPORT int32_t KavroAGIFEncSetTransparent(AGIFEncHandle* handle, int32_t mode);
/* The palette index written as the transparent one (low byte). */
KAVRO_EXPORT int32_t KavroAGIFEncSetTransparentIndex(AGIFEncHandle* handle, int32_t index);
/* Frame delay from a frame rate (frames per second above 0). */
KAVRO_EXPORT int32_t KavroAGIFEncSetFrameRate(AGIFEncHandle* handle, float framesPerSecond);
/* Switches to the NeuQuant quantiser, sampling every factor-th pixel (at least 1). */
KAVRO_EXPORT int32_t KavroAGIFEncSetQuality(AGIFEncHandle* handle, int32_t factor);
/* Size of every frame (1 to KAVRO_AGIF_MAX_SIDE a side). */
KAVRO_EXPORT int32_t KavroAGIFEncSetSize(AGIFEncHandle* handle, int32_t width, int32_t height);
/* Size of the logical screen, when it differs from the frame size. */
KAVRO_EXPORT int32_t KavroAGIFEncSetGlobalSize(AGIFEncHandle* handle, int32_t width, int32_t height);
/* Position of the frames on the logical screen. */
KAVRO_EXPORT int32_t KavroAGIFEncSetPosition(AGIFEncHandle* handle, int32_t left, int32_t top);
/* Mode KAVRO_AGIF_WRITE_MEMORY (2) installs the memory sink; any other mode
 * changes nothing. 1 (0 for null). */
KAVRO_EXPORT int32_t KavroAGIFEncSetWriteFunc(AGIFEncHandle* handle, int32_t mode);
/* KAVRO_AGIF_VERSION. */
KAVRO_EXPORT int32_t KavroAGIFEncGetVersion(void);
/* Logs the build date and version lines (tag "kavro"); the log call's result. */
KAVRO_EXPORT int kavro_agif_get_version(void);

#ifdef __cplusplus
}
#endif

#endif
