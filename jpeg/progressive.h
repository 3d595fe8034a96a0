// Progressive (SOF2) decoding: the MCU decoders of first and refinement scans, the
// bit-level helpers they export, the progressive inverse-DCT output passes and the
// progressive row decoding that re-enters every stored scan once per iMCU row.
#pragma once

#include "jpeg/fenkj_decoder.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bit reader record of FENKJ_ReadBits and FENKJ_DecodeHuffMan: the caller keeps its
 * working buffer and count in locals; the routines return the new ones here. */
typedef struct BitReadState {
    uint32_t bitBuffer;
    uint8_t bitsLeft;
    JpegDecoder* decoder;
} BitReadState;

/* First scans (Ah = 0). FENKJ_ProgDecodeMcu is declared with the scaled decoders. */
int FENKJ_ProgDecodeMcu_DC(JpegDecoder* decoder, int16_t** blocks);
int FENKJ_ProgDecodeMcu_AC(JpegDecoder* decoder, int16_t** blocks);
/* Refinement scans (Ah > 0). */
int FENKJ_ProgDecodeMcuRefine_DC(JpegDecoder* decoder, int16_t** blocks);
int FENKJ_ProgDecodeMcuRefine_AC(JpegDecoder* decoder, int16_t** blocks);
int FENKJ_ProgDecodeMcuRefine(JpegDecoder* decoder, int16_t** blocks);

/* 1 (the record holds the new buffer and count) or 0 (a failed read). */
int FENKJ_ReadBits(BitReadState* state, uint32_t buffer, int32_t bitsLeft, int32_t needed);
/* A symbol 0..255, or -1 when a read fails. */
int FENKJ_DecodeHuffMan(BitReadState* state, uint32_t buffer, int32_t bitsLeft, const DerivedTbl* table,
                        int32_t minBits);

/* Output pass over the one-iMCU-row coefficient planes: 100 more rows, 101 done. */
int FENKJ_ProgIDct(JpegDecoder* decoder, uint8_t*** rows);
/* floor(log2 |n|), -1 for 0. */
int32_t FENKJ_LOGN(int32_t n);

/* Progressive row decoding. */
int FENKJ_ProgDecodeSingleiMcu(JpegDecoder* decoder, uint8_t*** rows);
int32_t FENKJ_GetMcuSampleWidth(JpegDecoder* decoder);
uint32_t FENKJ_GetSnapshotNumber(JpegDecoder* decoder, int32_t scanCount);
uint32_t FENKJ_GetCurrentSnapshotNumber(JpegDecoder* decoder);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace kavro_jpeg {

// Reads the scans of a progressive image after the first one has been set up:
// allocates the one-iMCU-row coefficient planes, stores every scan (at most
// FENKJ_MAX_SCANS; a further scan is not read) and sets each one up. 200, or 201 with
// the error code set (4 for memory, 2 for a scan that cannot be set up).
int readProgressiveScans(JpegDecoder* decoder);

}  // namespace kavro_jpeg
#endif
