/* JPEG side of the decoding library: thumbnail location, EXIF/TIFF/GPS metadata
 * and the release of a kept JPEG decoder state. Compiles as C. */
#ifndef KAVROFENK_JPEG_H
#define KAVROFENK_JPEG_H

#include <stdint.h>

#include <kavro_export.h>

#ifdef __cplusplus
extern "C" {
#endif

struct DecInfo;
struct StreamBuffer;

/* Where an embedded thumbnail lies and what it is. */
typedef struct ThumbnailInfo {
    uint32_t found;  /* 1 when a usable thumbnail was located */
    uint32_t width;
    uint32_t height;
    /* 0 uncompressed TIFF strips, 1 uncompressed RGB, 6 JPEG, 7 JPEG in a Photoshop
     * resource, or the value of an EXIF IFD1 Compression tag */
    uint32_t kind;
    uint32_t format; /* 2 for the RGB carriers; EXIF: PhotometricInterpretation */
    uint32_t size;   /* bytes of thumbnail data */
    uint32_t tag104D;
    uint32_t planar;
    uint32_t offset; /* absolute position of the thumbnail data in the input */
    uint8_t* data;   /* loaded thumbnail bytes (EXIF reader only), owned by the ExifInfo */
    uint32_t xResolutionNum;
    uint32_t xResolutionDen;
    uint32_t yResolutionNum;
    uint32_t yResolutionDen;
} ThumbnailInfo;

/* What the thumbnail locator reports about a JPEG input. */
typedef struct FileHeaderInfo {
    int32_t imageWidth;
    int32_t imageHeight;
    int32_t progressive; /* 1 when the frame is SOF2 */
    int32_t reserved[4];
    ThumbnailInfo thumbnail;
} FileHeaderInfo;

typedef struct ExifRational {
    uint32_t num;
    uint32_t den;
} ExifRational;

typedef struct ExifSRational {
    int32_t num;
    int32_t den;
} ExifSRational;

typedef struct GpsInfo {
    uint8_t versionId[4];
    char latitudeRef[2];
    ExifRational latitude[3]; /* degrees, minutes, seconds */
    char longitudeRef[2];
    ExifRational longitude[3];
    uint8_t altitudeRef;
    ExifRational altitude;
    ExifRational timeStamp[3];
    char* mapDatum;             /* owned, zero-terminated */
    uint8_t* processingMethod;  /* owned, processingMethodLength bytes, no terminator */
    uint32_t processingMethodLength;
    char dateStamp[11];         /* the eleventh byte is always 0 */
} GpsInfo;

typedef struct ExifInfo {
    uint32_t bitsPerSample[3];
    uint32_t compression;
    char* make;  /* owned strings: zero-terminated copies of the fields */
    char* model;
    uint32_t orientation;
    ExifRational xResolution;
    ExifRational yResolution;
    uint32_t resolutionUnit;
    char* software;
    uint32_t ycbcrPositioning;
    char* copyright;
    ExifRational exposureTime;
    uint8_t* exifVersion; /* owned, exactly 4 bytes, no terminator */
    char* dateTimeOriginal;
    char* dateTimeDigitized;
    uint32_t flash;
    uint32_t colorSpace;
    uint32_t pixelXDimension;
    uint32_t pixelYDimension;
    uint32_t exposureMode;
    uint32_t whiteBalance;
    ExifRational digitalZoomRatio;
    ExifRational focalLength;
    uint32_t isoSpeed;
    ExifSRational exposureBias;
    ExifRational fNumber;
    ExifSRational shutterSpeed;
    ThumbnailInfo thumbnail;
    GpsInfo* gps; /* owned, or null */
} ExifInfo;

/* Whole-image decoding: the JPEG of the context into `buffer`, a w x h picture in the
 * context's output format (RGB formats: row pitch w pixels). 1 decoded, 0 failed;
 * a failure leaves its reason in gKAVROFENK_Error (14 for data cut short, after every
 * row of the complete iMCU rows is written; 5 for an arithmetic-coded file). In
 * region mode without a region map the buffer holds the region alone: planes
 * regionWidth x regionHeight, rows regionWidth apart. */
KAVRO_EXPORT int KAVROFENK_DecodeJPEG(struct DecInfo* context, uint8_t* buffer, int32_t width, int32_t height);
/* Decoding by integer sample size (at least 1): set-up, then the decode into a
 * ceil(W / sample) x ceil(H / sample) picture; the decode returns 1, 0, 6 (cancelled)
 * or 201 and always ends the state the set-up made. */
KAVRO_EXPORT int KAVROFENK_SkiaInitializeJPEG(struct DecInfo* context, uint32_t sampleSize);
KAVRO_EXPORT int KAVROFENK_SkiaDecodeJPEG(struct DecInfo* context, uint8_t* buffer, uint32_t sampleSize);

/* Multi-threaded whole-image decoding, giving the bytes of KAVROFENK_DecodeJPEG.
 * KAVROFENK_PDecodeJPEG splits a sequential image when both requested sides exceed
 * 1024 and the image is not enlarged (else it decodes on the calling thread):
 * restart-marked images in strips aligned to restart intervals, one thread each
 * (KAVROFENK_PDecodeJPEG_RST, up to five), others in an upper 60 % on the calling
 * thread and the rest on a worker (KAVROFENK_PDecodeJPEG_No_RST). The two split
 * entry points take any size. `width` x `height` is the picture at `sampleSize`
 * (ceil(W / s) x ceil(H / s)); in region mode the context's region is split. A call
 * the parts cannot serve (rotation, EXIF orientation, fit policies, thumbnails,
 * callback or caller-stream input, progressive images) decodes on one thread.
 * 1 when every part decoded, 0 otherwise. */
KAVRO_EXPORT int KAVROFENK_PDecodeJPEG(struct DecInfo* context, uint8_t* buffer, int32_t width, int32_t height,
                                       int32_t sampleSize);
KAVRO_EXPORT int KAVROFENK_PDecodeJPEG_RST(struct DecInfo* context, uint8_t* buffer, int32_t width,
                                           int32_t height, int32_t sampleSize);
KAVRO_EXPORT int KAVROFENK_PDecodeJPEG_No_RST(struct DecInfo* context, uint8_t* buffer, int32_t width,
                                              int32_t height, int32_t sampleSize);

/* Iterative decoding: start, then rows a few at a time until the picture is done.
 * KAVROFENK_InitJPEGIter starts a decode into a w x h picture (the buffer may be
 * null; it is placed by the first row call): 1, else 0. KAVROFENK_PrepareJPEGIter
 * starts one when none is in progress and reads the scans of a progressive image
 * in steps: 4 call again, 1 ready, 0 failed. KAVROFENK_DecodeJPEGIter writes at
 * least `rows` more rows (an even count) into the picture in `buffer`: 4 more rows
 * pending, 1 finished, 0 failed (the decode ends), 6 cancelled (abortRequest).
 * flags bit 0 moves the output to this call's buffer, whose top row takes the next
 * row (not for turned pictures); bit 1 makes the finished decode (at most three
 * components) the base of region decodes (a region map).
 * The band calls deliver the picture N rows per call with guard rows: packed
 * formats (RGB565, RGB565B, ARGB, RGBA8888, BGRA8888) N + 2 rows of the band
 * width, band row i holding picture row (call * N - 1 + i); I420 N + 4 luma rows
 * (picture row call * N - 2 + i), then U and V areas of (N + 3) / 2 + 1 chroma rows
 * each (chroma row (call * N) / 2 - 1 + j). Guard rows above the picture repeat its
 * first row; right below it its last row; further below 0 (I420 chroma 128). flags
 * bit 0 must be set. 4 more bands follow, 1 this was the last, 0, 6 as above.
 * Mid-points: mid-point j (1..midpointCount) is the record midpoints[j - 1] (word 11:
 * its iMCU row) and the state midpointStates[j - 1], an iterative decode of this
 * context stopped above that row (see README); band decode k >= 2 continues from
 * mid-point k - 1, k = 1 from the start. KAVROFENK_GetJPEGMidPoint: the first row of
 * mid-point k at a divisor, 0 without one. KAVROFENK_AbortJPEGIter ends a decode:
 * 4 it was in progress, 1 it had finished as a region base, 3 nothing to end. */
KAVRO_EXPORT int KAVROFENK_InitJPEGIter(struct DecInfo* context, uint8_t* buffer, int32_t width, int32_t height);
KAVRO_EXPORT int KAVROFENK_PrepareJPEGIter(struct DecInfo* context, int32_t width, int32_t height);
KAVRO_EXPORT int KAVROFENK_DecodeJPEGIter(struct DecInfo* context, uint8_t* buffer, int32_t width, int32_t height,
                                          uint32_t flags, int32_t rows);
KAVRO_EXPORT int KAVROFENK_DecodeJPEGIter4ZOQ(struct DecInfo* context, uint8_t* band, int32_t width, int32_t height,
                                              uint32_t flags, int32_t bandRows);
KAVRO_EXPORT int KAVROFENK_DecodeJPEGMidpIter4ZOQ(struct DecInfo* context, uint8_t* band, int32_t width,
                                                  int32_t height, uint32_t flags, int32_t k, int32_t bandRows);
KAVRO_EXPORT int32_t KAVROFENK_GetJPEGMidPoint(struct DecInfo* context, int32_t divisor, int32_t k);
KAVRO_EXPORT int32_t KAVROFENK_GetCurOutputRow(struct DecInfo* context);
KAVRO_EXPORT int KAVROFENK_AbortJPEGIter(struct DecInfo* context);

/* Region decoding. A context opened with option 0x10000 gets a region map once (a
 * scan-only pass over the whole image, built by the first decode or by
 * KAVROFENK_ScanHuffmanInfo: 1 when built now, else 0); region decodes restore its
 * entropy snapshots instead of decoding from the start of each row. The rectangle
 * (x, y, regionWidth, regionHeight) is given at the output scale of the sample size
 * (1 full size, 2 half, ...) and must lie inside the scaled image; `width` and
 * `height` are the whole output size handed to the decode. The region is written to
 * `buffer` as a regionWidth x regionHeight picture in the context's output format.
 * All return 1 decoded, 0 failed. */
KAVRO_EXPORT int KAVROFENK_ScanHuffmanInfo(struct DecInfo* context);
KAVRO_EXPORT int FENKJ_CreateRegionMap(struct DecInfo* context, uint8_t* buffer, int32_t width, int32_t height);
KAVRO_EXPORT struct DecInfo* KAVROFENK_CreateRegionDecoderInstance(struct DecInfo* parent, int32_t x, int32_t y,
                                                                   int32_t width, int32_t height, int32_t sampleSize);
KAVRO_EXPORT int KAVROFENK_DecodeRegion(struct DecInfo* context, uint8_t* buffer, int32_t width, int32_t height,
                                        int32_t x, int32_t y, int32_t regionWidth, int32_t regionHeight,
                                        int32_t sampleSize);
/* Decodes the region the context (a region instance) already holds. */
KAVRO_EXPORT int KAVROFENK_DecodeRegionBase(struct DecInfo* context, uint8_t* buffer, int32_t width, int32_t height);
/* Two threads: the upper and lower part of the region (regions of 64 rows or more of
 * a sequential image with a region map). */
KAVRO_EXPORT int KAVROFENK_PDecodeRegion(struct DecInfo* context, uint8_t* buffer, int32_t width, int32_t height,
                                         int32_t x, int32_t y, int32_t regionWidth, int32_t regionHeight,
                                         int32_t sampleSize);
KAVRO_EXPORT int KAVROFENK_PDecodeRegionBase(struct DecInfo* context, uint8_t* buffer, int32_t width,
                                             int32_t height, int32_t x, int32_t y, int32_t regionWidth,
                                             int32_t regionHeight, int32_t sampleSize);
/* Two threads taking row bands of the region from a job list. */
KAVRO_EXPORT int KAVROFENK_P2DecodeRegion(struct DecInfo* context, uint8_t* buffer, int32_t width, int32_t height,
                                          int32_t x, int32_t y, int32_t regionWidth, int32_t regionHeight,
                                          int32_t sampleSize);

/* Thumbnail locator: walks the header up to the first SOS. 200 or 201. */
KAVRO_EXPORT int FENKJ_ParseFileHeader(struct StreamBuffer* sb, int mode, FileHeaderInfo* info);

/* EXIF reader. */
KAVRO_EXPORT ExifInfo* FENKJ_CreatExifInfo(struct DecInfo* decInfo);
KAVRO_EXPORT ExifInfo* FENKJ_CreatExifInfoUseExifBuffer(const uint8_t* bytes, int32_t length);
KAVRO_EXPORT int FENKJ_DestroyExifInfo(ExifInfo* record);
KAVRO_EXPORT int FENKJ_GetExifInfo(struct StreamBuffer* sb, ExifInfo* record);
KAVRO_EXPORT int FENKJ_GetTiffInfo(struct StreamBuffer* sb, ExifInfo* record);
KAVRO_EXPORT int FENKJ_ReadExifInfo(const uint8_t* tiff, uint32_t tiffPosition, uint32_t length, ExifInfo* record);
KAVRO_EXPORT int FENKJ_GetJPEGResolution(const uint8_t* bytes, int32_t length, int32_t* width, int32_t* height);
KAVRO_EXPORT int FENKJ_ReadTiffInfo(struct DecInfo* decInfo, struct StreamBuffer* sb, void* extra, int32_t length,
                       int flag);
KAVRO_EXPORT int FENKJ_DecodeUncompressThumbnail(void);

#ifdef __cplusplus
}
#endif

#endif
