// Constant tables shared by the stages: coefficient order, the quality-85 quantisation tables, the AAN
// scale factors of the fast inverse DCT and the sample clamp (range-limit) tables.
#pragma once

#include "jpeg/common/jpeg_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Zigzag position -> natural position (16 trailing guard entries), and the sign
 * extension thresholds of decoded coefficients by bit count. */
KAVRO_EXPORT extern const uint8_t FENKJ_NATURAL_ORDER[80];
KAVRO_EXPORT extern const int32_t FENKJ_HUFF_EXTEND_TEST[16];
/* Annex K tables at quality 85, natural order. */
KAVRO_EXPORT extern const uint16_t FENKJ_QUALITY85_LUMA[64];
KAVRO_EXPORT extern const uint16_t FENKJ_QUALITY85_CHROMA[64];
/* AAN scale factors of the fast IDCT, 14-bit fixed point, natural order. */
KAVRO_EXPORT extern const int16_t FENKJ_AAN_SCALES[64];

/* Bytes of a RangeLimitTbl / ChromaRangeTbl block; the table pointer is 256 bytes in. */
#define FENKJ_RANGE_TABLE_BYTES 1408
#define FENKJ_RANGE_TABLE_OFFSET 256
KAVRO_EXPORT void FENKJ_FillRangeLimitTbl(uint8_t* block);
KAVRO_EXPORT void FENKJ_FillChromaRangeTbl(uint8_t* block);

#ifdef __cplusplus
}
#endif
