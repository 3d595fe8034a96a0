/* Decoding library: input streams, the refill buffer, format detection, the
 * per-image decoding context and the integer decoder handles.
 *
 * Every record below is allocated and freed by the library. Word sizes are
 * fixed-width; pointer fields are native pointers (4 bytes on 32-bit ARM,
 * 8 bytes on x86-64), so never compute field offsets by hand: use sizeof and
 * offsetof. */
#ifndef KAVROFENK_H
#define KAVROFENK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <kavro_export.h>

#include <kavrofenk_os.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Codes                                                                    */
/* ------------------------------------------------------------------------ */

/* Kind of input behind an IOStream. 3 and values above 5 are not kinds. */
typedef uint32_t IOType;
enum {
    KAVROFENK_IO_FILE = 0,         /* path; the library opens ("rb") and closes the file */
    KAVROFENK_IO_MEMORY = 1,       /* memory belonging to the caller */
    KAVROFENK_IO_STDIO = 2,        /* FILE* opened and closed by the caller */
    KAVROFENK_IO_CALLBACK = 4,     /* read/skip/rewind callbacks (KAVROFENK_Open_Stream only) */
    KAVROFENK_IO_OWNED_MEMORY = 5  /* memory belonging to the library */
};

/* Result of format detection. The signature test alone never yields 6. */
typedef uint32_t ImageType;
enum {
    KAVROFENK_IMAGE_UNKNOWN = 0,
    KAVROFENK_IMAGE_JPEG = 1,
    KAVROFENK_IMAGE_BMP = 2,
    KAVROFENK_IMAGE_PNG = 3,
    KAVROFENK_IMAGE_GIF = 4,       /* GIF with one image */
    KAVROFENK_IMAGE_WBMP = 5,
    KAVROFENK_IMAGE_AGIF = 6       /* GIF with more than one image */
};

/* Output pixel format of a decode. Other values may be passed; the decoders
 * say which they produce. The bytes a w x h picture needs in the caller's
 * buffer are given per format; cw = (w + 1) / 2 and ch = (h + 1) / 2 are the
 * halved chroma sizes, rounded up. Planes follow each other without gaps. */
typedef uint32_t OutputFormat;
enum {
    KAVROFENK_FORMAT_RGB565 = 0,   /* 16-bit pixels: w * h * 2 */
    KAVROFENK_FORMAT_RGB888 = 1,   /* three bytes per pixel: w * h * 3 (no decoder writes it) */
    KAVROFENK_FORMAT_I420 = 2,     /* Y w * h, then U and V of cw * ch each */
    KAVROFENK_FORMAT_YUV422P = 3,  /* Y w * h, then U and V of cw * h each */
    KAVROFENK_FORMAT_GRAY8 = 4,    /* one byte per pixel: w * h; JPEG: from a gray source only */
    KAVROFENK_FORMAT_ARGB = 5,     /* bytes in the order A, R, G, B: w * h * 4 */
    KAVROFENK_FORMAT_RGBA8888 = 7, /* bytes R, G, B, A: w * h * 4 */
    KAVROFENK_FORMAT_BGRA8888 = 8, /* bytes B, G, R, A: w * h * 4 */
    KAVROFENK_FORMAT_RGB565B = 9,  /* RGB565 as 0, w * h * 2; JPEG: gray images only */
    KAVROFENK_FORMAT_INDEX8 = 13,  /* palette indices: w * h */
    KAVROFENK_FORMAT_YUV440P = 14, /* Y w * h, then U and V of w * ch each */
    KAVROFENK_FORMAT_YUV444P = 15, /* Y, U and V of w * h each */
    KAVROFENK_FORMAT_YUYV = 17,    /* Y0 U Y1 V per pixel pair: rows of 2 * w bytes rounded up to 4 */
    KAVROFENK_FORMAT_NV21 = 18,    /* Y w * h, then interleaved V, U: 2 * cw * ch */
    KAVROFENK_FORMAT_NV12 = 19     /* Y w * h, then interleaved U, V: 2 * cw * ch */
};

