// Decoding control: decoder state construction and teardown, output geometry, scan
// set-up, the iMCU-row decoders and row-group drivers, the row loops and the
// whole-image entry points.
#pragma once

#include "jpeg/common/jpeg_types.h"

#ifdef __cplusplus
extern "C" {
#endif

JpegDecoder* FENKJ_PreInitialize(DecInfo* context, StreamBuffer* sb);
JpegDecoder* FENKJ_RegionPreInitialize(DecInfo* child, StreamBuffer* sb, JpegDecoder* base);
JpegDecoder* FENKJ_Initialize(DecInfo* context, StreamBuffer* sb, DecodeRequest* request);
JpegDecoder* FENKJ_RegionInitialize(DecInfo* context, StreamBuffer* sb, DecodeRequest* request,
                                    JpegDecoder* base);
void FENKJ_DeleteDecoderInfo(JpegDecoder* decoder);
void FENKJ_RegionDeleteDecoderInfo(JpegDecoder* decoder);
/* MCUs between two entropy snapshots for a restart interval and row width. */
uint32_t FENKJ_GetSnapshotInterval(uint32_t restartInterval, uint32_t mcusPerRow);

/* Output geometry (whole image and region clone). On failure the first returns null
 * and leaves the state to its caller; the second deletes and frees the clone. */
JpegDecoder* FENKJ_PostInitialize(DecInfo* context, DecodeRequest* request, JpegDecoder* decoder);
JpegDecoder* FENKJ_RegionPostInitialize(DecInfo* context, DecodeRequest* request,
                                        JpegDecoder* clone, JpegDecoder* base);

/* Snapshot tables. */
EntropyState** _createEntropyState(JpegDecoder* decoder);
void _deleteEntropyState(JpegDecoder* decoder);
void _deleteEntropyStateForProg(JpegDecoder* decoder);

/* A row-group driver: (state, output row-pointer array, output row counter, rows
 * available) -> DecodeStatus. */
typedef int (*RowGroupDriver)(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                              uint32_t rowsAvailable);

int FENKJ_StartDecompression(JpegDecoder* decoder);
JpegDecoder* FENKJ_GetJpegRegionInfo(DecInfo* context, StreamBuffer* sb, DecodeRequest* request);

int FENKJ_SetupScan(JpegDecoder* decoder);
int FENKJ_SetupScanForMidPoint(JpegDecoder* decoder);
int FENKJ_InitDecBeforeScan(JpegDecoder* decoder);
int FENKJ_InitDecBeforeScanForMidPoint(JpegDecoder* decoder);
void FENKJ_SetupiMcu(JpegDecoder* decoder);
void FENKJ_SetupScanInfo(JpegDecoder* decoder, ScanInfo** slot);
void FENKJ_SaveScanInfo(JpegDecoder* decoder, ScanInfo* info);
void FENKJ_LoadScanInfo(JpegDecoder* decoder, ScanInfo* info);

/* iMCU-row decoders and the scaled dispatchers. */
int FENKJ_DecodeSingleiMcu(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_RegionDecodeSingleiMcu(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_PartialDecodeSingleiMcu(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_DecompressOnepass(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_RegionDecompressOnepass(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_DecodeSingleiMcu_resize(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_PartialDecodeSingleiMcu_resize(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_RegionDecodeSingleiMcu_resize(JpegDecoder* decoder, uint8_t*** rows, uint32_t iMcuRowsDecoded);

/* Row-group drivers. */
int FENKJ_ProcessData(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter, uint32_t rowsAvailable);
int FENKJ_ProcessDataRegion(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                            uint32_t rowsAvailable);
int FENKJ_ProcessDataPartial(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                             uint32_t rowsAvailable);
int FENKJ_ProcessData_resize(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                             uint32_t rowsAvailable);
int FENKJ_ProcessDataSkipRow(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                             uint32_t rowsAvailable);

/* Row loops. */
int FENKJ_Decode_Dualcore_1to1(DecInfo* context, DecodeRequest* request, JpegDecoder* decoder, int32_t endRow);
int FENKJ_Decode_Dualcore_Nowait(DecInfo* context, void* unused, JpegDecoder* decoder, int32_t endRow,
                                 int32_t scaled);
int FENKJ_Decode_Dualcore_8to1(DecInfo* context, void* unused, JpegDecoder* decoder, int32_t endRow);
int FENKJ_Decode_Dualcore_Nto1(void* unused1, void* unused2, JpegDecoder* decoder);

/* Whole-image decoding. */
int FENKJ_DecodeFrame(DecInfo* context, StreamBuffer* sb, uint8_t* buffer, int32_t width, int32_t height);
int FENKJ_DecodeImage(DecInfo* context, StreamBuffer* sb, DecodeRequest* request);
int FENKJ_RotateImage90(uint8_t* pixels, int32_t width, int32_t height, uint32_t format);
int FENKJ_RotateImage270(uint8_t* pixels, int32_t width, int32_t height, uint32_t format);
const char* FENKJ_GetVersion(void);

/* Region iMCU-row decoders of the scaled engines by resize slot. */
extern const iMcuDecodeFn pRegionDecodingResize[FENKJ_RESIZE_SLOTS];

/* iMCU-row engines and drivers of modes not built yet (scaled, band, DC-only,
 * progressive, two-thread, region map): each fails cleanly when called. */
int FENKJ_DecodeSingleiMcuResize2to1(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_DecodeSingleiMcuResize4to1(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_DecodeSingleiMcuResize8to1(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_RegionDecodeSingleiMcuResize2to1(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_RegionDecodeSingleiMcuResize4to1(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_RegionDecodeSingleiMcuResize8to1(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_RegionDecodeSingleiMcuResizeMore16(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_DecodeSingleiMcuResize16_YUV422H2V1(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_DecodeSingleiMcuResize16_YUV444(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_DecodeSingleiMcuResize16_YUV420(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_DecodeSingleiMcuResizeMore16(JpegDecoder* decoder, uint8_t*** rows);
int FENKJ_DecodeSingleiMcuResizeNto1(JpegDecoder* decoder, uint8_t*** rows, McuDecodeFn mcuDecoder,
                                     McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                     DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                     uint32_t rowStep, uint32_t columnStep, int32_t xMask, uint32_t clearSize);
int FENKJ_PartialDecodeSingleiMcuResizeNto1(JpegDecoder* decoder, uint8_t*** rows, McuDecodeFn mcuDecoder,
                                            McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                            DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                            uint32_t rowStep, uint32_t columnStep, int32_t xMask,
                                            uint32_t clearSize);
int FENKJ_PartialDecodeSingleiMcuResizeMore16(JpegDecoder* decoder, uint8_t*** rows, McuDecodeFn mcuDecoder,
                                              McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                              DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                              uint32_t rowStep, uint32_t columnStep, int32_t xMask,
                                              uint32_t clearSize);
int FENKJ_PartialDecompressOnepass(JpegDecoder* decoder, uint8_t*** rows, McuDecodeFn mcuDecoder,
                                   McuDecodeFn secondDecoder, DctIndexGetter indexGetter,
                                   DctKernelGetter kernelGetter, int32_t blockSize, int32_t cellSize,
                                   uint32_t rowStep, uint32_t columnStep, int32_t xMask, uint32_t clearSize);
int FENKJ_ProgProcessData(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter, uint32_t rowsAvailable);
int FENKJ_ProgProcessData_resize(JpegDecoder* decoder, uint8_t** outputRows, uint32_t* rowCounter,
                                 uint32_t rowsAvailable);
int FENKJ_CheckOtherThreadStatus(JpegDecoder* decoder);
int FENKJ_LookUpOtherThread(JpegDecoder* decoder);
int FENKJ_CreateRegionMap(DecInfo* context, uint8_t* buffer, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif
