// The output stage: set-up, upsampling, colour drivers, row writers and the direct
// merged writers.
#pragma once

#include "jpeg/common/jpeg_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Region column masks (23 entries; an index outside the table means mask 0) and the
 * first-row masks of the direct writers by rows per call (5 entries). */
#define FENKJ_REGION_XMASK_ENTRIES 23
// Declares the C interface that turns decoded component rows into output pixels. A colour driver
// takes the upsampled rows and hands them to a row writer, either at full size or as resampled
// accumulator rows; the direct writers skip that path and take luma and chroma rows as arguments.
// Position and progress live in the decoder object, so calls build on each other and must follow
// row order.
KAVRO_EXPORT extern const int32_t FENKJ_RegionXMaskTbl[FENKJ_REGION_XMASK_ENTRIES];
KAVRO_EXPORT extern const int32_t FENKJ_RegionRowMaskTbl[5];

KAVRO_EXPORT int FENKJ_InitUpsampler(JpegDecoder* decoder);
KAVRO_EXPORT void FENKJ_SetupUpsample(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter, uint32_t capacity);
KAVRO_EXPORT void FENKJ_SkipRowUpsample(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                           uint32_t capacity);

KAVRO_EXPORT void FENKJ_DoFullsizeUpsample(JpegDecoder* decoder, ComponentInfo* component, uint8_t** inputRows,
                              uint8_t*** colorBufSlot);
KAVRO_EXPORT void FENKJ_DoH2V1Upsample(JpegDecoder* decoder, ComponentInfo* component, uint8_t** inputRows,
                          uint8_t*** colorBufSlot);
KAVRO_EXPORT void FENKJ_DoH2V2Upsample(JpegDecoder* decoder, ComponentInfo* component, uint8_t** inputRows,
                          uint8_t*** colorBufSlot);
KAVRO_EXPORT void FENKJ_DoIntegralUpsample(JpegDecoder* decoder, ComponentInfo* component, uint8_t** inputRows,
                              uint8_t*** colorBufSlot);

/* Colour drivers (ColorDriverFn). */
KAVRO_EXPORT void FENKJ_DoYcbcrToRgb(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoYcbcrToRgb_Partial(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoFastYcbcrToRgb(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoFastYcbcrToRgb_Partial(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoYcbcrToUpscaleRgb(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoFastYcbcrToUpscaleRgb(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoGrayConvert(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
// Reads one row per call whatever rowCount says, and stops writing resampled rows once
// regionRowsWritten reaches the region height.
KAVRO_EXPORT void FENKJ_DoGrayConvert_Partial(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
// Writes at most one target row per call; a nonzero driverRepeat afterwards asks for the same
// source row again.
KAVRO_EXPORT void FENKJ_DoGrayUpscaleConvert(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
/* RGB, CMYK and YCCK drivers. */
KAVRO_EXPORT void FENKJ_DoRgbConvert(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoRgbConvert_Partial(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoRgbUpscaleConvert(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoCMYKToRgb(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoCMYKToRgb_Partial(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoYCCKToRgb(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);
KAVRO_EXPORT void FENKJ_DoYCCKToRgb_Partial(JpegDecoder* decoder, uint8_t** outputRows, uint32_t rowCount);

/* Row writers. */
KAVRO_EXPORT void FENKJ_YcbcrWriteOutput1to1(JpegDecoder* decoder, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                int32_t width);
KAVRO_EXPORT void FENKJ_YcbcrWriteOutput(JpegDecoder* decoder, const uint32_t* row, int32_t count);
KAVRO_EXPORT void FENKJ_FastYcbcrWriteOutput(JpegDecoder* decoder, const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                int32_t width);
KAVRO_EXPORT void FENKJ_FastYcbcrUpscaleWriteOutput(JpegDecoder* decoder, const uint8_t* y, const uint8_t* cb,
                                       const uint8_t* cr, int32_t width);
// Adds the region's start column to the row pointer itself, so callers must leave it out. A width
// of zero or less writes no pixels but still counts the row.
KAVRO_EXPORT void FENKJ_GrayWriteOutput1to1(JpegDecoder* decoder, const uint8_t* row, int32_t width);
// Takes packed sums, not samples, and adds no start column. Each 10-bit field holds four samples,
// at most 4 * 255 = 1020, so the fields cannot carry into each other.
KAVRO_EXPORT void FENKJ_GrayWriteOutput(JpegDecoder* decoder, const uint32_t* row, int32_t width);
KAVRO_EXPORT void FENKJ_RGBWriteOutput1to1(JpegDecoder* decoder, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                                           int32_t width);
KAVRO_EXPORT void FENKJ_RGBWriteOutput(JpegDecoder* decoder, const uint32_t* row, int32_t width);
// A format without a four-component layout gets no pixels; outputRowCounter still rises by one.
KAVRO_EXPORT void FENKJ_CMYKWriteOutput1to1(JpegDecoder* decoder, const uint8_t* c, const uint8_t* m, const uint8_t* y,
                                            const uint8_t* k, int32_t width);
KAVRO_EXPORT void FENKJ_YCCKWriteOutput1to1(JpegDecoder* decoder, const uint8_t* y, const uint8_t* cb,
                                            const uint8_t* cr, const uint8_t* k, int32_t width);

/* Direct merged writers (DirectWriterFn). */
#define FENKJ_DECLARE_DIRECT_WRITER(name)                                                           \
    KAVRO_EXPORT void name(JpegDecoder* decoder, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,        \
              const uint8_t* cr, int32_t width)
// Takes two luma rows, but writes one at the edges of an odd-start region. For regionY 5 and
// height 4, the call at row 4 writes row 5 with chroma, the call at 6 writes rows 6 and 7 with
// chroma, and the call at 8 writes row 8 without, giving two chroma rows for four luma rows.
// outputRowCounter rises by two on each call regardless.
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV420);
// Unlike the YUV member, this one raises outputRowCounter by the rows really written, one or two.
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV420_toRGB565);
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV420_toRGBA8888);
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV420_toBGRA8888);
// Covers one luma row and ignores y1. I420 and NV21 have half as many chroma rows, so chroma is
// stored only while outputRowCounter is even.
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV422_H2V1);
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV422_H2V1_toRGB565);
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV422_H2V1_toRGBA8888);
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV422_H2V1_toBGRA8888);
// Covers two luma rows with chroma at full width; I420 and NV21 keep the chroma of each pair's
// first column. Planar 4:4:4 is not written here, only the position advances.
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV422_H1V2);
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV422_H1V2_toRGB565);
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV422_H1V2_toRGBA8888);
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV422_H1V2_toBGRA8888);
// Covers one luma row and ignores y1. For a chroma pair of 100 and 103, I420 stores the floored
// mean 101 and NV21 the first sample 100; the lone last column of an odd width is stored as it is.
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV444);
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV444_toRGB565);
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV444_toRGBA8888);
FENKJ_DECLARE_DIRECT_WRITER(FENKJ_YcbcrWriteOutput1to1_YUV444_toBGRA8888);

/* Exported converter with the shape of a row-batch colour converter; gray to
 * 4-byte pixels through a caller table. Nothing in the library calls it. */
KAVRO_EXPORT void ycc_rgb_convert_internal(uint32_t width, const uint8_t* table, uint8_t*** input, uint32_t inputRow,
                              uint8_t** output, int32_t rows);

#ifdef __cplusplus
}
#endif