/* Option bits of a decoding context. */
typedef uint32_t DecOption;
enum {
    KAVROFENK_OPT_IMAGE_MASK = 0x3,        /* JPEG: main image or embedded thumbnail */
    KAVROFENK_OPT_ROTATION_MASK = 0xC,     /* ((options >> 2) & 3) * 90 degrees */
    KAVROFENK_OPT_FIT_MASK = 0x700,        /* fit policy */
    KAVROFENK_OPT_FIT_KEEP = 0x100,        /* GIF: fitted size; JPEG: keep the scaled size */
    KAVROFENK_OPT_FIT_NO_CENTRE = 0x200,   /* JPEG: no centring */
    KAVROFENK_OPT_FIT_COVER = 0x300,       /* JPEG: cover and centre-crop */
    KAVROFENK_OPT_FIT_EXACT = 0x700,       /* GIF: exactly the requested size; JPEG: stretch */
    KAVROFENK_OPT_EXIF_ORIENTATION = 0x1000,
    KAVROFENK_OPT_ALT_CHROMA_RANGE = 0x2000,
    KAVROFENK_OPT_AC_SKIP_TABLES = 0x4000,
    KAVROFENK_OPT_REGION_MODE = 0x10000,
    KAVROFENK_OPT_ISLOW_TABLE = 0x20000,
    /* The whole value 17: GIF transparent-output mode (transparent pixels stay transparent). */
    KAVROFENK_OPT_GIF_TRANSPARENT = 17
};

/* Speed and quality level of a decode, 0..4. */
typedef int32_t DecodeMode;
enum {
    KAVROFENK_MODE_NORMAL = 0,
    KAVROFENK_MODE_QUALITY_CLAMP = 1,
    KAVROFENK_MODE_HALVE = 2,
    KAVROFENK_MODE_THREE_EIGHTHS = 3,
    KAVROFENK_MODE_EIGHTH = 4,
    KAVROFENK_MODE_MAX = 4
};

/* Values of gKAVROFENK_Error. */
typedef int32_t DecErrorCode;
enum {
    KAVROFENK_ERR_NONE = 0,
    KAVROFENK_ERR_NULL_CONTEXT = 1,      /* a null context */
    KAVROFENK_ERR_DECODER_SETUP = 2,     /* the decoder state cannot be built */
    KAVROFENK_ERR_OUT_OF_MEMORY = 4,     /* an allocation failed */
    KAVROFENK_ERR_PARSE = 5,             /* unrecognised or malformed header or data */
    KAVROFENK_ERR_STREAM_TYPE = 11,      /* stream type not accepted */
    KAVROFENK_ERR_EMPTY_MEMORY = 12,     /* memory input of size 0 */
    KAVROFENK_ERR_FILE_OPEN = 13,        /* the file cannot be opened, or a null FILE* */
    KAVROFENK_ERR_TRUNCATED = 14         /* the input ends before the image data does */
};

/* The process-wide last-error word (a DecErrorCode). Cleared on entry to the
 * public functions and set on failure. Several decodes may write it at once,
 * so the library only touches it with atomic operations; a C caller reads it
 * as an int (ideally only while one decode runs at a time). */
KAVRO_EXPORT extern int gKAVROFENK_Error;



/* ------------------------------------------------------------------------ */
/* Input streams                                                            */
/* ------------------------------------------------------------------------ */

/* Caller callbacks of a type-4 stream; `user` is the stream's source word. */
typedef int32_t (*IOReadFn)(void* user, void* buffer, uint32_t count);   /* bytes delivered */
typedef int32_t (*IOSkipFn)(void* user, void* unused, int32_t count);    /* called (user, 0, n): bytes skipped */
typedef int32_t (*IORewindFn)(void* user, void* unused, int32_t zero);   /* called (user, 0, 0) */

typedef struct IOStream {
    IOType type;
    /* type 0: the caller's path as passed; types 1 and 5: the first byte of
     * the memory; type 4: the user argument of the callbacks; type 2: 0. */
    void* source;
    FILE* file;            /* types 0 and 2: the stdio stream read from */
    int32_t size;          /* total length of the input in bytes */
    int32_t position;      /* offset of the next byte (types 0 and 2: the file position) */
    int32_t baseOffset;    /* type 2: the caller stream's position at open */
    int32_t blockSize;     /* 16384 from the constructors */
    IOReadFn read;
    IOSkipFn skip;
    IORewindFn rewind;     /* may be null */
    char* pathCopy;        /* type 0: private copy of the path */
} IOStream;

/* A new stream over a path (type 0; size 0 measures the file), caller memory
 * (1), a caller FILE* (2) or library memory (5, freed with the stream's
 * context). Null on failure with gKAVROFENK_Error 4, 11, 12 or 13. The stream
 * is the caller's until a context takes it (KAVROFENK_CreateDecInfo does);
 * release a bare one with KAVROFENK_Close_IO. */
KAVRO_EXPORT IOStream* KAVROFENK_Open_IO(IOType type, const void* source, int32_t size);
/* A new type-4 stream over the caller's callbacks; null with error 4. */
KAVRO_EXPORT IOStream* KAVROFENK_Open_Stream(void* user, IOReadFn read, IOSkipFn skip, IORewindFn rewind,
                                int32_t size);
