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

#ifdef __cplusplus
#include <string.h>

namespace kavro_jpeg {

// The sample clamp table of FENKJ_FillRangeLimitTbl, built at compile time and shared
// by every decoder of the process (it is never written); the table pointer is
// kSampleClampBlock.bytes + FENKJ_RANGE_TABLE_OFFSET.
struct alignas(64) SampleClampBlock {
    uint8_t bytes[FENKJ_RANGE_TABLE_BYTES];
};
extern const SampleClampBlock kSampleClampBlock;

inline uint8_t* sharedSampleClampTable() {
    // The decoders hold clamp tables through non-const pointers; the kernels only read them.
    return const_cast<uint8_t*>(kSampleClampBlock.bytes) + FENKJ_RANGE_TABLE_OFFSET;
}

// Whether `table` (a clamp table pointer, 256 bytes into its block) is the sample clamp
// table of FENKJ_FillRangeLimitTbl, whose look-up the vector kernels compute by
// arithmetic. Probes the table's steps; the library's one other table (the pulled-in
// chroma table of FENKJ_FillChromaRangeTbl) differs at the first probe.
inline bool isSampleClampTable(const uint8_t* table) {
    static const uint8_t kLow[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    static const uint8_t kTop[16] = {248, 249, 250, 251, 252, 253, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    if (table == kSampleClampBlock.bytes + FENKJ_RANGE_TABLE_OFFSET) return true;
    return memcmp(table - 8, kLow, 16) == 0 && memcmp(table + 248, kTop, 16) == 0 &&
           memcmp(table + 1016, kLow, 16) == 0;
}

}  // namespace kavro_jpeg
#endif
