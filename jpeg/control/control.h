// Decoding control: decoder state construction and teardown, output geometry, scan
// set-up, the iMCU-row decoders and row-group drivers, the row loops and the
// whole-image entry points.
#pragma once

#include "jpeg/common/jpeg_types.h"

#ifdef __cplusplus
extern "C" {
#endif

KAVRO_EXPORT JpegDecoder* FENKJ_PreInitialize(DecInfo* context, StreamBuffer* sb);
KAVRO_EXPORT JpegDecoder* FENKJ_RegionPreInitialize(DecInfo* child, StreamBuffer* sb, JpegDecoder* base);
KAVRO_EXPORT JpegDecoder* FENKJ_Initialize(DecInfo* context, StreamBuffer* sb, DecodeRequest* request);
KAVRO_EXPORT JpegDecoder* FENKJ_RegionInitialize(DecInfo* context, StreamBuffer* sb, DecodeRequest* request,
                                    JpegDecoder* base);
KAVRO_EXPORT void FENKJ_DeleteDecoderInfo(JpegDecoder* decoder);
KAVRO_EXPORT void FENKJ_RegionDeleteDecoderInfo(JpegDecoder* decoder);
/* MCUs between two entropy snapshots for a restart interval and row width. */
KAVRO_EXPORT uint32_t FENKJ_GetSnapshotInterval(uint32_t restartInterval, uint32_t mcusPerRow);

/* Output geometry (whole image and region clone). On failure the first returns null
 * and leaves the state to its caller; the second deletes and frees the clone. */
KAVRO_EXPORT JpegDecoder* FENKJ_PostInitialize(DecInfo* context, DecodeRequest* request, JpegDecoder* decoder);
KAVRO_EXPORT JpegDecoder* FENKJ_RegionPostInitialize(DecInfo* context, DecodeRequest* request,
                                        JpegDecoder* clone, JpegDecoder* base);

/* Snapshot tables. */
KAVRO_EXPORT EntropyState** _createEntropyState(JpegDecoder* decoder);
KAVRO_EXPORT void _deleteEntropyState(JpegDecoder* decoder);
KAVRO_EXPORT void _deleteEntropyStateForProg(JpegDecoder* decoder);

/* A row-group driver: (state, output row-pointer array, output row counter, rows
 * available) -> DecodeStatus. */
typedef int (*RowGroupDriver)(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                              uint32_t rowsAvailable);

KAVRO_EXPORT int FENKJ_StartDecompression(JpegDecoder* decoder);
KAVRO_EXPORT JpegDecoder* FENKJ_GetJpegRegionInfo(DecInfo* context, StreamBuffer* sb, DecodeRequest* request);

KAVRO_EXPORT int FENKJ_SetupScan(JpegDecoder* decoder);
KAVRO_EXPORT int FENKJ_SetupScanForMidPoint(JpegDecoder* decoder);
KAVRO_EXPORT int FENKJ_InitDecBeforeScan(JpegDecoder* decoder);
KAVRO_EXPORT int FENKJ_InitDecBeforeScanForMidPoint(JpegDecoder* decoder);
KAVRO_EXPORT void FENKJ_SetupiMcu(JpegDecoder* decoder);
KAVRO_EXPORT void FENKJ_SetupScanInfo(JpegDecoder* decoder, ScanInfo** slot);
KAVRO_EXPORT void FENKJ_SaveScanInfo(JpegDecoder* decoder, ScanInfo* info);
/* 1, or 0 when the input cannot be positioned at the scan again (nothing is left
 * in the window then). */
KAVRO_EXPORT int FENKJ_LoadScanInfo(JpegDecoder* decoder, ScanInfo* info);

/* iMCU-row decoders and the scaled dispatchers. */
KAVRO_EXPORT int FENKJ_DecodeSingleiMcu(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_RegionDecodeSingleiMcu(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_PartialDecodeSingleiMcu(JpegDecoder* decoder, uint8_t*** rows);
/* Passes over the current iMCU row's entropy data without output: 100, 101 at the
 * end of the scan or region, 102 when the input ran short (resume row and column kept). */
KAVRO_EXPORT int FENKJ_SkipSingleiMcu(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_DecompressOnepass(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_RegionDecompressOnepass(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_DecodeSingleiMcu_resize(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_PartialDecodeSingleiMcu_resize(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_RegionDecodeSingleiMcu_resize(JpegDecoder* decoder, uint8_t*** rows, uint32_t iMcuRowsDecoded);

/* Progressive row decoding: every stored scan re-entered once per iMCU row. */
KAVRO_EXPORT int FENKJ_ProgDecodeSingleiMcu(JpegDecoder* decoder, uint8_t*** rows);
/* The scan-only pass's row: every scan decoded with its snapshots recorded, no output
 * (100, 101 or 102); and its row-group step (no rows handed on, *rowCounter 0). */
KAVRO_EXPORT int FENKJ_ProgDecodeSingleiMcuScan(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_ProgProcessDataScan(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                                           uint32_t rowsAvailable);
KAVRO_EXPORT int32_t FENKJ_GetMcuSampleWidth(JpegDecoder* decoder);
/* Snapshot tables owned by scans 0 .. n - 1 (0 when n < 1), and by all scans seen. */
KAVRO_EXPORT uint32_t FENKJ_GetSnapshotNumber(JpegDecoder* decoder, int32_t scanCount);
KAVRO_EXPORT uint32_t FENKJ_GetCurrentSnapshotNumber(JpegDecoder* decoder);

/* Row-group drivers. */
KAVRO_EXPORT int FENKJ_ProcessData(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter, uint32_t rowsAvailable);
KAVRO_EXPORT int FENKJ_ProcessDataRegion(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                            uint32_t rowsAvailable);
KAVRO_EXPORT int FENKJ_ProcessDataPartial(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                             uint32_t rowsAvailable);
KAVRO_EXPORT int FENKJ_ProcessData_resize(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                             uint32_t rowsAvailable);
/* The dual-core worker's row steps: one iMCU row decoded (skip 0) or passed over
 * (skip non-zero), and all its row groups handed on, in one call. */
KAVRO_EXPORT int FENKJ_ProcessMCU(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                                  uint32_t rowsAvailable, int32_t skip);
KAVRO_EXPORT int FENKJ_ProcessDataMCU_resize(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                                             uint32_t rowsAvailable, int32_t skip);
KAVRO_EXPORT int FENKJ_ProcessDataSkipRow(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                             uint32_t rowsAvailable);

/* Row loops. */
KAVRO_EXPORT int FENKJ_Decode_Dualcore_1to1(DecInfo* context, DecodeRequest* request, JpegDecoder* decoder, int32_t endRow);
KAVRO_EXPORT int FENKJ_Decode_Dualcore_Nowait(DecInfo* context, void* unused, JpegDecoder* decoder, int32_t endRow,
                                 int32_t scaled);
KAVRO_EXPORT int FENKJ_Decode_Dualcore_8to1(DecInfo* context, void* unused, JpegDecoder* decoder, int32_t endRow);
KAVRO_EXPORT int FENKJ_Decode_Dualcore_Nto1(void* unused1, void* unused2, JpegDecoder* decoder);

/* Whole-image decoding. */
KAVRO_EXPORT int FENKJ_DecodeFrame(DecInfo* context, StreamBuffer* sb, uint8_t* buffer, int32_t width, int32_t height);
KAVRO_EXPORT int FENKJ_DecodeImage(DecInfo* context, StreamBuffer* sb, DecodeRequest* request);
KAVRO_EXPORT int FENKJ_RotateImage90(uint8_t* pixels, int32_t width, int32_t height, uint32_t format);
KAVRO_EXPORT int FENKJ_RotateImage270(uint8_t* pixels, int32_t width, int32_t height, uint32_t format);
KAVRO_EXPORT const char* FENKJ_GetVersion(void);

/* Iterative decoding set-up: the state kept in the context's activeState (200, or
 * 0 when no state could be built; a picture of no size keeps none), the same from a
 * buffer and size (1 or 0), and the scans of a progressive state read in one go
 * (200, or 201 after deleting and freeing the state). */
KAVRO_EXPORT int FENKJ_DecodeImageIterInit(DecInfo* context, StreamBuffer* sb, DecodeRequest* request);
KAVRO_EXPORT int FENKJ_JPEGDecIterInit(DecInfo* context, StreamBuffer* sb, uint8_t* buffer, int32_t width,
                                       int32_t height);
KAVRO_EXPORT int FENKJ_JPEGDecIterInitProg(JpegDecoder* decoder);

/* Region iMCU-row decoders of the scaled engines by resize slot. */
KAVRO_EXPORT extern const iMcuDecodeFn pRegionDecodingResize[FENKJ_RESIZE_SLOTS];

/* iMCU-row engines and drivers of modes not built yet (scaled, band, DC-only,
 * progressive, two-thread): each fails cleanly when called. */
KAVRO_EXPORT int FENKJ_DecodeSingleiMcuResize2to1(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_DecodeSingleiMcuResize4to1(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_DecodeSingleiMcuResize8to1(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_RegionDecodeSingleiMcuResize2to1(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_RegionDecodeSingleiMcuResize4to1(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_RegionDecodeSingleiMcuResize8to1(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_RegionDecodeSingleiMcuResizeMore16(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_DecodeSingleiMcuResize16_YUV422H2V1(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_DecodeSingleiMcuResize16_YUV444(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_DecodeSingleiMcuResize16_YUV420(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_DecodeSingleiMcuResizeMore16(JpegDecoder* decoder, uint8_t*** rows);
/* The fixed-layout 1/8 decoders (4:4:4, 4:2:2, 4:2:0): exported, not installed. */
KAVRO_EXPORT int FENKJ_DecodeSingleiMcuResize8to1_YUV444(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_DecodeSingleiMcuResize8to1_YUV422H2V1(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_DecodeSingleiMcuResize8to1_YUV420(JpegDecoder* decoder, uint8_t*** rows);
KAVRO_EXPORT int FENKJ_DecodeSingleiMcuResizeNto1(JpegDecoder* decoder, uint8_t*** rows, McuDecodeFn mcuDecoder,
                                     McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                     DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                     uint32_t rowStep, uint32_t columnStep, int32_t xMask, uint32_t clearSize);
KAVRO_EXPORT int FENKJ_PartialDecodeSingleiMcuResizeNto1(JpegDecoder* decoder, uint8_t*** rows, McuDecodeFn mcuDecoder,
                                            McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                            DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                            uint32_t rowStep, uint32_t columnStep, int32_t xMask,
                                            uint32_t clearSize);
KAVRO_EXPORT int FENKJ_RegionDecodeSingleiMcuResizeNto1(JpegDecoder* decoder, uint8_t*** rows, McuDecodeFn mcuDecoder,
                                           McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                           DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                           uint32_t rowStep, uint32_t columnStep, int32_t xMask, uint32_t clearSize);
KAVRO_EXPORT int FENKJ_PartialDecodeSingleiMcuResize8to1(JpegDecoder* decoder, uint8_t*** rows, McuDecodeFn mcuDecoder,
                                            McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                            DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                            uint32_t rowStep, uint32_t columnStep, int32_t xMask,
                                            uint32_t clearSize);
KAVRO_EXPORT int FENKJ_PartialDecodeSingleiMcuResizeMore16(JpegDecoder* decoder, uint8_t*** rows, McuDecodeFn mcuDecoder,
                                              McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                              DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                              uint32_t rowStep, uint32_t columnStep, int32_t xMask,
                                              uint32_t clearSize);
KAVRO_EXPORT int FENKJ_PartialDecompressOnepass(JpegDecoder* decoder, uint8_t*** rows, McuDecodeFn mcuDecoder,
                                   McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                   DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                   uint32_t rowStep, uint32_t columnStep, int32_t xMask, uint32_t clearSize);
KAVRO_EXPORT int FENKJ_ProgProcessData(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter, uint32_t rowsAvailable);
KAVRO_EXPORT int FENKJ_ProgProcessData_resize(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                                 uint32_t rowsAvailable);
KAVRO_EXPORT int FENKJ_CheckOtherThreadStatus(JpegDecoder* decoder);
KAVRO_EXPORT int FENKJ_LookUpOtherThread(JpegDecoder* decoder);

#ifdef __cplusplus
}
#endif