/* Copies up to count bytes into buffer: the bytes placed (0 at the end of
 * memory input), or -1 for a stream of no known type. */
KAVRO_EXPORT int32_t KAVROFENK_Read_IO(IOStream* stream, void* buffer, uint32_t count);
/* As KAVROFENK_Read_IO; for memory input nothing is copied and *buffer is
 * pointed at the bytes inside the memory. */
KAVRO_EXPORT int32_t KAVROFENK_Read_IO2(IOStream* stream, uint8_t** buffer, uint32_t count);
/* Moves the position (whence as for fseek): the new position, or -1. */
KAVRO_EXPORT int32_t KAVROFENK_Seek_IO(IOStream* stream, int32_t offset, int32_t whence);
/* Closes a file the library opened and frees the stream record: 1, or 0 for a
 * stream of no known type. Caller memory and FILE* are left to the caller. */
KAVRO_EXPORT int32_t KAVROFENK_Close_IO(IOStream* stream);


/* ------------------------------------------------------------------------ */
/* Format detection                                                         */
/* ------------------------------------------------------------------------ */

typedef struct ImageInfo {
    int32_t width;
    int32_t height;
    int32_t streamSize;
    int32_t frameCount;        /* GIF: images found; other formats: 1 */
    int32_t layoutFlag;        /* PNG: interlace method; JPEG: 1 when progressive */
    int32_t restartInterval;   /* JPEG */
    int32_t maxH;              /* JPEG largest horizontal sampling factor */
    int32_t maxV;              /* JPEG largest vertical sampling factor */
    int32_t componentCount;    /* JPEG (0 for a progressive frame) */
    int32_t reserved[4];
    int32_t jpegStart;         /* in: offset at which the JPEG scan starts */
} ImageInfo;

/* ------------------------------------------------------------------------ */
/* Decoding context                                                         */
/* ------------------------------------------------------------------------ */

struct DecInfo;
struct JpegDecoder;    /* the JPEG decoder state */
struct RegionJob;      /* one band of the banded region decode */

/* Progress check: (context, output row) -> 1 go on, 0 stop. */
typedef int32_t (*DecCheckFn)(struct DecInfo* context, uint32_t row);

/* Releases a decoder state hung in a context and clears the field that held it;
 * registered in the context by the decoder that owns the state. 1, or 0 for a
 * null context. */
typedef int32_t (*DecStateRelease)(struct DecInfo* context);

/* The caller's progress callback; owned by the context once stored in it and
 * freed with KAVROFENK_OsFree, so allocate it with KAVROFENK_OsMalloc. */
typedef struct DecProgressInfo {
    void* user;
    int32_t (*callback)(void* user, int32_t percent); /* 0 aborts the decode */
} DecProgressInfo;

/* Entropy-decoder hand-off between two threads that split one decode. */
typedef struct HandoffSnapshot {
    int32_t handoffCount;
    uint32_t handoffOutputRow;
    uint32_t handoffRowsDone;
    uint8_t* handoffOutputPointer;
    uint32_t handoffRow;       /* 0: nothing published */
    uint32_t ioPosition;
    int32_t bytesLeft;
    uint8_t insufficient;
    uint32_t bitBuffer;
    int32_t bitCount;
    int32_t dcPred[4];
    int32_t restartsToGo;
    uint32_t unreadMarker;
    uint8_t nextRestart;
    /* The dual-core worker's output position and row counters after its row. */
    uint8_t* handoffOutU;
    uint8_t* handoffOutV;
    uint32_t handoffRowsWritten;
    uint32_t handoffSourceRow;
    uint32_t handoffRowsToGo;
    int32_t handoffCheckpoint;
    uint32_t handoffOutputiMcuRow;
} HandoffSnapshot;

#define KAVROFENK_MAX_CHILDREN 256
#define KAVROFENK_MAX_MIDPOINTS 4

