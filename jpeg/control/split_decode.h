// Multi-threaded whole-image decoding: the strip and split rules, the worker body and
// the helpers of the parallel entry points (declared in kavrofenk_jpeg.h).
#pragma once

#include "jpeg/control/region.h"

#ifdef __cplusplus
extern "C" {
#endif

KAVRO_EXPORT int32_t GCD(int32_t a, int32_t b);
KAVRO_EXPORT int32_t LCM(int32_t a, int32_t b);
/* The MCU pixel height of the context's JPEG state; -1 without a context or state. */
KAVRO_EXPORT int32_t FENKJ_GetMcuHeight(DecInfo* context);
KAVRO_EXPORT void SetMidPoint(void);
/* Fills the worker record (context, output, x, y, width, height, sample size, the
 * rectangle again, index); a null record, context or output is logged and leaves the
 * record alone. */
KAVRO_EXPORT void set_parameter(DecodeJobParam* param, DecInfo* context, uint8_t* output, int32_t x, int32_t y,
                                int32_t width, int32_t height, int32_t sampleSize, int32_t index);
/* Worker body of the split decodes: the whole-image decode of the record's context
 * into its output; the result in the record's `result`. Returns 0. */
KAVRO_EXPORT int decode_jpeg(DecodeJobParam* param);

#ifdef __cplusplus
}

namespace kavro_jpeg {
// Rows of one strip of the restart-aligned decode of `height` rows: a quarter, raised
// to the MCU height and then to whole restart intervals; 0 when it cannot be split
// (sampling factors outside 1..4, no rows).
int64_t stripHeight(int64_t height, int32_t maxH, int32_t maxV, int64_t imageWidth, int64_t restartInterval);
// Rows of the upper part of the two-thread decode (60 %, a multiple of 16).
int64_t splitHeight(int64_t height);
int64_t gcd64(int64_t a, int64_t b);
int64_t lcm64(int64_t a, int64_t b);
}  // namespace kavro_jpeg
#endif
