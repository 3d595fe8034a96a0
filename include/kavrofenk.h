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
 * say which they produce. */
typedef uint32_t OutputFormat;
enum {
    KAVROFENK_FORMAT_RGB565 = 0,
    KAVROFENK_FORMAT_I420 = 2,
    KAVROFENK_FORMAT_YUV422P = 3,
    KAVROFENK_FORMAT_GRAY8 = 4,
    KAVROFENK_FORMAT_ARGB = 5,     /* bytes in the order A, R, G, B */
    KAVROFENK_FORMAT_RGBA8888 = 7,
    KAVROFENK_FORMAT_BGRA8888 = 8,
    KAVROFENK_FORMAT_RGB565B = 9,  /* RGB565 as 0, 2 bytes per pixel; JPEG: gray images only */
    KAVROFENK_FORMAT_INDEX8 = 13,  /* palette indices */
    KAVROFENK_FORMAT_YUV440P = 14,
    KAVROFENK_FORMAT_YUV444P = 15,
    KAVROFENK_FORMAT_YUYV = 17,
    KAVROFENK_FORMAT_NV21 = 18,
    KAVROFENK_FORMAT_NV12 = 19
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
    KAVROFENK_ERR_NULL_CONTEXT = 1,
    KAVROFENK_ERR_DECODER_SETUP = 2,
    KAVROFENK_ERR_OUT_OF_MEMORY = 4,
    KAVROFENK_ERR_PARSE = 5,
    KAVROFENK_ERR_STREAM_TYPE = 11,
    KAVROFENK_ERR_EMPTY_MEMORY = 12,
    KAVROFENK_ERR_FILE_OPEN = 13
};

/* The process-wide last-error word (a DecErrorCode). Cleared on entry to the
 * public functions and set on failure. Several decodes may write it at once,
 * so the library only touches it with atomic operations; a C caller reads it
 * as an int (ideally only while one decode runs at a time). */
extern int gKAVROFENK_Error;

/* The process-wide counter of the progress check (KAVROFENK_CheckFn): the
 * callback runs when it stands at 3, after which it restarts at 1. Shared by
 * every decode of the process and accessed by the library atomically. */
extern int gKAVROFENK_ProgressCount;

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

IOStream* KAVROFENK_Open_IO(IOType type, const void* source, int32_t size);
IOStream* KAVROFENK_Open_Stream(void* user, IOReadFn read, IOSkipFn skip, IORewindFn rewind,
                                int32_t size);
int32_t KAVROFENK_Read_IO(IOStream* stream, void* buffer, uint32_t count);
/* As KAVROFENK_Read_IO; for memory input nothing is copied and *buffer is
 * pointed at the bytes inside the memory. */
int32_t KAVROFENK_Read_IO2(IOStream* stream, uint8_t** buffer, uint32_t count);
int32_t KAVROFENK_Seek_IO(IOStream* stream, int32_t offset, int32_t whence);
int32_t KAVROFENK_Close_IO(IOStream* stream);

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
uint8_t* FENKJ_AllocateStreamBuffer(IOStream* stream);
void FENKJ_ReleaseStreamBuffer(IOStream* stream, uint8_t* buffer);
int32_t FENKJ_CheckBuffer(StreamBuffer* buffer, int32_t need);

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

struct ImageInfo;
int32_t FENKJ_SimpleParser(StreamBuffer* buffer, int32_t mode, int32_t* result);
int32_t FENKJ_GetHInfo(IOStream* stream, struct ImageInfo* info);
int32_t FENKJ_EOIParser(StreamBuffer* buffer, int32_t mode, int32_t* result);
int32_t FENKJ_GetEOIOffset(IOStream* stream, struct ImageInfo* info);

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
    void* activeState;             /* GIF decoder state of an animation in progress */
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
} DecInfo;

DecInfo* KAVROFENK_CreateDecInfo(IOType type, const void* source, int32_t size,
                                 OutputFormat format, DecOption options);
DecInfo* KAVROFENK_CreateDecInfoWithStream(void* user, int32_t size, IOReadFn read,
                                           IOSkipFn skip, IORewindFn rewind,
                                           OutputFormat format, DecOption options);
int32_t KAVROFENK_DestroyDecInfo(DecInfo* context);
/* Deletes the JPEG decoder state hung in jpegState (through FENKJ_DestroyJpegInfo). */
int32_t KAVROFENK_DestroyJpegInfo(DecInfo* context);
/* Provided by the JPEG decoder: deletes and frees jpegState and clears it;
 * 1, or 0 for a null context. */