typedef struct DecInfo {
    IOStream* io;
    OutputFormat outputFormat;
    DecOption options;
    uint32_t reserved;             /* carried to child contexts */
    DecodeMode decodeMode;
    int32_t imageWidth;
    int32_t imageHeight;
    int32_t outputWidth;
    int32_t outputHeight;          /* also the total of the progress percentage */
    ImageType imageType;
    DecCheckFn checkFn;
    DecProgressInfo* progressInfo; /* freed by the destroy */
    /* Values the GIF decoder publishes about the frame just decoded. */
    int32_t gifTransparent;
    int32_t gifTransparentIndex;
    int32_t gifDisposal;
    int32_t gifDelay;              /* ms: total after detection, one frame after a decode */
    int32_t gifColorTableState;
    uint8_t* gifBuffer;            /* 1024-byte work block, freed by the destroy */
    uint8_t* gifScratch;           /* 1024-byte work block, freed by the destroy */
    uint32_t* gifColorTable;
    int32_t gifColorCount;
    int32_t gifRepeat;
    int32_t frameLeft;
    int32_t frameTop;
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t globalWidth;
    int32_t globalHeight;
    int32_t frameCount;            /* frames found by detection */
    /* The decoder state that lives between calls: the GIF decoder's animation in
     * progress, or the JPEG sample-size decoder's state between its set-up and its
     * decode. Its owner releases it (KAVROFENKI_DeleteGIFInfo, the JPEG decode);
     * whatever it still holds at the destroy is released once through
     * activeStateRelease, which the owner registers when it stores the state. */
    void* activeState;
    /* JPEG decoder anchors. */
    struct JpegDecoder* midpointStates[KAVROFENK_MAX_MIDPOINTS];
    struct JpegDecoder* jpegState;
    int32_t sampleSize;
    uint32_t* regionMap;           /* freed by the destroy */
    int32_t regionMode;
    int32_t regionX;
    int32_t regionY;
    int32_t regionWidth;
    int32_t regionHeight;
    int32_t stripChild;
    uint8_t* ownedInput;           /* private copy of a byte-array input */
    int32_t abortRequest;          /* non-zero: the JPEG row loops stop (cancelled) */
    struct DecInfo* children[KAVROFENK_MAX_CHILDREN];
    struct DecInfo* parent;
    int32_t childCount;
    int32_t childSlot;
    void* midpoints[KAVROFENK_MAX_MIDPOINTS]; /* freed by the destroy */
    int32_t midpointRow;
    int32_t midpointCount;
    int32_t splitRole;             /* 0 none, 1 upper, 2 lower */
    int32_t partnerOffset;
    struct DecInfo* partner;
    int32_t splitState;            /* 0 not started, 1 claimed or taken over, 2 started */
    OsThreadMutex mutex;
    HandoffSnapshot handoff;
    struct RegionJob* jobs;        /* freed by the destroy */
    int32_t jobCount;
    int32_t nextJob;
    int32_t jobsExhausted;
    int32_t jpegOffset;
    /* JPEG layout found by detection. */
    int32_t progressive;
    int32_t restartInterval;
    int32_t maxV;
    int32_t maxH;
    int32_t componentCount;
    /* JPEG: the refill window that a progressive decode over a callback stream set
     * aside when it loaded the whole input into one library block; the decode entry
     * point releases it (FENKJ_ReleaseStreamBuffer). */
    uint8_t* parkedWindow;
    /* The owners' release routines of the states above (see activeState and
     * KAVROFENK_DestroyJpegInfo); null while no owner has registered one. */
    DecStateRelease activeStateRelease;
    DecStateRelease jpegStateRelease;
} DecInfo;

/* A new decoding context over a stream opened as KAVROFENK_Open_IO does, for
 * output in `format` with `options`; null on failure (gKAVROFENK_Error as the
 * stream open left it, or 4). The caller owns the context: destroy it with
 * KAVROFENK_DestroyDecInfo. */
KAVRO_EXPORT DecInfo* KAVROFENK_CreateDecInfo(IOType type, const void* source, int32_t size,
                                 OutputFormat format, DecOption options);
/* As KAVROFENK_CreateDecInfo, over the caller's read/skip/rewind callbacks. */
KAVRO_EXPORT DecInfo* KAVROFENK_CreateDecInfoWithStream(void* user, int32_t size, IOReadFn read,
                                           IOSkipFn skip, IORewindFn rewind,
                                           OutputFormat format, DecOption options);
/* Destroys a context: frees its stream (closing a file the library opened),
 * the progress record, the region map, the GIF work blocks and the record itself;
 * 1, or 0 with error 1 for a null context. The context must not be used after.
 *
 * Order: first release the decoder states hung in the context by their owners,
 * then destroy it:
 *   - an animation in progress: KAVROFENKI_DeleteGIFInfo (the animated-GIF
 *     finish functions do this);
 *   - a JPEG state kept in jpegState: KAVROFENK_DestroyJpegInfo;
 *   - ownedInput (a byte-array copy) is freed by whoever made it.
 * A state still in activeState at the destroy is released here through the
 * release routine its owner registered, exactly once; jpegState and ownedInput
 * are not touched. */
