// Entropy decoding: derived Huffman tables, MCU decoders and skippers, restart
// markers, and the snapshot-taking MCU decoders of region and two-decoder decoding.
#pragma once

#include "jpeg/common/jpeg_types.h"

#ifdef __cplusplus
extern "C" {
#endif

KAVRO_EXPORT int FENKJ_PrepareDerivedTbl(JpegDecoder* decoder, int isDc, int tableNumber, DerivedTbl** slot,
                            EntropyDecoder* entropy);
KAVRO_EXPORT int FENKJ_P_PrepareDerivedTbl(JpegDecoder* decoder, int isDc, int tableNumber, DerivedTbl** slot,
                              EntropyDecoder* entropy);
/* Fills the skip table of an AC derived table (256 entries). */
KAVRO_EXPORT void FENKJ_FillAcSkipTbl(const DerivedTbl* table, AcSkipTbl* skip);

KAVRO_EXPORT int FENKJ_DecodeMcu(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_FastDecodeMcu(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_SkipMcu(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProcessRestartMarker(JpegDecoder* decoder);
KAVRO_EXPORT int FENKJ_SkipMcuUsingRST(JpegDecoder* decoder);

KAVRO_EXPORT int FENKJ_DecodeMcuScan(JpegDecoder* decoder, int16_t** blocks, int noMark);
KAVRO_EXPORT int FENKJ_DecodeMcuRegion(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_DecodeMcu_1to1_dual(JpegDecoder* decoder, int16_t** blocks);

/* Progressive scans: first scans (Ah = 0; FENKJ_ProgDecodeMcu serves the DC-only
 * eighth scale) and refinement scans (Ah > 0). */
KAVRO_EXPORT int FENKJ_ProgDecodeMcu(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcu_DC(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcu_AC(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcuRefine_DC(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcuRefine_AC(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcuRefine(JpegDecoder* decoder, int16_t** blocks);
/* The same four decoders, recording the snapshot of the current scan's table first
 * (Scan; the table must exist), or restoring it at a snapshot column (Region). */
KAVRO_EXPORT int FENKJ_ProgDecodeMcu_DCScan(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcu_ACScan(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcuRefine_DCScan(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcuRefine_ACScan(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcu_DCRegion(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcu_ACRegion(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcuRefine_DCRegion(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_ProgDecodeMcuRefine_ACRegion(JpegDecoder* decoder, int16_t** blocks);

/* Bit reader record of FENKJ_ReadBits and FENKJ_DecodeHuffMan: the caller keeps its
 * working buffer and count in locals; the routines return the new ones here. */
typedef struct BitReadState {
    uint32_t bitBuffer;
    uint8_t bitsLeft;
    JpegDecoder* decoder;
} BitReadState;
/* 1 (the record holds the new buffer and count) or 0 (a failed read). */
KAVRO_EXPORT int FENKJ_ReadBits(BitReadState* state, uint32_t buffer, int32_t bitsLeft, int32_t needed);
/* A symbol 0..255, or -1 when a read fails. */
KAVRO_EXPORT int FENKJ_DecodeHuffMan(BitReadState* state, uint32_t buffer, int32_t bitsLeft, const DerivedTbl* table,
                                     int32_t minBits);

/* Two-decoder MCU routines. A first decoder, passing over the scan, appends one
 * record of its state after every MCU to the current record table (dualTables
 * [dualTableIndex], dualCapacity records); a second one compares its own state with
 * them at snapshot columns while dualSyncState is 1, to find where both stand at the
 * same bit. No code of the library allocates the tables or starts a search. */
#define FENKJ_DUAL_DC_SLOTS 10
struct DualMcuRecord {
    uint32_t ioPosition;   /* the stream position after the MCU */
    uint32_t unreadMarker;
    uint32_t bitBuffer;
    uint32_t zero;         /* written as 0 */
    uint16_t bytesLeft;    /* unread bytes of the window after the MCU */
    int16_t restartsToGo;  /* not written by the first decoder */
    uint16_t nextRestart;
    uint8_t bitCount;
    uint8_t stateFlags;    /* bit 0 insufficient, bits 1 and 2 set */
    int16_t dcDiff[FENKJ_DUAL_DC_SLOTS];
};
/* One MCU passed over without restart processing: 1, or 0 when it failed. */
KAVRO_EXPORT int FENKJ_SkipMcuDual(JpegDecoder* decoder, int16_t** blocks);
/* The first decoder's MCU: passes it over and appends its record; 1 while the table
 * has room after it, 0 when it is full (a full table is never written) or the MCU
 * failed. */
KAVRO_EXPORT int FENKJ_DecodeMcuDualDecodeDC(JpegDecoder* decoder, int16_t** blocks, int noMark, uint32_t rowsDone);
/* The second decoder's MCUs: the search at snapshot columns, then the MCU passed over
 * (no coefficient written) or its DC values only (1/8 output). */
KAVRO_EXPORT int FENKJ_DecodeMcu_skip_dual(JpegDecoder* decoder);
KAVRO_EXPORT int FENKJ_DecodeMcu_8to1_dual(JpegDecoder* decoder, int16_t** blocks);

/* MCU decoders of modes not built yet (scaled, region-scaled); each returns 0 when
 * called. */
KAVRO_EXPORT int FENKJ_DecodeMcu_2to1(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_DecodeMcu_4to1(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_DecodeMcu_8to1(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_DecodeMcu_8to3(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_DecodeMcu_2to1Region(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_DecodeMcu_4to1Region(JpegDecoder* decoder, int16_t** blocks);
KAVRO_EXPORT int FENKJ_DecodeMcu_8to1Region(JpegDecoder* decoder, int16_t** blocks);

#ifdef __cplusplus
}

namespace kavro_entropy {

/* The scan-only pass's AC decoders, recording the current scan's snapshot first:
 * they read the bits FENKJ_ProgDecodeMcu_AC and FENKJ_ProgDecodeMcuRefine_AC read,
 * but each block slot holds only the block's non-zero mask (64 bits in its first
 * four coefficients, bit k for zigzag index k), all the later scans' bits depend on. */
int progAcFirstMaskScan(JpegDecoder* decoder, int16_t** blocks);
int progAcRefineMaskScan(JpegDecoder* decoder, int16_t** blocks);
/* The same without the snapshot, for the MCU columns that have none. */
int progAcFirstMask(JpegDecoder* decoder, int16_t** blocks);
int progAcRefineMask(JpegDecoder* decoder, int16_t** blocks);

}  // namespace kavro_entropy
#endif