int32_t FENKJ_DestroyJpegInfo(DecInfo* context);
int32_t KAVROFENK_DestroyInputBuffer(DecInfo* context);
int32_t KAVROFENK_SetDecOption(DecInfo* context, DecOption options);
int32_t KAVROFENK_SetDecMode(DecInfo* context, int32_t mode);
int32_t KAVROFENK_CheckFn(DecInfo* context, uint32_t row);
int32_t KAVROFENK_ZoomCheckFn(DecInfo* context, uint32_t row);

ImageType KAVROFENK_Parser(DecInfo* context, ImageInfo* info);
ImageType KAVROFENK_GetImageType(DecInfo* context);
int32_t KAVROFENK_JpgParser(DecInfo* context, ImageInfo* info);
ImageType KAVROFENK_SimpleParserGIF(DecInfo* context, ImageInfo* info, int32_t minDelay);
int32_t KAVROFENK_GetJpegOffset(DecInfo* context, int32_t* first, int32_t* second);
ImageType FENK_Parse(DecInfo* context, StreamBuffer* buffer, ImageInfo* info);
ImageType FENK_ParseJPEGOffset(DecInfo* context, StreamBuffer* buffer, ImageInfo* info);
ImageType FENK_GetImageType(DecInfo* context, StreamBuffer* buffer);
ImageType __FENK_ParserGIF(DecInfo* context, StreamBuffer* buffer, ImageInfo* info,
                           int32_t minDelay);
ImageType __FENK_ParserWBMP(DecInfo* context, StreamBuffer* buffer);

/* ------------------------------------------------------------------------ */
/* Decoder handles                                                          */
/* ------------------------------------------------------------------------ */

#define KAVROFENK_HANDLE_SLOTS 256   /* slot 0 is never used: handles are 1..255 */

enum {
    KAVROFENK_HANDLE_CREATE = 0,
    KAVROFENK_HANDLE_GET = 1,
    KAVROFENK_HANDLE_DESTROY = 2
};

typedef struct enk_dec_info {
    DecOption options;
    DecInfo* decInfo;
} enk_dec_info;

typedef struct enk_dec_handle {
    int32_t mode;              /* 0 file path, 1 memory, 4 callbacks */
    FILE* file;                /* opened for mode 0 */
    void* source;              /* mode 0: the handle's copy of the path */
    int32_t size;
    OutputFormat outputFormat;
    int32_t width;
    int32_t height;
    ImageType imageType;       /* 0: not detected yet */
    enk_dec_info* info;
    IOReadFn read;
    IOSkipFn skip;
    IORewindFn rewind;
    int32_t contextFilled;     /* 1 once a set has filled the context */
} enk_dec_handle;

extern enk_dec_handle* enk_dec_handle_table[KAVROFENK_HANDLE_SLOTS];

int32_t KAVROFENK_OpenDecHandle(const void* source, int32_t size, int32_t mode);
int32_t KAVROFENK_OpenDecHandle_Stream(const void* source, int32_t size, int32_t mode,
                                       IOReadFn read, IOSkipFn skip, IORewindFn rewind);
DecInfo* KAVROFENK_SetDecInfoFromHandle(int32_t handle, OutputFormat format);
DecInfo* KAVROFENK_GetDecInfoFromHandle(int32_t handle);
int32_t KAVROFENK_CloseDecHandle(int32_t handle);

int32_t __enk_dec_handle_contorl(int32_t number, int32_t* outNumber, enk_dec_handle** outHandle,
                                 int32_t operation);
int32_t enk_dec_handle_create(void);
enk_dec_handle* enk_dec_handle_get_struct(int32_t number);
int32_t enk_dec_handle_destory(int32_t number);
enk_dec_info* enk_create_dec_info(void);
int32_t enk_destroy_dec_info(enk_dec_info* info);
int32_t enk_dec_handle_open(const void* source, int32_t size, int32_t mode);
int32_t enk_dec_handle_open_stream(const void* source, int32_t size, int32_t mode,
                                   IOReadFn read, IOSkipFn skip, IORewindFn rewind);
int32_t enk_dec_handle_close(int32_t number);
DecInfo* enk_get_decinfo_from_handle(enk_dec_handle* handle);
DecInfo* enk_set_decinfo_from_handle(enk_dec_handle* handle, OutputFormat format);
DecInfo* __enk_codec_ctrl_set_dec_info(enk_dec_handle* handle);

#ifdef __cplusplus
}
#endif

#endif