KAVRO_EXPORT int32_t KAVROFENK_DestroyDecInfo(DecInfo* context);
/* Deletes the JPEG decoder state hung in jpegState through the release routine
 * the JPEG decoder registered when it created state for this context, and
 * clears it; 1 (also when there is none), or 0 for a null context. */
KAVRO_EXPORT int32_t KAVROFENK_DestroyJpegInfo(DecInfo* context);
/* Frees the caller memory behind a type-1 stream (it must come from
 * malloc) and clears the stream's source: 1, else 0 (nothing freed). */
KAVRO_EXPORT int32_t KAVROFENK_DestroyInputBuffer(DecInfo* context);
/* Stores the option bits: 1, or 0 for a null context. */
KAVRO_EXPORT int32_t KAVROFENK_SetDecOption(DecInfo* context, DecOption options);
/* Stores the speed and quality level clamped to 0..4: 1, or 0 for a null context. */
KAVRO_EXPORT int32_t KAVROFENK_SetDecMode(DecInfo* context, int32_t mode);
/* The progress check the constructors install: asks the external status hook,
 * calls the context's DecProgressInfo callback on every third check with
 * row * 100 / outputHeight; 1 go on, 0 stop (the callback answered 0). */
KAVRO_EXPORT int32_t KAVROFENK_CheckFn(DecInfo* context, uint32_t row);
/* A progress check that always answers 1. */
KAVRO_EXPORT int32_t KAVROFENK_ZoomCheckFn(DecInfo* context, uint32_t row);

/* Detects the input and fills *info (size, frame count, JPEG layout); the
 * ImageType (also stored in the context with the image size), or 0 with
 * gKAVROFENK_Error 5 for an unknown or malformed header, a side of 0 or more
 * than 25,000,000 pixels. The stream is read from its start. */
KAVRO_EXPORT ImageType KAVROFENK_Parser(DecInfo* context, ImageInfo* info);
/* The ImageType by the signature alone (1..5, or 0), also stored in the context. */
KAVRO_EXPORT ImageType KAVROFENK_GetImageType(DecInfo* context);
/* Reads a JPEG header into *info and the context: 1, else 0. */
KAVRO_EXPORT int32_t KAVROFENK_JpgParser(DecInfo* context, ImageInfo* info);
/* Reads a GIF's screen and counts its frames (frame delays below minDelay ms
 * count as minDelay in the total): 4 one image, 6 animated, 0 not a GIF. */
KAVRO_EXPORT ImageType KAVROFENK_SimpleParserGIF(DecInfo* context, ImageInfo* info, int32_t minDelay);
/* Always 0, with both words set to 0. */
KAVRO_EXPORT int32_t KAVROFENK_GetJpegOffset(DecInfo* context, int32_t* first, int32_t* second);

/* ------------------------------------------------------------------------ */
/* Decoder handles                                                          */
/* ------------------------------------------------------------------------ */

#define KAVROFENK_HANDLE_SLOTS 256   /* slot 0 is never used: handles are 1..255 */


/* Opens a handle over a path (mode 0) or caller memory of `size` bytes (mode 1):
 * its number 1..255, or 0 when none is free or the input cannot be opened.
 * Close it with KAVROFENK_CloseDecHandle, which releases its context. */
KAVRO_EXPORT int32_t KAVROFENK_OpenDecHandle(const void* source, int32_t size, int32_t mode);
/* As KAVROFENK_OpenDecHandle; mode 4 reads through the callbacks. */
KAVRO_EXPORT int32_t KAVROFENK_OpenDecHandle_Stream(const void* source, int32_t size, int32_t mode,
                                       IOReadFn read, IOSkipFn skip, IORewindFn rewind);
/* The handle's context, set up (detected) for output in `format`; null for an
 * unknown handle or a failed set-up. The context stays the handle's. */
KAVRO_EXPORT DecInfo* KAVROFENK_SetDecInfoFromHandle(int32_t handle, OutputFormat format);
/* The handle's context as it stands; null for an unknown handle. */
KAVRO_EXPORT DecInfo* KAVROFENK_GetDecInfoFromHandle(int32_t handle);
/* Releases the handle, its context (with its JPEG state) and its input: 1, or 0. */
KAVRO_EXPORT int32_t KAVROFENK_CloseDecHandle(int32_t handle);


#ifdef __cplusplus
}
#endif

/* The decoders' shared internals (stream buffer, quick scanners); the decoders'
 * sources take them from here. */
#include <kavro_internal/fenk_stream.h>

#endif
